/*
 * Builds the settings pane with two halves. One is a list of remote tool servers, each edited in
 * an MCPServerEditor placed in a stacked layout. The other controls the local MCP server: an
 * on/off switch, a port with validation, and the address and bearer token shown while it runs. The
 * selected server id in m_selection is the single source for the list's current row and the detail
 * page. Store, client and host signals re-run the refresh methods, and the static helpers hold the
 * text and port rules that those methods apply.
 */
#include "UI/MCPSettings.h"

#include "AppState.h"
#include "Core/Text.h"
#include "MCP/MCPServerHost.h"
#include "Storage/MCPServerStore.h"
#include "Storage/Preferences.h"
#include "UI/MCPServerEditor.h"
#include "UI/Pasteboard.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// Used for the list, the removal error and the elided address width, so these stay aligned.
constexpr int listWidth = 190;

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *caption(const QString &text, QWidget *parent, UIStyle::Level level = UIStyle::Level::secondary)
{
    auto *label = plainLabel(text, parent);
    label->setWordWrap(true);
    UIStyle::setText(label, UIStyle::TextStyle::caption, level);
    return label;
}

QPushButton *smallButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFont(UIStyle::font(UIStyle::TextStyle::caption));
    return button;
}

// The tint is a function of the palette, so the symbol colour can be worked out again for whatever
// palette is current.
QLabel *symbolLabel(const QString &symbol, std::function<QColor(const QPalette &)> tint, QWidget *parent)
{
    auto *label = new QLabel(parent);
    UIStyle::setSymbol(label, symbol, 14, std::move(tint));
    label->setAlignment(Qt::AlignTop);
    return label;
}

std::function<QColor(const QPalette &)> systemTint(UIStyle::SystemColor color)
{
    return [color](const QPalette &palette) { return UIStyle::color(color, palette); };
}

// Draws a filled 8 × 8 circle in the status colour.
class StatusDot final : public QWidget {
public:
    // The fixed 8 × 8 size makes rect() the circle's bounding box in paintEvent.
    explicit StatusDot(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(8, 8);
    }
    // update() schedules a repaint, so a status change shows without rebuilding the list row.
    void setColor(std::optional<UIStyle::SystemColor> color)
    {
        m_color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // No pen, so the circle is fill only and keeps its 8-pixel size. A missing colour paints
        // it in the secondary foreground.
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color ? UIStyle::color(*m_color, palette())
                                 : UIStyle::foreground(UIStyle::Level::secondary, palette()));
        painter.drawEllipse(rect());
    }

private:
    std::optional<UIStyle::SystemColor> m_color;
};

} // namespace

// A fixed run of twelve characters, so the hidden token never shows how long the real token is.
const QString MCPSettings::maskedToken = QString(12, QChar(0x2022));

// An unset port gives an empty string, which matches the blank field that stands for an automatic
// port.
QString MCPSettings::portText(std::optional<qint64> stored)
{
    return stored ? QString::number(*stored) : QString();
}

