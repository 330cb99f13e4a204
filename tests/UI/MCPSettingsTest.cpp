/*
 * Exercises the MCP settings pane in two ways: its static helpers for port entry, tool counts,
 * status dots and token masking, and its live behaviour against SettingsFixture's app,
 * preferences, keychain and a secret store whose writes and availability the tests switch. The
 * live tests turn the local server on through the pane and poll the host's status for up to 30
 * seconds. They then probe its endpoint over HTTP with a bearer token. Other tests add, edit and
 * remove remote server configs and check where tokens end up. Each state of interest is also saved
 * as a screenshot.
 */
#include "UI/MCPSettings.h"

#include "UI/MCPServerEditor.h"
#include "UI/SettingsFixture.h"

#include "MCP/MCPServerHost.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

namespace {

using ServerStatus = MCPClientManager::ServerStatus;

// A port nothing listens on right now.
int freePort()
{
    // Listening on port 0 lets the system choose a free port. The probe closes when it leaves
    // scope, so the port is free on return but is not reserved.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The HTTP status of a tools/list request that bears `token`.
int statusWithToken(const QString &url, const QString &token)
{
    QNetworkAccessManager network;
    // Bypasses any system proxy so the request goes straight to the loopback server.
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // Offers both JSON and an event stream, so the server may answer in either form.
    request.setRawHeader("Accept", "application/json, text/event-stream");
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    std::unique_ptr<QNetworkReply> reply(
        network.post(request, QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})")));
    // The reply may already be finished, and a spy is needed only when it is not. The wait lasts
    // up to 30 seconds.
    if (!reply->isFinished()) {
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        finished.wait(30000);
    }
    // If no HTTP response arrived, the attribute is empty and toInt returns 0.
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

class MCPSettingsTest : public SettingsFixture {
protected:
    // Builds a fresh pane at a fixed size so screenshots match from run to run. Tests build a new
    // pane whenever they need it to read the current stored state again.
    std::unique_ptr<MCPSettings> makePane()
    {
        auto pane = std::make_unique<MCPSettings>(*app);
        pane->resize(560, 760);
        return pane;
    }

    bool waitForStatus(MCPServerHost::Status::Kind kind)
    {
        // Polls the host's status for up to 30 seconds. It returns false on timeout so callers can
        // ASSERT on it.
        return QTest::qWaitFor([&] { return app->mcpServer().status().kind == kind; }, 30000);
    }

    // Switches the local server on through the pane and waits until it runs.
    void startServer(MCPSettings &pane)
    {
        // Clicking the switch must write the enabled preference as well as start the server.
        pane.serverSwitch()->click();
        ASSERT_TRUE(preferences.mcpServerEnabled());
        ASSERT_TRUE(waitForStatus(MCPServerHost::Status::Kind::running));
    }
};

} // namespace

// parsePort trims whitespace and accepts a leading plus. Only 1024 to 65535 inclusive is a valid
// port. Text that is blank or only whitespace means no port, so any free port is used. A value too
// large for 64 bits gets the numbers message, while the largest 64-bit value gets the range
// message.
TEST(MCPSettingsText, PortFieldCommitsOnlyPortsInRange)
{
    const QString range = QStringLiteral("Choose a port between 1024 and 65535.");
    const QString numbers = QStringLiteral("Ports are numbers.");
    const struct {
        const char *text;
        // Either an error text or an optional port. An empty optional means the field was cleared.
        MCPSettings::PortEntry entry;
    } cases[] = {
        {"1023", range},
        {"1024", std::optional<int>(1024)},
        {"65535", std::optional<int>(65535)},
        {"65536", range},
        {"80", range},
        {"-1", range},
        {"", std::optional<int>()},
        {" \t\n", std::optional<int>()},
        {" 9000 ", std::optional<int>(9000)},
        {"+9000", std::optional<int>(9000)},
        {"abc", numbers},
        {"80a", numbers},
        {"80 81", numbers},
        {"+", numbers},
        {"99999999999999999999", numbers},
        {"9223372036854775807", range},
        {"\u0669\u0660\u0660\u0660", numbers}, // Arabic-Indic digits
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MCPSettings::parsePort(QString::fromUtf8(c.text)), c.entry);
    }
}

TEST(MCPSettingsText, ComputedTexts)
{
    const struct {
        QString text;
        std::optional<int> stored;
        bool enabled;
    } apply[] = {
        {QStringLiteral("8080"), 8080, false},        {QStringLiteral(" 8080 "), 8080, false},
        {QStringLiteral("+8080"), 8080, true},        {QString(), std::nullopt, false},
        {QStringLiteral("  "), std::nullopt, false},  {QString(), 8080, true},
        {QStringLiteral("9000"), std::nullopt, true},
    };
    // The expectations show apply is enabled only when the trimmed text differs from the stored
    // port's digits, or from empty when nothing is stored. So "+8080" counts as a change even
    // though it parses to the stored 8080.
    for (const auto &c : apply)
        EXPECT_EQ(MCPSettings::canApplyPort(c.text, c.stored), c.enabled) << c.text.toStdString();

    // The singular form is used only for exactly one tool.
    EXPECT_EQ(MCPSettings::toolsAvailable(0), QStringLiteral("0 tools available"));
    EXPECT_EQ(MCPSettings::toolsAvailable(1), QStringLiteral("1 tool available"));
    EXPECT_EQ(MCPSettings::toolsAvailable(7), QStringLiteral("7 tools available"));

    using Color = UIStyle::SystemColor;
    // An idle server and an unknown one both get no dot at all.
    EXPECT_EQ(MCPSettings::statusDot(ServerStatus::connected(2)), Color::green);
    EXPECT_EQ(MCPSettings::statusDot(ServerStatus::failed(QStringLiteral("x"))), Color::red);
    EXPECT_EQ(MCPSettings::statusDot(ServerStatus::connecting()), Color::yellow);
    EXPECT_EQ(MCPSettings::statusDot(ServerStatus::idle()), std::nullopt);
    EXPECT_EQ(MCPSettings::statusDot(std::nullopt), std::nullopt);

    // Masked text is always twelve bullets, even for an empty token, so the mask reveals nothing
    // about the token's length. A shown but empty token becomes a dash.
    EXPECT_EQ(MCPSettings::tokenText(false, QStringLiteral("abc")), QString(12, QChar(0x2022)));
    EXPECT_EQ(MCPSettings::tokenText(false, QString()), QString(12, QChar(0x2022)));
    EXPECT_EQ(MCPSettings::tokenText(true, QStringLiteral("abc")), QStringLiteral("abc"));
    EXPECT_EQ(MCPSettings::tokenText(true, QString()), QStringLiteral("—"));
}

TEST_F(MCPSettingsTest, PortIsStoredAndARunningServerMovesToIt)
{
    auto pane = makePane();
    // Off: stored, shown as digits, nothing started.
    QSignalSpy statuses(&app->mcpServer(), &MCPServerHost::statusChanged);
    pane->portField()->setText(QStringLiteral(" 8080 "));
    EXPECT_TRUE(pane->applyPortButton()->isEnabled());
    // Return in the field applies the port just like the button. The field is then rewritten as
    // plain digits, and apply turns off because the text now matches the stored port.
    QTest::keyClick(pane->portField(), Qt::Key_Return);
    EXPECT_EQ(preferences.mcpServerPort(), 8080);
    EXPECT_EQ(pane->portField()->text(), QStringLiteral("8080"));
    EXPECT_FALSE(pane->applyPortButton()->isEnabled());
    // A start would be queued work: let it run, had it been asked for.
    QCoreApplication::processEvents();
    // A queued start would have run during processEvents, so an empty spy shows that no start was
    // asked for.
    EXPECT_TRUE(statuses.isEmpty());
    EXPECT_EQ(app->mcpServer().status().kind, MCPServerHost::Status::Kind::stopped);

    // A refused entry leaves the stored port and says why, until the next apply.
    pane->portField()->setText(QStringLiteral("80"));
    // Port 80 is out of range, so 8080 stays stored and the error label explains why.
    pane->applyPort();
    EXPECT_EQ(preferences.mcpServerPort(), 8080);
    EXPECT_FALSE(pane->portErrorLabel()->isHidden());
    EXPECT_EQ(pane->portErrorLabel()->text(), QStringLiteral("Choose a port between 1024 and 65535."));
    UIScreenshot::save(*pane, QStringLiteral("settings-mcp-port-error"));

    // An equal value written differently changes nothing and keeps its text.
    pane->portField()->setText(QStringLiteral("+8080"));
    // "+8080" parses to the stored port, so nothing is written and the error clears. The text is
    // left as typed, and because it differs from "8080" apply stays enabled.
    pane->applyPort();
    EXPECT_TRUE(pane->portErrorLabel()->isHidden());
    EXPECT_EQ(pane->portField()->text(), QStringLiteral("+8080"));
    EXPECT_TRUE(pane->applyPortButton()->isEnabled());

    // On: the server restarts on the new port, and the URL row shows it.
    preferences.setMcpServerPort(std::nullopt);
    // The stored port was cleared just before this, so the server first starts on any free port.
    // The test then moves it to a chosen one.
    startServer(*pane);
    // A port that is free at this moment, so the restart can bind it.
    const int port = freePort();
    pane->portField()->setText(QString::number(port));
    pane->applyPortButton()->click();
    EXPECT_EQ(preferences.mcpServerPort(), port);
    // Waits for a running status on exactly the new port, not just any running status.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return app->mcpServer().status() == MCPServerHost::Status::running(port); }, 30000));
    EXPECT_EQ(pane->urlLabel()->text(), QStringLiteral("http://127.0.0.1:%1/mcp").arg(port));

    // Cleared: any free port again, and a restart.
    pane->portField()->clear();
    // A cleared field stores no port and leaves nothing to apply. The server restarts on a port
    // chosen by the system, and the wait only requires that it differs from the chosen one.
    pane->applyPortButton()->click();
    EXPECT_EQ(preferences.mcpServerPort(), std::nullopt);
    EXPECT_FALSE(pane->applyPortButton()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto status = app->mcpServer().status();
            return status.kind == MCPServerHost::Status::Kind::running && status.port != port;
        },
        30000));
}

