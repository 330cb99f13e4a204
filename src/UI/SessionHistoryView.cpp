/*
 * Builds the history window from two stacked columns and a toolbar: the sidebar swaps between the
 * session list and an empty placeholder, and the detail column swaps between a "select a session"
 * placeholder and one SessionDetailView. The only selection state is the id in m_selection. Both
 * select() and the store's sessionsChanged signal lead to the same steps: mark the row in the
 * list, bring the detail column up to date, then the toolbar. Every toolbar action works on
 * selectedRecord(), the store's current copy of the session, so it never acts on a stale record
 * held by the window.
 */
#include "UI/SessionHistoryView.h"

#include "Hotkeys/HotkeyNames.h"
#include "Storage/Preferences.h"
#include "Storage/SessionStore.h"
#include "Support/SavePanel.h"
#include "Support/SessionExport.h"
#include "UI/FileSaveDialog.h"
#include "UI/HistoryTexts.h"
#include "UI/Pasteboard.h"
#include "UI/PlaceholderView.h"
#include "UI/SessionDetailView.h"
#include "UI/SessionListModel.h"
#include "UI/SessionRowDelegate.h"
#include "UI/UIStyle.h"

#include <QAction>
#include <QCloseEvent>
#include <QItemSelectionModel>
#include <QListView>
#include <QMenu>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>

SessionHistoryView::SessionHistoryView(HistoryServices services, QWidget *parent)
    : QMainWindow(parent)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("history"));
    setWindowTitle(QString::fromUtf8(HistoryTexts::windowTitle));
    setMinimumSize(640, 420);
    resize(820, 560);

    // Sidebar: the list, or the placeholder while there is nothing to list.
    m_sidebar = new QStackedWidget;
    m_sidebar->setMinimumWidth(sidebarMinimumWidth);
    m_model = new SessionListModel(this);
    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("sessionList"));
    m_list->setModel(m_model);
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The window opens with no session chosen, and no row may look chosen.
    m_list->setItemDelegate(new SessionRowDelegate(m_list));
    m_noSessions = new PlaceholderView(QStringLiteral("bird"), QString::fromUtf8(HistoryTexts::noSessionsTitle));
    m_noSessions->setObjectName(QStringLiteral("noSessions"));
    m_sidebar->addWidget(m_list);
    m_sidebar->addWidget(m_noSessions);

    m_detailColumn = new QStackedWidget;
    m_selectSession =
        new PlaceholderView(QStringLiteral("sidebar.left"), QString::fromUtf8(HistoryTexts::selectSessionTitle));
    m_selectSession->setObjectName(QStringLiteral("selectSession"));
    m_detailColumn->addWidget(m_selectSession);

    auto *split = new QSplitter(Qt::Horizontal);
    split->setChildrenCollapsible(false);
    split->addWidget(m_sidebar);
    split->addWidget(m_detailColumn);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    // The detail column gets the rest of the initial 820-pixel width: 820 - 260 = 560. With
    // stretch factors 0 and 1, any later widening also goes to the detail column, not the sidebar.
    split->setSizes({sidebarIdealWidth, 820 - sidebarIdealWidth});
    setCentralWidget(split);

    // Toolbar, at the trailing end like primary actions.
    auto *toolbar = new QToolBar;
    toolbar->setObjectName(QStringLiteral("historyToolbar"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Hiding the toolbar's toggle action removes its entry from the main window's context menu, so
    // the user cannot hide the toolbar.
    toolbar->toggleViewAction()->setVisible(false);
    // An expanding spacer takes all the free width, which pushes every control added after it to
    // the trailing end.
    auto *spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);

    m_refresh = toolbar->addAction(QStringLiteral("Refresh"));
    UIStyle::setSymbol(m_refresh, toolbar, QStringLiteral("arrow.clockwise"));
    connect(m_refresh, &QAction::triggered, this, &SessionHistoryView::refresh);

    // No share sheet on Linux: the share control offers the clipboard and a file.
    auto *shareMenu = new QMenu(this);
    m_copy = shareMenu->addAction(QStringLiteral("Copy as Markdown"));
    m_save = shareMenu->addAction(QStringLiteral("Save as Markdown…"));
    connect(m_copy, &QAction::triggered, this, &SessionHistoryView::copyMarkdown);
    connect(m_save, &QAction::triggered, this, &SessionHistoryView::saveMarkdown);
    m_share = new QToolButton;
    m_share->setObjectName(QStringLiteral("shareButton"));
    m_share->setText(QStringLiteral("Share"));
    m_share->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_share->setPopupMode(QToolButton::InstantPopup);
    m_share->setMenu(shareMenu);
    m_share->setAutoRaise(true);
    m_share->setProperty("symbol", QStringLiteral("square.and.arrow.up"));
    UIStyle::setSymbol(m_share, QStringLiteral("square.and.arrow.up"));
    // The toolbar wraps the share button in this action, and updateToolbar hides or shows the
    // button through it.
    m_shareItem = toolbar->addWidget(m_share);

    m_delete = toolbar->addAction(QStringLiteral("Delete"));
    UIStyle::setSymbol(m_delete, toolbar, QStringLiteral("trash"),
                       [](const QPalette &p) { return UIStyle::color(UIStyle::SystemColor::red, p); });
    connect(m_delete, &QAction::triggered, this, &SessionHistoryView::deleteSelected);
    // widgetForAction returns the button the toolbar made for the action; the cast fails and
    // styling is skipped if there is none.
    if (auto *button = qobject_cast<QToolButton *>(toolbar->widgetForAction(m_delete))) {
        button->setObjectName(QStringLiteral("deleteButton"));
        UIStyle::setForeground(button, UIStyle::SystemColor::red);
    }
    addToolBar(Qt::TopToolBarArea, toolbar);

    // While the selection is shown in the list, the id it reports is the
    // one already selected, and select() does nothing more.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QModelIndexList picked = m_list->selectionModel()->selectedIndexes();
        if (picked.isEmpty())
            return; // the list lost the row, not the user: the selection stays
        select(picked.first().data(SessionListModel::IdRole).toUuid());
    });
    // A missing store is treated everywhere as an empty history.
    if (m_services.store)
        connect(m_services.store, &SessionStore::sessionsChanged, this, &SessionHistoryView::sessionsChanged);
    if (m_services.preferences)
        connect(m_services.preferences, &Preferences::startStopHotkeyChanged, this,
                &SessionHistoryView::updatePlaceholder);

    // Fills the list, placeholder and toolbar once, before the window is first shown.
    sessionsChanged();
}

