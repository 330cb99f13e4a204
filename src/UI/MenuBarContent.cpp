/*
 * Builds and keeps current the menu-bar popover: a header with a status pill, an idle section
 * (mode segments, their description, the backend line, Start and the hot-key hint) that swaps
 * places with the active-session section, the speech model's notice, the controller's error and a
 * footer. The constructor lays the parts out top to bottom, then connects the controller's, the
 * capture status's and the preferences' signals to refresh, which rereads their state and resets
 * what each part shows. The static text helpers turn plain values into sentences, so refresh only
 * chooses which values to pass and which parts to show. Until followAssignedTriggers is called,
 * hot-key names come straight from the preferences; afterwards they come from the working hot
 * keys.
 */
#include "UI/MenuBarContent.h"

#include "Hotkeys/HotkeyNames.h"
#include "Hotkeys/WorkingHotkeys.h"
#include "ModelPreparation/ModelDownloadProgress.h"
#include "ModelPreparation/ModelSubject.h"
#include "Session/SessionController.h"
#include "Speech/SpeechCapture.h"
#include "Storage/Preferences.h"
#include "UI/ActiveSessionSection.h"
#include "UI/BackendStatusLine.h"
#include "UI/CaptureStatus.h"
#include "UI/LogoMark.h"
#include "UI/PlainButton.h"
#include "UI/RetryCountdown.h"
#include "UI/StatusPill.h"
#include "UI/UIStyle.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>

#include <cmath>
#include <limits>

namespace {

// Plain text, so an error or model name containing markup characters is shown as typed; wrapping
// keeps long lines inside the popover's fixed width.
QLabel *wrappingLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

} // namespace

// The capture status is created without a parent by the delegating call and handed to this view
// afterwards, so it is deleted with the view.
MenuBarContent::MenuBarContent(SessionController &session, Preferences &preferences, SpeechCapture &speech,
                               SpeechSynthesizer &synthesizer, QWidget *parent)
    : MenuBarContent(session, preferences, *new CaptureStatus(speech, nullptr), synthesizer, parent)
{
    // The status made for the capture belongs to this view.
    m_capture.setParent(this);
}

