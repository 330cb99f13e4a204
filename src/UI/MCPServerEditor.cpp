/*
 * Edits one tool server's entry in MCPServerStore, picked by id, and shows its token state,
 * connection status and tools. Each field edit reads the store's current entry, changes one field
 * and writes it back. The store's signals then run refreshFields or refreshToken, which read the
 * store again. The token is written only when Save or Remove is pressed, and its state decides
 * which of the token rows shows. Status and tools follow the client manager's signals, and the
 * refresh methods assume every widget has already been built.
 */
#include "UI/MCPServerEditor.h"

#include "AppState.h"
#include "Storage/MCPServerStore.h"

#include <QCheckBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Only these two characters count as blank, so a newline or any other whitespace still counts as
// content.
bool isSpaceOrTab(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Plain text format keeps server-supplied names, messages and descriptions from being read as rich
// text.
QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// The tool count is pluralised by hand: a count of 1 gives "Connected · 1 tool" and 3 gives
// "Connected · 3 tools". A failed server shows the manager's own message in red. Idle falls
// through to the text-only line, whose empty symbol hides the symbol label and whose missing
// colour means the secondary level.
MCPServerEditor::StatusLine MCPServerEditor::statusLine(const MCPClientManager::ServerStatus &status)
{
    using Kind = MCPClientManager::ServerStatus::Kind;
    switch (status.kind) {
    case Kind::connected:
        return {QStringLiteral("checkmark.circle.fill"),
                QStringLiteral("Connected · %1 tool%2").arg(status.toolCount).arg(status.toolCount == 1 ? "" : "s"),
                UIStyle::SystemColor::green};
    case Kind::failed:
        return {QStringLiteral("xmark.circle.fill"), status.message, UIStyle::SystemColor::red};
    case Kind::connecting:
        return {QStringLiteral("clock"), QStringLiteral("Connecting…"), std::nullopt};
    case Kind::idle:
        break;
    }
    return {QString(), QStringLiteral("Not connected yet."), std::nullopt};
}

// "  \t" gives false and " a " gives true, and an empty input gives false because any_of over no
// characters is false. The Save button's enabled state follows this on every text change.
bool MCPServerEditor::canSaveToken(const QString &input)
{
    return std::any_of(input.begin(), input.end(), [](QChar c) { return !isSpaceOrTab(c); });
}

// This is a plain filter that keeps the manager's order and gives an empty list when the server
// has no tools; that empty list hides the Tools box.
QList<MCPToolDefinition> MCPServerEditor::toolsOf(const QList<MCPToolDefinition> &tools, const QUuid &serverID)
{
    QList<MCPToolDefinition> own;
    for (const MCPToolDefinition &tool : tools) {
        if (tool.serverID == serverID)
            own.append(tool);
    }
    return own;
}

// The empty string for none and stored tells refreshToken to hide the notice row, since those
// states have the stored row or the input row instead.
QString MCPServerEditor::tokenNotice(MCPServerStore::TokenState state)
{
    switch (state) {
    case MCPServerStore::TokenState::unreadable:
        return QStringLiteral("A token is saved for this server, but the keyring is locked, so it cannot be read or "
                              "changed now. Unlock the keyring, then press Check again.");
    case MCPServerStore::TokenState::keyringUnavailable:
        return QStringLiteral("The keyring is locked or not running, so no token can be read or saved now. Unlock the "
                              "keyring, then press Check again.");
    case MCPServerStore::TokenState::none:
    case MCPServerStore::TokenState::stored:
        break;
    }
    return {};
}

MCPServerEditor::MCPServerEditor(AppState &app, const QUuid &serverID, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_servers(app.mcpServers())
    , m_mcp(app.mcp())
    , m_id(serverID)
{
    // The sections are built before the connections below, because those slots and the refresh
    // calls use the widgets that these builders create.
    QGroupBox *entryBox = entrySection();
    QGroupBox *tokenBox = tokenSection();
    QGroupBox *statusBox = statusSection();

    // This server's tools.
    m_toolsBox = new QGroupBox(QStringLiteral("Tools"), this);
    m_toolsLayout = new QVBoxLayout(m_toolsBox);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(entryBox);
    layout->addWidget(tokenBox);
    layout->addWidget(statusBox);
    layout->addWidget(m_toolsBox);
    layout->addStretch();

    connect(&m_servers, &MCPServerStore::serversChanged, this, &MCPServerEditor::refreshFields);
    // Token changes for other servers are ignored, so only this editor's token rows get redrawn.
    connect(&m_servers, &MCPServerStore::tokenChanged, this, [this](const QUuid &id) {
        if (id == m_id)
            refreshToken();
    });
    connect(&m_mcp, &MCPClientManager::statusChanged, this, &MCPServerEditor::refreshStatus);
    connect(&m_mcp, &MCPClientManager::isRefreshingChanged, this, &MCPServerEditor::refreshStatus);
    connect(&m_mcp, &MCPClientManager::toolsChanged, this, &MCPServerEditor::refreshTools);

    // The input starts empty and textChanged has not fired yet, so Save starts disabled by hand to
    // match canSaveToken on an empty text.
    m_saveToken->setEnabled(false);
    // The four refreshes fill every section from the store and the manager at once, instead of
    // waiting for the first signal.
    refreshFields();
    refreshToken();
    refreshStatus();
    refreshTools();
}

// The entry, stored with every keystroke and flip.
QGroupBox *MCPServerEditor::entrySection()
{
    auto *entryBox = new QGroupBox(this);
    auto *entryForm = new QFormLayout(entryBox);
    m_name = new QLineEdit(entryBox);
    m_endpoint = new QLineEdit(entryBox);
    m_enabled = new QCheckBox(entryBox);
    entryForm->addRow(QStringLiteral("Name"), m_name);
    entryForm->addRow(QStringLiteral("Endpoint URL"), m_endpoint);
    entryForm->addRow(QStringLiteral("Enabled"), m_enabled);
    // textEdited fires only for user edits and not for setText, so refreshFields putting the
    // stored text back does not write the entry again. Each edit starts from the store's current
    // entry, so the other fields keep their stored values.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString &text) {
        MCPServerConfig changed = entry();
        changed.name = text;
        write(changed);
    });
    connect(m_endpoint, &QLineEdit::textEdited, this, [this](const QString &text) {
        MCPServerConfig changed = entry();
        changed.endpointURLString = text;
        write(changed);
    });
    // clicked, unlike toggled, is not emitted by setChecked in refreshFields, which keeps the
    // switch from writing its own refresh back.
    connect(m_enabled, &QCheckBox::clicked, this, [this](bool on) {
        MCPServerConfig changed = entry();
        changed.enabled = on;
        write(changed);
    });
    return entryBox;
}