void SessionHistoryView::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Spontaneous show events come from the window system, such as restoring a minimized window;
    // only a show requested by the application reloads the store.
    if (!event->spontaneous())
        refresh();
}

void SessionHistoryView::closeEvent(QCloseEvent *event)
{
    QMainWindow::closeEvent(event);
    // Clearing only after an accepted close means a reopened window starts with nothing selected,
    // while a refused close keeps the selection.
    if (event->isAccepted())
        select(std::nullopt);
}

void SessionHistoryView::refresh()
{
    if (m_services.store)
        m_services.store->reload();
}

std::optional<SessionRecord> SessionHistoryView::selectedRecord() const
{
    // Gives nullopt when the id is no longer in the store, even though m_selection still holds it.
    if (!m_selection || !m_services.store)
        return std::nullopt;
    return m_services.store->find(*m_selection);
}

void SessionHistoryView::select(const std::optional<QUuid> &id)
{
    // This early return ends the loop in which showSelectionInList changes the list's selection,
    // the list reports the same id back, and the updates would run again.
    if (id == m_selection)
        return;
    m_selection = id;
    showSelectionInList();
    updateDetail();
    updateToolbar();
}

void SessionHistoryView::showSelectionInList()
{
    // If the selected id is missing from the model, the list shows no row, but m_selection keeps
    // the id.
    const std::optional<int> row = m_selection ? m_model->row(*m_selection) : std::nullopt;
    if (!row) {
        m_list->clearSelection();
        return;
    }
    // ClearAndSelect makes the row both the current one and the only selected one.
    m_list->selectionModel()->setCurrentIndex(m_model->index(*row), QItemSelectionModel::ClearAndSelect);
}

