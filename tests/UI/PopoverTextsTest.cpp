// The texts and conditions the popover computes, as tables.

#include "Storage/Preferences.h"
#include "UI/ActiveSessionSection.h"
#include "UI/BackendStatusLine.h"
#include "UI/CaptureActivityLine.h"
#include "UI/MenuBarContent.h"
#include "UI/PlainButton.h"
#include "UI/ResponseCard.h"
#include "UI/StatusPill.h"
#include "UI/StreamingCard.h"

#include "support/UIScreenshot.h"

#include <QApplication>
#include <QFontMetrics>

#include <gtest/gtest.h>

#include <limits>

namespace {

// Builds a transcript segment that carries only its text.
TranscriptSegment segment(const QString &text)
{
    TranscriptSegment s;
    s.text = text;
    return s;
}

using State = SessionControllerState;
using Color = UIStyle::SystemColor;

} // namespace

// The mode description names the pause rounded to whole seconds and the escalation hotkey for the
// mode, and falls back to the command line when a key is not bound.
TEST(PopoverTexts, modeDescription)
{
    // The default escalation combos, shown as "Ctrl+Alt+E" and "Ctrl+Alt+F".
    const HotkeyCombo echo = Preferences::defaultEscalateEchoHotkey;
    const HotkeyCombo full = Preferences::defaultEscalateFullHotkey;
    // Rounding goes half away from zero: 47.5 reads 48s, 46.5 reads 47s and 12.4 reads 12s; the
    // full assistant always says 1.5s, whatever pause is passed.
    const struct {
        SessionMode mode;
        double pause;
        const char *text;
    } cases[] = {
        {SessionMode::silent, 45, "Transcribes only. Nothing responds unless you press Ctrl+Alt+E or Ctrl+Alt+F."},
        {SessionMode::echo, 45, "Paraphrases what you've said after a 45s pause, or on Ctrl+Alt+E."},
        {SessionMode::echo, 47.5, "Paraphrases what you've said after a 48s pause, or on Ctrl+Alt+E."},
        {SessionMode::echo, 46.5, "Paraphrases what you've said after a 47s pause, or on Ctrl+Alt+E."},
        {SessionMode::echo, 12.4, "Paraphrases what you've said after a 12s pause, or on Ctrl+Alt+E."},
        {SessionMode::fullAssistant, 45, "Replies after a 1.5s pause, or on Ctrl+Alt+F. Can use MCP tools."},
        {SessionMode::fullAssistant, 90, "Replies after a 1.5s pause, or on Ctrl+Alt+F. Can use MCP tools."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MenuBarContent::modeDescription(c.mode, c.pause, echo, full), QString::fromUtf8(c.text));
    }
    // A key that is not bound is not named; its command is, as the way to ask.
    const struct {
        // Empty key texts stand for keys that are not bound; the commands ponderly --echo and
        // ponderly --assist are named instead.
        SessionMode mode;
        const char *text;
    } unbound[] = {
        {SessionMode::silent,
         "Transcribes only. Nothing responds unless you run ponderly --echo or ponderly --assist."},
        {SessionMode::echo, "Paraphrases what you've said after a 45s pause, or when you run ponderly --echo."},
        {SessionMode::fullAssistant,
         "Replies after a 1.5s pause, or when you run ponderly --assist. Can use MCP tools."},
    };
    for (const auto &c : unbound) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MenuBarContent::modeDescription(c.mode, 45, QString(), QString()), QString::fromUtf8(c.text));
    }
    // Values the settings window never stores still read as a number.
    EXPECT_EQ(MenuBarContent::wholeSeconds(std::numeric_limits<double>::infinity()), "inf");
    // Rounding away from zero holds for negatives too: -0.5 gives "-1"; infinity reads "inf".
    EXPECT_EQ(MenuBarContent::wholeSeconds(-0.5), "-1");
}