// The token: whether one is stored, never what it is.
QGroupBox *MCPServerEditor::tokenSection()
{
    auto *tokenBox = new QGroupBox(QStringLiteral("Bearer token (optional)"), this);
    auto *tokenLayout = new QVBoxLayout(tokenBox);
    tokenLayout->addWidget(storedTokenRow(tokenBox));
    tokenLayout->addWidget(tokenInputRow(tokenBox));
    tokenLayout->addWidget(tokenNoticeRow(tokenBox));
    // textChanged also fires when the field is cleared after saving, which disables Save again.
    connect(m_tokenInput, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_saveToken->setEnabled(canSaveToken(text)); });
    m_tokenError = plainLabel(QString(), tokenBox);
    m_tokenError->setWordWrap(true);
    m_tokenError->setFont(UIStyle::font(UIStyle::TextStyle::caption));
    UIStyle::setForeground(m_tokenError, UIStyle::SystemColor::orange);
    m_tokenError->hide();
    tokenLayout->addWidget(m_tokenError);

    // The keyring may refuse (locked): the row then still shows what it holds.
    auto showRefusal = [this](bool done, const QString &refusal) {
        m_tokenError->setText(refusal);
        m_tokenError->setVisible(!done);
    };
    connect(m_saveToken, &QPushButton::clicked, this, [this, showRefusal] {
        // The field is cleared before the store is asked, so the token does not stay in the input
        // whether or not the keyring takes it.
        const QString token = m_tokenInput->text();
        m_tokenInput->clear();
        showRefusal(m_servers.setToken(token, entry()), QStringLiteral("The keyring did not store the token."));
    });
    connect(m_removeToken, &QPushButton::clicked, this, [this, showRefusal] {
        // An empty token passed to setToken is the removal request.
        showRefusal(m_servers.setToken(QString(), entry()),
                    QStringLiteral("The keyring did not remove the token; it is still stored."));
    });
    return tokenBox;
}