TEST_F(MCPSettingsTest, TokenRowExistsOnlyWhileRunningAndShowsTheTokenOnRequest)
{
    auto pane = makePane();
    // Token and URL rows are hidden while the server is stopped.
    EXPECT_TRUE(pane->runningRows()->isHidden());
    EXPECT_EQ(pane->serverStateLabel()->text(), QStringLiteral("Not running"));
    UIScreenshot::save(*pane, QStringLiteral("settings-mcp-stopped"));

    startServer(*pane);
    EXPECT_FALSE(pane->runningRows()->isHidden());
    EXPECT_EQ(pane->serverStateLabel()->text(),
              QStringLiteral("Running · exposes search_sessions, get_session, list_sessions"));
    // The token was made by the start, after the pane read the store: the pane shows what it read.
    EXPECT_EQ(pane->tokenLabel()->text(), QString(12, QChar(0x2022)));
    // Shown, the token is a dash: this pane's read found no token, because the start created it
    // afterwards.
    pane->showTokenButton()->click();
    EXPECT_EQ(pane->tokenLabel()->text(), QStringLiteral("—"));
    EXPECT_EQ(pane->showTokenButton()->text(), QStringLiteral("Hide"));

    // A pane shown anew reads the stored token and starts masked.
    pane = makePane();
    // The token stored by the start, read directly for comparison.
    const QString stored = *keychain->get(AppState::serverTokenAccount);
    EXPECT_EQ(pane->tokenLabel()->text(), QString(12, QChar(0x2022)));
    // The masked label has no tooltip, so hovering does not reveal the token either.
    EXPECT_TRUE(pane->tokenLabel()->toolTip().isEmpty());
    // Copy works while the token is masked and puts the full token on the clipboard.
    pane->copyTokenButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), stored);
    pane->showTokenButton()->click();
    EXPECT_EQ(pane->tokenLabel()->text(), stored);
    UIScreenshot::save(*pane, QStringLiteral("settings-mcp-running-token-shown"));
    pane->showTokenButton()->click();
    UIScreenshot::save(*pane, QStringLiteral("settings-mcp-running"));
}