// The text is trimmed first, and blank means automatic. The anchored pattern accepts only an
// optional sign followed by digits, so "80a" or "8 0" fail without reaching the conversion. ok
// stays false when the digits overflow qint64, so "99999999999999999999" also gives "Ports are
// numbers.". Signed text such as "-5" converts and then fails the range check against lowestPort
// and highestPort, while " 8080 " gives 8080.
MCPSettings::PortEntry MCPSettings::parsePort(const QString &text)
{
    const QString trimmed = Text::trimmed(text);
    if (trimmed.isEmpty())
        return std::optional<int>();
    static const QRegularExpression decimal(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    bool ok = false;
    const qint64 number = decimal.match(trimmed).hasMatch() ? trimmed.toLongLong(&ok) : 0;
    if (!ok)
        return QStringLiteral("Ports are numbers.");
    if (number < lowestPort || number > highestPort)
        return QStringLiteral("Choose a port between 1024 and 65535.");
    return std::optional<int>(int(number));
}

// Apply is enabled whenever the trimmed text differs from the stored port, whether or not the text
// is valid, so pressing it can show the parse error. With 8080 stored, " 8080 " keeps it disabled;
// with nothing stored, a blank field does too.
bool MCPSettings::canApplyPort(const QString &text, std::optional<qint64> stored)
{
    return Text::trimmed(text) != portText(stored);
}

// 1 gives "1 tool available", and 0 or 2 give the plural.
QString MCPSettings::toolsAvailable(qsizetype count)
{
    return QStringLiteral("%1 tool%2 available").arg(count).arg(count == 1 ? "" : "s");
}

// No entry in the status map and the idle kind both give no colour, which StatusDot paints in the
// secondary foreground.
std::optional<UIStyle::SystemColor> MCPSettings::statusDot(const std::optional<MCPClientManager::ServerStatus> &status)
{
    using Kind = MCPClientManager::ServerStatus::Kind;
    if (!status)
        return std::nullopt;
    switch (status->kind) {
    case Kind::connected:
        return UIStyle::SystemColor::green;
    case Kind::failed:
        return UIStyle::SystemColor::red;
    case Kind::connecting:
        return UIStyle::SystemColor::yellow;
    case Kind::idle:
        break;
    }
    return std::nullopt;
}

// While hidden, the mask is returned even for an empty token, so hiding never shows whether a
// token exists. Shown and empty gives a dash.
QString MCPSettings::tokenText(bool shown, const QString &token)
{
    if (!shown)
        return maskedToken;
    return token.isEmpty() ? QStringLiteral("—") : token;
}

MCPSettings::MCPSettings(AppState &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_preferences(app.preferences())
    , m_servers(app.mcpServers())
    , m_mcp(app.mcp())
    , m_host(app.mcpServer())
{
    // Building the sections here creates m_portField, m_list and the other members that the
    // connections and refresh calls below use, so this must run first.
    auto *column = new QWidget;
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setSpacing(20);
    columnLayout->addWidget(section(
        QStringLiteral("Tool servers Ponderly uses"),
        QStringLiteral("Full Assistant can call tools from these MCP servers. Streamable HTTP endpoints only — run "
                       "a stdio server behind `mcp-proxy` and point Ponderly at that."),
        buildClientSection()));
    auto *divider = new QFrame(column);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    columnLayout->addWidget(divider);
    columnLayout->addWidget(section(
        QStringLiteral("Let other apps search my sessions"),
        QStringLiteral("Turns Ponderly into an MCP server so clients like Claude Desktop can look through your saved "
                       "sessions."),
        buildServeSection()));
    columnLayout->addStretch();

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setWidget(column);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    // A store change can add, rename or remove servers, so the list is rebuilt first and the
    // selection is then matched against the new rows.
    connect(&m_servers, &MCPServerStore::serversChanged, this, [this] {
        refreshList();
        refreshSelection();
    });
    connect(&m_mcp, &MCPClientManager::statusChanged, this, &MCPSettings::refreshDots);
    connect(&m_mcp, &MCPClientManager::toolsChanged, this, &MCPSettings::refreshPlaceholder);
    connect(&m_mcp, &MCPClientManager::isRefreshingChanged, this, &MCPSettings::refreshPlaceholder);
    connect(&m_host, &MCPServerHost::statusChanged, this, &MCPSettings::refreshServerState);
    connect(&m_preferences, &Preferences::mcpServerEnabledChanged, this, [this](bool on) {
        // The blocker keeps the switch's signals quiet while it follows a preference changed
        // elsewhere.
        const QSignalBlocker blocker(m_serverSwitch);
        m_serverSwitch->setChecked(on);
    });
    connect(&m_preferences, &Preferences::mcpServerPortChanged, this, &MCPSettings::refreshApply);

    // What the pane shows of the credential store and the port is read as it comes on screen.
    m_token = m_app.mcpServerToken().value_or(QString());
    m_portField->setText(portText(m_preferences.mcpServerPort()));

    refreshList();
    refreshSelection();
    refreshPlaceholder();
    refreshServerState();
    refreshToken();
    refreshApply();
}

QWidget *MCPSettings::section(const QString &title, const QString &subtitle, QWidget *content)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *heading = plainLabel(title, box);
    heading->setFont(UIStyle::font(UIStyle::TextStyle::headline));
    layout->addWidget(heading);
    layout->addWidget(caption(subtitle, box));
    layout->addWidget(content);
    return box;
}

QWidget *MCPSettings::buildClientSection()
{
    auto *content = new QWidget;
    content->setMinimumHeight(260);
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);

    auto *listColumn = new QVBoxLayout;
    listColumn->setSpacing(6);
    m_list = new QListWidget(content);
    m_list->setFixedWidth(listWidth);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // A null item, for example after the list is cleared, turns into no selection.
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem *item) {
        select(item ? std::optional<QUuid>(item->data(Qt::UserRole).toUuid()) : std::nullopt);
    });
    listColumn->addWidget(m_list, 1);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(4, 0, 4, 0);
    m_add = new QPushButton(content);
    m_add->setFlat(true);
    m_add->setAccessibleName(QStringLiteral("Add server"));
    UIStyle::setSymbol(m_add, QStringLiteral("plus"));
    connect(m_add, &QPushButton::clicked, this, &MCPSettings::addServer);
    m_remove = new QPushButton(content);
    m_remove->setFlat(true);
    m_remove->setAccessibleName(QStringLiteral("Remove server"));
    UIStyle::setSymbol(m_remove, QStringLiteral("minus"));
    connect(m_remove, &QPushButton::clicked, this, &MCPSettings::removeSelected);
    buttons->addWidget(m_add);
    buttons->addWidget(m_remove);
    buttons->addStretch();
    listColumn->addLayout(buttons);
    m_removeError = caption(QStringLiteral("The keyring is locked or not running, so this server's token could not "
                                           "be deleted. The server stays in this list and its token in the keyring: "
                                           "unlock the keyring, then remove the server again."),
                            content);
    m_removeError->setWordWrap(true);
    m_removeError->setFixedWidth(listWidth);
    UIStyle::setForeground(m_removeError, UIStyle::SystemColor::orange);
    m_removeError->hide();
    listColumn->addWidget(m_removeError);
    row->addLayout(listColumn);

    auto *divider = new QFrame(content);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Sunken);
    row->addWidget(divider);

    auto *detail = new QWidget(content);
    // The placeholder is the first page. Server editors are added to and removed from this stack
    // by refreshSelection.
    m_detail = new QStackedLayout(detail);
    m_placeholder = new QWidget(detail);
    auto *placeholder = new QVBoxLayout(m_placeholder);
    placeholder->setSpacing(8);
    placeholder->addStretch();
    auto *only = plainLabel(QStringLiteral("Streamable HTTP MCP servers only."), m_placeholder);
    UIStyle::setForeground(only, UIStyle::Level::secondary);
    placeholder->addWidget(only, 0, Qt::AlignHCenter);
    m_toolCount = caption(QString(), m_placeholder);
    m_toolCount->setAlignment(Qt::AlignHCenter);
    placeholder->addWidget(m_toolCount, 0, Qt::AlignHCenter);
    m_reconnectAll = new QPushButton(QStringLiteral("Reconnect all"), m_placeholder);
    // refreshMCP is called for all servers, and refreshPlaceholder disables this button while the
    // manager is refreshing.
    connect(m_reconnectAll, &QPushButton::clicked, this, [this] { m_app.refreshMCP(); });
    placeholder->addWidget(m_reconnectAll, 0, Qt::AlignHCenter);
    placeholder->addStretch();
    m_detail->addWidget(m_placeholder);
    row->addWidget(detail, 1);
    return content;
}

