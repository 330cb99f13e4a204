/*
 * Exercises ResponseCard and StreamingCard on top of the popover fixture, which provides the
 * synthesizer, preferences, controller, speech capture, chat backend and engine the cards are
 * built against. The card helper builds a new ResponseCard on each call, replacing the one before,
 * at a fixed width and with a body cap of 160. It then settles the event loop so sizes are read
 * after layout. The tests check the body's height against that cap, and read-aloud toggling both
 * for a plain reading and for the session's own spoken answer. They also check that a streaming
 * card stays scrolled to its end and is measured only once shown, and that no card or speak button
 * spills past a scroll area's width.
 */
#include "PopoverFixture.h"

#include "UI/CalloutBox.h"
#include "UI/ResponseCard.h"
#include "UI/StreamingCard.h"
#include "UI/UIStyle.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>

namespace {

// Owns the one card under test, so each call to card() destroys the card the previous call
// returned.
class ResponseCardTest : public PopoverTest {
protected:
    // A card at the popover's inner width, shown offscreen.
    ResponseCard &card(const QString &text, EscalationKind kind = EscalationKind::full)
    {
        // A fresh id and a fixed instant rather than the clock keep each card's input the same
        // from run to run.
        EscalationResponse response;
        response.id = QUuid::createUuid();
        response.kind = kind;
        response.text = text;
        response.date = Instant::fromSeconds(1'700'000'000);
        // Assigning m_card destroys the earlier card, so a reference from an earlier call must not
        // be used after this. The 160 is the body's maximum height that the tall case expects
        // exactly.
        m_card = std::make_unique<ResponseCard>(synthesizer, preferences, &controller, 160);
        m_card->setResponse(response);
        // The same 292 width is given to the streaming card and the scroll area below, so all
        // cards are measured at one width.
        m_card->setFixedWidth(292);
        m_card->show();
        m_card->adjustSize();
        // Sizes are read only after settle, so the checks see the card once the show and
        // adjustSize have been processed.
        settle();
        return *m_card;
    }

    static QString lines(int count)
    {
        QStringList out;
        for (int i = 1; i <= count; ++i)
            out << QStringLiteral("Line %1").arg(i);
        return out.join('\n');
    }

    std::unique_ptr<ResponseCard> m_card;
};

} // namespace

TEST_F(ResponseCardTest, bodyIsAsTallAsItsTextUpToTheMaximum)
{
    ResponseCard &short_ = card("One line.", EscalationKind::echo);
    // The short body's bound is derived from the callout text style's line spacing: under two
    // lines plus 4 pixels, so one line of text fits and a second would not.
    const int lineHeight = QFontMetrics(UIStyle::font(UIStyle::TextStyle::callout)).lineSpacing();
    EXPECT_GE(short_.body()->height(), 20);
    EXPECT_LT(short_.body()->height(), 2 * lineHeight + 4);
    EXPECT_EQ(short_.body()->verticalScrollBar()->maximum(), 0);
    UIScreenshot::save(short_, "response-card-short");

    // This call destroys the short card, so short_ is not touched again. Forty lines overflow the
    // 160 cap, so the body stops at 160, gets a scroll range, and must open scrolled to the top.
    ResponseCard &tall = card(lines(40), EscalationKind::summary);
    EXPECT_EQ(tall.body()->height(), 160);
    EXPECT_GT(tall.body()->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(tall.body()->verticalScrollBar()->value(), 0) << "opens at the top";
    UIScreenshot::save(tall, "response-card-tall");
}

TEST_F(ResponseCardTest, readAloudSpeaksTheCardAndStopsWhatIsSpeaking)
{
    ResponseCard &c = card("Read me.");
    EXPECT_EQ(c.readAloudButton()->accessibleName(), "Read this response aloud");
    // The voice set before the press is what reaches the synthesizer, paired with the card's text
    // as (text, voice identifier).
    preferences.setVoiceIdentifier(QStringLiteral("ryan"));
    c.readAloudButton()->click();
    settle();
    ASSERT_TRUE(synthesizer.isSpeaking());
    ASSERT_EQ(engine->synthesizer->readings.size(), 1);
    EXPECT_EQ(engine->synthesizer->readings[0], std::make_pair(QString("Read me."), QString("ryan")));
    EXPECT_EQ(c.readAloudButton()->accessibleName(), "Stop reading");
    UIScreenshot::save(c, "response-card-reading");

    // A second press on the same button stops the reading and brings back the first accessible
    // name, so one button toggles between reading and stopping.
    c.readAloudButton()->click();
    settle();
    EXPECT_FALSE(synthesizer.isSpeaking());
    EXPECT_EQ(c.readAloudButton()->accessibleName(), "Read this response aloud");

    // The copy button puts exactly the card's text on the clipboard, with nothing added.
    c.copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "Read me.");
}

TEST_F(ResponseCardTest, stoppingTheSessionsSpokenAnswerListensAgain)
{
    // With speakResponses on, a finished full escalation leaves the controller speaking the answer
    // with the capture muted, as the two asserts require. A card built afterwards shows "Stop
    // reading" without ever having been pressed.
    speakResponses = true;
    start();
    speech.commit("what should I do");
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("Take the offer.")}));
    controller.escalate(EscalationKind::full);
    finishStreaming();
    settle();
    ASSERT_EQ(controller.state(), SessionControllerState::speaking());
    ASSERT_TRUE(speech.isMuted());
    ResponseCard &c = card(controller.lastResponse()->text);
    EXPECT_EQ(c.readAloudButton()->accessibleName(), "Stop reading");

    // Pressing stop on the session's own reading ends the controller's speaking state, not only
    // the synthesizer. The controller goes back to silent listening, unmutes the capture, and
    // stops speaking exactly once.
    c.readAloudButton()->click();
    settle();
    EXPECT_EQ(controller.state(), SessionControllerState::listening(SessionMode::silent));
    EXPECT_FALSE(speech.isMuted()) << "the capture listens again";
    EXPECT_FALSE(synthesizer.isSpeaking());
    EXPECT_EQ(stopSpeakingCount, 1);

    // The next press reads the card's own text.
    c.readAloudButton()->click();
    settle();
    EXPECT_TRUE(synthesizer.isSpeaking());
    EXPECT_EQ(engine->synthesizer->readings.last().first, "Take the offer.");
}