TEST_F(MCPSettingsTest, RegenerateAdoptsTheNewTokenOnlyWhenTheKeyringTakesIt)
{
    auto pane = makePane();
    startServer(*pane);
    // The pane is rebuilt after the start so that it reads the token the start stored.
    pane = makePane();
    pane->showTokenButton()->click();
    const QString old = pane->tokenLabel()->text();
    const QString url = *app->mcpServer().endpointURL();
    // Before any change, confirms that the server accepts the current token.
    ASSERT_EQ(statusWithToken(url, old), 200);

    // Refused: the old token stays shown, stored and served, and the pane says so.
    secrets.refuseWrites = true;
    // With the secret store refusing writes, a regenerate must keep the old token everywhere and
    // show an error.
    pane->regenerateButton()->click();
    EXPECT_EQ(pane->tokenLabel()->text(), old);
    EXPECT_FALSE(pane->tokenErrorLabel()->isHidden());
    EXPECT_EQ(*keychain->get(AppState::serverTokenAccount), old);
    UIScreenshot::save(*pane, QStringLiteral("settings-mcp-regenerate-refused"));
    // The server still serves with the old token, so no restart took effect.
    EXPECT_EQ(statusWithToken(url, old), 200);

    // Taken: shown at once, stored, and the restarted server refuses the old one.
    secrets.refuseWrites = false;
    // The spy starts before the click so the wait below counts only changes caused by this
    // regenerate. Requiring at least two changes and a running status keeps the pre-restart
    // running status from satisfying the wait.
    QSignalSpy restarts(&app->mcpServer(), &MCPServerHost::statusChanged);
    pane->regenerateButton()->click();
    const QString fresh = pane->tokenLabel()->text();
    EXPECT_NE(fresh, old);
    // A new token is 32 characters long.
    EXPECT_EQ(fresh.size(), 32);
    EXPECT_TRUE(pane->tokenErrorLabel()->isHidden());
    EXPECT_EQ(*keychain->get(AppState::serverTokenAccount), fresh);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return restarts.size() >= 2 && app->mcpServer().status().kind == MCPServerHost::Status::Kind::running; },
        30000));
    // No port is stored, so the restarted server's URL is read again rather than reused.
    const QString newURL = *app->mcpServer().endpointURL();
    // The restarted server answers 401 to the old token and 200 to the new one.
    EXPECT_EQ(statusWithToken(newURL, old), 401);
    EXPECT_EQ(statusWithToken(newURL, fresh), 200);
}