QWidget *MCPSettings::buildServeSection()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);

    m_serverSwitch = new QCheckBox(QStringLiteral("Run the Ponderly MCP server"), content);
    // The switch starts from the stored preference, and the preference signal keeps it in step
    // from then on.
    m_serverSwitch->setChecked(m_preferences.mcpServerEnabled());
    // clicked fires only for user clicks, so the application is told only about real toggles.
    connect(m_serverSwitch, &QCheckBox::clicked, this, [this](bool on) { m_app.setMCPServerEnabled(on); });
    layout->addWidget(m_serverSwitch);

    auto *warning = new QHBoxLayout;
    warning->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"),
                                   systemTint(UIStyle::SystemColor::orange), content));
    auto *warningText = plainLabel(QStringLiteral("This makes your whole transcript history readable by anything "
                                                  "you give the token to. Read-only, and it listens on 127.0.0.1 "
                                                  "only."),
                                   content);
    warningText->setWordWrap(true);
    warningText->setFont(UIStyle::font(UIStyle::TextStyle::caption));
    warning->addWidget(warningText, 1);
    layout->addLayout(warning);

    layout->addWidget(buildServerBox(content));
    return content;
}

// The port, the server's state and, while it runs, its address and token.
QGroupBox *MCPSettings::buildServerBox(QWidget *content)
{
    auto *box = new QGroupBox(content);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(4, 4, 4, 4);
    boxLayout->setSpacing(8);
    boxLayout->addLayout(buildPortRow(box));

    m_portError = caption(QString(), box);
    UIStyle::setForeground(m_portError, UIStyle::SystemColor::orange);
    m_portError->hide();
    boxLayout->addWidget(m_portError);

    auto *stateRow = new QHBoxLayout;
    m_stateSymbol = new QLabel(box);
    m_stateSymbol->setAlignment(Qt::AlignTop);
    m_stateText = caption(QString(), box);
    stateRow->addWidget(m_stateSymbol);
    stateRow->addWidget(m_stateText, 1);
    boxLayout->addLayout(stateRow);

    boxLayout->addWidget(buildRunningDetails(box));
    return box;
}

