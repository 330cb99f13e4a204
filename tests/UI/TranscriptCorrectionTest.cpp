/*
 * Checks correcting a single transcript line in a saved session's detail view. It covers when the
 * editor enables Save and shows what was heard, how corrections are stored alongside the
 * recognizer's original text, and the sheet's open, cancel and save flow. The fixture builds a
 * saved session and a SessionDetailView on it. It also refreshes the view from the store on every
 * sessionsChanged, so what the view shows follows what was saved. Helpers read the first line back
 * from the store and find its row in the timeline by segment id.
 */
#include "UI/SessionDetailView.h"

#include "HistoryFixture.h"
#include "UI/HistoryTexts.h"
#include "UI/SpeechRow.h"
#include "UI/TranscriptEditor.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

namespace {

// The text of the saved session's first line, as the recognizer heard it.
const QString heard = QStringLiteral("I keep going back and forth on the launch date.");

class TranscriptCorrectionTest : public HistoryTest {
protected:
    // The view is built from record, so record must stay declared before view for this initializer
    // order to hold.
    TranscriptCorrectionTest()
        : record(savedSession())
        , view(record, services())
    {
        // When stored() no longer finds the session, for example after it was removed, the view
        // keeps its last record instead of being refreshed.
        QObject::connect(&store, &SessionStore::sessionsChanged, &view, [this] {
            if (auto current = stored(record.id))
                view.setRecord(*current);
        });
        view.resize(560, 420);
        view.show();
    }

    // Reads from the store rather than from record, which keeps the transcript as it was when the
    // test started.
    TranscriptSegment line() const { return stored(record.id)->transcript.first(); }
    // Rows are matched by segment id, which a correction leaves unchanged. Returns nullptr when no
    // row carries it.
    SpeechRow *firstRow() const
    {
        for (SpeechRow *row : view.timeline()->findChildren<SpeechRow *>())
            if (row->segment().id == record.transcript.first().id)
                return row;
        return nullptr;
    }
    bool headerShowsEdited() const { return !view.findChild<QWidget *>(QStringLiteral("editedMark"))->isHidden(); }

    SessionRecord record;
    SessionDetailView view;
};

} // namespace

