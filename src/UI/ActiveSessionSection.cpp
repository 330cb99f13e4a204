/*
 * Shows the active session as a vertical stack: status rows, the transcript box with a copy
 * button, the streaming and final response cards, the Echo, Assist and Stop buttons, and the
 * thinking and speaking rows. The constructor builds every widget once and connects each session,
 * capture and hotkey-preference signal to refresh(). refresh() rereads all state and sets every
 * child's visibility, text and enabled state. Button clicks go straight to SessionController. The
 * copy button puts the current session snapshot on the clipboard as Markdown.
 */
#include "UI/ActiveSessionSection.h"

#include "Core/Text.h"
#include "Hotkeys/HotkeyNames.h"
#include "Session/SessionController.h"
#include "Storage/Preferences.h"
#include "Support/SessionExport.h"
#include "UI/ActivityIndicator.h"
#include "UI/BackendStatusLine.h"
#include "UI/CalloutTextView.h"
#include "UI/CaptureActivityLine.h"
#include "UI/CaptureStatus.h"
#include "UI/Pasteboard.h"
#include "UI/ResponseCard.h"
#include "UI/StreamingCard.h"
#include "UI/UIStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

namespace {

// Minimum height shared by the Echo, Assist and Stop buttons.
constexpr int largeControlHeight = 30;

// The rounded box behind the transcript, with the copy button laid over
// its bottom-trailing corner.
class TranscriptBox final : public QWidget {
public:
    // The overlay becomes a direct child outside the layout, so it floats over the content instead
    // of taking a slot; raise() keeps it above the content.
    TranscriptBox(QWidget *content, QWidget *overlay, QWidget *parent)
        : QWidget(parent)
        , m_overlay(overlay)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(8, 8, 8, 8);
        layout->addWidget(content);
        overlay->setParent(this);
        overlay->raise();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(shape, UIStyle::withOpacity(UIStyle::foreground(UIStyle::Level::quaternary, palette()), 0.5));
    }
    void resizeEvent(QResizeEvent *) override
    {
        // The layout does not place the overlay, so each resize puts it at its size hint, 6 pixels
        // in from the bottom-right corner. Example: a 300 by 120 box with a 22 by 22 button puts
        // it at x 272, y 92.
        const QSize size = m_overlay->sizeHint();
        m_overlay->setGeometry(width() - 6 - size.width(), height() - 6 - size.height(), size.width(), size.height());
    }

private:
    QWidget *m_overlay;
};

// An image-only button on a small rounded patch of the window colour, so it
// stays readable over text.
class OverlayButton final : public QToolButton {
public:
    explicit OverlayButton(QWidget *parent)
        : QToolButton(parent)
    {
        setIconSize(QSize(14, 14));
        setCursor(Qt::PointingHandCursor);
    }
    // A 14-pixel icon plus 4 pixels on each side gives a 22 by 22 button, matching the 4-pixel
    // inset used when painting.
    QSize sizeHint() const override { return iconSize() + QSize(8, 8); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath patch;
        patch.addRoundedRect(QRectF(rect()), 5, 5);
        painter.fillPath(patch, UIStyle::withOpacity(palette().color(QPalette::Window), 0.75));
        // When disabled only the icon is dimmed to 35%; the patch keeps full strength.
        if (!isEnabled())
            painter.setOpacity(0.35);
        icon().paint(&painter, rect().adjusted(4, 4, -4, -4), Qt::AlignCenter);
    }
};

// Expanding width with fixed height; in the Echo and Assist row the equal stretch factors split
// the width evenly.
QPushButton *largeButton(const QString &text, const QString &symbol, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setMinimumHeight(largeControlHeight);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    UIStyle::setSymbol(button, symbol);
    return button;
}

QLabel *captionLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    UIStyle::setText(label, UIStyle::TextStyle::caption, UIStyle::Level::secondary);
    return label;
}

QLabel *symbolLabel(const QString &symbol, std::function<QColor(const QPalette &)> tint, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // The symbol is sized to the caption font's line height so it lines up with the caption beside
    // it.
    UIStyle::setSymbol(label, symbol, QFontMetrics(UIStyle::font(UIStyle::TextStyle::caption)).height(),
                       std::move(tint));
    return label;
}

} // namespace