// The port field with Apply and its hint.
QHBoxLayout *MCPSettings::buildPortRow(QWidget *box)
{
    auto *portRow = new QHBoxLayout;
    portRow->addWidget(plainLabel(QStringLiteral("Port"), box));
    m_portField = new QLineEdit(box);
    m_portField->setPlaceholderText(QStringLiteral("Automatic"));
    m_portField->setFixedWidth(90);
    // Return and Apply both go through applyPort, so both validate the same way.
    connect(m_portField, &QLineEdit::returnPressed, this, &MCPSettings::applyPort);
    connect(m_portField, &QLineEdit::textChanged, this, &MCPSettings::refreshApply);
    portRow->addWidget(m_portField);
    m_applyPort = smallButton(QStringLiteral("Apply"), box);
    connect(m_applyPort, &QPushButton::clicked, this, &MCPSettings::applyPort);
    portRow->addWidget(m_applyPort);
    portRow->addStretch();
    auto *portHint = plainLabel(QStringLiteral("Blank picks a free port. Fix it if a client stores the URL."), box);
    UIStyle::setText(portHint, UIStyle::TextStyle::caption2, UIStyle::Level::tertiary);
    portRow->addWidget(portHint);
    return portRow;
}

// Address and token, only while the server runs.
QWidget *MCPSettings::buildRunningDetails(QWidget *box)
{
    m_running = new QWidget(box);
    auto *running = new QVBoxLayout(m_running);
    running->setContentsMargins(0, 0, 0, 0);
    m_urlRow = new QWidget(m_running);
    auto *urlRow = new QHBoxLayout(m_urlRow);
    urlRow->setContentsMargins(0, 0, 0, 0);
    urlRow->addWidget(plainLabel(QStringLiteral("URL"), m_urlRow));
    m_url = plainLabel(QString(), m_urlRow);
    m_url->setFont(UIStyle::monospacedFont(UIStyle::TextStyle::caption));
    m_url->setTextInteractionFlags(Qt::TextSelectableByMouse);
    urlRow->addWidget(m_url);
    urlRow->addStretch();
    auto *copyURL = smallButton(QStringLiteral("Copy"), m_urlRow);
    connect(copyURL, &QPushButton::clicked, this, [this] {
        // Nothing is copied while the host has no endpoint address.
        if (const std::optional<QString> url = m_host.endpointURL())
            Pasteboard::copy(*url);
    });
    urlRow->addWidget(copyURL);
    running->addWidget(m_urlRow);
    running->addLayout(buildTokenRow());

    m_tokenError = caption(QString(), m_running);
    UIStyle::setForeground(m_tokenError, UIStyle::SystemColor::orange);
    m_tokenError->hide();
    running->addWidget(m_tokenError);

    auto *bearerHint = new QLabel(m_running);
    bearerHint->setTextFormat(Qt::RichText);
    // The angle brackets are escaped because the label is rich text, so they show as literal
    // brackets.
    bearerHint->setText(QStringLiteral("Send it as <code>Authorization: Bearer &lt;token&gt;</code>."));
    UIStyle::setText(bearerHint, UIStyle::TextStyle::caption2, UIStyle::Level::tertiary);
    running->addWidget(bearerHint);
    return m_running;
}