TEST_F(MCPSettingsTest, FailedStartShowsTheHostsMessageAndNoTokenRow)
{
    // The occupant holds a system-chosen port, and the server is pointed at it so its start fails
    // to bind.
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, 0));
    preferences.setMcpServerPort(occupant.serverPort());
    auto pane = makePane();
    pane->serverSwitch()->click();
    ASSERT_TRUE(waitForStatus(MCPServerHost::Status::Kind::failed));
    EXPECT_EQ(pane->serverStateLabel()->text(), app->mcpServer().status().message);
    EXPECT_TRUE(pane->runningRows()->isHidden());
    // A failed start leaves the switch on. Only the status text reports the failure.
    EXPECT_TRUE(pane->serverSwitch()->isChecked());
    UIScreenshot::save(*pane, QStringLiteral("settings-mcp-failed"));
}

TEST_F(MCPSettingsTest, AddEditAndRemoveARemoteServer)
{
    auto pane = makePane();
    EXPECT_EQ(pane->serverList()->count(), 0);
    EXPECT_FALSE(pane->removeButton()->isEnabled());
    EXPECT_EQ(pane->toolsAvailableLabel()->text(), QStringLiteral("0 tools available"));
    EXPECT_EQ(pane->editor(), nullptr);
    UIScreenshot::save(*pane, QStringLiteral("settings-mcp-no-servers"));

    pane->addButton()->click();
    ASSERT_EQ(app->mcpServers().servers().size(), 1);
    const MCPServerConfig added = app->mcpServers().servers().first();
    EXPECT_EQ(added.name, QStringLiteral("New MCP Server"));
    EXPECT_EQ(added.endpointURLString, QStringLiteral("https://"));
    EXPECT_TRUE(added.enabled);
    EXPECT_EQ(pane->selection(), added.id);
    EXPECT_TRUE(pane->removeButton()->isEnabled());
    ASSERT_NE(pane->editor(), nullptr);
    MCPServerEditor *editor = pane->editor();
    EXPECT_EQ(editor->nameField()->text(), QStringLiteral("New MCP Server"));
    EXPECT_EQ(editor->endpointField()->text(), QStringLiteral("https://"));
    EXPECT_TRUE(editor->enabledSwitch()->isChecked());
    EXPECT_TRUE(editor->tokenField()->isVisibleTo(editor));
    EXPECT_EQ(editor->statusLabel()->text(), QStringLiteral("Not connected yet."));
    EXPECT_TRUE(editor->toolsSection()->isHidden());
    // Adding a server does not begin any connection.
    EXPECT_TRUE(app->mcp().status().isEmpty()); // nothing connects
    UIScreenshot::save(*pane, QStringLiteral("settings-mcp-new-server"));

    // Every keystroke is stored, and the list row follows.
    editor->nameField()->selectAll();
    // The earlier selectAll makes the typed name replace the default.
    QTest::keyClicks(editor->nameField(), QStringLiteral("Notes"));
    EXPECT_EQ(app->mcpServers().servers().first().name, QStringLiteral("Notes"));
    // The editor pointer stays the same, so storing each keystroke does not rebuild the editor.
    EXPECT_EQ(pane->editor(), editor); // the editor survives its own edits
    // Finds the row's name label by its object name "name".
    auto *row = pane->serverList()->itemWidget(pane->serverList()->item(0));
    EXPECT_EQ(row->findChild<QLabel *>(QStringLiteral("name"))->text(), QStringLiteral("Notes"));
    QTest::keyClicks(editor->endpointField(), QStringLiteral("notes.example/mcp"));
    EXPECT_EQ(app->mcpServers().servers().first().endpointURLString, QStringLiteral("https://notes.example/mcp"));
    editor->enabledSwitch()->click();
    EXPECT_FALSE(app->mcpServers().servers().first().enabled);

    // The token is stored only by its button and never shown.
    EXPECT_FALSE(editor->saveTokenButton()->isEnabled());
    // Whitespace alone cannot be saved as a token.
    QTest::keyClicks(editor->tokenField(), QStringLiteral("  \t "));
    EXPECT_FALSE(editor->saveTokenButton()->isEnabled());
    QTest::keyClicks(editor->tokenField(), QStringLiteral("secret-1"));
    // Typing alone writes nothing to the secret store; only the save button stores the token.
    EXPECT_TRUE(secrets.items.isEmpty());
    editor->saveTokenButton()->click();
    EXPECT_EQ(secrets.items.value(added.tokenAccount()), QByteArray("secret-1"));
    // After saving, the field is cleared and hidden, and the stored-token row takes its place.
    EXPECT_TRUE(editor->tokenField()->text().isEmpty());
    EXPECT_FALSE(editor->tokenField()->isVisibleTo(editor));
    EXPECT_TRUE(editor->storedTokenRow()->isVisibleTo(editor));
    // Checks every label's text and tooltip so the secret appears nowhere in the pane.
    for (QLabel *label : pane->findChildren<QLabel *>())
        EXPECT_FALSE(label->text().contains(QStringLiteral("secret-1"))
                     || label->toolTip().contains(QStringLiteral("secret-1")));
    UIScreenshot::save(*pane, QStringLiteral("settings-mcp-token-stored"));
    // Removing the token deletes it from the secret store and brings the paste field back.
    editor->removeTokenButton()->click();
    EXPECT_FALSE(secrets.items.contains(added.tokenAccount()));
    EXPECT_TRUE(editor->tokenField()->isVisibleTo(editor));

    // Removal deletes the stored token and brings the placeholder back.
    QTest::keyClicks(editor->tokenField(), QStringLiteral("secret-2"));
    editor->saveTokenButton()->click();
    // Removing the server also deletes its stored token and clears the selection and the editor.
    pane->removeButton()->click();
    EXPECT_TRUE(app->mcpServers().servers().isEmpty());
    EXPECT_FALSE(secrets.items.contains(added.tokenAccount()));
    EXPECT_EQ(pane->selection(), std::nullopt);
    EXPECT_EQ(pane->editor(), nullptr);
    EXPECT_FALSE(pane->removeButton()->isEnabled());
}