// Thirty lines overflow the 160 cap, so the scroll area holds at 160 with a scroll range and the
// bar sits at its maximum, showing the latest text.
TEST_F(ResponseCardTest, streamingCardKeepsTheEndInView)
{
    StreamingCard streaming;
    streaming.setFixedWidth(292);
    streaming.setText(lines(30));
    streaming.show();
    streaming.adjustSize();
    settle();
    QScrollBar *bar = streaming.scrollArea()->verticalScrollBar();
    EXPECT_EQ(streaming.scrollArea()->height(), 160);
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    // Growing from 30 to 34 lines raises the bar's maximum. The value must follow it rather than
    // stay where it was.
    streaming.setText(lines(34));
    settle();
    EXPECT_EQ(bar->value(), bar->maximum());
    UIScreenshot::save(streaming, "streaming-card-long");

    // Shrinking back to one short line makes the scroll area shorter than the cap again, so the
    // height tracks the text both ways.
    streaming.setText("Short so far");
    settle();
    EXPECT_LT(streaming.scrollArea()->height(), 160);
}

// A response mostly streams while the popover is closed: the text is laid
// out once it opens, not again with every token.
TEST_F(ResponseCardTest, streamingCardClosedMeasuresOnceItOpens)
{
    StreamingCard streaming;
    streaming.setFixedWidth(292);
    streaming.setText("Short so far");
    streaming.show();
    settle();
    // The shorter height is recorded while shown, so the later checks can prove that no remeasure
    // happened while hidden.
    const int shortHeight = streaming.scrollArea()->height();
    ASSERT_LT(shortHeight, 160);
    streaming.hide();
    // Thirty-four whole-text replacements arrive while hidden. The height check right after shows
    // that none of them was laid out.
    for (int count = 1; count <= 34; ++count)
        streaming.setText(lines(count));
    EXPECT_EQ(streaming.scrollArea()->height(), shortHeight) << "measured while closed";
    // On show, the last text is the one kept, the height jumps straight to the cap, and the bar is
    // at its end.
    streaming.show();
    settle();
    EXPECT_EQ(streaming.text(), lines(34));
    EXPECT_EQ(streaming.scrollArea()->height(), 160);
    QScrollBar *bar = streaming.scrollArea()->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
}