// The token, hidden or in clear, with Show, Copy and Regenerate.
QHBoxLayout *MCPSettings::buildTokenRow()
{
    auto *tokenRow = new QHBoxLayout;
    tokenRow->addWidget(plainLabel(QStringLiteral("Token"), m_running));
    m_tokenText = plainLabel(QString(), m_running);
    m_tokenText->setFont(UIStyle::monospacedFont(UIStyle::TextStyle::caption));
    m_tokenText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    tokenRow->addWidget(m_tokenText);
    tokenRow->addStretch();
    m_showToken = smallButton(QStringLiteral("Show"), m_running);
    connect(m_showToken, &QPushButton::clicked, this, [this] {
        m_showTokenInClear = !m_showTokenInClear;
        refreshToken();
    });
    m_copyToken = smallButton(QStringLiteral("Copy"), m_running);
    // This copies the real token even while the label shows the mask.
    connect(m_copyToken, &QPushButton::clicked, this, [this] { Pasteboard::copy(m_token); });
    m_regenerate = smallButton(QStringLiteral("Regenerate"), m_running);
    m_regenerate->setToolTip(QStringLiteral("Invalidates the old token immediately"));
    connect(m_regenerate, &QPushButton::clicked, this, &MCPSettings::regenerateToken);
    tokenRow->addWidget(m_showToken);
    tokenRow->addWidget(m_copyToken);
    tokenRow->addWidget(m_regenerate);
    return tokenRow;
}

// The early return stops a repeated selection of the same id from rebuilding the detail page.
void MCPSettings::select(const std::optional<QUuid> &id)
{
    if (id == m_selection)
        return;
    m_selection = id;
    refreshSelection();
}

void MCPSettings::applyPort()
{
    // The previous error is cleared first, so a valid entry removes a stale message.
    m_portError->hide();
    m_portError->clear();
    const PortEntry entry = parsePort(m_portField->text());
    if (const QString *error = std::get_if<QString>(&entry)) {
        m_portError->setText(*error);
        m_portError->show();
        return;
    }
    commitPort(std::get<std::optional<int>>(entry));
}

void MCPSettings::commitPort(std::optional<int> port)
{
    // An unchanged port does nothing, which avoids restarting the server for no reason.
    if (port == m_preferences.mcpServerPort())
        return;
    m_preferences.setMcpServerPort(port);
    // The field is rewritten from the stored value, which normalises input: "+2000" comes back as
    // "2000". That also makes canApplyPort disable Apply again.
    m_portField->setText(portText(m_preferences.mcpServerPort()));
    // A stopped server picks up the new port when it is next switched on, so only a running one is
    // restarted.
    if (m_preferences.mcpServerEnabled())
        m_app.restartMCPServer();
}