TEST_F(MCPSettingsTest, RemoteServerStatusesReachTheDotsAndTheEditor)
{
    // The local endpoint is a real tool server to connect to; port 1 refuses.
    auto pane = makePane();
    startServer(*pane);
    // One remote config points at the running local server and one at port 1, where nothing
    // listens.
    MCPServerConfig local = MCPServerConfig::makeNew();
    local.name = QStringLiteral("Ponderly itself");
    local.endpointURLString = *app->mcpServer().endpointURL();
    MCPServerConfig refused = MCPServerConfig::makeNew();
    refused.name = QStringLiteral("Nothing there");
    refused.endpointURLString = QStringLiteral("http://127.0.0.1:1/mcp");
    app->mcpServers().add(local);
    app->mcpServers().add(refused);
    // The local server requires its own bearer token, so the config is given the token the start
    // stored.
    app->mcpServers().setToken(*keychain->get(AppState::serverTokenAccount), local);

    pane->select(local.id);
    pane->editor()->reconnectButton()->click();
    // Waits until the refresh has begun, so the disabled-button check below is meaningful.
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->mcp().isRefreshing(); }, 30000));
    EXPECT_FALSE(pane->editor()->reconnectButton()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Each poll advances the fixture's scheduler by 0.1, so work timed through it can
            // progress while the test waits.
            scheduler.advance(0.1);
            return !app->mcp().isRefreshing();
        },
        30000));
    EXPECT_TRUE(pane->editor()->reconnectButton()->isEnabled());
    // Three tools, matching the three the local server exposes according to its state label.
    ASSERT_EQ(app->mcp().status(local.id), ServerStatus::connected(3));
    EXPECT_EQ(pane->editor()->statusLabel()->text(), QStringLiteral("Connected · 3 tools"));
    EXPECT_FALSE(pane->editor()->toolsSection()->isHidden());
    EXPECT_EQ(MCPServerEditor::toolsOf(app->mcp().tools(), local.id).size(), 3);
    UIScreenshot::save(*pane, QStringLiteral("settings-mcp-connected"));

    // Clicking the other row swaps the editor's entry.
    pane->serverList()->setCurrentRow(1);
    // Row 1 is the refused server, which was added second.
    EXPECT_EQ(pane->selection(), refused.id);
    ASSERT_EQ(pane->editor()->serverID(), refused.id);
    // The same refresh also reached the refused server and marked it failed. The editor shows the
    // failure message itself.
    ASSERT_EQ(app->mcp().status(refused.id).kind, ServerStatus::Kind::failed);
    EXPECT_EQ(pane->editor()->statusLabel()->text(), app->mcp().status(refused.id).message);
    EXPECT_TRUE(pane->editor()->toolsSection()->isHidden());
    UIScreenshot::save(*pane, QStringLiteral("settings-mcp-failed-server"));

    // With no selection, the label totals tools over all servers: 3 from the local one and 0 from
    // the refused one.
    pane->select(std::nullopt);
    EXPECT_EQ(pane->toolsAvailableLabel()->text(), QStringLiteral("3 tools available"));
}

