/*
 * Exercises AppState through the fixture. The tests cover the order of model preparation, the
 * access token and start of the local MCP server, port validation, built-in and remote tool calls,
 * hotkey registration, controller closures that read preferences, and login item outcomes. Most
 * tests call build(), then runStartup(), then wait on the VirtualScheduler. Many use a table of
 * cases, some of them rebuilding the app for each case. The remote-tool test starts a node process
 * as an MCP peer.
 */
#include "AppStateFixture.h"

#include "Core/Uuid.h"
#include "Hotkeys/HotkeyManager.h"
#include "MCP/MCPClientManager.h"
#include "MCP/MCPServerHost.h"
#include "Platform/EngineError.h"
#include "Platform/GlobalShortcuts.h"
#include "Session/SessionController.h"
#include "Speech/SpeechCapture.h"
#include "Speech/SpeechCaptureTestEngine.h"
#include "Speech/SpeechSynthesizer.h"
#include "Storage/Keychain.h"
#include "Storage/MCPServerStore.h"
#include "Storage/PreferenceStore.h"
#include "Storage/Preferences.h"
#include "Storage/RecordFixtures.h"
#include "Storage/SessionStore.h"

#include "support/FakeAudioInput.h"
#include "support/FakeSecretStore.h"
#include "support/VirtualScheduler.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

TEST_F(AppStateTest, ModelsArePreparedOneAfterAnotherEvenWhenOneFails)
{
    // The closed gate holds the first speech download; the load error makes every speech load
    // fail.
    configureRecognizer = [](LoggingRecognizerEngine &engine) {
        engine.inner.downloadGate.close();
        engine.inner.loadError = QStringLiteral("offline");
    };
    build();
    EXPECT_TRUE(log.lines().isEmpty()) << "nothing starts before construction has returned";
    runStartup();

    // Waiting at the gate means exactly one download has started and logged its line.
    ASSERT_TRUE(eventually([&] { return recognizer->inner.downloadGate.waiting() == 1; }));
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("speech download")});

    // Every attempt fails; the retries wait on virtual time.
    recognizer->inner.downloadGate.open();
    // Advancing virtual time releases the retry delays; the voices come last, so a ready voice
    // model means the whole chain has ended.
    ASSERT_TRUE(eventually([&] {
        scheduler.advance(1);
        return app->synthesizer().modelState().isReady();
    }));
    EXPECT_TRUE(app->speech().modelState().isFailed());
    EXPECT_TRUE(app->backend().modelState().isFailed());
    // Every speech attempt, then every language-model attempt, then the voices.
    const QStringList lines = log.lines();
    const qsizetype speech = lines.count(QStringLiteral("speech download"));
    const qsizetype model = lines.count(QStringLiteral("language model download"));
    // Four attempts per failing model.
    EXPECT_EQ(speech, 4);
    EXPECT_EQ(model, 4);
    // The exact expected sequence, so any interleaving of the speech, language-model and voice
    // steps fails the comparison.
    QStringList expected;
    for (qsizetype i = 0; i < speech; ++i)
        expected << QStringLiteral("speech download");
    for (qsizetype i = 0; i < model; ++i)
        expected << QStringLiteral("language model download");
    expected << QStringLiteral("voice download");
    EXPECT_EQ(lines, expected);
}

TEST_F(AppStateTest, WithTheLocalServerOffNoTokenIsMadeAndNoServerStarts)
{
    build();
    runStartup();
    // Without enabling the server preference, the keychain is never touched, not even read.
    ASSERT_TRUE(modelsSettled());
    EXPECT_EQ(app->mcpServer().status(), MCPServerHost::Status::stopped());
    EXPECT_EQ(secrets.writes, 0);
    EXPECT_EQ(secrets.reads + secrets.finds, 0);
}

