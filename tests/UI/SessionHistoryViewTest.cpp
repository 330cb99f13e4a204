/*
 * Tests for the session-history window. The fixture builds a SessionHistoryView over the shared
 * services from HistoryTest and shows it. Its helpers read rows, roles and selection through the
 * list's model and selection model. Each test saves sessions into the store, opens a window, and
 * checks the rows, the selection, the detail column, the toolbar actions, sharing, deletion and
 * reloading. Tests that change the application palette set it back at the end so later tests draw
 * with the usual colours.
 */
#include "UI/SessionHistoryView.h"

#include "HistoryFixture.h"
#include "Support/SessionExport.h"
#include "UI/HistoryTexts.h"
#include "UI/PlaceholderView.h"
#include "UI/SessionDetailView.h"
#include "UI/SessionListModel.h"
#include "UI/UIStyle.h"
#include "support/PixelMeasures.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QItemSelectionModel>
#include <QListView>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>

namespace {

// Helpers go through the list widget's own model and selection model, so the checks see what the
// view shows rather than what the store holds.
class SessionHistoryViewTest : public HistoryTest {
protected:
    // The view is shown before it is returned because showing is what reads the store (see
    // ShowingTheWindowReadsTheDatabaseAgain), and because clicks need rows that are laid out on
    // screen.
    std::unique_ptr<SessionHistoryView> window()
    {
        auto view = std::make_unique<SessionHistoryView>(services());
        view->show();
        return view;
    }

    static QModelIndex row(const SessionHistoryView &view, int index) { return view.list()->model()->index(index, 0); }

    static int rowCount(const SessionHistoryView &view) { return view.list()->model()->rowCount(); }

    // Gives an empty string when the role holds no data, since an invalid QVariant converts to an
    // empty QString.
    static QString text(const QModelIndex &row, SessionListModel::Role role) { return row.data(role).toString(); }

    static QUuid id(const QModelIndex &row) { return row.data(SessionListModel::IdRole).toUuid(); }

    // Holds one index per selected cell; the tests use a size of 1 to mean that exactly one row is
    // chosen.
    static QModelIndexList selectedRows(const SessionHistoryView &view)
    {
        return view.list()->selectionModel()->selectedIndexes();
    }

    static bool isSelected(const SessionHistoryView &view, int index)
    {
        return view.list()->selectionModel()->isSelected(row(view, index));
    }

    // Both parts must hold: a visible placeholder alone would still pass if a stale detail view
    // were left behind.
    static bool showsSelectPlaceholder(const SessionHistoryView &view)
    {
        return view.selectPlaceholder()->isVisible() && view.detail() == nullptr;
    }

    // visualRect is in viewport coordinates, so the click goes to the viewport and not to the list
    // widget itself.
    void click(const SessionHistoryView &view, int index)
    {
        QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, {},
                          view.list()->visualRect(row(view, index)).center());
    }
};

} // namespace

TEST_F(SessionHistoryViewTest, WithoutSessionsBothColumnsShowPlaceholdersAndOnlyRefresh)
{
    auto view = window();
    EXPECT_EQ(view->windowTitle(), QStringLiteral("Session History"));
    EXPECT_GE(view->minimumWidth(), 640);
    EXPECT_GE(view->minimumHeight(), 420);
    EXPECT_TRUE(view->noSessionsPlaceholder()->isVisible());
    EXPECT_EQ(view->noSessionsPlaceholder()->title(), QStringLiteral("No sessions yet"));
    EXPECT_EQ(view->noSessionsPlaceholder()->description(),
              QStringLiteral("Press Ctrl+Alt+D anywhere to start thinking out loud."));
    EXPECT_TRUE(showsSelectPlaceholder(*view));
    EXPECT_EQ(view->selectPlaceholder()->title(), QStringLiteral("Select a session"));
    EXPECT_TRUE(view->refreshAction()->isVisible());
    EXPECT_FALSE(view->shareAction()->isVisible());
    EXPECT_FALSE(view->deleteAction()->isVisible());
    // The screenshot is taken before the hotkey changes, so it shows the default combination.
    UIScreenshot::save(*view, QStringLiteral("history-empty"));

    // The placeholder names the combination as it stands now.
    preferences.setStartStopHotkey(HotkeyCombo{0x0F, HotkeyCombo::commandFlag | HotkeyCombo::shiftFlag});
    // The same placeholder widget updates after the preference change, without the window being
    // reopened.
    EXPECT_EQ(view->noSessionsPlaceholder()->description(),
              QStringLiteral("Press Ctrl+Shift+R anywhere to start thinking out loud."));
}

