#pragma once

#include "MCP/MCPClientManager.h"
#include "Models/MCPServerConfig.h"
#include "Models/MCPToolDefinition.h"
#include "Storage/MCPServerStore.h"
#include "UI/UIStyle.h"

#include <QList>
#include <QUuid>
#include <QWidget>

class AppState;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The form of one remote tool server: name, address and switch (stored as
// they are typed), its bearer token (stored only by "Save token", never
// shown), a reconnection of every server, this server's status and tools.
class MCPServerEditor : public QWidget {
    Q_OBJECT
public:
    // The status line of a server.
    struct StatusLine {
        QString symbol; // empty: text only
        QString text;
        std::optional<UIStyle::SystemColor> color; // none: the secondary level
    };
    static StatusLine statusLine(const MCPClientManager::ServerStatus &status);
    // "Save token" needs something besides spaces and tabs.
    static bool canSaveToken(const QString &input);
    // The tools that this server offers, in the manager's order.
    static QList<MCPToolDefinition> toolsOf(const QList<MCPToolDefinition> &tools, const QUuid &serverID);
    // What the token section says while the keyring cannot show the token;
    // nothing for the states that have their own rows.
    static QString tokenNotice(MCPServerStore::TokenState state);

    // Reaches the server store and the client through the application object.
    MCPServerEditor(AppState &app, const QUuid &serverID, QWidget *parent = nullptr);

    QUuid serverID() const { return m_id; }
    QLineEdit *nameField() const { return m_name; }
    QLineEdit *endpointField() const { return m_endpoint; }
    QCheckBox *enabledSwitch() const { return m_enabled; }
    QLineEdit *tokenField() const { return m_tokenInput; }
    QPushButton *saveTokenButton() const { return m_saveToken; }
    QPushButton *removeTokenButton() const { return m_removeToken; }
    QWidget *storedTokenRow() const { return m_storedRow; }
    // Shown while the keyring cannot say or cannot read the token.
    QLabel *tokenNoticeLabel() const { return m_tokenNotice; }
    QPushButton *checkTokenAgainButton() const { return m_checkAgain; }
    // Shown while the keyring refused the latest token change.
    QLabel *tokenErrorLabel() const { return m_tokenError; }
    QPushButton *reconnectButton() const { return m_reconnect; }
    QLabel *statusLabel() const { return m_statusText; }
    // Present only while this server has tools.
    QWidget *toolsSection() const { return m_toolsBox; }

protected:
    // Coming back to the window (after unlocking the keyring elsewhere)
    // asks the keyring again.
    void changeEvent(QEvent *event) override;

private:
    QGroupBox *entrySection();
    QGroupBox *tokenSection();
    QWidget *storedTokenRow(QWidget *tokenBox);
    QWidget *tokenInputRow(QWidget *tokenBox);
    QWidget *tokenNoticeRow(QWidget *tokenBox);
    QGroupBox *statusSection();
    // The store's entry for the id, or the fresh entry the pane would add.
    MCPServerConfig entry() const;
    void write(const MCPServerConfig &changed);
    void refreshFields();
    void refreshToken();
    void refreshStatus();
    void refreshTools();

    AppState &m_app;
    MCPServerStore &m_servers;
    MCPClientManager &m_mcp;
    const QUuid m_id;
    QLineEdit *m_name;
    QLineEdit *m_endpoint;
    QCheckBox *m_enabled;
    QWidget *m_storedRow;
    QPushButton *m_removeToken;
    QWidget *m_inputRow;
    QLineEdit *m_tokenInput;
    QPushButton *m_saveToken;
    QLabel *m_tokenError;
    QWidget *m_noticeRow;
    QLabel *m_tokenNotice;
    QPushButton *m_checkAgain;
    QPushButton *m_reconnect;
    QLabel *m_statusSymbol;
    QLabel *m_statusText;
    QWidget *m_toolsBox;
    QVBoxLayout *m_toolsLayout;
};