void SessionHistoryView::sessionsChanged()
{
    // The model is replaced wholesale, and rows may shift, so the selected row is marked again
    // afterwards.
    m_model->setSessions(m_services.store ? m_services.store->sessions() : QList<SessionRecord>{});
    showSelectionInList();
    updateDetail();
    updateToolbar();
    updatePlaceholder();
}

void SessionHistoryView::updateDetail()
{
    const std::optional<SessionRecord> record = selectedRecord();
    if (!record) {
        if (m_detail) {
            m_detailColumn->removeWidget(m_detail);
            // deleteLater defers the deletion to the event loop. Because m_detail is a QPointer,
            // it would also read null once the deletion happens.
            m_detail->deleteLater();
            m_detail = nullptr;
        }
        m_detailColumn->setCurrentWidget(m_selectSession);
        return;
    }
    // For the same session the view is kept, with its running request, error line and open editor,
    // and only receives the newer copy. For example, a store reload after a save keeps the view;
    // choosing another id replaces it.
    if (m_detail && m_detail->record().id == record->id) {
        m_detail->setRecord(*record);
        return;
    }
    if (m_detail) {
        m_detailColumn->removeWidget(m_detail);
        m_detail->deleteLater();
    }
    m_detail = new SessionDetailView(*record, m_services);
    m_detailColumn->addWidget(m_detail);
    m_detailColumn->setCurrentWidget(m_detail);
}

void SessionHistoryView::updateToolbar()
{
    const std::optional<SessionRecord> record = selectedRecord();
    m_shareItem->setVisible(record.has_value());
    m_delete->setVisible(record.has_value());
    // A session is shareable only when it has transcript lines or stored responses. With neither,
    // the share control is visible but disabled.
    const bool shareable = record && !(record->transcript.isEmpty() && record->responses.isEmpty());
    UIStyle::setEnabledWithSymbol(m_share, shareable);
    m_copy->setEnabled(shareable);
    m_save->setEnabled(shareable);
}

void SessionHistoryView::updatePlaceholder()
{
    const bool empty = !m_services.store || m_services.store->sessions().isEmpty();
    if (empty) {
        // Without preferences, the hotkey name passed to the description is empty.
        const QString hotkey = m_services.preferences ? HotkeyNames::display(m_services.preferences->startStopHotkey())
                                                      : QString();
        m_noSessions->setDescription(HistoryTexts::noSessionsDescription(hotkey));
    }
    // The cast gives both branches of the conditional a common pointer type.
    m_sidebar->setCurrentWidget(empty ? static_cast<QWidget *>(m_noSessions) : m_list);
}

void SessionHistoryView::copyMarkdown()
{
    const std::optional<SessionRecord> record = selectedRecord();
    // Checking the button's enabled state makes a direct call do nothing on a session the toolbar
    // would not let the user share.
    if (!record || !m_share->isEnabled())
        return;
    Pasteboard::copy(SessionExport::markdown(*record));
}

void SessionHistoryView::saveMarkdown()
{
    const std::optional<SessionRecord> record = selectedRecord();
    if (!record || !m_share->isEnabled())
        return;
    const QString markdown = SessionExport::markdown(*record);
    // An injected save dialog is used when the services provide one; otherwise the system dialog
    // is used. The result is a failure message, or nullopt.
    const std::optional<QString> failure = SavePanel::run(
        QStringLiteral("Save as Markdown"), HistoryTexts::exportFileName(*record), {QStringLiteral("text/markdown")},
        [&markdown](const QString &path) { return SavePanel::writeText(path, markdown); },
        m_services.saveDialog ? *m_services.saveDialog : FileSaveDialog::system());
    // The failure appears on the detail view's error line, and only while a detail view exists.
    if (failure && m_detail)
        m_detail->reportError(*failure);
}

void SessionHistoryView::deleteSelected()
{
    const std::optional<SessionRecord> record = selectedRecord();
    if (!record || !m_services.store)
        return;
    m_services.store->remove(*record);
    // Clears the id along with the record, so the window drops back to the "select a session"
    // placeholder.
    select(std::nullopt);
}