ActiveSessionSection::ActiveSessionSection(SessionController &session, CaptureStatus &capture, Preferences &preferences,
                                           SpeechSynthesizer &synthesizer, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
    , m_capture(capture)
    , m_preferences(preferences)
{
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    const auto secondary = [](const QPalette &p) { return UIStyle::foreground(UIStyle::Level::secondary, p); };

    // 1. Paused label
    m_paused = new QWidget(this);
    auto *paused = new QHBoxLayout(m_paused);
    paused->setContentsMargins(0, 0, 0, 0);
    paused->setSpacing(4);
    paused->addWidget(symbolLabel(QStringLiteral("pause.circle"), secondary, m_paused));
    paused->addWidget(captionLabel(QStringLiteral("Paused on silence — still listening"), m_paused), 1);
    stack->addWidget(m_paused);

    // 2, 3. Backend and capture lines
    m_backend = new BackendStatusLine(this);
    connect(m_backend, &BackendStatusLine::retryRequested, this, [this] { m_session.retryBackend(); });
    stack->addWidget(m_backend);
    m_activity = new CaptureActivityLine(this);
    stack->addWidget(m_activity);

    // 4. Transcript box
    auto *transcriptView = new CalloutTextView(true, this);
    // refresh() writes into the label, while the view is what gets the fixed height and goes into
    // the box.
    m_transcript = transcriptView->label();
    m_transcriptScroll = transcriptView;
    m_transcriptScroll->setFixedHeight(transcriptHeight);
    m_copy = new OverlayButton(this);
    m_copy->setToolTip(QStringLiteral("Copy the whole session (transcript + responses)"));
    m_copy->setAccessibleName(QStringLiteral("Copy the whole session"));
    connect(m_copy, &QToolButton::clicked, this, &ActiveSessionSection::copyTranscript);
    // The copy button is given to the box rather than the stack, so it sits over the transcript's
    // corner.
    stack->addWidget(new TranscriptBox(m_transcriptScroll, m_copy, this));

    // 5. Response card
    m_streaming = new StreamingCard(this);
    stack->addWidget(m_streaming);
    m_response = new ResponseCard(synthesizer, preferences, &session, responseBodyMaximum, this);
    stack->addWidget(m_response);

    // 6. Response buttons
    auto *buttons = new QHBoxLayout;
    m_echo = largeButton(QStringLiteral("Echo"), QStringLiteral("quote.bubble"), this);
    m_assist = largeButton(QStringLiteral("Assist"), QStringLiteral("bubble.left.and.bubble.right"), this);
    // Both buttons escalate and differ only in kind; refresh() disables them while an escalation
    // is under way.
    connect(m_echo, &QPushButton::clicked, this, [this] { m_session.escalate(EscalationKind::echo); });
    connect(m_assist, &QPushButton::clicked, this, [this] { m_session.escalate(EscalationKind::full); });
    buttons->addWidget(m_echo, 1);
    buttons->addWidget(m_assist, 1);
    stack->addLayout(buttons);

    // 7. Stop button, drawn as a destructive action.
    m_stop = largeButton(QStringLiteral("Stop Session"), QStringLiteral("stop.fill"), this);
    const auto red = [](const QPalette &p) { return UIStyle::color(UIStyle::SystemColor::red, p); };
    // Sets the symbol again with a red tint, replacing the untinted one largeButton applied.
    UIStyle::setSymbol(m_stop, QStringLiteral("stop.fill"), red);
    UIStyle::setForeground(m_stop, red);
    connect(m_stop, &QPushButton::clicked, this, [this] { m_session.toggleSession(); });
    stack->addWidget(m_stop);

    // 8. Thinking row
    m_thinking = new QWidget(this);
    auto *thinking = new QHBoxLayout(m_thinking);
    thinking->setContentsMargins(0, 0, 0, 0);
    thinking->setSpacing(6);
    thinking->addWidget(new ActivityIndicator(12, 1.0, m_thinking));
    thinking->addWidget(captionLabel(QStringLiteral("Thinking…"), m_thinking));
    thinking->addStretch();
    stack->addWidget(m_thinking);

    // 9. Speaking row
    m_speaking = new QWidget(this);
    auto *speaking = new QHBoxLayout(m_speaking);
    speaking->setContentsMargins(0, 0, 0, 0);
    speaking->setSpacing(6);
    speaking->addWidget(symbolLabel(
        QStringLiteral("speaker.wave.2.fill"),
        [](const QPalette &p) { return UIStyle::color(UIStyle::SystemColor::blue, p); }, m_speaking));
    speaking->addWidget(captionLabel(QStringLiteral("Speaking…"), m_speaking));
    speaking->addStretch();
    m_skip = new QPushButton(QStringLiteral("Skip"), m_speaking);
    m_skip->setFont(UIStyle::font(UIStyle::TextStyle::caption));
    connect(m_skip, &QPushButton::clicked, this, [this] { m_session.skipSpeech(); });
    speaking->addWidget(m_skip);
    stack->addWidget(m_speaking);

    // All these signals lead to the same full refresh(), so a signal that fires twice only repeats
    // the same settings.
    connect(&session, &SessionController::stateChanged, this, &ActiveSessionSection::refresh);
    connect(&session, &SessionController::isPausedForSilenceChanged, this, &ActiveSessionSection::refresh);
    connect(&session, &SessionController::backendReachabilityChanged, this, &ActiveSessionSection::refresh);
    connect(&session, &SessionController::transcriptChanged, this, &ActiveSessionSection::refresh);
    connect(&session, &SessionController::liveTextChanged, this, &ActiveSessionSection::refresh);
    connect(&session, &SessionController::streamingTextChanged, this, &ActiveSessionSection::refresh);
    connect(&session, &SessionController::lastResponseChanged, this, &ActiveSessionSection::refresh);
    connect(&capture, &CaptureStatus::changed, this, &ActiveSessionSection::refresh);
    connect(&preferences, &Preferences::escalateEchoHotkeyChanged, this, &ActiveSessionSection::refresh);
    connect(&preferences, &Preferences::escalateFullHotkeyChanged, this, &ActiveSessionSection::refresh);
    // A first refresh, so the panel starts from the session's real state rather than the widgets'
    // defaults.
    refresh();
}

QString ActiveSessionSection::placeholder()
{
    return QStringLiteral("Nothing transcribed yet — start talking.");
}

// Segments are joined as stored, untrimmed, while live text is trimmed and dropped when blank;
// only an entirely empty result becomes the placeholder. Example: "Hi" and "there" with live " so
// " give "Hi there so".
QString ActiveSessionSection::displayTranscript(const QList<TranscriptSegment> &segments, const QString &liveText)
{
    QStringList parts;
    for (const TranscriptSegment &segment : segments)
        parts << segment.text;
    const QString live = Text::trimmed(liveText);
    if (!live.isEmpty())
        parts << live;
    const QString joined = parts.join(QLatin1Char(' '));
    return joined.isEmpty() ? placeholder() : joined;
}

// Unlike displayTranscript, each segment is trimmed and blank ones are dropped, with no
// placeholder. Example: segments " " and "" with no live text give "", which disables the copy
// button.
QString ActiveSessionSection::displayableTranscript(const QList<TranscriptSegment> &segments, const QString &liveText)
{
    QStringList parts;
    for (const TranscriptSegment &segment : segments) {
        const QString text = Text::trimmed(segment.text);
        if (!text.isEmpty())
            parts << text;
    }
    const QString live = Text::trimmed(liveText);
    if (!live.isEmpty())
        parts << live;
    return parts.join(QLatin1Char(' '));
}

QString ActiveSessionSection::echoTooltip(const QString &hotkey)
{
    return QStringLiteral("Paraphrase back what you've said so far · ") + hotkey;
}

QString ActiveSessionSection::assistTooltip(const QString &hotkey)
{
    return QStringLiteral("Full Assistant response to what you've said so far · ") + hotkey;
}

void ActiveSessionSection::refresh()
{
    const SessionControllerState state = m_session.state();
    const QList<TranscriptSegment> segments = m_session.transcript();
    const QString live = m_session.liveText();

    m_paused->setVisible(m_session.isPausedForSilence());
    m_backend->setReachability(m_session.backendReachability());
    m_activity->setFlags(m_capture.isHearingSpeech(), m_capture.isTranscribing());

    const QString shown = displayTranscript(segments, live);
    // The label's text is replaced only when it changed, not on every unrelated signal.
    if (m_transcript->text() != shown)
        m_transcript->setText(shown);
    m_copy->setEnabled(!displayableTranscript(segments, live).isEmpty());
    // m_copiedTranscript keeps the last copy's result until the next copy, so the checkmark stays;
    // the icon is only reset when the symbol name changes.
    const QString copySymbol = m_copiedTranscript ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc");
    if (copySymbol != m_copySymbol) {
        m_copySymbol = copySymbol;
        UIStyle::setSymbol(m_copy, copySymbol);
    }

    // The streaming card shows only during an escalation that has produced some text.
    const bool streaming = state.isEscalating() && !m_session.streamingText().isEmpty();
    m_streaming->setVisible(streaming);
    if (streaming)
        m_streaming->setText(m_session.streamingText());
    const auto response = m_session.lastResponse();
    // The final card is hidden while streaming, and it is updated only when the response differs
    // from the one it holds.
    m_response->setVisible(!streaming && response.has_value());
    if (response && m_response->response() != *response)
        m_response->setResponse(*response);

    m_echo->setEnabled(!state.isEscalating());
    m_assist->setEnabled(!state.isEscalating());
    // Tooltips are rebuilt on every refresh so a changed hotkey preference shows at once.
    m_echo->setToolTip(echoTooltip(HotkeyNames::display(m_preferences.escalateEchoHotkey())));
    m_assist->setToolTip(assistTooltip(HotkeyNames::display(m_preferences.escalateFullHotkey())));

    // During an escalation exactly one of thinking and streaming shows, depending on whether
    // streamingText is empty; outside one, neither shows.
    m_thinking->setVisible(state.isEscalating() && m_session.streamingText().isEmpty());
    // The speaking row does not depend on the other rows and can show together with a response
    // card.
    m_speaking->setVisible(state.isSpeaking());
}

void ActiveSessionSection::copyTranscript()
{
    // With no current snapshot an empty string is copied, and Pasteboard::copy's result decides
    // whether the checkmark shows.
    const auto snapshot = m_session.currentSessionSnapshot();
    const QString text = snapshot ? SessionExport::markdown(*snapshot) : QString();
    m_copiedTranscript = Pasteboard::copy(text);
    // Refreshes at once so the copy icon switches without waiting for a session signal.
    refresh();
}
