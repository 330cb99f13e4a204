#pragma once

#include "Support/LoginItem.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class GlobalShortcuts;
class HotkeyManager;
class Keychain;
class LocalBackend;
class MCPClientManager;
class MCPServerHost;
class MCPServerStore;
class Preferences;
class Scheduler;
class SessionController;
class SessionStore;
class SpeechCapture;
class SpeechSynthesizer;

// The application object: builds every long-lived component once, in a
// fixed order, wires them together through closures that hold their
// targets weakly, binds the global hot keys and starts the background work
// of start-up (the three models one after another, the remote tool
// servers, the local tool server when it is switched on). Nothing it builds
// is replaced or torn down while it lives. Main thread only.
class AppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(std::optional<QString> launchAtLoginError READ launchAtLoginError NOTIFY launchAtLoginErrorChanged)

public:
    // What the login-item switch talks to; the XDG autostart entry unless
    // a test puts something else in.
    struct LoginItemService {
        std::function<LoginItem::Status()> status = [] { return LoginItem::status(); };
        std::function<std::optional<LoginItem::Error>(bool enabled)> setEnabled = [](bool enabled) {
            return LoginItem::setEnabled(enabled);
        };
    };

    // How each component is made. The facilities (preferences, keychain,
    // scheduler), the tool-server list (kept beside the preferences, its
    // tokens in the keychain) and the engines' components (backend, speech,
    // synthesizer, shortcuts) must be given: SystemComponents gives the
    // system's, tests put in their own and components over fake engines. Any
    // other empty factory makes the standard component over the given
    // facilities. The factories are called in the order of construction
    // below.
    struct Factories {
        Preferences *preferences = nullptr;
        // Where the tokens are kept, the local tool server's and the remote servers'.
        Keychain *keychain = nullptr;
        std::function<std::unique_ptr<LocalBackend>()> backend;
        std::function<std::unique_ptr<MCPServerStore>()> mcpServers;
        std::function<std::unique_ptr<MCPClientManager>()> mcp;
        std::function<std::unique_ptr<SessionStore>()> store;
        std::function<std::unique_ptr<SpeechCapture>()> speech;
        std::function<std::unique_ptr<SpeechSynthesizer>()> synthesizer;
        GlobalShortcuts *shortcuts = nullptr;
        Scheduler *scheduler = nullptr;
        LoginItemService loginItem;
    };

    // The credential-store account of the local tool server's token.
    static const QString serverTokenAccount; // "mcpServerToken"

    explicit AppState(Factories factories, QObject *parent = nullptr);
    ~AppState() override;

    Preferences &preferences() const { return *m_preferences; }
    // The on-device language model; also the controller's backend.
    LocalBackend &backend() const { return *m_backend; }
    // The configured remote tool servers.
    MCPServerStore &mcpServers() const { return *m_mcpServers; }
    // The client of the remote tool servers.
    MCPClientManager &mcp() const { return *m_mcp; }
    SessionStore &store() const { return *m_store; }
    SpeechCapture &speech() const { return *m_speech; }
    SpeechSynthesizer &synthesizer() const { return *m_synthesizer; }
    SessionController &session() const { return *m_session; }
    HotkeyManager &hotkeys() const { return *m_hotkeys; }
    // The local tool server.
    MCPServerHost &mcpServer() const { return *m_mcpServer; }

    // Whether the login item is enabled, as the service last reported it.
    bool launchAtLogin() const { return m_launchAtLogin; }
    // What to show under the login-item switch; absent when nothing.
    std::optional<QString> launchAtLoginError() const { return m_launchAtLoginError; }

    // Makes sure a token is stored (creating one only when the credential
    // store reports that it definitely holds none), then starts the local
    // tool server on the preferred port. The outcome shows only in the
    // host's status.
    QCoro::Task<> startMCPServer();
    // Stops the local tool server and starts it as startMCPServer does, with
    // the token and port stored now.
    QCoro::Task<> restartMCPServer();
    // The local tool server's token as the credential store holds it.
    std::optional<QString> mcpServerToken() const;
    // Stores a fresh token in place of the old one and returns it; none when
    // the credential store refused it, which then keeps the old token. The
    // server serves the new one from its next start.
    std::optional<QString> regenerateMCPServerToken();
    // Writes the preference, then starts or stops the local tool server in
    // a task; returns at once.
    void setMCPServerEnabled(bool enabled);
    // Reconnects the remote tool servers in a task; returns at once.
    void refreshMCP();
    // Registers or unregisters the login item and publishes what the
    // service reports afterwards.
    void setLaunchAtLogin(bool enabled);

    // The mcpServerPort preference as a port to ask for: none when absent
    // or outside 1–65535 (the latter is logged), never cut to 16 bits.
    static std::optional<quint16> preferredPort(std::optional<qint64> stored);

signals:
    void launchAtLoginChanged(bool launchAtLogin);
    void launchAtLoginErrorChanged(const std::optional<QString> &launchAtLoginError);

private:
    void installControllerClosures();
    void configureHotkeys();
    QCoro::Task<> prepareModels();
    static QCoro::Task<> reconnect(MCPServerStore *serverStore, MCPClientManager *manager);
    void setLaunchAtLoginValue(bool enabled);
    void setLaunchAtLoginErrorValue(const std::optional<QString> &error);

    LoginItemService m_loginItem;
    bool m_launchAtLogin = false;
    std::optional<QString> m_launchAtLoginError;

    Preferences *m_preferences = nullptr;
    Keychain *m_keychain = nullptr;
    std::unique_ptr<LocalBackend> m_backend;
    std::unique_ptr<MCPServerStore> m_mcpServers;
    std::unique_ptr<MCPClientManager> m_mcp;
    std::unique_ptr<SessionStore> m_store;
    std::unique_ptr<SpeechCapture> m_speech;
    std::unique_ptr<SpeechSynthesizer> m_synthesizer;
    std::unique_ptr<SessionController> m_session;
    std::unique_ptr<HotkeyManager> m_hotkeys;
    std::unique_ptr<MCPServerHost> m_mcpServer;
};
