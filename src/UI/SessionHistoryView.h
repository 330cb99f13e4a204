#pragma once

#include "Models/SessionRecord.h"
#include "UI/HistoryServices.h"
#include "UI/SessionDetailView.h"

#include <QMainWindow>
#include <QPointer>
#include <QUuid>

#include <optional>

class PlaceholderView;
class QAction;
class QListView;
class QStackedWidget;
class QToolButton;
class SessionListModel;

// The "Session History" window: the saved sessions in a sidebar, newest
// first as the store lists them, the selected one in the detail column, and
// a toolbar to refresh the list, share the selected session as Markdown
// (copy it, or save it to a file) and delete it. The list is read again
// from the database each time the window is shown, and a window opened
// again starts with nothing selected.
class SessionHistoryView : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int sidebarMinimumWidth = 220;
    static constexpr int sidebarIdealWidth = 260;

    explicit SessionHistoryView(HistoryServices services, QWidget *parent = nullptr);

    // The selected session's id; it outlives its record (deleted elsewhere,
    // or no longer among the newest) until another row is clicked.
    std::optional<QUuid> selection() const { return m_selection; }
    void select(const std::optional<QUuid> &id);
    // The store's current copy of the selected session.
    std::optional<SessionRecord> selectedRecord() const;

    void refresh();
    void copyMarkdown();
    void saveMarkdown();
    void deleteSelected();

    QListView *list() const { return m_list; }
    PlaceholderView *noSessionsPlaceholder() const { return m_noSessions; }
    PlaceholderView *selectPlaceholder() const { return m_selectSession; }
    // None while no session is selected.
    SessionDetailView *detail() const { return m_detail; }
    QAction *refreshAction() const { return m_refresh; }
    QAction *shareAction() const { return m_shareItem; }
    QToolButton *shareButton() const { return m_share; }
    QAction *copyAction() const { return m_copy; }
    QAction *saveAction() const { return m_save; }
    QAction *deleteAction() const { return m_delete; }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void sessionsChanged();
    void updateDetail();
    void updateToolbar();
    void updatePlaceholder();
    void showSelectionInList();

    HistoryServices m_services;
    std::optional<QUuid> m_selection;

    QStackedWidget *m_sidebar = nullptr;
    SessionListModel *m_model = nullptr;
    QListView *m_list = nullptr;
    PlaceholderView *m_noSessions = nullptr;
    QStackedWidget *m_detailColumn = nullptr;
    PlaceholderView *m_selectSession = nullptr;
    QPointer<SessionDetailView> m_detail;
    QAction *m_refresh = nullptr;
    QToolButton *m_share = nullptr;
    QAction *m_shareItem = nullptr;
    QAction *m_copy = nullptr;
    QAction *m_save = nullptr;
    QAction *m_delete = nullptr;
};
