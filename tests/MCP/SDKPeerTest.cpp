// The official TypeScript SDK (tests/peers, pinned by its lockfile) as a
// real client of the local endpoint, over a temporary session database.

#include "MCP/MCPServerHost.h"

#include "SessionFixtures.h"

#include "Storage/SessionStore.h"
#include "Support/SessionExport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

// Fixed at compile time from the source tree; the peer runs with this as its working directory,
// where the first test expects the SDK to be installed under node_modules.
const QString peersDir = QStringLiteral(PONDERLY_SOURCE_DIR "/tests/peers");
// gardenID is passed to the peer on its command line, and both ids are looked for in the texts it
// reports back.
const QString gardenID = "5E551011-0000-4000-8000-000000000001";
const QString groceriesID = "5E551011-0000-4000-8000-000000000002";

// Runs a node script from the peers directory and returns the JSON object it prints on standard
// output. If the script cannot start, the start error is returned with an empty object. Otherwise
// anything it wrote to standard error is appended to errors, after the timeout note if the peer
// had to be killed. Output that is not a JSON object parses to an empty object, which both callers
// treat as failure.
QJsonObject runPeer(const QStringList &arguments, QString *errors, const QString &script = "session-tools-client.mjs")
{
    QProcess node;
    node.setWorkingDirectory(peersDir);
    node.start(QStandardPaths::findExecutable("node"), QStringList{script} + arguments);
    if (!node.waitForStarted(10000)) {
        *errors = node.errorString();
        return {};
    }
    // The host answers on this thread's event loop, so wait without blocking it.
    if (!QTest::qWaitFor([&] { return node.state() == QProcess::NotRunning; }, 60000)) {
        // A hung peer is killed so it cannot stall the suite, and the short wait reaps it before
        // its output is read.
        node.kill();
        node.waitForFinished(5000);
        *errors = "the peer did not finish within a minute";
    }
    *errors += QString::fromUtf8(node.readAllStandardError());
    return QJsonDocument::fromJson(node.readAllStandardOutput()).object();
}

