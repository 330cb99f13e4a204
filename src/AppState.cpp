/*
 * Builds the application's components in the constructor, then hands the session controller
 * closures for the backend, tools, preferences and synthesizer that capture QPointers or copies
 * and check them before use. Start-up work is posted with a zero-delay timer, so it runs from the
 * event loop after the constructor has returned. The coroutines check a QPointer to this after
 * each co_await and return if the object is gone. The local tool server's token lives in the
 * keychain and its port in the preferences, and both are read again on every start. The login-item
 * state is mirrored in two fields that emit only on a change.
 */
#include "AppState.h"

#include "Backends/LocalBackend.h"
#include "Core/FireAndForget.h"
#include "Core/Log.h"
#include "Core/Scheduler.h"
#include "Hotkeys/HotkeyManager.h"
#include "MCP/MCPClientManager.h"
#include "MCP/MCPServerHost.h"
#include "MCP/SessionToolProvider.h"
#include "MCP/ToolRouter.h"
#include "Models/ToolCall.h"
#include "Platform/GlobalShortcuts.h"
#include "Response/ToolRunner.h"
#include "Session/SessionController.h"
#include "Speech/SpeechCapture.h"
#include "Speech/SpeechSynthesizer.h"
#include "Storage/Keychain.h"
#include "Storage/MCPServerStore.h"
#include "Storage/Preferences.h"
#include "Storage/SessionStore.h"

#include <QTimer>

const QString AppState::serverTokenAccount = QStringLiteral("mcpServerToken");

AppState::AppState(Factories factories, QObject *parent)
    : QObject(parent)
    , m_loginItem(std::move(factories.loginItem))
{
    Scheduler &scheduler = *factories.scheduler;

    // The order is fixed: each component may rely on the ones before it.
    m_launchAtLogin = m_loginItem.status() == LoginItem::Status::enabled;
    m_preferences = factories.preferences;
    m_keychain = factories.keychain;
    m_backend = factories.backend();
    m_mcpServers = factories.mcpServers();
    m_mcp = factories.mcp ? factories.mcp() : std::make_unique<MCPClientManager>(MCPClient::Timeouts{}, scheduler);
    m_store = factories.store ? factories.store() : std::make_unique<SessionStore>();
    m_speech = factories.speech();
    m_synthesizer = factories.synthesizer();
    // The controller takes references, so speech, store and preferences must already exist here.
    m_session = std::make_unique<SessionController>(*m_speech, *m_store, *m_preferences, scheduler);
    m_hotkeys = std::make_unique<HotkeyManager>(*factories.shortcuts);

    // Captured weakly: once the store is destroyed, the host is given the empty provider instead
    // of a dangling one.
    QPointer<SessionStore> store = m_store.get();
    m_mcpServer = std::make_unique<MCPServerHost>(
        [store] { return store ? SessionToolProvider::live(store.data()) : SessionToolProvider::empty(); },
        [this] { return mcpServerToken(); }, scheduler);

    // Both steps use m_session and m_hotkeys, so they must follow the lines that build them.
    installControllerClosures();
    configureHotkeys();

    // The start-up work runs once construction has returned, in this
    // order; only the models wait for one another.
    QTimer::singleShot(0, this, [this] {
        fireAndForget(prepareModels(), lcSession);
        refreshMCP();
        // The preference is read when the timer fires, so a change made before the first pass of
        // the event loop counts.
        if (m_preferences->mcpServerEnabled())
            fireAndForget(startMCPServer(), lcMCPServer);
    });
}

AppState::~AppState() = default;