// The speech model notice stays up until the recognizer is ready and changes with whether speech
// is being held and with the download size.
TEST(PopoverTexts, speechModelNoticeShowsUntilTheRecognizerIsReady)
{
    // 574,041,195 bytes reads as about 574 MB.
    const QString downloading = "Preparing the speech model. The first run downloads about 574 MB.";
    const QString held =
        "Preparing the speech model — what you say is being held and will be transcribed once it is ready.";
    // Ready never shows a notice, pending or not; idle reads like preparing; a failure names the
    // model and its reason and ignores pending; a size of 0 leaves out the download sentence.
    const struct {
        ModelState state;
        bool pending;
        qint64 size;
        std::optional<QString> notice;
    } cases[] = {
        {ModelState::ready(), false, 574'041'195, std::nullopt},
        {ModelState::ready(), true, 574'041'195, std::nullopt},
        {ModelState::preparing(), false, 574'041'195, downloading},
        {ModelState::preparing(), true, 574'041'195, held},
        {ModelState::idle(), false, 574'041'195, downloading},
        {ModelState::failed("The model hub could not be reached: Connection refused"), false, 574'041'195,
         QString("The speech model (Whisper large-v3-turbo) could not be loaded: The model hub could not be reached: "
                 "Connection refused.")},
        {ModelState::failed("Disk full."), true, 574'041'195,
         QString("The speech model (Whisper large-v3-turbo) could not be loaded: Disk full.")},
        {ModelState::preparing(), false, 0, QString("Preparing the speech model.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state.toString().toStdString());
        EXPECT_EQ(MenuBarContent::speechModelNotice(c.state, c.pending, c.size, "Whisper large-v3-turbo"), c.notice);
    }
    // A retry's wait reads as a retry, with its countdown, as in onboarding.
    const QString retry = "Attempt 2 of 4 failed: Connection refused. Retrying in 4 s.";
    // A retry text follows the usual notice, after the download sentence is dropped, and follows
    // the held-speech sentence when speech is pending.
    EXPECT_EQ(MenuBarContent::speechModelNotice(ModelState::preparing(), false, 574'041'195, {}, retry),
              "Preparing the speech model. " + retry);
    EXPECT_EQ(MenuBarContent::speechModelNotice(ModelState::preparing(), true, 574'041'195, {}, retry),
              held + " " + retry);
}

// Sizes are shown in megabytes of 1,000,000 bytes, rounded to the nearest with a thousands
// separator: 190,085,487 is 190 MB and 1,499,600,000 is 1,500 MB.
TEST(PopoverTexts, theDownloadSizeIsInWholeMegabytes)
{
    const struct {
        qint64 bytes;
        const char *text;
    } cases[] = {{190'085'487, "about 190 MB."}, {626'400'000, "about 626 MB."}, {1'499'600'000, "about 1,500 MB."}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        // No model name is passed; a preparing state always yields a notice.
        const auto notice = MenuBarContent::speechModelNotice(ModelState::preparing(), false, c.bytes, {});
        ASSERT_TRUE(notice);
        EXPECT_TRUE(notice->endsWith(c.text)) << notice->toStdString();
    }
}

// No line for zero tools, singular for one, plural from two on; the hint and tooltips append the
// key text after a fixed phrase.
TEST(PopoverTexts, toolCountLineAndHotkeyHint)
{
    EXPECT_EQ(MenuBarContent::toolCountLine(0), std::nullopt);
    EXPECT_EQ(MenuBarContent::toolCountLine(1), QString("1 MCP tool ready"));
    EXPECT_EQ(MenuBarContent::toolCountLine(2), QString("2 MCP tools ready"));
    EXPECT_EQ(MenuBarContent::toolCountLine(11), QString("11 MCP tools ready"));
    EXPECT_EQ(MenuBarContent::hotkeyHint(Preferences::defaultStartStopHotkey), "Hotkey: Ctrl+Alt+D");
    EXPECT_EQ(ActiveSessionSection::echoTooltip("Ctrl+Alt+E"), "Paraphrase back what you've said so far · Ctrl+Alt+E");
    EXPECT_EQ(ActiveSessionSection::assistTooltip("Ctrl+Alt+F"),
              "Full Assistant response to what you've said so far · Ctrl+Alt+F");
}

// The shown transcript joins segment texts with single spaces as stored and adds the live text
// trimmed, and the copy text is the same trimmed down, or empty when nothing is left.
TEST(PopoverTexts, transcriptBoxTextAndCopyCondition)
{
    // In the fifth case " a ", "" and "b" join to " a   b" because the empty segment still takes
    // its spaces, the blank live text adds nothing, and the copy text comes out as "a b".
    const struct {
        QStringList segments;
        QString live;
        QString shown;
        QString copyable;
    } cases[] = {
        {{}, "", "Nothing transcribed yet — start talking.", ""},
        {{}, "  hello\n", "hello", "hello"},
        {{"one", "two"}, "three", "one two three", "one two three"},
        {{" "}, "", " ", ""}, // a blank segment shows, but nothing to copy
        {{" a ", "", "b"}, " ", " a   b", "a b"}, // stored texts as they are; the copy text is trimmed
        {{"one"}, "\t", "one", "one"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.segments.join('|').toStdString() + "/" + c.live.toStdString());
        QList<TranscriptSegment> segments;
        for (const QString &text : c.segments)
            segments << segment(text);
        EXPECT_EQ(ActiveSessionSection::displayTranscript(segments, c.live), c.shown);
        EXPECT_EQ(ActiveSessionSection::displayableTranscript(segments, c.live), c.copyable);
    }
}

// Paused only matters while listening: it turns the pill orange "PAUSED", while escalating and
// speaking stay blue and idle has no colour.
TEST(PopoverTexts, statusPillWordAndColour)
{
    const struct {
        State state;
        bool paused;
        const char *word;
        std::optional<Color> color;
    } cases[] = {
        {State::listening(SessionMode::silent), false, "LISTENING", Color::green},
        {State::listening(SessionMode::fullAssistant), false, "LISTENING", Color::green},
        {State::listening(SessionMode::echo), true, "PAUSED", Color::orange},
        {State::escalating(EscalationKind::echo), false, "THINKING", Color::blue},
        {State::escalating(EscalationKind::full), true, "THINKING", Color::blue},
        {State::speaking(), true, "SPEAKING", Color::blue},
        {State::idle(), false, "IDLE", std::nullopt},
        {State::idle(), true, "IDLE", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(StatusPill::word(c.state, c.paused), c.word);
        EXPECT_EQ(StatusPill::color(c.state, c.paused), c.color);
    }
}

// Only a check in progress or an unreachable backend takes room; for unreachable, the line shows
// the reason as given.
TEST(PopoverTexts, backendLineAndCaptureActivity)
{
    EXPECT_FALSE(BackendStatusLine::takesRoom(BackendReachability::unknown()));
    EXPECT_FALSE(BackendStatusLine::takesRoom(BackendReachability::reachable()));
    EXPECT_TRUE(BackendStatusLine::takesRoom(BackendReachability::checking()));
    EXPECT_TRUE(BackendStatusLine::takesRoom(BackendReachability::unreachable("down")));
    EXPECT_EQ(BackendStatusLine::text(BackendReachability::checking()), "Checking backend…");
    EXPECT_EQ(BackendStatusLine::text(BackendReachability::unreachable("The model is not loaded.")),
              "The model is not loaded.");

    using A = CaptureActivityLine::Activity;
    // Transcribing wins over hearing when both are true; quiet shows no text.
    const struct {
        bool hearing, transcribing;
        A activity;
        const char *text;
    } cases[] = {
        {false, false, A::quiet, ""},
        {true, false, A::hearing, "Listening…"},
        {false, true, A::transcribing, "Transcribing…"},
        {true, true, A::transcribing, "Transcribing…"},
    };
    for (const auto &c : cases) {
        const A activity = CaptureActivityLine::activity(c.hearing, c.transcribing);
        EXPECT_EQ(activity, c.activity);
        EXPECT_EQ(CaptureActivityLine::text(activity), c.text);
    }
}

// An unreachable message is wrapped to the width and cut to three lines ending in "…", each line
// within 260 pixels.
TEST(PopoverTexts, unreachableMessageIsCutAfterThreeLines)
{
    const QFont font = UIStyle::font(UIStyle::TextStyle::caption2);
    const QFontMetrics metrics(font);
    const int width = 260;
    const QString sentence = "The language model did not answer the one-line check within the time allowed.";
    // Five copies of the sentence, far more than three lines at this width.
    const QString five = QStringList(5, sentence).join(' ');
    const QString cut = BackendStatusLine::elided(five, font, width, 3);
    const QStringList lines = cut.split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(cut.endsWith("…"));
    for (const QString &line : lines)
        EXPECT_LE(metrics.horizontalAdvance(line), width) << line.toStdString();
    // The cut keeps the start of the message.
    EXPECT_TRUE(five.startsWith(lines[0]));
    // A short message stays whole.
    EXPECT_EQ(BackendStatusLine::elided(sentence, font, width, 3), sentence);

    // The line itself at the popover's inner width shows the cut text.
    BackendStatusLine line;
    // The widget itself is given a fixed width and must show the same three-line cut: two line
    // breaks and a closing "…".
    line.setFixedWidth(292);
    line.setReachability(BackendReachability::unreachable(five));
    line.show();
    line.adjustSize();
    QCoreApplication::processEvents();
    EXPECT_EQ(line.shownText().count('\n'), 2);
    EXPECT_TRUE(line.shownText().endsWith("…"));
    // The tooltip is the fixed unreachable tooltip, not the full message.
    EXPECT_EQ(line.toolTip(), BackendStatusLine::unreachableTooltip());
    UIScreenshot::save(line, "backend-line-five-lines");
}

// A retry's line ends with its countdown: however long the reason before
// it, the cut falls inside the reason and the attempt and the countdown stay.
TEST(PopoverTexts, aRetrysCountdownStaysInViewWhateverTheReasonsLength)
{
    const QFont font = UIStyle::font(UIStyle::TextStyle::caption2);
    const QFontMetrics metrics(font);
    const int width = 260;
    // A retry text whose reason is eight copies of the same sentence, with the attempt before it
    // and the countdown after.
    const QString waiting = "The language model (Qwen3.5-4B) is still downloading. Attempt 2 of 4 failed: "
                            + QStringList(8, "The model hub could not be reached: Connection refused.").join(' ')
                            + " Retrying in 4 s.";
    // The last argument makes the cut fall inside the reason, so the attempt and "Retrying in 4
    // s." both stay in view.
    const QString cut = BackendStatusLine::elided(waiting, font, width, 3, true);
    const QStringList lines = cut.split('\n');
    ASSERT_EQ(lines.size(), 3) << cut.toStdString();
    for (const QString &line : lines)
        EXPECT_LE(metrics.horizontalAdvance(line), width) << line.toStdString();
    EXPECT_TRUE(cut.endsWith("… Retrying in 4 s.")) << cut.toStdString();
    EXPECT_TRUE(cut.simplified().contains("Attempt 2 of 4 failed")) << cut.toStdString();
    // Without that argument the same text is cut at its end, and the countdown is lost.
    EXPECT_TRUE(BackendStatusLine::elided(waiting, font, width, 3).endsWith("…"));

    // The line keeps it so for what no "Try again" follows, and cuts a
    // failure's reason at its end, the way on below it.
    BackendStatusLine line;
    line.setFixedWidth(292);
    // A retrying state keeps the countdown in view and shows no retry button.
    line.setReachability(BackendReachability::retrying(waiting));
    line.show();
    line.adjustSize();
    QCoreApplication::processEvents();
    EXPECT_TRUE(line.shownText().endsWith("Retrying in 4 s.")) << line.shownText().toStdString();
    EXPECT_FALSE(line.retryButton()->isVisible());
    UIScreenshot::save(line, "backend-line-retry-long-reason");
    // The same text as a failure with a retry is cut at its end and shows the button.
    line.setReachability(BackendReachability::unreachable(waiting, true));
    QCoreApplication::processEvents();
    EXPECT_TRUE(line.shownText().endsWith("…"));
    EXPECT_TRUE(line.retryButton()->isVisible());
}

TEST(PopoverTexts, responseCardTitleAndBodyHeight)
{
    // Every kind other than echo is titled "Assistant"; the summary uses its own symbol name.
    EXPECT_EQ(ResponseCard::title(EscalationKind::echo), "Echo");
    EXPECT_EQ(ResponseCard::title(EscalationKind::full), "Assistant");
    EXPECT_EQ(ResponseCard::title(EscalationKind::summary), "Assistant");
    EXPECT_EQ(ResponseCard::titleSymbol(EscalationKind::summary), "bubble.left.and.bubble.right");
    // The body is at least 20 and at most max: 0 and 12 give 20, 20.5 stays 20.5, 700 gives 160,
    // and with max 10 the result is 10, so the cap wins over the floor.
    const struct {
        double text, max, body;
    } heights[] = {{0, 160, 20},  {12, 160, 20},   {20, 160, 20}, {20.5, 160, 20.5},
                   {90, 160, 90}, {700, 160, 160}, {30, 10, 10}};
    for (const auto &h : heights)
        EXPECT_DOUBLE_EQ(ResponseCard::bodyHeight(h.text, h.max), h.body) << h.text;
    EXPECT_EQ(StreamingCard::scrollHeight(40), 40);
    // The streaming scroll area keeps small heights and caps large ones at 160.
    EXPECT_EQ(StreamingCard::scrollHeight(900), 160);
    // Times of day in the short format of the user's locale (en_US, UTC here),
    // with ICU's narrow no-break space before the day period.
    EXPECT_EQ(ResponseCard::timeText(Instant::fromSeconds(1'700'000'000)), QString::fromUtf16(u"10:13\u202FPM"));
}