TEST_F(AppStateTest, LaunchWithTheLocalServerOn)
{
    struct Case {
        const char *name;
        std::optional<QByteArray> stored;
        bool keyringLocked;
        bool runs;
    };
    const Case cases[] = {
        {"no token stored: one is made before the start", std::nullopt, false, true},
        {"a stored token is kept", QByteArray("kept-token-kept-token-kept-token"), false, true},
        {"a locked keyring gets no new token; the host reports it", std::nullopt, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // On the first case app is still null, so this does nothing; later cases drop the previous
        // app.
        destroy();
        secrets.items.clear();
        if (c.stored)
            secrets.items.insert(AppState::serverTokenAccount, *c.stored);
        secrets.unavailable = c.keyringLocked;
        secrets.writes = 0;
        // A new Keychain over the same secrets, so no token cached by the previous case is reused.
        keychain.emplace(secrets); // the cache of the case before is gone
        preferences.setMcpServerEnabled(true);
        build();
        runStartup();
        // Leaves stopped by either running or failing, so both kinds of case end this wait.
        ASSERT_TRUE(eventually([&] { return app->mcpServer().status().kind != MCPServerHost::Status::Kind::stopped; }));

        if (c.runs) {
            EXPECT_EQ(app->mcpServer().status().kind, MCPServerHost::Status::Kind::running);
            ASSERT_TRUE(secrets.items.contains(AppState::serverTokenAccount));
            const QByteArray token = secrets.items.value(AppState::serverTokenAccount);
            if (c.stored) {
                EXPECT_EQ(token, *c.stored);
                EXPECT_EQ(secrets.writes, 0);
            } else {
                // A new token has 32 bytes and costs exactly one write.
                EXPECT_EQ(token.size(), 32);
                EXPECT_EQ(secrets.writes, 1);
            }
        } else {
            EXPECT_EQ(app->mcpServer().status(), MCPServerHost::Status::failed(QStringLiteral(
                                                     "No access token. Generate one in Settings › MCP.")));
            EXPECT_EQ(secrets.writes, 0);
        }
    }
}

TEST_F(AppStateTest, SwitchingTheLocalServerOffAndOnKeepsTheToken)
{
    build();
    runStartup();
    // The setter also stores the preference, as the next line checks.
    app->setMCPServerEnabled(true);
    EXPECT_TRUE(preferences.mcpServerEnabled());
    ASSERT_TRUE(eventually([&] { return app->mcpServer().status().kind == MCPServerHost::Status::Kind::running; }));
    const QByteArray token = secrets.items.value(AppState::serverTokenAccount);
    ASSERT_FALSE(token.isEmpty());

    app->setMCPServerEnabled(false);
    EXPECT_FALSE(preferences.mcpServerEnabled());
    ASSERT_TRUE(eventually([&] { return app->mcpServer().status() == MCPServerHost::Status::stopped(); }));
    EXPECT_EQ(secrets.items.value(AppState::serverTokenAccount), token);

    app->setMCPServerEnabled(true);
    ASSERT_TRUE(eventually([&] { return app->mcpServer().status().kind == MCPServerHost::Status::Kind::running; }));
    EXPECT_EQ(secrets.items.value(AppState::serverTokenAccount), token);
    // One write across the whole off-on-off-on cycle: the token is made once and then reused.
    EXPECT_EQ(secrets.writes, 1);
}

TEST(AppStatePort, StoredPortsOutsideThePortRangeMeanAnyFreePort)
{
    struct Case {
        std::optional<int> stored;
        std::optional<quint16> expected;
    };
    // Only 1 to 65535 is kept; absent, 0, negative and values above 65535 all give nullopt,
    // meaning any free port.
    const Case cases[] = {
        {std::nullopt, std::nullopt}, {0, std::nullopt}, {-1, std::nullopt},    {70000, std::nullopt},
        {65536, std::nullopt},        {1, quint16(1)},   {1024, quint16(1024)}, {65535, quint16(65535)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored ? std::to_string(*c.stored) : std::string("absent"));
        EXPECT_EQ(AppState::preferredPort(c.stored), c.expected);
    }
}

TEST_F(AppStateTest, AStoredPortOutsideTheRangeIsNotCutTo16Bits)
{
    // Cut to 16 bits, 70000 would become 4464, so the host must not listen there, nor report 0.
    preferences.setMcpServerPort(70000); // 70000 mod 65536 = 4464
    preferences.setMcpServerEnabled(true);
    build();
    runStartup();
    ASSERT_TRUE(eventually([&] { return app->mcpServer().status().kind == MCPServerHost::Status::Kind::running; }));
    EXPECT_NE(app->mcpServer().status().port, 4464);
    EXPECT_NE(app->mcpServer().status().port, 0);
}

TEST_F(AppStateTest, BuiltInToolCalls)
{
    build();
    SessionRecord first = RecordFixtures::session(1'700'000'000, {QStringLiteral("alpha plans for the garden")});
    SessionRecord second = RecordFixtures::session(1'700'100'000, {QStringLiteral("alpha notes on the roof")});
    app->store().save(first);
    app->store().save(second);
    const QString firstID = Uuid::text(first.id);

    struct Case {
        const char *name;
        QString tool;
        QString arguments;
        std::function<void(const QString &)> check;
    };
    // Counts the "### " headings search results use, one per hit.
    const auto hitCount = [](const QString &text) { return text.count(QStringLiteral("### ")); };
    const auto lineCount = [](const QString &text) { return text.split(u'\n').size(); };
    // Both sessions contain "alpha", so a limit of 1 gives one hit and no limit gives two.
    const Case cases[] = {
        {"text and whole-number members", QStringLiteral("search_sessions"),
         QStringLiteral(R"({"query":"alpha","limit":1})"), [&](const QString &text) { EXPECT_EQ(hitCount(text), 1); }},
        {"a fractional limit", QStringLiteral("list_sessions"), QStringLiteral(R"({"limit":1.5})"),
         [&](const QString &text) { EXPECT_EQ(lineCount(text), 1); }},
        {"no limit: the tool's default", QStringLiteral("search_sessions"), QStringLiteral(R"({"query":"alpha"})"),
         [&](const QString &text) { EXPECT_EQ(hitCount(text), 2); }},
        {"null and array members are dropped", QStringLiteral("search_sessions"),
         QStringLiteral(R"({"query":null,"tags":["a"]})"),
         [](const QString &text) { EXPECT_EQ(text, QStringLiteral("Missing required argument 'query'.")); }},
        {"not JSON", QStringLiteral("search_sessions"), QStringLiteral("query=alpha"),
         [](const QString &text) { EXPECT_EQ(text, QStringLiteral("Missing required argument 'query'.")); }},
        {"empty", QStringLiteral("get_session"), QString(),
         [](const QString &text) { EXPECT_EQ(text, QStringLiteral("Missing required argument 'id'.")); }},
        {"a JSON array", QStringLiteral("get_session"), QStringLiteral(R"(["id"])"),
         [](const QString &text) { EXPECT_EQ(text, QStringLiteral("Missing required argument 'id'.")); }},
        {"a failing built-in call answers with its text", QStringLiteral("get_session"),
         QStringLiteral(R"({"id":"00000000-0000-0000-0000-000000000001"})"),
         [](const QString &text) {
             EXPECT_EQ(text, QStringLiteral("No session with id '00000000-0000-0000-0000-000000000001'."));
         }},
        {"one session", QStringLiteral("get_session"), QStringLiteral(R"({"id":"%1"})").arg(firstID),
         [](const QString &text) {
             EXPECT_TRUE(text.startsWith(QStringLiteral("# Ponderly session"))) << text.toStdString();
             EXPECT_TRUE(text.contains(QStringLiteral("alpha plans for the garden")));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Runs the coroutine to completion on the spot.
        const ToolResult result =
            QCoro::waitFor(app->session().toolRunner(ToolCall{QStringLiteral("call-1"), c.tool, c.arguments}));
        // Built-in tools answer bad arguments and unknown ids as text, not as a ToolCallFailure.
        ASSERT_TRUE(std::holds_alternative<QString>(result));
        c.check(std::get<QString>(result));
    }
}

// The remote server of tests/peers/assistant-tool-server.mjs.
class AssistantToolServer {
public:
    ~AssistantToolServer()
    {
        // Nothing to stop if the process never started or has exited.
        if (m_node.state() == QProcess::NotRunning)
            return;
        // Closing stdin asks the server to exit; it is killed if still running after 5 s.
        m_node.closeWriteChannel(); // it exits when its input ends
        if (!m_node.waitForFinished(5000))
            m_node.kill();
        m_node.waitForFinished(5000);
    }
    // Empty on success, else why the server did not come up.
    QString start()
    {
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        const QString peers = QStringLiteral(PONDERLY_SOURCE_DIR "/tests/peers");
        // The returned message fails the test's assertion and names what is missing.
        if (node.isEmpty()
            || !QFile::exists(peers + QStringLiteral("/node_modules/@modelcontextprotocol/sdk/package.json")))
            return QStringLiteral("node or the SDK is not installed (scripts/setup installs both)");
        m_node.setWorkingDirectory(peers);
        m_node.start(node, {QStringLiteral("assistant-tool-server.mjs")});
        // Waits up to 30 s for a first output line, or for the process to exit.
        if (!QTest::qWaitFor([&] { return m_node.canReadLine() || m_node.state() == QProcess::NotRunning; }, 30000))
            return QStringLiteral("the tool server did not start within 30 s");
        // The first stdout line is JSON whose "url" member is the endpoint; without it, stderr
        // becomes the failure text.
        url = QJsonDocument::fromJson(m_node.readLine()).object().value(QStringLiteral("url")).toString();
        return url.isEmpty() ? QString::fromUtf8(m_node.readAllStandardError()) : QString();
    }
    QString url;

private:
    QProcess m_node;
};

TEST_F(AppStateTest, RemoteToolsComeAfterTheBuiltInOnesAndNeverReplaceThem)
{
    AssistantToolServer remote;
    const QString failure = remote.start();
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();

    build();
    runStartup();
    MCPServerConfig server = MCPServerConfig::makeNew();
    server.name = QStringLiteral("Peer");
    server.endpointURLString = remote.url;
    app->mcpServers().add(server);
    app->refreshMCP();
    // The peer offers three tools; the status printed on failure shows why the connection did not
    // come up.
    ASSERT_TRUE(eventually([&] { return app->mcp().tools().size() == 3; }))
        << "status " << int(app->mcp().status(server.id).kind) << " "
        << app->mcp().status(server.id).message.toStdString();

    QStringList names;
    for (const MCPToolDefinition &tool : app->session().toolsResolver())
        names << tool.name;
    // The built-in tools come first, and the remote list_sessions is listed after the built-in one
    // of the same name.
    EXPECT_EQ(names, (QStringList{QStringLiteral("search_sessions"), QStringLiteral("get_session"),
                                  QStringLiteral("list_sessions"), QStringLiteral("list_sessions"),
                                  QStringLiteral("lookup"), QStringLiteral("quota")}));

    const auto run = [&](const QString &name, const QString &arguments) {
        return QCoro::waitFor(app->session().toolRunner(ToolCall{QStringLiteral("call"), name, arguments}));
    };
    struct Case {
        const char *name;
        QString tool;
        QString arguments;
        ToolResult expected;
    };
    const Case cases[] = {
        {"a built-in name runs the built-in tool", QStringLiteral("list_sessions"), QStringLiteral("{}"),
         QStringLiteral("No sessions recorded yet.")},
        {"a remote tool gets its arguments", QStringLiteral("lookup"), QStringLiteral(R"({"q":"x"})"),
         QStringLiteral(R"(remote lookup {"q":"x"})")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult result = run(c.tool, c.arguments);
        ASSERT_TRUE(std::holds_alternative<QString>(result));
        EXPECT_EQ(std::get<QString>(result), std::get<QString>(c.expected));
    }

    // Remote failures reach the caller as failures, in the server's words.
    const ToolResult failed = run(QStringLiteral("quota"), QStringLiteral("{}"));
    ASSERT_TRUE(std::holds_alternative<ToolCallFailure>(failed));
    EXPECT_TRUE(std::get<ToolCallFailure>(failed).description.contains(QStringLiteral("quota exceeded")))
        << std::get<ToolCallFailure>(failed).description.toStdString();
    // A name offered by no tool fails with text that names it.
    const ToolResult unknown = run(QStringLiteral("translate"), QStringLiteral("{}"));
    ASSERT_TRUE(std::holds_alternative<ToolCallFailure>(unknown));
    EXPECT_TRUE(std::get<ToolCallFailure>(unknown).description.contains(QStringLiteral("translate")));
}

TEST_F(AppStateTest, HotKeysAreBoundOnceAndRebindWhenTheirPreferenceChanges)
{
    // Construction alone registers the three hotkeys, as ids 1, 2 and 3, before runStartup.
    build();
    const QStringList atStart = shortcuts.calls;
    ASSERT_EQ(atStart.size(), 3) << atStart.join(u'\n').toStdString();
    EXPECT_TRUE(atStart.at(0).endsWith(QStringLiteral(" as 1")));
    EXPECT_TRUE(atStart.at(1).endsWith(QStringLiteral(" as 2")));
    EXPECT_TRUE(atStart.at(2).endsWith(QStringLiteral(" as 3")));

    shortcuts.calls.clear();
    // Changing one combination unregisters only that hotkey's reference and registers the same id
    // again.
    preferences.setEscalateEchoHotkey(HotkeyCombo{14, HotkeyCombo::commandFlag | HotkeyCombo::shiftFlag});
    ASSERT_EQ(shortcuts.calls.size(), 2) << shortcuts.calls.join(u'\n').toStdString();
    EXPECT_EQ(shortcuts.calls.at(0), QStringLiteral("unregister 2"));
    EXPECT_TRUE(shortcuts.calls.at(1).endsWith(QStringLiteral(" as 2"))) << shortcuts.calls.at(1).toStdString();
    // The first three words (verb, keycode, modifiers) must differ, which shows the new
    // combination was grabbed.
    EXPECT_NE(shortcuts.calls.at(1).section(u' ', 0, 2), atStart.at(1).section(u' ', 0, 2)) << "the new combination";
    EXPECT_TRUE(app->hotkeys().isRegistered(HotkeyManager::Action::escalateEcho));

    // The start/stop key reaches the controller: with the speech model not
    // ready yet, the start is refused with the controller's own text.
    shortcuts.press(1);
    ASSERT_TRUE(eventually([&] { return app->session().lastError().has_value(); }));
    EXPECT_EQ(*app->session().lastError(),
              QStringLiteral("The speech model is still downloading. Ponderly will be ready in a moment."));
}

TEST_F(AppStateTest, ControllerClosuresFollowThePreferences)
{
    build();
    runStartup();
    ASSERT_TRUE(modelsSettled());

    // Speaking is off by default; the resolver reads the preference on every call.
    EXPECT_FALSE(app->session().shouldSpeakResolver());
    preferences.setSpeakResponses(true);
    EXPECT_TRUE(app->session().shouldSpeakResolver());

    preferences.setVoiceIdentifier(QStringLiteral("ryan"));
    bool done = false;
    // The Silent synthesizer ends at once, so the completion callback fires and the voice it
    // received can be checked.
    app->session().speakResponse(QStringLiteral("Hello there."), [&] { done = true; });
    ASSERT_TRUE(eventually([&] { return done; }));
    EXPECT_EQ(synthesisEngine->synthesizer->voices, QStringList{QStringLiteral("ryan")});
}

TEST_F(AppStateTest, LoginItemOutcomes)
{
    struct Case {
        const char *name;
        std::optional<LoginItem::Error> error;
        LoginItem::Status after;
        bool launchAtLogin;
        std::optional<QString> hint;
    };
    const Case cases[] = {
        {"enabled", std::nullopt, LoginItem::Status::enabled, true, std::nullopt},
        {"no executable to register", std::nullopt, LoginItem::Status::notFound, false,
         QStringLiteral("Available once Ponderly is installed.")},
        {"the entry could not be written",
         LoginItem::Error{LoginItem::Error::Kind::writeFailed, QStringLiteral("disk full")},
         LoginItem::Status::notRegistered, false,
         QStringLiteral("Could not add Ponderly to the programs started at login: disk full")},
    };
    // The status before any request, read at build.
    loginStatus = LoginItem::Status::notRegistered;
    build();
    EXPECT_FALSE(app->launchAtLogin());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        loginRequests.clear();
        loginError = c.error;
        // loginStatus is what the faked service reports after the request, and loginError is what
        // the request returns.
        loginStatus = c.after;
        app->setLaunchAtLogin(true);
        EXPECT_EQ(loginRequests, QList<bool>{true});
        EXPECT_EQ(app->launchAtLogin(), c.launchAtLogin);
        EXPECT_EQ(app->launchAtLoginError(), c.hint);
    }

    // The published value is the service's, read at construction too.
    destroy();
    loginStatus = LoginItem::Status::enabled;
    build();
    EXPECT_TRUE(app->launchAtLogin());
    QSignalSpy changed(app.get(), &AppState::launchAtLoginChanged);
    loginError.reset();
    loginStatus = LoginItem::Status::notRegistered;
    app->setLaunchAtLogin(false);
    EXPECT_EQ(loginRequests.last(), false);
    EXPECT_FALSE(app->launchAtLogin());
    // Turning it off gives exactly one change notification and clears any hint.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(app->launchAtLoginError(), std::nullopt);
}

} // namespace
