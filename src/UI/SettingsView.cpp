/*
 * Builds the settings content: a centred row of checkable tab buttons, each with a Ctrl+digit
 * shortcut, above a divider and a content area holding one pane at a time. select keeps m_tab and
 * the buttons' checked states in step, and replaces the pane by deleting it and calling makePane.
 * makePane builds the matching settings widget from the application state and the Hooks, falling
 * back to defaults where a hook is empty. Static helpers map each Tab to its raw value, title and
 * symbol name. allTabs fixes the order the buttons and shortcuts follow.
 */
#include "UI/SettingsView.h"

#include "AppState.h"
#include "Backends/LocalBackend.h"
#include "MCP/MCPServerHost.h"
#include "Session/SessionController.h"
#include "Speech/SpeechSynthesizer.h"
#include "Speech/VoiceCatalog.h"
#include "Storage/Preferences.h"
#include "Support/SaveDialog.h"
#include "UI/BehaviorSettings.h"
#include "UI/FileSaveDialog.h"
#include "UI/HotkeySettings.h"
#include "UI/MCPSettings.h"
#include "UI/ModelSettings.h"
#include "UI/UIStyle.h"
#include "UI/VoiceSettings.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

// One tab: its symbol over its title in a 74 × 46 rectangle that takes
// clicks anywhere; the selected one in the accent colour on a faint
// accent rounded rectangle.
class TabButton final : public QAbstractButton {
public:
    TabButton(const QString &title, const QString &symbol, QWidget *parent)
        : QAbstractButton(parent)
        , m_symbol(symbol)
    {
        setText(title);
        setCheckable(true);
        // A fixed size keeps every button alike, whatever the length of its title.
        setFixedSize(74, 46);
        // Reached by Ctrl+1 … Ctrl+5; a focus frame would read as a second selection.
        setFocusPolicy(Qt::NoFocus);
        setAccessibleName(title);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor accent = UIStyle::accent(palette());
        const QColor foreground = isChecked() ? accent : UIStyle::foreground(UIStyle::Level::primary, palette());
        if (isChecked()) {
            QPainterPath background;
            background.addRoundedRect(QRectF(rect()), 6, 6);
            painter.fillPath(background, UIStyle::withOpacity(accent, 0.14));
        }
        const QFont captionFont = UIStyle::font(UIStyle::TextStyle::caption);
        const int textHeight = QFontMetrics(captionFont).height();
        // Centres the 20-pixel symbol, a 3-pixel gap and one caption line as a block. With a text
        // height of 15, top = (46 − 20 − 3 − 15) / 2 = 4, so the symbol sits at y 4 and the title
        // at y 27.
        const int top = (height() - 20 - 3 - textHeight) / 2;
        const QPixmap image = UIStyle::symbolPixmap(m_symbol, 20, foreground, devicePixelRatioF());
        painter.drawPixmap(QRect((width() - 20) / 2, top, 20, 20), image);
        painter.setFont(captionFont);
        painter.setPen(foreground);
        painter.drawText(QRect(0, top + 23, width(), textHeight), Qt::AlignHCenter | Qt::AlignTop, text());
    }

private:
    QString m_symbol;
};

} // namespace

QList<SettingsView::Tab> SettingsView::allTabs()
{
    // This order sets the buttons' left-to-right order, their Ctrl+1 … Ctrl+5 shortcuts, and the
    // order tab() searches in.
    return {Tab::behavior, Tab::model, Tab::mcp, Tab::voice, Tab::hotkeys};
}

QString SettingsView::rawValue(Tab tab)
{
    // Only a value outside the enum reaches the return after the switch, giving an empty string;
    // the same holds for title and symbol.
    switch (tab) {
    case Tab::behavior:
        return QStringLiteral("behavior");
    case Tab::model:
        return QStringLiteral("model");
    case Tab::mcp:
        return QStringLiteral("mcp");
    case Tab::voice:
        return QStringLiteral("voice");
    case Tab::hotkeys:
        return QStringLiteral("hotkeys");
    }
    return {};
}

std::optional<SettingsView::Tab> SettingsView::tab(const QString &rawValue)
{
    // Matches against each tab's own raw value, so no second table can drift from rawValue. The
    // comparison is case-sensitive: "Voice" gives nullopt.
    for (Tab tab : allTabs()) {
        if (SettingsView::rawValue(tab) == rawValue)
            return tab;
    }
    return std::nullopt;
}

QString SettingsView::title(Tab tab)
{
    switch (tab) {
    case Tab::behavior:
        return QStringLiteral("Behavior");
    case Tab::model:
        return QStringLiteral("Model");
    case Tab::mcp:
        return QStringLiteral("MCP");
    case Tab::voice:
        return QStringLiteral("Voice");
    case Tab::hotkeys:
        return QStringLiteral("Hotkeys");
    }
    return {};
}