// Each answer the peer saw is read back from its report. Where the answer carries tool output, it
// is compared with what an in-process provider over the same store returns, so this test checks
// the transport rather than the formatting.
TEST(SDKPeer, ListsAndCallsTheSessionToolsAndRefusesAWrongToken)
{
    // Both preconditions fail early with a message that names what is missing, rather than leaving
    // the peer to fail on its own.
    ASSERT_FALSE(QStandardPaths::findExecutable("node").isEmpty()) << "node is not installed";
    ASSERT_TRUE(QFileInfo::exists(peersDir + "/node_modules/@modelcontextprotocol/sdk/package.json"))
        << "the SDK is not installed: run `npm ci` in tests/peers (scripts/setup does)";

    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    // The store sits over a fresh temporary directory; a null database means it could not be
    // opened, and nothing below would then mean anything.
    SessionStore store(directory.path());
    ASSERT_NE(store.database(), nullptr);
    // Garden starts 3600 s before groceries and has two transcript lines; groceries has one.
    const SessionRecord garden = SessionFixtures::session(gardenID, 1'800'000'000, SessionMode::echo,
                                                          {"the garden fence needs paint", "maybe green"});
    const SessionRecord groceries =
        SessionFixtures::session(groceriesID, 1'800'003'600, SessionMode::fullAssistant, {"groceries for the week"});
    store.save(garden);
    store.save(groceries);

    const QString token = MCPServerHost::generateToken();
    // The first factory yields a live provider over this store. The second yields the token
    // generated above, which the peer must present.
    MCPServerHost host([&] { return SessionToolProvider::live(&store); }, [&] { return std::optional(token); },
                       Scheduler::system());
    // waitFor drives the event loop until the start coroutine finishes; its outcome is then read
    // from status.
    QCoro::waitFor(host.start());
    ASSERT_EQ(host.status().kind, MCPServerHost::Status::Kind::running) << host.status().message.toStdString();

    QString errors;
    // The peer's arguments are the endpoint, the token and the session it should fetch.
    const QJsonObject report = runPeer({*host.endpointURL(), token, gardenID}, &errors);
    ASSERT_FALSE(report.isEmpty()) << errors.toStdString();
    // A report that carries failure means the peer gave up, and its message is printed.
    ASSERT_FALSE(report.contains("failure")) << report["failure"].toString().toStdString();

    const SessionToolProvider tools = SessionToolProvider::live(&store);
    // std::get throws if the local call returned a ToolError, so every expected call here must
    // succeed.
    auto expected = [&](const char *name, const SessionToolProvider::Arguments &arguments) {
        return std::get<QString>(tools.call(name, arguments));
    };
    // Each reported answer is an object whose text field holds the tool's output.
    auto seen = [](const QJsonValue &value) { return value.toObject()["text"].toString(); };

    EXPECT_EQ(report["serverVersion"].toObject()["name"].toString(), "Ponderly");
    // The names are compared as an ordered list, so the host must advertise the tools in exactly
    // this order.
    EXPECT_EQ(report["tools"].toVariant().toStringList(),
              (QStringList{"search_sessions", "get_session", "list_sessions"}));
    EXPECT_EQ(seen(report["search"]), expected("search_sessions", {{"query", "garden"}}));
    EXPECT_TRUE(seen(report["search"]).contains("id: " + gardenID));
    EXPECT_EQ(seen(report["get"]), SessionExport::markdown(garden));
    EXPECT_EQ(seen(report["list"]), expected("list_sessions", {{"limit", 10}}));
    // With limit 10 both sessions are listed, one per line, so exactly one line break separates
    // them.
    EXPECT_EQ(seen(report["list"]).count('\n'), 1);
    // An unknown tool comes back as an ordinary result flagged isError and carrying the provider's
    // error text.
    EXPECT_EQ(seen(report["unknown"]), "Ponderly has no tool named 'delete_sessions'.");
    EXPECT_TRUE(report["unknown"].toObject()["isError"].toBool());
    EXPECT_FALSE(report["search"].toObject()["isError"].toBool());

    // Two calls the peer kept in flight together must each get the answer to their own request.
    const QJsonObject concurrent = report["concurrent"].toObject();
    EXPECT_EQ(seen(concurrent["first"]), expected("list_sessions", {{"limit", 1}}));
    EXPECT_EQ(seen(concurrent["second"]), expected("search_sessions", {{"query", "groceries"}}));
    EXPECT_TRUE(seen(concurrent["second"]).contains("id: " + groceriesID));

    const QJsonObject refused = report["wrongToken"].toObject();
    EXPECT_FALSE(refused["connected"].toBool());
    // The wrong token must not connect, and it must be refused with HTTP status 401.
    EXPECT_EQ(refused["status"].toInt(), 401) << refused["message"].toString().toStdString();
}

// An empty provider is enough here, because the script checks only how the host reads a chunked
// request body and one sent with an Expect header.
TEST(NodeHTTPPeer, ChunkedBodiesAndExpectContinueAreAnswered)
{
    ASSERT_FALSE(QStandardPaths::findExecutable("node").isEmpty()) << "node is not installed";
    const QString token = MCPServerHost::generateToken();
    MCPServerHost host([] { return SessionToolProvider::empty(); }, [&] { return std::optional(token); },
                       Scheduler::system());
    QCoro::waitFor(host.start());
    ASSERT_EQ(host.status().kind, MCPServerHost::Status::Kind::running) << host.status().message.toStdString();

    QString errors;
    const QJsonObject report = runPeer({*host.endpointURL(), token}, &errors, "http-body-client.mjs");
    ASSERT_FALSE(report.isEmpty()) << errors.toStdString();
    ASSERT_FALSE(report.contains("failure")) << report["failure"].toString().toStdString();
    // Both requests must get this reply: an empty result for id 7.
    const QByteArray pong = R"({"id":7,"jsonrpc":"2.0","result":{}})";
    for (const char *kind : {"chunked", "expect"}) {
        SCOPED_TRACE(kind);
        const QJsonObject reply = report[kind].toObject();
        EXPECT_EQ(reply["status"].toInt(), 200);
        // Bodies are compared as parsed JSON, so key order and spacing in the host's reply do not
        // matter.
        EXPECT_EQ(QJsonDocument::fromJson(reply["body"].toString().toUtf8()), QJsonDocument::fromJson(pong));
    }
    // The expect case must also report that it was continued, not only that it got a reply.
    EXPECT_TRUE(report["expect"].toObject()["continued"].toBool());
}

} // namespace
