#pragma once

#include "MCP/MCPClientManager.h"
#include "UI/MCPServerEditor.h"
#include "UI/UIStyle.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>
#include <variant>

class AppState;
class MCPServerHost;
class MCPServerStore;
class Preferences;
class QCheckBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

// The tool-server pane: the remote servers the full assistant may call
// (added, removed, edited, reconnected), and the local server through which
// other applications search the saved sessions (switch, port, state,
// address and token). Everything it changes goes through the preferences,
// the credential store and the server store at once, all reached through
// the application object; restarts and reconnections run as tasks it does
// not wait for.
class MCPSettings : public QWidget {
    Q_OBJECT
public:
    static constexpr int lowestPort = 1024, highestPort = 65535;
    // What the masked token reads, whatever its length.
    static const QString maskedToken; // twelve bullets

    // "" when no port is stored, else its digits.
    static QString portText(std::optional<qint64> stored);
    // What a port field's text commits: a port, none (any free port), or
    // the message that refuses it.
    using PortEntry = std::variant<std::optional<int>, QString>;
    static PortEntry parsePort(const QString &text);
    // "Apply" is offered while the trimmed field differs from the stored port.
    static bool canApplyPort(const QString &text, std::optional<qint64> stored);
    // "1 tool available", "7 tools available".
    static QString toolsAvailable(qsizetype count);
    // The dot beside a server: green, red, yellow, or none for the secondary grey.
    static std::optional<UIStyle::SystemColor> statusDot(const std::optional<MCPClientManager::ServerStatus> &status);
    // The token row's text.
    static QString tokenText(bool shown, const QString &token);

    // Reads and changes everything through the application object.
    explicit MCPSettings(AppState &app, QWidget *parent = nullptr);

    // Remote servers.
    QListWidget *serverList() const { return m_list; }
    QPushButton *addButton() const { return m_add; }
    QPushButton *removeButton() const { return m_remove; }
    // Shown while the keyring refused to delete the token of a server being removed.
    QLabel *removeErrorLabel() const { return m_removeError; }
    QLabel *toolsAvailableLabel() const { return m_toolCount; }
    // The editor of the selected server; none while nothing is selected.
    MCPServerEditor *editor() const { return m_editor; }
    std::optional<QUuid> selection() const { return m_selection; }
    void select(const std::optional<QUuid> &id);

    // The local server.
    QCheckBox *serverSwitch() const { return m_serverSwitch; }
    QLineEdit *portField() const { return m_portField; }
    QPushButton *applyPortButton() const { return m_applyPort; }
    QLabel *portErrorLabel() const { return m_portError; }
    QLabel *serverStateLabel() const { return m_stateText; }
    // Present only while the server runs.
    QWidget *runningRows() const { return m_running; }
    QLabel *urlLabel() const { return m_url; }
    QLabel *tokenLabel() const { return m_tokenText; }
    QPushButton *showTokenButton() const { return m_showToken; }
    QPushButton *copyTokenButton() const { return m_copyToken; }
    QPushButton *regenerateButton() const { return m_regenerate; }
    // Why the last regeneration kept the old token; hidden otherwise.
    QLabel *tokenErrorLabel() const { return m_tokenError; }

    void applyPort();
    void regenerateToken();
    void addServer();
    void removeSelected();

private:
    QWidget *section(const QString &title, const QString &subtitle, QWidget *content);
    QWidget *buildClientSection();
    QWidget *buildServeSection();
    QGroupBox *buildServerBox(QWidget *content);
    QHBoxLayout *buildPortRow(QWidget *box);
    QWidget *buildRunningDetails(QWidget *box);
    QHBoxLayout *buildTokenRow();
    void commitPort(std::optional<int> port);
    void refreshList();
    void refreshDots();
    void refreshSelection();
    void refreshPlaceholder();
    void refreshServerState();
    void refreshToken();
    void refreshApply();

    AppState &m_app;
    Preferences &m_preferences;
    MCPServerStore &m_servers;
    MCPClientManager &m_mcp;
    MCPServerHost &m_host;

    std::optional<QUuid> m_selection;
    bool m_showTokenInClear = false;
    QString m_token;

    QListWidget *m_list = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_remove = nullptr;
    QLabel *m_removeError = nullptr;
    QStackedLayout *m_detail = nullptr;
    QWidget *m_placeholder = nullptr;
    QLabel *m_toolCount = nullptr;
    QPushButton *m_reconnectAll = nullptr;
    QPointer<MCPServerEditor> m_editor;

    QCheckBox *m_serverSwitch = nullptr;
    QLineEdit *m_portField = nullptr;
    QPushButton *m_applyPort = nullptr;
    QLabel *m_portError = nullptr;
    QLabel *m_stateSymbol = nullptr;
    QLabel *m_stateText = nullptr;
    QWidget *m_running = nullptr;
    QWidget *m_urlRow = nullptr;
    QLabel *m_url = nullptr;
    QLabel *m_tokenText = nullptr;
    QPushButton *m_showToken = nullptr;
    QPushButton *m_copyToken = nullptr;
    QPushButton *m_regenerate = nullptr;
    QLabel *m_tokenError = nullptr;
};