MenuBarContent::MenuBarContent(SessionController &session, Preferences &preferences, CaptureStatus &capture,
                               SpeechSynthesizer &synthesizer, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
    , m_preferences(preferences)
    , m_capture(capture)
{
    // Leaves the event loop without asking the windows first: quit() would
    // close each of them, and any that refused would cancel it.
    quit = [] { QCoreApplication::exit(0); };
    // Each add… step appends its part to the stack, so the call order below is the order on
    // screen.
    setFixedWidth(popoverWidth);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(12);
    addHeader(stack);
    addIdleSection(stack);
    m_active = new ActiveSessionSection(session, capture, preferences, synthesizer, this);
    stack->addWidget(m_active);
    addSpeechModelNotice(stack);
    addErrorLine(stack);
    addFooter(stack);
    // addShortcuts has to run after addIdleSection: it connects the Return and Enter keys to
    // m_start, which is created there.
    addShortcuts();

    connect(&session, &SessionController::stateChanged, this, &MenuBarContent::refresh);
    connect(&session, &SessionController::isPausedForSilenceChanged, this, &MenuBarContent::refresh);
    connect(&session, &SessionController::lastErrorChanged, this, &MenuBarContent::refresh);
    connect(&session, &SessionController::backendReachabilityChanged, this, &MenuBarContent::refresh);
    connect(&capture, &CaptureStatus::changed, this, &MenuBarContent::refresh);
    connect(&preferences, &Preferences::changed, this, &MenuBarContent::refresh);
    // One refresh now, so the first display matches the current state before any signal arrives;
    // it relies on every widget above already existing.
    refresh();
}

// The logo, the name and the status pill.
void MenuBarContent::addHeader(QVBoxLayout *stack)
{
    auto *header = new QHBoxLayout;
    // In the text colour: black on a dark window would not show.
    header->addWidget(LogoMark::templateView(22, this));
    auto *name = new QLabel(QStringLiteral("Ponderly"), this);
    name->setFont(UIStyle::font(UIStyle::TextStyle::headline));
    header->addWidget(name);
    header->addStretch(1);
    m_pill = new StatusPill(this);
    header->addWidget(m_pill);
    stack->addLayout(header);
}

// The mode segments, their description, the language model's line, Start and the hot-key hint.
void MenuBarContent::addIdleSection(QVBoxLayout *stack)
{
    m_idle = new QWidget(this);
    auto *idle = new QVBoxLayout(m_idle);
    idle->setContentsMargins(0, 0, 0, 0);
    idle->setSpacing(12);
    auto *modeRow = new QHBoxLayout;
    modeRow->setSpacing(0);
    m_modes = new QButtonGroup(this);
    m_modes->setExclusive(true);
    // Each segment's button-group id is its SessionMode cast to int; modeButton and refresh look
    // buttons up through the same cast.
    const std::pair<SessionMode, QString> segments[] = {{SessionMode::silent, QStringLiteral("Silent")},
                                                        {SessionMode::echo, QStringLiteral("Echo")},
                                                        {SessionMode::fullAssistant, QStringLiteral("Assistant")}};
    for (const auto &[mode, title] : segments) {
        auto *segment = new QPushButton(title, m_idle);
        segment->setCheckable(true);
        segment->setAccessibleDescription(QStringLiteral("Mode"));
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_modes->addButton(segment, int(mode));
        modeRow->addWidget(segment, 1);
    }
    // A click only writes the preference; the preference's changed signal then runs refresh, which
    // checks the matching segment, so the view keeps no mode of its own.
    connect(m_modes, &QButtonGroup::idClicked, this,
            [this](int id) { m_preferences.setDefaultSessionMode(SessionMode(id)); });
    idle->addLayout(modeRow);
    m_modeDescription = wrappingLabel(m_idle);
    UIStyle::setText(m_modeDescription, UIStyle::TextStyle::caption2, UIStyle::Level::tertiary);
    idle->addWidget(m_modeDescription);
    m_idleBackend = new BackendStatusLine(m_idle);
    connect(m_idleBackend, &BackendStatusLine::retryRequested, this, [this] { m_session.retryBackend(); });
    idle->addWidget(m_idleBackend);
    m_start = new QPushButton(QStringLiteral("Start Session"), m_idle);
    m_start->setMinimumHeight(34);
    UIStyle::setSymbol(m_start, QStringLiteral("mic.fill"));
    m_start->setDefault(true);
    connect(m_start, &QPushButton::clicked, this, [this] { m_session.toggleSession(); });
    idle->addWidget(m_start);
    m_hotkeyHint = new QLabel(m_idle);
    m_hotkeyHint->setTextFormat(Qt::PlainText);
    UIStyle::setText(m_hotkeyHint, UIStyle::TextStyle::caption, UIStyle::Level::secondary);
    idle->addWidget(m_hotkeyHint);
    stack->addWidget(m_idle);
}

// The speech model's notice with its retry link.
void MenuBarContent::addSpeechModelNotice(QVBoxLayout *stack)
{
    m_notice = new QWidget(this);
    auto *notice = new QHBoxLayout(m_notice);
    notice->setContentsMargins(0, 0, 0, 0);
    notice->setSpacing(4);
    m_noticeIcon = new QLabel(m_notice);
    notice->addWidget(m_noticeIcon, 0, Qt::AlignTop);
    auto *noticeBody = new QVBoxLayout;
    noticeBody->setContentsMargins(0, 0, 0, 0);
    noticeBody->setSpacing(2);
    m_noticeText = wrappingLabel(m_notice);
    m_noticeText->setFont(UIStyle::font(UIStyle::TextStyle::caption));
    noticeBody->addWidget(m_noticeText);
    m_noticeRetry = new PlainButton(QStringLiteral("Try again"), {}, m_notice);
    m_noticeRetry->setLook(PlainButton::Look::link);
    // Asks the capture status to prepare the speech model again after a failure.
    connect(m_noticeRetry, &PlainButton::clicked, this, [this] { m_capture.prepareModel(); });
    noticeBody->addWidget(m_noticeRetry, 0, Qt::AlignLeft);
    // refresh points this countdown at the model's progress; each tick refreshes again so the
    // retry line in the notice counts down.
    m_speechRetry = new RetryCountdown(this);
    connect(m_speechRetry, &RetryCountdown::tick, this, &MenuBarContent::refresh);
    notice->addLayout(noticeBody, 1);
    stack->addWidget(m_notice);
}

// The controller's error, shown as it stands, and the divider above the footer.
void MenuBarContent::addErrorLine(QVBoxLayout *stack)
{
    m_error = wrappingLabel(this);
    m_error->setFont(UIStyle::font(UIStyle::TextStyle::caption));
    UIStyle::setForeground(m_error, UIStyle::SystemColor::red);
    stack->addWidget(m_error);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    UIStyle::setForeground(divider, UIStyle::Level::quaternary);
    stack->addWidget(divider);
}

// History, Settings with the tool count, and Quit.
void MenuBarContent::addFooter(QVBoxLayout *stack)
{
    auto *footer = new QVBoxLayout;
    footer->setSpacing(12);
    m_history = new PlainButton(QStringLiteral("Session History"), QStringLiteral("clock.arrow.circlepath"), this);
    connect(m_history, &PlainButton::clicked, this, [this] { openWindow(QStringLiteral("history")); });
    footer->addWidget(m_history);
    auto *settings = new QVBoxLayout;
    settings->setSpacing(2);
    m_settings = new PlainButton(QStringLiteral("Settings"), QStringLiteral("gearshape"), this);
    connect(m_settings, &PlainButton::clicked, this, [this] { openWindow(QStringLiteral("settings")); });
    settings->addWidget(m_settings);
    m_toolCount = new QLabel(this);
    UIStyle::setText(m_toolCount, UIStyle::TextStyle::caption2, UIStyle::Level::tertiary);
    m_toolCount->setContentsMargins(22, 0, 0, 0);
    settings->addWidget(m_toolCount);
    footer->addLayout(settings);
    m_quit = new PlainButton(QStringLiteral("Quit Ponderly"), QStringLiteral("power"), this);
    connect(m_quit, &PlainButton::clicked, this, [this] { quit(); });
    footer->addWidget(m_quit);
    stack->addLayout(footer);
}

// Return starts a session like the Start button; Ctrl+Q quits.
void MenuBarContent::addShortcuts()
{
    // Return and Enter are separate keys (main keyboard and keypad); refresh enables both only
    // while idle, since m_start is then the visible button.
    m_returnKey = new QShortcut(QKeySequence(Qt::Key_Return), this);
    m_enterKey = new QShortcut(QKeySequence(Qt::Key_Enter), this);
    for (QShortcut *key : {m_returnKey, m_enterKey}) {
        key->setContext(Qt::WindowShortcut);
        connect(key, &QShortcut::activated, m_start, &QPushButton::click);
    }
    auto *quitKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    quitKey->setContext(Qt::WindowShortcut);
    connect(quitKey, &QShortcut::activated, this, [this] { quit(); });
}

// Short enough for the popover's one line; the Hotkeys pane says how to bind one.
const QString MenuBarContent::noHotkeyHint = QStringLiteral("No hotkey: start with the button above.");

// Example: 2.4 gives "2", 2.5 gives "3" (std::round rounds halves away from zero), NaN is written
// as QString::number writes it; the 1e15 bound keeps the cast inside qint64's range.
QString MenuBarContent::wholeSeconds(double seconds)
{
    // Finite values that fit are rounded; anything else is written as the
    // number it is, so a damaged preference still reads.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15)
        return QString::number(seconds);
    return QString::number(qint64(std::round(seconds)));
}

QString MenuBarContent::modeDescription(SessionMode mode, double silenceBeforePauseSeconds, const HotkeyCombo &echo,
                                        const HotkeyCombo &full)
{
    return modeDescription(mode, silenceBeforePauseSeconds, HotkeyNames::display(echo), HotkeyNames::display(full));
}

// Example: silent with echoKey "F5" and fullKey empty reads "Transcribes only. Nothing responds
// unless you press F5."; echo with 2.4 seconds and no echo key reads "Paraphrases what you've said
// after a 2s pause, or when you run ponderly --echo."
QString MenuBarContent::modeDescription(SessionMode mode, double silenceBeforePauseSeconds, const QString &echoKey,
                                        const QString &fullKey)
{
    // An empty key is one that is not bound: the command stands in for it.
    const auto onKey = [](const QString &key, const char *command) {
        return key.isEmpty() ? QStringLiteral(", or when you run ") + QLatin1String(command)
                             : QStringLiteral(", or on ") + key;
    };
    switch (mode) {
    case SessionMode::silent: {
        QStringList keys;
        for (const QString &key : {echoKey, fullKey}) {
            if (!key.isEmpty())
                keys << key;
        }
        // With neither escalation key bound, the silent text names both commands instead of any
        // key.
        if (keys.isEmpty())
            return QStringLiteral("Transcribes only. Nothing responds unless you run ponderly --echo or ponderly "
                                  "--assist.");
        return QStringLiteral("Transcribes only. Nothing responds unless you press ")
               + keys.join(QStringLiteral(" or ")) + QStringLiteral(".");
    }
    case SessionMode::echo:
        return QStringLiteral("Paraphrases what you've said after a ") + wholeSeconds(silenceBeforePauseSeconds)
               + QStringLiteral("s pause") + onKey(echoKey, "ponderly --echo") + QStringLiteral(".");
    // The assistant's pause is the fixed 1.5 seconds, not the preference used for echo, and is
    // written with its decimal.
    case SessionMode::fullAssistant:
        return QStringLiteral("Replies after a ") + QString::number(1.5) + QStringLiteral("s pause")
               + onKey(fullKey, "ponderly --assist") + QStringLiteral(". Can use MCP tools.");
    }
    // Reached only for a value outside the three modes, such as a mode read from a damaged
    // preference; the description is then empty.
    return {};
}

// The checks run in order, and the first that matches decides: ready shows nothing, a failure
// shows the model's own failure text, held audio is mentioned before any retry line, a retry line
// comes next, and only then the download size, which is left out when the size is zero or unknown.
std::optional<QString> MenuBarContent::speechModelNotice(const ModelState &recognizer, bool modelPendingAudio,
                                                         qint64 modelSizeBytes, const QString &modelName,
                                                         const std::optional<QString> &retryLine)
{
    if (recognizer.isReady())
        return std::nullopt;
    if (recognizer.isFailed())
        return recognizer.failureText(ModelSubject::of(ModelSubject::Role::speech, modelName));
    if (modelPendingAudio)
        return QStringLiteral("Preparing the speech model — what you say is being held and will be transcribed once "
                              "it is ready.")
               + (retryLine ? QLatin1Char(' ') + *retryLine : QString());
    if (retryLine)
        return QStringLiteral("Preparing the speech model. ") + *retryLine;
    if (modelSizeBytes <= 0)
        return QStringLiteral("Preparing the speech model.");
    return QStringLiteral("Preparing the speech model. The first run downloads about ")
           + ModelDownloadProgress::formatWholeMegabytes(modelSizeBytes) + QStringLiteral(".");
}

// Example: 0 or less hides the line, 1 gives "1 MCP tool ready", 3 gives "3 MCP tools ready".
std::optional<QString> MenuBarContent::toolCountLine(qsizetype count)
{
    if (count <= 0)
        return std::nullopt;
    return QString::number(count) + QStringLiteral(" MCP tool") + (count == 1 ? QString() : QStringLiteral("s"))
           + QStringLiteral(" ready");
}

QString MenuBarContent::hotkeyHint(const HotkeyCombo &startStop)
{
    return hotkeyHint(HotkeyNames::display(startStop));
}

QString MenuBarContent::hotkeyHint(const QString &startStopKey)
{
    // An empty name means no start/stop key is bound.
    if (startStopKey.isEmpty())
        return noHotkeyHint;
    return QStringLiteral("Hotkey: ") + startStopKey;
}

QAbstractButton *MenuBarContent::modeButton(SessionMode mode) const
{
    return m_modes->button(int(mode));
}

// Stores the count for refresh, which alone writes the footer line.
void MenuBarContent::setToolCount(qsizetype count)
{
    m_toolCountValue = count;
    refresh();
}

// Deleting the previous working hot keys drops it and its connection, so a second call replaces
// the first rather than adding a second source of names; with none yet, the delete does nothing.
void MenuBarContent::followAssignedTriggers(HotkeyManager &hotkeys, std::shared_ptr<CustomKeybindings> custom)
{
    delete m_hotkeys;
    m_hotkeys = new WorkingHotkeys(hotkeys, std::move(custom), this);
    connect(m_hotkeys, &WorkingHotkeys::changed, this, &MenuBarContent::refresh);
    refresh();
}

void MenuBarContent::refresh()
{
    const SessionControllerState state = m_session.state();
    // The pill is reset on every refresh, whichever signal caused it.
    m_pill->setState(state, m_session.isPausedForSilence());

    const bool idle = state.isIdle();
    m_idle->setVisible(idle);
    m_active->setVisible(!idle);
    // While a session runs the Start button is hidden, so Return and Enter are disabled rather
    // than left to toggle the session.
    m_returnKey->setEnabled(idle);
    m_enterKey->setEnabled(idle);

    const SessionMode mode = m_preferences.defaultSessionMode();
    // A segment is checked only when it is not already, and nothing is checked when the stored
    // mode has no button.
    if (QAbstractButton *chosen = m_modes->button(int(mode)); chosen && !chosen->isChecked())
        chosen->setChecked(true);
    // Only keys that work are named: empty where the hot key is not bound.
    const auto keyName = [this](HotkeyManager::Action action, const HotkeyCombo &combo) {
        if (!m_hotkeys)
            return HotkeyNames::display(combo);
        return m_hotkeys->key(action).value_or(QString());
    };
    m_modeDescription->setText(
        modeDescription(mode, m_preferences.silenceBeforePauseSeconds(),
                        keyName(HotkeyManager::Action::escalateEcho, m_preferences.escalateEchoHotkey()),
                        keyName(HotkeyManager::Action::escalateFull, m_preferences.escalateFullHotkey())));
    // With no session only a failed model and its retry are said: the result
    // of a check that ended after a stop belongs to the stopped session.
    if (idle) {
        const BackendReachability reachability = m_session.backendReachability();
        // Any other reachability is replaced by unknown, so the idle line shows only a state that
        // offers or is running a retry.
        m_idleBackend->setReachability(
            reachability.offersRetry() || reachability.isRetry() ? reachability : BackendReachability::unknown());
    }
    m_hotkeyHint->setText(hotkeyHint(keyName(HotkeyManager::Action::startStop, m_preferences.startStopHotkey())));

    const ModelState recognizer = m_capture.recognizerState();
    // The countdown follows the current progress before its line is read, so the line matches this
    // refresh.
    m_speechRetry->follow(m_capture.modelProgress());
    const auto notice = speechModelNotice(recognizer, m_capture.modelPendingAudio(), m_capture.modelSizeBytes(),
                                          m_capture.modelName(),
                                          recognizer.isPreparing() ? m_speechRetry->line() : std::nullopt);
    m_notice->setVisible(notice.has_value());
    m_noticeText->setText(notice.value_or(QString()));
    const bool failed = recognizer.isFailed();
    m_noticeRetry->setVisible(failed);
    // The icon and tint are rebuilt only when the notice switches between failure and preparing,
    // not on each refresh.
    if (m_noticeShowsFailure != failed) {
        m_noticeShowsFailure = failed;
        // A failure is drawn as one, in red; preparing in the quiet colour.
        const auto tint = [failed](const QPalette &p) {
            return failed ? UIStyle::color(UIStyle::SystemColor::red, p)
                          : UIStyle::foreground(UIStyle::Level::secondary, p);
        };
        UIStyle::setSymbol(m_noticeIcon,
                           failed ? QStringLiteral("exclamationmark.triangle.fill")
                                  : QStringLiteral("arrow.down.circle"),
                           QFontMetrics(UIStyle::font(UIStyle::TextStyle::caption)).height(), tint);
        UIStyle::setForeground(m_noticeText, tint);
    }

    // The controller's last error is shown verbatim, and the line disappears when there is none.
    const auto error = m_session.lastError();
    m_error->setVisible(error.has_value());
    m_error->setText(error.value_or(QString()));

    // The footer line is hidden while no tool count above zero has been set.
    const auto tools = toolCountLine(m_toolCountValue);
    m_toolCount->setVisible(tools.has_value());
    m_toolCount->setText(tools.value_or(QString()));
}