// "Stored in the keyring" with its Remove button.
QWidget *MCPServerEditor::storedTokenRow(QWidget *tokenBox)
{
    m_storedRow = new QWidget(tokenBox);
    auto *storedLayout = new QHBoxLayout(m_storedRow);
    storedLayout->setContentsMargins(0, 0, 0, 0);
    auto *keySymbol = new QLabel(m_storedRow);
    UIStyle::setSymbol(keySymbol, QStringLiteral("key.fill"), 14,
                       [](const QPalette &palette) { return UIStyle::color(UIStyle::SystemColor::green, palette); });
    auto *stored = plainLabel(QStringLiteral("Stored in the keyring"), m_storedRow);
    stored->setFont(UIStyle::font(UIStyle::TextStyle::caption));
    UIStyle::setForeground(stored, UIStyle::SystemColor::green);
    m_removeToken = new QPushButton(QStringLiteral("Remove"), m_storedRow);
    storedLayout->addWidget(keySymbol);
    storedLayout->addWidget(stored);
    storedLayout->addStretch();
    storedLayout->addWidget(m_removeToken);
    return m_storedRow;
}

// The hidden entry field and Save.
QWidget *MCPServerEditor::tokenInputRow(QWidget *tokenBox)
{
    m_inputRow = new QWidget(tokenBox);
    auto *inputLayout = new QVBoxLayout(m_inputRow);
    inputLayout->setContentsMargins(0, 0, 0, 0);
    m_tokenInput = new QLineEdit(m_inputRow);
    // Password echo hides the typed token, and the hints ask input methods not to predict, learn
    // or capitalise it.
    m_tokenInput->setEchoMode(QLineEdit::Password);
    m_tokenInput->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    m_tokenInput->setPlaceholderText(QStringLiteral("Paste token"));
    m_saveToken = new QPushButton(QStringLiteral("Save token"), m_inputRow);
    auto *saveRow = new QHBoxLayout;
    saveRow->addWidget(m_saveToken);
    saveRow->addStretch();
    inputLayout->addWidget(m_tokenInput);
    inputLayout->addLayout(saveRow);
    return m_inputRow;
}

// Why the keyring cannot be asked, with Check again.
QWidget *MCPServerEditor::tokenNoticeRow(QWidget *tokenBox)
{
    m_noticeRow = new QWidget(tokenBox);
    auto *noticeLayout = new QVBoxLayout(m_noticeRow);
    noticeLayout->setContentsMargins(0, 0, 0, 0);
    m_tokenNotice = plainLabel(QString(), m_noticeRow);
    m_tokenNotice->setWordWrap(true);
    m_tokenNotice->setFont(UIStyle::font(UIStyle::TextStyle::caption));
    UIStyle::setForeground(m_tokenNotice, UIStyle::SystemColor::orange);
    m_checkAgain = new QPushButton(QStringLiteral("Check again"), m_noticeRow);
    // This asks the keyring again by re-reading the token state, which swaps in the stored or
    // input row once the keyring answers.
    connect(m_checkAgain, &QPushButton::clicked, this, &MCPServerEditor::refreshToken);
    auto *checkRow = new QHBoxLayout;
    checkRow->addWidget(m_checkAgain);
    checkRow->addStretch();
    noticeLayout->addWidget(m_tokenNotice);
    noticeLayout->addLayout(checkRow);
    return m_noticeRow;
}

// Reconnection and status.
QGroupBox *MCPServerEditor::statusSection()
{
    auto *statusBox = new QGroupBox(this);
    auto *statusLayout = new QVBoxLayout(statusBox);
    // The doubled ampersand shows one literal "&", since a single one would mark a keyboard
    // mnemonic. The button calls refreshMCP on the application, not only on this server.
    m_reconnect = new QPushButton(QStringLiteral("Apply && reconnect"), statusBox);
    connect(m_reconnect, &QPushButton::clicked, this, [this] { m_app.refreshMCP(); });
    auto *reconnectRow = new QHBoxLayout;
    reconnectRow->addWidget(m_reconnect);
    reconnectRow->addStretch();
    statusLayout->addLayout(reconnectRow);
    auto *statusRow = new QHBoxLayout;
    m_statusSymbol = new QLabel(statusBox);
    m_statusText = plainLabel(QString(), statusBox);
    m_statusText->setWordWrap(true);
    m_statusText->setFont(UIStyle::font(UIStyle::TextStyle::caption));
    statusRow->addWidget(m_statusSymbol);
    statusRow->addWidget(m_statusText, 1);
    statusLayout->addLayout(statusRow);
    return statusBox;
}