QString SettingsView::symbol(Tab tab)
{
    switch (tab) {
    case Tab::behavior:
        return QStringLiteral("slider.horizontal.3");
    case Tab::model:
        return QStringLiteral("brain");
    case Tab::mcp:
        return QStringLiteral("wrench.and.screwdriver");
    case Tab::voice:
        return QStringLiteral("waveform");
    case Tab::hotkeys:
        return QStringLiteral("keyboard");
    }
    return {};
}

SettingsView::SettingsView(AppState &app, Hooks hooks, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_hooks(std::move(hooks))
{
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(8, 8, 8, 8);
    bar->setSpacing(2);
    bar->addStretch();
    // Counts from 0, so the first tab gets Key_1; Qt's digit key codes are consecutive, so
    // position 4 gives Key_5.
    int position = 0;
    for (Tab tab : allTabs()) {
        auto *button = new TabButton(title(tab), symbol(tab), this);
        // On toggled, not clicked: assistive technology checks a tab through
        // its toggle action, which clicks nothing. The selected tab stays
        // checked whatever unchecks it.
        connect(button, &QAbstractButton::toggled, this, [this, tab, button](bool checked) {
            // Re-checking inside this handler emits toggled(true) again. That calls select on the
            // tab already shown, which returns early.
            if (checked)
                select(tab);
            else if (tab == m_tab)
                button->setChecked(true);
        });
        bar->addWidget(button);
        m_buttons.insert(tab, button);
        // Ctrl plus the tab's position, counted from 1, while this window is active.
        auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + position)), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, tab] { select(tab); });
        ++position;
    }
    bar->addStretch();

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(bar);
    layout->addWidget(divider);
    m_contentLayout = new QVBoxLayout;
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_contentLayout, 1);

    // The pane is built before its button is checked. The checking then runs select, which finds
    // the pane already shown and only syncs the buttons; in the other order the pane would be
    // built twice.
    m_pane = makePane(m_tab);
    m_contentLayout->addWidget(m_pane);
    m_buttons.value(m_tab)->setChecked(true);
}

void SettingsView::select(Tab tab)
{
    // m_pane is a QPointer, so it reads null if the pane was deleted elsewhere, and select then
    // builds it again.
    const bool shown = tab == m_tab && m_pane;
    // The tab first: unchecking the others must not bring one back.
    m_tab = tab;
    // Each change here emits toggled. The old button's handler sees a tab other than m_tab and
    // leaves it unchecked. The new one's handler calls select again, which returns early because
    // the old pane still exists.
    for (auto it = m_buttons.cbegin(); it != m_buttons.cend(); ++it)
        it.value()->setChecked(it.key() == tab);
    if (shown)
        return;
    // The old pane goes with all of its view state; the new one starts afresh.
    delete m_pane;
    m_pane = makePane(tab);
    // makePane already parents the pane to this view. Adding it to m_contentLayout places it below
    // the divider.
    m_contentLayout->addWidget(m_pane);
}

QSize SettingsView::sizeHint() const
{
    // Asks for the ideal 560 × 520, but never less than the minimum hint, so a pane that needs
    // more raises the hint too.
    return QSize(idealWidth, idealHeight).expandedTo(minimumSizeHint());
}

QSize SettingsView::minimumSizeHint() const
{
    // Not a fixed minimum: that would stand above what the layout asks for.
    return QWidget::minimumSizeHint().expandedTo(QSize(smallestWidth, smallestHeight));
}

QWidget *SettingsView::makePane(Tab tab)
{
    Preferences &preferences = m_app.preferences();
    // Every pane is parented to this view, so deleting the view deletes its pane.
    switch (tab) {
    case Tab::behavior:
        // A null saveDialog hook falls back to FileSaveDialog::system(). An empty loginStatus
        // falls back to LoginItem::status, and the cast picks its form of type Status() for the
        // std::function.
        return new BehaviorSettings(
            m_app, preferences, m_hooks.showSetup, m_hooks.saveDialog ? *m_hooks.saveDialog : FileSaveDialog::system(),
            m_hooks.loginStatus
                ? m_hooks.loginStatus
                : std::function<LoginItem::Status()>(static_cast<LoginItem::Status (*)()>(&LoginItem::status)),
            this);
    case Tab::model:
        return new ModelSettings(m_hooks.modelBackend ? m_hooks.modelBackend : &m_app.backend(), this);
    case Tab::mcp:
        return new MCPSettings(m_app, this);
    case Tab::voice:
        return new VoiceSettings(preferences, m_app.synthesizer(), VoiceCatalog::entries(), &m_app.session(), this);
    case Tab::hotkeys: {
        HotkeySettings::Desktop desktop;
        // When the hook is empty, desktop.gnome keeps its default value.
        if (m_hooks.desktopKeybindings)
            desktop.gnome = m_hooks.desktopKeybindings();
        return new HotkeySettings(preferences, &m_app.hotkeys(), std::move(desktop), this);
    }
    }
    // Only a value outside the enum reaches this empty pane, so makePane never returns null.
    return new QWidget(this);
}