void MCPSettings::regenerateToken()
{
    // The new token is shown and served only once the credential store holds
    // it: the server reads its token from there, so a token the store refused
    // would be one the server refuses.
    const std::optional<QString> fresh = m_app.regenerateMCPServerToken();
    if (!fresh) {
        m_tokenError->setText(QStringLiteral("The keyring did not store a new token; the current one stays in use."));
        m_tokenError->show();
        return;
    }
    // The earlier refusal is hidden once a token has been stored.
    m_tokenError->hide();
    m_token = *fresh;
    refreshToken();
    // The server is restarted so that it reads the new token from the store, and from then on it
    // rejects the old one.
    m_app.restartMCPServer();
}

void MCPSettings::addServer()
{
    const MCPServerConfig server = MCPServerConfig::makeNew();
    // The store's serversChanged rebuilds the list before select runs, so refreshSelection then
    // finds the new row and opens its editor.
    m_servers.add(server);
    select(server.id);
}

void MCPSettings::removeSelected()
{
    const std::optional<MCPServerConfig> server = m_selection ? m_servers.find(*m_selection) : std::nullopt;
    if (!server)
        return;
    // A false result means the token could not be deleted from the keyring. The server then stays
    // in the list, the selection is kept and the explanation shows.
    const bool removed = m_servers.remove(*server);
    m_removeError->setVisible(!removed);
    if (!removed)
        return;
    select(std::nullopt);
    // After the removal the clients are refreshed, so the removed server stops being offered.
    m_app.refreshMCP();
}

void MCPSettings::refreshList()
{
    // Blocking the signals stops clear() and setCurrentItem from emitting currentItemChanged.
    // Without it, clearing the list would call select with no id and lose the selection.
    const QSignalBlocker blocker(m_list);
    m_list->clear();
    for (const MCPServerConfig &server : m_servers.servers()) {
        auto *item = new QListWidgetItem(m_list);
        item->setData(Qt::UserRole, server.id);
        item->setData(Qt::AccessibleTextRole, server.name);
        auto *row = new QWidget;
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(6, 3, 6, 3);
        auto *dot = new StatusDot(row);
        // refreshDots finds the dot by this object name inside each row widget.
        dot->setObjectName(QStringLiteral("statusDot"));
        rowLayout->addWidget(dot, 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto *name = plainLabel(server.name, row);
        name->setObjectName(QStringLiteral("name"));
        texts->addWidget(name);
        auto *url = plainLabel(QString(), row);
        UIStyle::setText(url, UIStyle::TextStyle::caption, UIStyle::Level::secondary);
        // The address is elided in the middle to the list width minus 40, which is 150 pixels, so
        // both the scheme and the end of the address stay visible.
        url->setText(QFontMetrics(url->font()).elidedText(server.endpointURLString, Qt::ElideMiddle, listWidth - 40));
        texts->addWidget(url);
        rowLayout->addLayout(texts, 1);
        // The item takes the row widget's size hint, or the list would lay its rows out at the
        // default item height.
        item->setSizeHint(row->sizeHint());
        m_list->setItemWidget(item, row);
        if (m_selection == server.id)
            m_list->setCurrentItem(item);
    }
    refreshDots();
}

void MCPSettings::refreshDots()
{
    // One snapshot of the status map is taken and each row looks up its own server id in it.
    const MCPClientManager::StatusMap statuses = m_mcp.status();
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem *item = m_list->item(i);
        const QUuid id = item->data(Qt::UserRole).toUuid();
        const auto found = statuses.constFind(id);
        const auto status = found == statuses.constEnd() ? std::nullopt
                                                         : std::optional<MCPClientManager::ServerStatus>(*found);
        // In this file only StatusDot widgets get the "statusDot" name, which is what the cast
        // relies on.
        if (auto *dot = m_list->itemWidget(item)->findChild<QWidget *>(QStringLiteral("statusDot")))
            static_cast<StatusDot *>(dot)->setColor(statusDot(status));
    }
}