// Each hook captures a QPointer or a copy, so a hook that runs after its target has gone does
// nothing, returns null or returns false.
void AppState::installControllerClosures()
{
    SessionController &session = *m_session;
    connect(m_speech.get(), &SpeechCapture::modelStateChanged, &session, &SessionController::speechModelChanged);

    QPointer<LocalBackend> backend = m_backend.get();
    session.backendResolver = [backend]() -> ChatBackend * { return backend.data(); };
    // The backend line says what is true now, not what the last request met.
    connect(m_backend.get(), &LocalBackend::unavailabilityChanged, &session, &SessionController::backendStatusChanged);
    // Called once by hand, so the controller shows the current status before any change signal
    // arrives.
    session.backendStatusChanged();
    // The router is built once from the store and client manager, and each of the two closures
    // holds its own copy.
    const ToolRouter tools(m_store.get(), m_mcp.get());
    session.toolsResolver = [tools] { return tools.tools(); };
    session.toolRunner = [tools](ToolCall call) { return tools.call(std::move(call)); };

    QPointer<Preferences> preferences = m_preferences;
    session.shouldSpeakResolver = [preferences] { return preferences && preferences->speakResponses(); };

    QPointer<SpeechSynthesizer> synthesizer = m_synthesizer.get();
    session.speakResponse = [synthesizer, preferences](const QString &text, std::function<void()> completion) {
        // The completion still runs at once, so the controller goes on as if speaking had
        // finished.
        if (!synthesizer || !preferences) {
            completion();
            return;
        }
        synthesizer->speak(text, preferences->voiceIdentifier(), std::move(completion));
    };
    session.stopSpeaking = [synthesizer] {
        if (synthesizer)
            synthesizer->cancel(false);
    };
}

// The handlers capture the controller weakly, so a key pressed after it has gone does nothing.
void AppState::configureHotkeys()
{
    using Action = HotkeyManager::Action;
    QPointer<SessionController> session = m_session.get();
    m_hotkeys->handlers[Action::startStop] = [session] {
        if (session)
            session->toggleSession();
    };
    m_hotkeys->handlers[Action::escalateEcho] = [session] {
        if (session)
            session->escalate(EscalationKind::echo);
    };
    m_hotkeys->handlers[Action::escalateFull] = [session] {
        if (session)
            session->escalate(EscalationKind::full);
    };

    // Registers the combos stored now; later changes arrive through the signals connected below.
    m_hotkeys->registerCombo(m_preferences->startStopHotkey(), Action::startStop);
    m_hotkeys->registerCombo(m_preferences->escalateEchoHotkey(), Action::escalateEcho);
    m_hotkeys->registerCombo(m_preferences->escalateFullHotkey(), Action::escalateFull);

    // A signal carries only later values, so the one just registered is
    // not registered twice. The manager is the receiver: the connections
    // end with it.
    HotkeyManager *hotkeys = m_hotkeys.get();
    connect(m_preferences, &Preferences::startStopHotkeyChanged, hotkeys,
            [hotkeys](const HotkeyCombo &combo) { hotkeys->registerCombo(combo, Action::startStop); });
    connect(m_preferences, &Preferences::escalateEchoHotkeyChanged, hotkeys,
            [hotkeys](const HotkeyCombo &combo) { hotkeys->registerCombo(combo, Action::escalateEcho); });
    connect(m_preferences, &Preferences::escalateFullHotkeyChanged, hotkeys,
            [hotkeys](const HotkeyCombo &combo) { hotkeys->registerCombo(combo, Action::escalateFull); });
}

// Speech first, then the backend, then the synthesizer; if this object is destroyed during an
// await, the remaining models are not prepared.
QCoro::Task<> AppState::prepareModels()
{
    // Each preparation records its own outcome; the next one starts once
    // the previous one has returned, ready or failed.
    QPointer<AppState> self = this;
    co_await m_speech->prepareModel();
    if (!self)
        co_return;
    co_await m_backend->prepareModel();
    if (!self)
        co_return;
    co_await m_synthesizer->prepareModel();
}

void AppState::refreshMCP()
{
    // The list is read when the task runs, not when it was asked for.
    QPointer<MCPServerStore> servers = m_mcpServers.get();
    QPointer<MCPClientManager> mcp = m_mcp.get();
    // The timer posts the reconnect to the event loop, and the QPointers skip it if either object
    // has been destroyed by then.
    QTimer::singleShot(0, this, [servers, mcp] {
        if (servers && mcp)
            fireAndForget(reconnect(servers.data(), mcp.data()), lcMCPServer);
    });
}