// A card takes the width it is given, whatever its text: a run the line
// breaker cannot break (a long word, mixed scripts without spaces) must
// not widen it past its area and push its read-aloud button out of sight.
TEST_F(ResponseCardTest, noCardIsWiderThanItsArea)
{
    // Three texts that stress line breaking: spaced mixed scripts, one unbreakable mixed-script
    // run, and a long address without spaces.
    const struct {
        const char *name;
        QString text;
    } texts[] = {
        {"mixed scripts", QStringLiteral("Résumé: Привет мир, Γειά σου κόσμε, مرحبا بالعالم, नमस्ते दुनिया, "
                                         "שלום עולם, 你好世界, こんにちは世界, 안녕하세요 세계.")},
        // Letters of four scripts with no space between them: one run the
        // line breaker may not break.
        {"mixed scripts without spaces",
         QStringLiteral("Итак: RésuméПриветΓειάσουمرحباRésuméПриветΓειάσουمرحباRésuméПриветΓειάσου, done.")},
        {"a long address", QStringLiteral("See https://example.org/a/very/long/path/that/goes/on/and/on/"
                                          "without/any/break/at/all/index.html for more.")},
    };
    // Each kind builds a card as a child of the given column and returns the button that must stay
    // in view.
    const struct {
        const char *name;
        std::function<QWidget *(const QString &text, QWidget *area)> make;
        std::function<QWidget *(QWidget *card)> button;
    } kinds[] = {
        {"popover card",
         [this](const QString &text, QWidget *area) {
             // Parented to the column, which the scroll area owns after setWidget, so each case's
             // card is destroyed with the local area at the end of its iteration.
             auto *made = new ResponseCard(synthesizer, preferences, &controller, 160, area);
             EscalationResponse response;
             response.id = QUuid::createUuid();
             response.kind = EscalationKind::echo;
             response.text = text;
             response.date = Instant::fromSeconds(1'700'000'000);
             made->setResponse(response);
             return made;
         },
         [](QWidget *card) { return static_cast<ResponseCard *>(card)->readAloudButton(); }},
        {"history card",
         [this](const QString &text, QWidget *area) {
             // The history card takes a title, a time text, the body, a tint taken from the
             // palette's Highlight colour, and the services it speaks through.
             return new CalloutBox(
                 QStringLiteral("Echo"), QStringLiteral("10:24"), text,
                 [](const QPalette &p) { return p.color(QPalette::Highlight); }, &synthesizer, &preferences,
                 &controller, area);
         },
         [](QWidget *card) { return static_cast<CalloutBox *>(card)->speakButton(); }},
    };
    // As the timeline and the popover hold them: a column in a scroll
    // area that follows the area's width and never scrolls sideways.
    constexpr int areaWidth = 292;
    // Every kind is tried with every text, six cases in all, each in a fresh scroll area so no
    // layout carries over between cases.
    for (const auto &kind : kinds) {
        for (const auto &t : texts) {
            SCOPED_TRACE(std::string(kind.name) + ", " + t.name);
            QScrollArea area;
            area.setFrameShape(QFrame::NoFrame);
            // A resizable widget with the horizontal bar always off makes the column follow the
            // viewport's width. A card wider than its area therefore shows up as reaching past the
            // viewport's right edge rather than as a sideways scroll.
            area.setWidgetResizable(true);
            area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            area.setFixedSize(areaWidth, 200);
            auto *column = new QWidget;
            auto *layout = new QVBoxLayout(column);
            layout->setContentsMargins(0, 0, 0, 0);
            QWidget *made = kind.make(t.text, column);
            layout->addWidget(made);
            // The trailing stretch keeps the card at its own height at the top of the column
            // instead of stretching it to the area's 200.
            layout->addStretch();
            area.setWidget(column);
            area.show();
            settle();
            QWidget *viewport = area.viewport();
            // The card's rectangle is mapped into viewport coordinates. QRect::right() is x +
            // width − 1 on both sides, so a card exactly as wide as the viewport passes.
            const QRect card(made->mapTo(viewport, QPoint()), made->size());
            EXPECT_LE(card.right(), viewport->rect().right()) << "the card is " << made->width() << " wide";
            // The button must lie wholly inside the viewport, so a card that grew sideways and
            // pushed the button off the right edge fails here even if its own edge check passed.
            const QRect button(kind.button(made)->mapTo(viewport, QPoint()), kind.button(made)->size());
            EXPECT_TRUE(viewport->rect().contains(button))
                << "button at " << button.x() << "," << button.y() << " " << button.width() << "x" << button.height();
            // The screenshot name replaces spaces with dashes, for example
            // "card-width-history-card-a-long-address".
            UIScreenshot::save(area, QStringLiteral("card-width-%1-%2")
                                         .arg(QString::fromLatin1(kind.name).replace(u' ', u'-'),
                                              QString::fromLatin1(t.name).replace(u' ', u'-')));
        }
    }
}