// The window opens with no session chosen: the detail column asks for one,
// and no row looks chosen either, also once the list has the keyboard focus.
TEST_F(SessionHistoryViewTest, OpensWithNoSessionChosenAndNoRowDrawnAsChosen)
{
    // Two rows are needed so that the first row's background can be compared with a row that is
    // surely unselected.
    savedSession(Instant::fromSeconds(1'799'990'000));
    savedSession(Instant::fromSeconds(1'799'996'000));
    // A fresh window is made after each palette change, so each window is drawn with that palette
    // from the start.
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(dark ? UIScreenshot::darkPalette() : UIScreenshot::lightPalette());
        auto view = window();
        view->resize(820, 560);
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), 30000));
        // Tab focus is the case where a list may give itself a current row; the checks below ask
        // that nothing ends up selected or highlighted.
        view->list()->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        EXPECT_TRUE(showsSelectPlaceholder(*view));
        EXPECT_FALSE(view->selection());
        EXPECT_TRUE(selectedRows(*view).isEmpty());
        EXPECT_FALSE(isSelected(*view, 0));
        // Both rows drawn alike: the first is not highlighted.
        const QImage drawn = view->list()->viewport()->grab().toImage();
        const QRect first = view->list()->visualRect(row(*view, 0));
        const QRect second = view->list()->visualRect(row(*view, 1));
        // Each colour is sampled two pixels in from the row's left edge at its vertical centre. A
        // distance under 0.05 means both rows share a background, so neither is highlighted.
        const QColor firstCorner = drawn.pixelColor(first.left() + 2, first.center().y());
        const QColor secondCorner = drawn.pixelColor(second.left() + 2, second.center().y());
        EXPECT_LT(PixelMeasures::distance(firstCorner, secondCorner), 0.05)
            << qPrintable(firstCorner.name()) << " against " << qPrintable(secondCorner.name());
        UIScreenshot::saveAsShown(*view, dark ? QStringLiteral("history-opened-dark")
                                              : QStringLiteral("history-opened-light"));
    }
    // Resets the palette the loop changed, so later tests do not inherit the dark one.
    QApplication::setPalette(QPalette());
}