void MCPSettings::refreshSelection()
{
    const bool exists = m_selection && m_servers.find(*m_selection);
    // Remove is enabled by whether there is a selection. removeSelected then does nothing if the
    // id is no longer in the store.
    m_remove->setEnabled(m_selection.has_value());
    {
        // Signals are blocked so that setting the current row does not call select again through
        // currentItemChanged.
        const QSignalBlocker blocker(m_list);
        QListWidgetItem *current = nullptr;
        for (int i = 0; i < m_list->count() && m_selection; ++i) {
            if (m_list->item(i)->data(Qt::UserRole).toUuid() == *m_selection)
                current = m_list->item(i);
        }
        m_list->setCurrentItem(current);
        if (!current)
            m_list->clearSelection();
    }
    if (!exists) {
        delete m_editor;
        m_detail->setCurrentWidget(m_placeholder);
        return;
    }
    // The editor is rebuilt only when the selection moves to another server. A store change caused
    // by typing in the editor keeps the same editor, so its focus and cursor stay put.
    if (!m_editor || m_editor->serverID() != *m_selection) {
        delete m_editor;
        m_editor = new MCPServerEditor(m_app, *m_selection);
        m_detail->addWidget(m_editor);
    }
    m_detail->setCurrentWidget(m_editor);
}

void MCPSettings::refreshPlaceholder()
{
    // The count covers the tools of all servers together, not one server's.
    m_toolCount->setText(toolsAvailable(m_mcp.tools().size()));
    m_reconnectAll->setEnabled(!m_mcp.isRefreshing());
}

void MCPSettings::refreshServerState()
{
    const MCPServerHost::Status status = m_host.status();
    QString symbol;
    std::function<QColor(const QPalette &)> tint;
    switch (status.kind) {
    case MCPServerHost::Status::Kind::running:
        symbol = QStringLiteral("checkmark.circle.fill");
        tint = systemTint(UIStyle::SystemColor::green);
        // The three tool names are fixed text here, not read from the host.
        m_stateText->setText(QStringLiteral("Running · exposes search_sessions, get_session, list_sessions"));
        break;
    case MCPServerHost::Status::Kind::failed:
        symbol = QStringLiteral("exclamationmark.triangle.fill");
        tint = systemTint(UIStyle::SystemColor::orange);
        m_stateText->setText(status.message);
        break;
    case MCPServerHost::Status::Kind::stopped:
        symbol = QStringLiteral("circle");
        tint = [](const QPalette &palette) { return UIStyle::foreground(UIStyle::Level::secondary, palette); };
        m_stateText->setText(QStringLiteral("Not running"));
        break;
    }
    UIStyle::setForeground(m_stateText, tint);
    UIStyle::setSymbol(m_stateSymbol, symbol, 14, tint);

    const bool isRunning = status.kind == MCPServerHost::Status::Kind::running;
    // The address and token rows show only while the host reports running. Inside them, the URL
    // row also needs the host to report an endpoint address.
    m_running->setVisible(isRunning);
    const std::optional<QString> url = m_host.endpointURL();
    m_urlRow->setVisible(url.has_value());
    m_url->setText(url.value_or(QString()));
}

void MCPSettings::refreshToken()
{
    m_tokenText->setText(tokenText(m_showTokenInClear, m_token));
    m_showToken->setText(m_showTokenInClear ? QStringLiteral("Hide") : QStringLiteral("Show"));
}

void MCPSettings::refreshApply()
{
    m_applyPort->setEnabled(canApplyPort(m_portField->text(), m_preferences.mcpServerPort()));
}