MCPServerConfig MCPServerEditor::entry() const
{
    // A missing id falls back to a new entry, so the form still has values to show while the store
    // no longer holds this server.
    if (std::optional<MCPServerConfig> server = m_servers.find(m_id))
        return *std::move(server);
    return MCPServerConfig::makeNew();
}

void MCPServerEditor::write(const MCPServerConfig &changed)
{
    // An entry that has gone meanwhile is not brought back.
    if (changed.id == m_id)
        m_servers.update(changed);
}

// This runs on every serversChanged, including the ones caused by this form's own writes, so it
// must not disturb the field being typed in.
void MCPServerEditor::refreshFields()
{
    const MCPServerConfig server = entry();
    // Only a text that differs is set, so the cursor stays where the user types.
    if (m_name->text() != server.name)
        m_name->setText(server.name);
    if (m_endpoint->text() != server.endpointURLString)
        m_endpoint->setText(server.endpointURLString);
    // setChecked does not emit clicked, so this does not write back.
    m_enabled->setChecked(server.enabled);
}

void MCPServerEditor::refreshToken()
{
    // For the four states that tokenNotice handles, exactly one of the stored, input and notice
    // rows ends up visible. Stored shows Remove, none shows the input, and the two keyring
    // failures show their notice.
    const MCPServerStore::TokenState state = m_servers.tokenState(entry());
    m_storedRow->setVisible(state == MCPServerStore::TokenState::stored);
    m_inputRow->setVisible(state == MCPServerStore::TokenState::none);
    const QString notice = tokenNotice(state);
    m_tokenNotice->setText(notice);
    m_noticeRow->setVisible(!notice.isEmpty());
}

void MCPServerEditor::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The keyring is asked again only while the notice row is up, so regaining focus in the normal
    // states does not query the keyring.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_noticeRow->isVisible())
        refreshToken();
}

void MCPServerEditor::refreshStatus()
{
    // Reconnect is disabled while the manager is refreshing, and isRefreshingChanged re-runs this
    // to enable it again.
    m_reconnect->setEnabled(!m_mcp.isRefreshing());
    const StatusLine line = statusLine(m_mcp.status(m_id));
    m_statusText->setText(line.text);
    // The colour is captured by value so the tint can be evaluated again against a later palette.
    // Text and symbol share it, and no colour falls back to the secondary foreground.
    const auto tint = [color = line.color](const QPalette &palette) {
        return color ? UIStyle::color(*color, palette) : UIStyle::foreground(UIStyle::Level::secondary, palette);
    };
    UIStyle::setForeground(m_statusText, tint);
    m_statusSymbol->setVisible(!line.symbol.isEmpty());
    if (!line.symbol.isEmpty())
        UIStyle::setSymbol(m_statusSymbol, line.symbol, 14, tint);
}

void MCPServerEditor::refreshTools()
{
    // Every old row is taken out and deleted, together with its layout item, before the current
    // tools are added, so repeated toolsChanged signals never stack duplicates.
    while (QLayoutItem *item = m_toolsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<MCPToolDefinition> tools = toolsOf(m_mcp.tools(), m_id);
    for (const MCPToolDefinition &tool : tools) {
        auto *row = new QWidget(m_toolsBox);
        auto *rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(1);
        auto *name = plainLabel(tool.name, row);
        name->setFont(UIStyle::monospacedFont(UIStyle::TextStyle::callout));
        rowLayout->addWidget(name);
        if (!tool.description.isEmpty()) {
            auto *description = plainLabel(tool.description, row);
            description->setWordWrap(true);
            UIStyle::setText(description, UIStyle::TextStyle::caption, UIStyle::Level::secondary);
            // At most two lines.
            description->setMaximumHeight(QFontMetrics(description->font()).lineSpacing() * 2);
            rowLayout->addWidget(description);
        }
        m_toolsLayout->addWidget(row);
    }
    m_toolsBox->setVisible(!tools.isEmpty());
}
