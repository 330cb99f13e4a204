/*
 * Builds the onboarding page and keeps it current: a scrolled column of header, hot-key,
 * permission and model groups, with a footer holding the microphone button and Get started. The
 * constructor assembles the widgets once through the add helpers. After that, refresh() rewrites
 * every changing label, icon, enabled state and the window height from three sources: the
 * preferences or a followed WorkingHotkeys for key names, the cached microphone status, and the
 * three ModelStatus objects. Each of those sources signals refresh, so every widget must exist
 * before the first refresh. requestPermissions sets m_requesting around the microphone request, so
 * the button shows a spinner while it waits.
 */
#include "UI/OnboardingView.h"

#include "Core/FireAndForget.h"
#include "Core/Log.h"
#include "Hotkeys/HotkeyNames.h"
#include "Hotkeys/WorkingHotkeys.h"
#include "ModelPreparation/ModelSubject.h"
#include "Storage/Preferences.h"
#include "UI/ActivityIndicator.h"
#include "UI/ModelRow.h"
#include "UI/ModelStatus.h"
#include "UI/PlainButton.h"
#include "UI/UIStyle.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSystemTrayIcon>

#include <algorithm>

namespace {

// Plain text format keeps characters in the text from being read as rich-text markup.
QLabel *wrapping(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Returns the box and hands its inner layout back through `inner`, which callers declare null and
// receive from here; the margins are 10 pixels on each side.
QGroupBox *group(const QString &title, int spacing, QVBoxLayout *&inner, QWidget *parent)
{
    auto *box = new QGroupBox(title, parent);
    inner = new QVBoxLayout(box);
    inner->setSpacing(spacing);
    inner->setContentsMargins(4 + 6, 4 + 6, 4 + 6, 4 + 6);
    return box;
}

void openSystemPrivacySettings()
{
    // Desktops that have a privacy panel open it this way; elsewhere nothing
    // happens, as the outcome is not looked at.
    QProcess::startDetached(QStringLiteral("gnome-control-center"), {QStringLiteral("privacy")});
}

} // namespace

OnboardingView::OnboardingView(Preferences &preferences, ModelStatus &speech, ModelStatus &languageModel,
                               ModelStatus &voice, std::function<void()> onFinish, MicrophoneAccess microphone,
                               QWidget *parent)
    : QWidget(parent)
    , m_preferences(preferences)
    , m_models{&speech, &languageModel, &voice}
    , m_onFinish(std::move(onFinish))
    , m_microphone(std::move(microphone))
    , m_micStatus(m_microphone.status())
    , m_reopened(preferences.hasCompletedOnboarding())
{
    // The privacy button calls this callback unconditionally, so an empty one is replaced with the
    // desktop default before the button is wired.
    if (!m_microphone.openPrivacySettings)
        m_microphone.openPrivacySettings = openSystemPrivacySettings;
    // Starts at the least height; refresh grows the view later if the content needs more.
    setFixedSize(viewWidth, viewHeight);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    m_scroll = scroll;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The vertical bar always takes its width from the viewport, which is why fittingHeight
    // subtracts that width.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    outer->addWidget(scroll);
    auto *body = new QWidget(scroll);
    scroll->setWidget(body);
    auto *stack = new QVBoxLayout(body);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(18);
    addHeader(stack, body);
    addHotkeys(stack, body);
    addPermissions(stack, body);
    addModels(stack, body);
    // The stretch pushes the footer to the bottom when the content is shorter than the view.
    stack->addStretch(1);
    addFooter(stack, body);
    addReturnKey();

    // m_body is set only once every group exists; changeEvent and fittingHeight test it so they do
    // nothing during construction.
    m_body = body;
    // A change to any of the three bindings can change a key row, and the start/stop binding also
    // changes the introduction.
    connect(&preferences, &Preferences::startStopHotkeyChanged, this, &OnboardingView::refresh);
    connect(&preferences, &Preferences::escalateEchoHotkeyChanged, this, &OnboardingView::refresh);
    connect(&preferences, &Preferences::escalateFullHotkeyChanged, this, &OnboardingView::refresh);
    // Fills the dynamic labels for the first time; without this they stay empty until some signal
    // arrives.
    refresh();
}

// The title and the introduction.
void OnboardingView::addHeader(QVBoxLayout *stack, QWidget *body)
{
    auto *header = new QVBoxLayout;
    header->setSpacing(6);
    auto *title = new QLabel(QStringLiteral("Think out loud with Ponderly"), body);
    title->setFont(UIStyle::font(UIStyle::TextStyle::title2, QFont::DemiBold));
    header->addWidget(title);
    // Left empty here because refresh writes it: the text depends on the tray and the start key.
    auto *intro = wrapping(QString(), body);
    m_intro = intro;
    UIStyle::setForeground(intro, UIStyle::Level::secondary);
    header->addWidget(intro);
    stack->addLayout(header);
}

// The three hot keys, as bound now.
void OnboardingView::addHotkeys(QVBoxLayout *stack, QWidget *body)
{
    QVBoxLayout *keys = nullptr;
    stack->addWidget(group(QStringLiteral("Hotkeys"), 4, keys, body));
    const QString keyTitles[] = {QStringLiteral("Start / stop a session"),
                                 QStringLiteral("Echo — paraphrase what you've said"),
                                 QStringLiteral("Ask the assistant")};
    // Index i follows keyName's action order: start/stop, echo, full.
    for (int i = 0; i < 3; ++i) {
        auto *row = new QHBoxLayout;
        row->addWidget(new QLabel(keyTitles[i], body));
        row->addStretch(1);
        m_hotkeys[i] = new QLabel(body);
        m_hotkeys[i]->setTextFormat(Qt::PlainText);
        m_hotkeys[i]->setFont(UIStyle::monospacedFont(UIStyle::TextStyle::callout));
        UIStyle::setForeground(m_hotkeys[i], UIStyle::Level::secondary);
        row->addWidget(m_hotkeys[i]);
        keys->addLayout(row);
    }
}

// The microphone's state, the on-device note and the privacy settings link.
void OnboardingView::addPermissions(QVBoxLayout *stack, QWidget *body)
{
    QVBoxLayout *permissions = nullptr;
    stack->addWidget(group(QStringLiteral("Permissions"), 8, permissions, body));
    auto *micRow = new QHBoxLayout;
    m_micIcon = new QLabel(body);
    micRow->addWidget(m_micIcon);
    micRow->addWidget(new QLabel(QStringLiteral("Microphone"), body));
    micRow->addStretch(1);
    m_micWord = new QLabel(body);
    UIStyle::setText(m_micWord, UIStyle::TextStyle::caption, UIStyle::Level::secondary);
    micRow->addWidget(m_micWord);
    permissions->addLayout(micRow);
    auto *speechNote =
        wrapping(QStringLiteral("No online speech service is used: Ponderly transcribes on this computer."), body);
    UIStyle::setText(speechNote, UIStyle::TextStyle::caption, UIStyle::Level::secondary);
    permissions->addWidget(speechNote);
    m_privacy = new PlainButton(QStringLiteral("Open Privacy & Security settings"), {}, body);
    m_privacy->setLook(PlainButton::Look::link);
    // The lambda captures this; the button is a descendant of the view, so it cannot outlive it.
    connect(m_privacy, &PlainButton::clicked, this, [this] { m_microphone.openPrivacySettings(); });
    permissions->addWidget(m_privacy);
}

// One row per model, in download order, and where they are kept.
void OnboardingView::addModels(QVBoxLayout *stack, QWidget *body)
{
    QVBoxLayout *models = nullptr;
    stack->addWidget(group(QStringLiteral("Models"), 10, models, body));
    const QString kinds[] = {QStringLiteral("Transcription — "), QStringLiteral("Assistant — "),
                             QStringLiteral("Voice — ")};
    const ModelSubject::Role roles[] = {ModelSubject::Role::speech, ModelSubject::Role::language,
                                        ModelSubject::Role::voice};
    for (int i = 0; i < 3; ++i) {
        // The title and subject use the name read now; the row receives only strings, so a later
        // setName does not change them.
        m_rows[i] = new ModelRow(kinds[i] + m_models[i]->name(), ModelSubject::of(roles[i], m_models[i]->name()), body);
        ModelStatus *model = m_models[i];
        // Retry calls prepare, which starts preparation in its own task and returns at once.
        m_rows[i]->retry = [model] { model->prepare(); };
        models->addWidget(m_rows[i]);
        // Any change of name, state or progress redraws the whole view.
        connect(model, &ModelStatus::changed, this, &OnboardingView::refresh);
    }
    auto *modelNote = wrapping(
        QStringLiteral("Downloaded once and kept on this computer, in that order — transcription works as soon as the "
                       "first one lands. Nothing you say, nothing Ponderly answers, and nothing it says aloud ever "
                       "leaves this machine."),
        body);
    UIStyle::setText(modelNote, UIStyle::TextStyle::caption, UIStyle::Level::secondary);
    models->addWidget(modelNote);
}

// The microphone button and "Get started".
void OnboardingView::addFooter(QVBoxLayout *stack, QWidget *body)
{
    auto *footer = new QHBoxLayout;
    m_micButton = new QPushButton(body);
    // The spinner is a child of the button; refresh centres it over the button and shows it only
    // while a request runs.
    m_micSpinner = new ActivityIndicator(14, 1.0, m_micButton);
    // The request coroutine runs on without being awaited here, under the speech-capture log
    // category.
    connect(m_micButton, &QPushButton::clicked, this, [this] { fireAndForget(requestPermissions(), lcSpeechCapture); });
    footer->addWidget(m_micButton);
    footer->addStretch(1);
    m_getStarted = new QPushButton(QStringLiteral("Get started"), body);
    m_getStarted->setDefault(true);
    connect(m_getStarted, &QPushButton::clicked, this, &OnboardingView::getStarted);
    footer->addWidget(m_getStarted);
    stack->addLayout(footer);
}

// Return presses "Get started" when it is enabled.
void OnboardingView::addReturnKey()
{
    // Binds both the main Return key and the keypad Enter.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto *shortcut = new QShortcut(QKeySequence(key), this);
        // Window context makes the key work wherever focus is in the window, not only on the
        // button.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            // Return does nothing while Get started is disabled.
            if (m_getStarted->isEnabled())
                m_getStarted->click();
        });
    }
}