// The corrected segment reads "B" and holds "A" as heard. Blank text disables Save. The heard
// block shows only while the typed text differs from "A" exactly: "A " with a trailing blank still
// shows it.
TEST_F(TranscriptCorrectionTest, EditorEnablesSaveAndShowsWhatWasHeard)
{
    TranscriptSegment corrected{QUuid::createUuid(), QStringLiteral("B"), Instant::fromSeconds(1), QStringLiteral("A")};
    struct Case {
        const char *typed;
        bool corrected;
        bool saveEnabled;
        bool originalShown;
    };
    const Case cases[] = {
        {"", false, false, false},   {" \n\t", false, false, false}, {"Better", false, true, false},
        {"B", true, true, true},     {"A", true, true, false},       {"A ", true, true, true},
        {"\n\n", true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        TranscriptSegment segment = c.corrected ? corrected : TranscriptSegment{QUuid::createUuid(), heard, {}, {}};
        QStringList saved;
        int cancels = 0;
        TranscriptEditor editor(
            segment, [&](const QString &text) { saved << text; }, [&] { ++cancels; });
        EXPECT_EQ(editor.text(), segment.text);
        editor.textEdit()->setPlainText(QString::fromUtf8(c.typed));
        EXPECT_EQ(editor.saveButton()->isEnabled(), c.saveEnabled);
        EXPECT_EQ(!editor.originalBlock()->isHidden(), c.originalShown);
        editor.saveButton()->click();
        // Clicking a disabled Save does nothing. An enabled one passes the typed text untrimmed,
        // so "A " is saved as "A ".
        EXPECT_EQ(saved, c.saveEnabled ? QStringList{QString::fromUtf8(c.typed)} : QStringList{});
        // Escape cancels exactly once per editor, whether or not Save was clicked.
        QTest::keyClick(&editor, Qt::Key_Escape);
        EXPECT_EQ(cancels, 1);
    }
}

// Steps run in order on the same stored line, each starting from the previous step's result. The
// typed text is trimmed before it is compared. "B to C" keeps the first heard text, not "B", as
// the original. Blank input saves nothing. Typing heard back clears the original and counts as a
// save.
TEST_F(TranscriptCorrectionTest, CorrectionsKeepWhatTheRecognizerHeard)
{
    struct Step {
        const char *name;
        QString typed;
        QString shown;
        std::optional<QString> original;
        bool saved;
    };
    const Step steps[] = {
        {"unchanged", heard, heard, std::nullopt, false},
        {"only surrounding blanks", QStringLiteral("  ") + heard + QStringLiteral("\n"), heard, std::nullopt, false},
        {"A to B", QStringLiteral("I keep going back and forth on the launch day."),
         QStringLiteral("I keep going back and forth on the launch day."), heard, true},
        {"B to C", QStringLiteral(" Launch day, again. "), QStringLiteral("Launch day, again."), heard, true},
        {"blank", QStringLiteral("\n"), QStringLiteral("Launch day, again."), heard, false},
        {"back to A", heard, heard, std::nullopt, true},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        // Snapshot of the stored session, so a step that saves nothing can be shown to leave it
        // identical.
        const std::optional<SessionRecord> before = onDisk(record.id);
        QSignalSpy saves(&store, &SessionStore::sessionsChanged);
        // A step that saves nothing must leave the view's action note as it was.
        const std::optional<QString> noteBefore = view.actionNote();
        view.correct(line(), s.typed);

        const TranscriptSegment after = onDisk(record.id)->transcript.first();
        EXPECT_EQ(after.text, s.shown);
        EXPECT_EQ(after.originalText, s.original);
        EXPECT_EQ(saves.size(), s.saved ? 1 : 0);
        if (!s.saved) {
            EXPECT_EQ(onDisk(record.id), before);
        }
        EXPECT_EQ(view.actionNote(),
                  s.saved ? std::optional<QString>(QString::fromUtf8(HistoryTexts::correctedNote)) : noteBefore);
        EXPECT_EQ(headerShowsEdited(), s.original.has_value());
        EXPECT_EQ(firstRow()->textLabel()->text(), s.shown);
        if (s.original) {
            ASSERT_NE(firstRow()->correctedMark(), nullptr);
            // The corrected mark's tooltip quotes the heard text, HTML-escaped and in curly
            // quotes.
            EXPECT_TRUE(firstRow()->correctedMark()->toolTip().contains(QStringLiteral("Corrected. Heard: “")
                                                                        + heard.toHtmlEscaped() + QStringLiteral("”")));
        } else {
            EXPECT_EQ(firstRow()->correctedMark(), nullptr);
        }
    }
    // Later requests read the corrected text; stored responses keep theirs.
    EXPECT_EQ(onDisk(record.id)->responses, record.responses);
}

TEST_F(TranscriptCorrectionTest, TheSheetOpensFromTheRowAndClosesOnSaveOrCancel)
{
    SpeechRow *row = firstRow();
    QTest::mouseMove(row);
    // Hovering is reported asynchronously after the mouse move, so the test polls for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return row->hovering(); }, 30000));
    EXPECT_TRUE(row->hovering());
    UIScreenshot::save(view, QStringLiteral("history-detail-hover"));
    row->editButton()->click();
    ASSERT_NE(view.editor(), nullptr);
    EXPECT_EQ(view.editing(), line());
    EXPECT_EQ(view.editor()->text(), heard);

    // Cancel changes nothing.
    view.editor()->textEdit()->setPlainText(QStringLiteral("Something else"));
    view.editor()->cancelButton()->click();
    EXPECT_EQ(view.editing(), std::nullopt);
    EXPECT_EQ(view.editor(), nullptr);
    EXPECT_EQ(line().text, heard);

    // Save applies the text and closes the sheet.
    firstRow()->editButton()->click();
    ASSERT_NE(view.editor(), nullptr);
    view.editor()->textEdit()->setPlainText(QStringLiteral("I keep going back and forth on the launch day."));
    view.editor()->saveButton()->click();
    EXPECT_EQ(view.editor(), nullptr);
    EXPECT_EQ(line().text, QStringLiteral("I keep going back and forth on the launch day."));
    EXPECT_EQ(line().originalText, heard);

    // Opened again on the corrected line: what was heard is shown, and
    // typing it back exactly hides it.
    firstRow()->editButton()->click();
    ASSERT_NE(view.editor(), nullptr);
    view.editor()->resize(view.editor()->sizeHint());
    EXPECT_FALSE(view.editor()->originalBlock()->isHidden());
    UIScreenshot::save(*view.editor(), QStringLiteral("history-correction-sheet"));
    // Typing exactly the heard text hides the heard block again.
    view.editor()->textEdit()->setPlainText(heard);
    EXPECT_TRUE(view.editor()->originalBlock()->isHidden());
    view.editor()->textEdit()->setPlainText(QStringLiteral("  \n "));
    EXPECT_FALSE(view.editor()->saveButton()->isEnabled());
    UIScreenshot::save(*view.editor(), QStringLiteral("history-correction-sheet-blank"));

    // The session deleted while the sheet is open: Save closes it, nothing changes.
    store.remove(record);
    view.editor()->textEdit()->setPlainText(QStringLiteral("Gone anyway."));
    view.editor()->saveButton()->click();
    EXPECT_EQ(view.editor(), nullptr);
    EXPECT_EQ(onDisk(record.id), std::nullopt);
    EXPECT_EQ(stored(record.id), std::nullopt);
}