// The keyring locked at launch and unlocked later, as a person meets it:
// a saved token that cannot be read now, no token, and a keyring that
// cannot answer each read as such, and each follows the unlock; a server
// without a token can be removed all along, one with a token says what
// stays where.
TEST_F(MCPSettingsTest, TokenStatesFollowTheKeyringFromLockedToUnlocked)
{
    auto pane = makePane();
    pane->addButton()->click();
    // Each add selects the new server, so the selection gives its id.
    const QUuid withToken = *pane->selection();
    QTest::keyClicks(pane->editor()->tokenField(), QStringLiteral("secret-1"));
    pane->editor()->saveTokenButton()->click();
    pane->addButton()->click();
    const QUuid withoutToken = *pane->selection();
    pane->addButton()->click();
    const QUuid alsoWithoutToken = *pane->selection();

    // A later launch finds the keyring locked: nothing is remembered yet.
    keychain.emplace(secrets);
    // The new keychain over the same secrets drops anything the previous one remembered. Marking
    // the secrets unavailable then makes every read fail.
    secrets.unavailable = true;
    // Lists the visible token rows in a fixed order. The notice contributes its own text, so one
    // list captures the whole token area.
    const auto tokenRows = [](MCPServerEditor *editor) {
        QStringList shown;
        if (editor->storedTokenRow()->isVisibleTo(editor))
            shown << QStringLiteral("stored");
        if (editor->tokenField()->isVisibleTo(editor))
            shown << QStringLiteral("paste field");
        if (editor->tokenNoticeLabel()->isVisibleTo(editor))
            shown << editor->tokenNoticeLabel()->text();
        return shown;
    };
    pane->select(withToken);
    // A token that cannot be read shows only the unreadable notice, with a button to check again,
    // and no paste field.
    EXPECT_EQ(tokenRows(pane->editor()),
              QStringList{MCPServerEditor::tokenNotice(MCPServerStore::TokenState::unreadable)});
    EXPECT_TRUE(pane->editor()->checkTokenAgainButton()->isVisibleTo(pane->editor()));
    UIScreenshot::save(*pane, QStringLiteral("settings-mcp-token-locked"));
    // A server without a token gets the keyring-unavailable notice instead, because the keyring
    // cannot tell that it has none.
    pane->select(withoutToken);
    EXPECT_EQ(tokenRows(pane->editor()),
              QStringList{MCPServerEditor::tokenNotice(MCPServerStore::TokenState::keyringUnavailable)});
    UIScreenshot::save(*pane, QStringLiteral("settings-mcp-keyring-unavailable"));

    // Removing: the server without a token goes, the one with a token stays.
    pane->removeButton()->click();
    // The server without a token is removed even while the keyring is locked.
    EXPECT_FALSE(app->mcpServers().find(withoutToken));
    EXPECT_TRUE(pane->removeErrorLabel()->isHidden());
    pane->select(withToken);
    // With a token that cannot be deleted, removal is refused. Both the server and its token stay,
    // and the label explains.
    pane->removeButton()->click();
    EXPECT_TRUE(app->mcpServers().find(withToken));
    EXPECT_TRUE(secrets.items.contains(MCPServerConfig::tokenAccount(withToken)));
    ASSERT_FALSE(pane->removeErrorLabel()->isHidden());
    EXPECT_EQ(pane->removeErrorLabel()->text(),
              QStringLiteral("The keyring is locked or not running, so this server's token could not be deleted. The "
                             "server stays in this list and its token in the keyring: unlock the keyring, then "
                             "remove the server again."));
    UIScreenshot::save(*pane, QStringLiteral("settings-mcp-remove-refused"));

    // Unlocked: "Check again" finds the token, and the other server has none.
    secrets.unavailable = false;
    // Check again reads the token once more now that the keyring answers.
    pane->editor()->checkTokenAgainButton()->click();
    EXPECT_EQ(tokenRows(pane->editor()), QStringList{QStringLiteral("stored")});
    // This server was never shown while the keyring was locked, so its first read after the unlock
    // finds no token and offers the paste field.
    pane->select(alsoWithoutToken);
    EXPECT_EQ(tokenRows(pane->editor()), QStringList{QStringLiteral("paste field")});
    pane->select(withToken);
    pane->removeButton()->click();
    EXPECT_FALSE(app->mcpServers().find(withToken));
    EXPECT_FALSE(secrets.items.contains(MCPServerConfig::tokenAccount(withToken)));
    EXPECT_TRUE(pane->removeErrorLabel()->isHidden());
}