// For example, (true, "Ctrl+Alt+Space") gives "Ponderly lives in your system tray. Press
// Ctrl+Alt+Space anywhere, talk through a problem for as long as you like, and press it again to
// stop. Nothing answers back unless you ask it to." With (false, "") it names the small window
// instead and points to "that window or with ponderly --toggle-session".
QString OnboardingView::introduction(bool inTray, const QString &startKey)
{
    // Where Ponderly is on this desktop: its tray icon, or (without a tray)
    // the small window that stands in for it.
    const QString where = inTray ? QStringLiteral("Ponderly lives in your system tray.")
                                 : QStringLiteral("Ponderly lives in its small “Ponderly” window; closing that window "
                                                  "quits it.");
    // An empty key means no key runs start/stop, so the text points to the tray icon or the window
    // and the command instead.
    const QString start =
        startKey.isEmpty()
            ? QStringLiteral(" Start a session from ")
                  + (inTray ? QStringLiteral("its tray icon") : QStringLiteral("that window"))
                  + QStringLiteral(
                      " or with ponderly --toggle-session, talk through a problem for as long as you like, and "
                      "stop it the same way.")
            : QStringLiteral(" Press ") + startKey
                  + QStringLiteral(
                      " anywhere, talk through a problem for as long as you like, and press it again to stop.");
    return where + start + QStringLiteral(" Nothing answers back unless you ask it to.");
}