TEST_F(SessionHistoryViewTest, RowsFollowTheStoreInItsOrderWithDurationsOrInProgress)
{
    // Ending 7200 seconds after the start gives a duration of 120 minutes, which the list shows as
    // "· 120m".
    SessionRecord twoHours = savedSession(Instant::fromSeconds(1'799'900'000));
    twoHours.endedAt = twoHours.startedAt + 7200;
    store.save(twoHours);
    // Clearing endedAt leaves the session open, which shows as "· in progress" with InProgressRole
    // true.
    SessionRecord open = savedSession(Instant::fromSeconds(1'799'990'000));
    open.endedAt.reset();
    open.mode = SessionMode::fullAssistant;
    store.save(open);
    const SessionRecord newest = savedSession(Instant::fromSeconds(1'799'996'000));

    auto view = window();
    ASSERT_EQ(rowCount(*view), 3);
    struct Expected {
        QUuid id;
        const char *mode;
        const char *status;
        bool inProgress;
    };
    // Expected in the store's order, newest start first: 1'799'996'000, then 1'799'990'000, then
    // 1'799'900'000.
    const Expected rows[] = {
        {newest.id, "Echo", "· 12m 5s", false},
        {open.id, "Full Assistant", "· in progress", true},
        {twoHours.id, "Echo", "· 120m", false},
    };
    // Read out as the start, then the mode and the duration.
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(view->list());
    // The list's accessible table interface gives per-row cells whose name and description a
    // screen reader reads out.
    ASSERT_TRUE(list && list->tableInterface());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        QAccessibleInterface *cell = list->tableInterface()->cellAt(i, 0);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->text(QAccessible::Name), text(row(*view, i), SessionListModel::StartTextRole));
        EXPECT_EQ(cell->text(QAccessible::Description),
                  QString::fromUtf8(rows[i].mode) + QLatin1Char(' ') + QString::fromUtf8(rows[i].status));
        EXPECT_EQ(id(row(*view, i)), rows[i].id);
        EXPECT_EQ(text(row(*view, i), SessionListModel::ModeTextRole), QString::fromUtf8(rows[i].mode));
        EXPECT_EQ(text(row(*view, i), SessionListModel::StatusTextRole), QString::fromUtf8(rows[i].status));
        EXPECT_EQ(row(*view, i).data(SessionListModel::InProgressRole).toBool(), rows[i].inProgress);
    }
    EXPECT_EQ(text(row(*view, 0), SessionListModel::StartTextRole), HistoryTexts::rowStartLabel(newest.startedAt));

    click(*view, 0);
    ASSERT_EQ(view->selection(), newest.id);
    ASSERT_NE(view->detail(), nullptr);
    EXPECT_EQ(view->detail()->record(), newest);
    UIScreenshot::save(*view, QStringLiteral("history-list"));

    // Once the open session's end is saved, its duration replaces the mark.
    open.endedAt = open.startedAt + 59;
    store.save(open);
    EXPECT_EQ(text(row(*view, 1), SessionListModel::StatusTextRole), QString::fromUtf8("· 59s"));
    EXPECT_FALSE(row(*view, 1).data(SessionListModel::InProgressRole).toBool());

    // Sessions arriving at the top and in between, and one going: the rows
    // follow the store, and the selection stays on its session.
    savedSession(Instant::fromSeconds(1'799'999'000));
    savedSession(Instant::fromSeconds(1'799'950'000));
    store.remove(twoHours);
    // Each store change must already be reflected in the rows, with no refresh triggered in
    // between.
    ASSERT_EQ(rowCount(*view), store.sessions().size());
    for (int i = 0; i < rowCount(*view); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(id(row(*view, i)), store.sessions().at(i).id);
        EXPECT_EQ(text(row(*view, i), SessionListModel::StartTextRole),
                  HistoryTexts::rowStartLabel(store.sessions().at(i).startedAt));
    }
    EXPECT_EQ(view->selection(), newest.id);
    ASSERT_EQ(selectedRows(*view).size(), 1);
    EXPECT_EQ(id(selectedRows(*view).first()), newest.id);
    EXPECT_TRUE(isSelected(*view, 1));
}

TEST_F(SessionHistoryViewTest, ShareOffersCopyAndSaveUnlessThereIsNothingToShare)
{
    // A record with an id, a start and an end four seconds later but no transcript: it can be
    // deleted, but the share button is disabled and copying does nothing.
    SessionRecord empty;
    empty.id = QUuid::createUuid();
    empty.startedAt = Instant::fromSeconds(1'799'000'000);
    empty.endedAt = empty.startedAt + 4;
    store.save(empty);
    const SessionRecord full = savedSession();

    auto view = window();
    view->select(empty.id);
    EXPECT_TRUE(view->shareAction()->isVisible());
    EXPECT_FALSE(view->shareButton()->isEnabled());
    EXPECT_TRUE(view->deleteAction()->isVisible());
    EXPECT_TRUE(view->deleteAction()->isEnabled());
    // A known clipboard text is set first, so finding it unchanged proves that copying an empty
    // session wrote nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    view->copyMarkdown();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
    UIScreenshot::save(*view, QStringLiteral("history-nothing-to-share"));

    view->select(full.id);
    EXPECT_TRUE(view->shareButton()->isEnabled());
    EXPECT_EQ(view->copyAction()->text(), QStringLiteral("Copy as Markdown"));
    EXPECT_EQ(view->saveAction()->text(), QString::fromUtf8("Save as Markdown…"));
    view->copyAction()->trigger();
    // The clipboard gets the trimmed Markdown, while the saved file (checked below) holds the
    // untrimmed text.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), SessionExport::markdown(full).trimmed());

    struct Case {
        const char *name;
        std::optional<QString> answer;
        bool written;
        bool error;
    };
    const QString target = folder.filePath(QStringLiteral("export.md"));
    // Cancelled writes no file and shows no error. An answered path gets the export. A path inside
    // folders that do not exist writes nothing and shows an error in the detail view.
    const Case cases[] = {
        {"cancelled", std::nullopt, false, false},
        {"written", target, true, false},
        {"unwritable folder", folder.filePath(QStringLiteral("missing/folder/export.md")), false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the target first makes exists() reflect only the current case.
        QFile::remove(target);
        saveDialog.answer = c.answer;
        // Clearing the requests lets the size check prove that one trigger asks for exactly one
        // save dialog.
        saveDialog.requests.clear();
        view->select(full.id);
        view->saveAction()->trigger();
        ASSERT_EQ(saveDialog.requests.size(), 1);
        EXPECT_EQ(saveDialog.requests.first().suggestedName, HistoryTexts::exportFileName(full));
        QFile file(target);
        EXPECT_EQ(file.exists(), c.written);
        if (c.written) {
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(QString::fromUtf8(file.readAll()), SessionExport::markdown(full));
        }
        ASSERT_NE(view->detail(), nullptr);
        EXPECT_EQ(view->detail()->actionError().has_value(), c.error);
        // A fresh view for the next case: the error line belongs to the session shown.
        view->select(empty.id);
    }
}

TEST_F(SessionHistoryViewTest, DeleteRemovesTheRowAndClearsTheSelection)
{
    // The older start sorts below savedSession's default, so row 0 is the newer session.
    const SessionRecord older = savedSession(Instant::fromSeconds(1'799'000'000));
    const SessionRecord newer = savedSession();
    auto view = window();
    click(*view, 0);
    ASSERT_EQ(view->selection(), newer.id);

    view->deleteAction()->trigger();
    EXPECT_EQ(view->selection(), std::nullopt);
    EXPECT_TRUE(showsSelectPlaceholder(*view));
    ASSERT_EQ(rowCount(*view), 1);
    EXPECT_EQ(id(row(*view, 0)), older.id);
    // onDisk returning nullopt shows that the delete reached storage, not just the list.
    EXPECT_EQ(onDisk(newer.id), std::nullopt);
    EXPECT_FALSE(view->shareAction()->isVisible());
    EXPECT_FALSE(view->deleteAction()->isVisible());
}

// A toolbar button takes its action's icon again whenever the action
// changes; Delete's shows as a session is selected. Its symbol must still be
// drawn in red then, and Refresh's in the text colour, in a palette that was
// set before the window opened and never changed.
TEST_F(SessionHistoryViewTest, ToolbarSymbolsKeepTheirTintWhenDeleteAppears)
{
    savedSession();
    // The palette in effect before the test is kept and put back at the end.
    const QPalette original = QApplication::palette();
    for (const QPalette &palette : {UIScreenshot::lightPalette(), UIScreenshot::darkPalette()}) {
        SCOPED_TRACE(UIStyle::isDark(palette) ? "dark" : "light");
        QApplication::setPalette(palette);
        auto view = window();
        click(*view, 0);
        ASSERT_TRUE(view->deleteAction()->isVisible());
        // The delete button is found by its object name. Refresh's button is found through the
        // toolbar that holds its action.
        auto *remove = view->findChild<QToolButton *>(QStringLiteral("deleteButton"));
        auto *refresh =
            qobject_cast<QToolButton *>(view->findChild<QToolBar *>()->widgetForAction(view->refreshAction()));
        ASSERT_TRUE(remove && refresh);
        const QColor red = UIStyle::color(UIStyle::SystemColor::red, palette);
        // meanInk averages the drawn symbol's colour at 16×16 pixels. A distance under 0.15 from
        // the expected colour counts as the right tint.
        const QColor deleteInk = PixelMeasures::meanInk(remove->icon().pixmap(QSize(16, 16)).toImage());
        const QColor refreshInk = PixelMeasures::meanInk(refresh->icon().pixmap(QSize(16, 16)).toImage());
        EXPECT_LT(PixelMeasures::distance(deleteInk, red), 0.15) << qPrintable(deleteInk.name());
        EXPECT_LT(PixelMeasures::distance(refreshInk, palette.color(QPalette::ButtonText)), 0.15)
            << qPrintable(refreshInk.name());
    }
    QApplication::setPalette(original);
}

TEST_F(SessionHistoryViewTest, SelectionAndDetailStateSurviveReloadsWhileTheSessionIsListed)
{
    const SessionRecord record = savedSession();
    auto view = window();
    click(*view, 0);
    // A QPointer becomes null if the widget is deleted, so the later comparison shows the same
    // detail widget was kept rather than rebuilt.
    QPointer<SessionDetailView> detail = view->detail();
    ASSERT_TRUE(detail);
    // Correcting the first transcript entry sets an action note, which must outlive the refresh.
    detail->correct(record.transcript.first(), QStringLiteral("I keep changing the launch date."));
    ASSERT_TRUE(detail->actionNote());

    view->refreshAction()->trigger();
    EXPECT_EQ(view->selection(), record.id);
    EXPECT_EQ(view->detail(), detail.data());
    EXPECT_EQ(detail->actionNote(), QString::fromUtf8(HistoryTexts::correctedNote));
    EXPECT_TRUE(isSelected(*view, 0));

    // Deleted by another writer: the id stays, the detail and the items go.
    SessionStore other(folder.path());
    other.remove(record);
    view->refreshAction()->trigger();
    // The id is still reported as the selection even though no row carries it any more.
    EXPECT_EQ(view->selection(), record.id);
    EXPECT_TRUE(showsSelectPlaceholder(*view));
    EXPECT_FALSE(view->shareAction()->isVisible());
    EXPECT_FALSE(view->deleteAction()->isVisible());
    UIScreenshot::save(*view, QStringLiteral("history-selection-gone"));
}

TEST_F(SessionHistoryViewTest, ShowingTheWindowReadsTheDatabaseAgain)
{
    // Constructed but not shown: it has read nothing, and a save by another writer is not picked
    // up either.
    auto view = std::make_unique<SessionHistoryView>(services());
    EXPECT_EQ(rowCount(*view), 0);
    SessionStore other(folder.path());
    SessionRecord record;
    record.id = QUuid::createUuid();
    record.startedAt = Instant::fromSeconds(1'799'999'000);
    other.save(record);
    EXPECT_EQ(rowCount(*view), 0);

    view->show();
    ASSERT_EQ(rowCount(*view), 1);
    EXPECT_EQ(id(row(*view, 0)), record.id);

    // Closed and opened again: read again, nothing selected.
    click(*view, 0);
    ASSERT_EQ(view->selection(), record.id);
    // Closing, saving a session 60 seconds later and showing again must reread the store to two
    // rows and drop the earlier selection.
    view->close();
    SessionRecord later = record;
    later.id = QUuid::createUuid();
    later.startedAt = record.startedAt + 60;
    other.save(later);
    view->show();
    EXPECT_EQ(rowCount(*view), 2);
    EXPECT_EQ(view->selection(), std::nullopt);
    EXPECT_TRUE(showsSelectPlaceholder(*view));
}