// Raw pointers in, weak ones made inside: g++ 12 miscounts the references
// of a QPointer handed to a coroutine by value.
QCoro::Task<> AppState::reconnect(MCPServerStore *serverStore, MCPClientManager *manager)
{
    QPointer<MCPServerStore> servers = serverStore;
    // The server list is a snapshot taken before the await, while each token is looked up through
    // the closure when the manager asks, and is none once the store has gone.
    const QList<MCPServerConfig> list = servers->servers();
    MCPClientManager::TokenLookup token = [servers](const MCPServerConfig &server) -> std::optional<QString> {
        return servers ? servers->token(server) : std::nullopt;
    };
    co_await manager->refresh(list, std::move(token));
}

// Examples: none gives none; 0 or 70000 is logged and gives none; 8080 gives 8080.
std::optional<quint16> AppState::preferredPort(std::optional<qint64> stored)
{
    if (!stored)
        return std::nullopt;
    if (*stored < 1 || *stored > 65535) {
        qCCritical(lcMCPServer, "mcpServerPort %lld is not a port; using any free port",
                   static_cast<long long>(*stored));
        return std::nullopt;
    }
    // The range check above makes this narrowing exact.
    return quint16(*stored);
}

QCoro::Task<> AppState::startMCPServer()
{
    // Only a definite "none stored" creates a token: a keyring that is
    // locked or unreachable may well hold the user's token.
    if (m_keychain->read(serverTokenAccount).status == Keychain::ReadStatus::notFound)
        regenerateMCPServerToken();
    // The result of the regeneration above is not checked, so the start goes ahead either way.
    QPointer<MCPServerHost> host = m_mcpServer.get();
    // The port is read on each start, so a changed preference takes effect at the next start or
    // restart.
    const std::optional<quint16> port = preferredPort(m_preferences->mcpServerPort());
    co_await host->start(port);
}

// The stop completes before the start; if this object is destroyed while stopping, no start
// follows.
QCoro::Task<> AppState::restartMCPServer()
{
    QPointer<AppState> self = this;
    co_await m_mcpServer->stop();
    if (!self)
        co_return;
    co_await startMCPServer();
}

std::optional<QString> AppState::mcpServerToken() const
{
    // The host calls this through the closure given at construction, so each call reads the token
    // stored at that moment.
    return m_keychain->get(serverTokenAccount);
}

std::optional<QString> AppState::regenerateMCPServerToken()
{
    const QString token = MCPServerHost::generateToken();
    // An empty generated token, or a keychain write that reports failure, gives none.
    if (token.isEmpty() || !m_keychain->set(token, serverTokenAccount))
        return std::nullopt;
    return token;
}

void AppState::setMCPServerEnabled(bool enabled)
{
    // Written at once, so any reader after this call sees the new value before the server has
    // started or stopped.
    m_preferences->setMcpServerEnabled(enabled);
    QPointer<AppState> self = this;
    // Posted to the event loop, and self is checked as well before either task is started.
    QTimer::singleShot(0, this, [self, enabled] {
        if (!self)
            return;
        if (enabled)
            fireAndForget(self->startMCPServer(), lcMCPServer);
        else
            fireAndForget(self->m_mcpServer->stop(), lcMCPServer);
    });
}

void AppState::setLaunchAtLogin(bool enabled)
{
    if (const std::optional<LoginItem::Error> error = m_loginItem.setEnabled(enabled)) {
        setLaunchAtLoginErrorValue(error->description());
    } else {
        setLaunchAtLoginErrorValue(LoginItem::hint(m_loginItem.status()));
    }
    // The status is read again rather than taken from enabled, so the switch shows what the
    // service reports even when setEnabled failed.
    setLaunchAtLoginValue(m_loginItem.status() == LoginItem::Status::enabled);
}

void AppState::setLaunchAtLoginValue(bool enabled)
{
    // Emits only on a real change, so setting the same value twice emits once.
    if (m_launchAtLogin == enabled)
        return;
    m_launchAtLogin = enabled;
    emit launchAtLoginChanged(enabled);
}

void AppState::setLaunchAtLoginErrorValue(const std::optional<QString> &error)
{
    if (m_launchAtLoginError == error)
        return;
    m_launchAtLoginError = error;
    emit launchAtLoginErrorChanged(error);
}