// Short: the row must fit beside its title.
const QString OnboardingView::notBoundText = QStringLiteral("Not bound");

void OnboardingView::followHotkeys(HotkeyManager &hotkeys, std::shared_ptr<CustomKeybindings> custom)
{
    // A second call replaces the previous follower; deleting it first also drops its connection to
    // refresh.
    delete m_working;
    m_working = new WorkingHotkeys(hotkeys, std::move(custom), this);
    connect(m_working, &WorkingHotkeys::changed, this, &OnboardingView::refresh);
    refresh();
}

// row must be 0, 1 or 2 because it indexes both fixed arrays without a check. With a follower, an
// unbound action yields an empty string; without one, the recorded combo is named by
// HotkeyNames::display.
QString OnboardingView::keyName(int row) const
{
    const HotkeyManager::Action actions[] = {HotkeyManager::Action::startStop, HotkeyManager::Action::escalateEcho,
                                             HotkeyManager::Action::escalateFull};
    if (m_working)
        return m_working->key(actions[row]).value_or(QString());
    const HotkeyCombo combos[] = {m_preferences.startStopHotkey(), m_preferences.escalateEchoHotkey(),
                                  m_preferences.escalateFullHotkey()};
    return HotkeyNames::display(combos[row]);
}

int OnboardingView::fittingHeight() const
{
    // As tall as the content at the desktop's font, at least the usual
    // height; it grows no taller than the screen, and only there scrolls.
    if (!m_body)
        return height();
    // The width left for the body beside the always-on vertical bar; for example, a 16-pixel bar
    // leaves 444 pixels.
    const int viewport = viewWidth - m_scroll->verticalScrollBar()->sizeHint().width();
    // Word-wrapped labels give the body a height-for-width, so the height at that width is used;
    // otherwise the size hint's height is used.
    int content = m_body->hasHeightForWidth() ? m_body->heightForWidth(viewport) : m_body->sizeHint().height();
    // Uses the view's own screen once it has one and the primary screen before that; with no
    // screen at all, the height is not capped.
    if (const QScreen *shown = screen() ? screen() : QGuiApplication::primaryScreen())
        content = std::min(content, shown->availableGeometry().height() - screenMargin);
    // With 1000 pixels of available screen height the cap is 920. So content of 700 gives 700,
    // content of 1200 gives 920, and content of 500 is raised to 600.
    return std::max(viewHeight, content);
}