TEST(MCPServerEditorText, StatusLinesAndTokenInput)
{
    const struct {
        ServerStatus status;
        QString text;
        QString symbol;
    } lines[] = {
        {ServerStatus::connected(1), QStringLiteral("Connected · 1 tool"), QStringLiteral("checkmark.circle.fill")},
        {ServerStatus::connected(3), QStringLiteral("Connected · 3 tools"), QStringLiteral("checkmark.circle.fill")},
        {ServerStatus::connected(0), QStringLiteral("Connected · 0 tools"), QStringLiteral("checkmark.circle.fill")},
        {ServerStatus::failed(QStringLiteral("HTTP 500")), QStringLiteral("HTTP 500"),
         QStringLiteral("xmark.circle.fill")},
        {ServerStatus::connecting(), QStringLiteral("Connecting…"), QStringLiteral("clock")},
        {ServerStatus::idle(), QStringLiteral("Not connected yet."), QString()},
    };
    for (const auto &c : lines) {
        // A failed status shows its message as the text. Idle is the only status with no symbol.
        const MCPServerEditor::StatusLine line = MCPServerEditor::statusLine(c.status);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.symbol, c.symbol);
    }

    const struct {
        const char *input;
        bool canSave;
    } inputs[] = {{"", false}, {"   ", false}, {" \t ", false}, {"\n", true}, {" abc ", true}};
    // The expectations treat spaces and tabs as blank but accept a lone newline as a token that
    // can be saved.
    for (const auto &c : inputs)
        EXPECT_EQ(MCPServerEditor::canSaveToken(QString::fromUtf8(c.input)), c.canSave) << c.input;
}