QString OnboardingView::statusWord(Permissions::Status status)
{
    switch (status) {
    case Permissions::Status::granted:
        return QStringLiteral("Granted");
    case Permissions::Status::denied:
        return QStringLiteral("Denied");
    case Permissions::Status::notDetermined:
        return QStringLiteral("Not requested");
    case Permissions::Status::restricted:
        return QStringLiteral("Restricted");
    }
    // Reached only for a value outside the four listed cases, and gives an empty string.
    return {};
}

bool OnboardingView::readyToStart(Permissions::Status microphone, bool speechReady, bool languageModelReady,
                                  bool voiceReady)
{
    // All four conditions must hold, so a denied, restricted or undetermined microphone keeps Get
    // started disabled.
    return microphone == Permissions::Status::granted && speechReady && languageModelReady && voiceReady;
}

QLabel *OnboardingView::hotkeyLabel(int row) const
{
    // No bounds check: row must be 0 to 2.
    return m_hotkeys[row];
}

ModelRow *OnboardingView::modelRow(int row) const
{
    return m_rows[row];
}

void OnboardingView::refresh()
{
    for (int row = 0; row < 3; ++row) {
        const QString key = keyName(row);
        // An empty name means no key runs that action.
        m_hotkeys[row]->setText(key.isEmpty() ? notBoundText : key);
    }
    // The introduction follows the start/stop key (row 0) and whether a tray is available at this
    // moment.
    m_intro->setText(introduction(QSystemTrayIcon::isSystemTrayAvailable(), keyName(0)));

    const bool granted = m_micStatus == Permissions::Status::granted;
    // The icon is one line of the current font tall, so it grows with the font.
    const int side = QFontMetrics(font()).height();
    if (granted)
        UIStyle::setSymbol(m_micIcon, QStringLiteral("checkmark.circle.fill"), side,
                           [](const QPalette &p) { return UIStyle::color(UIStyle::SystemColor::green, p); });
    else
        UIStyle::setSymbol(m_micIcon, QStringLiteral("circle"), side,
                           [](const QPalette &p) { return UIStyle::foreground(UIStyle::Level::secondary, p); });
    m_micWord->setText(statusWord(m_micStatus));
    // The privacy link shows only when access was denied.
    m_privacy->setVisible(m_micStatus == Permissions::Status::denied);

    for (int i = 0; i < 3; ++i) {
        // A released model will not come back by itself while this window
        // is open again; offer to load it.
        m_rows[i]->display(m_models[i]->state(), m_models[i]->progress(), m_reopened);
    }

    m_micSpinner->setVisible(m_requesting);
    // During a request the text is cleared so that only the spinner shows.
    m_micButton->setText(m_requesting ? QString()
                         : granted    ? QStringLiteral("Microphone access granted")
                                      : QStringLiteral("Grant microphone access"));
    // Keeps the button at least as wide as its current text needs.
    m_micButton->setMinimumWidth(m_micButton->sizeHint().width());
    // Centres the spinner in the button's current size, using integer division.
    m_micSpinner->move((m_micButton->width() - m_micSpinner->width()) / 2,
                       (m_micButton->height() - m_micSpinner->height()) / 2);
    // Disabled while a request runs, so a second click cannot start another, and once access has
    // been granted.
    m_micButton->setEnabled(!m_requesting && !granted);
    m_getStarted->setEnabled(
        readyToStart(m_micStatus, m_models[0]->isReady(), m_models[1]->isReady(), m_models[2]->isReady()));
    // A failure's reason or the privacy button may need more room.
    if (const int height = fittingHeight(); height != this->height())
        setFixedSize(viewWidth, height);
}

void OnboardingView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Font and style changes alter text sizes and so the fitting height. The m_body test keeps
    // this from running before construction is done.
    if (m_body && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
        refresh();
}

void OnboardingView::refreshStatuses()
{
    // The status is read again rather than pushed, so a change made in system settings appears the
    // next time the view is shown.
    m_micStatus = m_microphone.status();
    refresh();
}

void OnboardingView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refreshStatuses();
}

QCoro::Task<> OnboardingView::requestPermissions()
{
    // The guard reports whether the view was destroyed during the await; after that, members must
    // not be touched.
    QPointer<OnboardingView> self(this);
    m_requesting = true;
    // Shows the spinner and disables the button before waiting.
    refresh();
    co_await m_microphone.request();
    if (!self)
        co_return;
    m_requesting = false;
    // The outcome is read back from the permission status, not taken from the request.
    refreshStatuses();
}

void OnboardingView::getStarted()
{
    // Recorded before onFinish runs, so whatever onFinish does already sees onboarding as
    // completed.
    m_preferences.setHasCompletedOnboarding(true);
    if (m_onFinish)
        m_onFinish();
}
