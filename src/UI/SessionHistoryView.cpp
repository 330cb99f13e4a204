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
#include "UI/SelectedRowDelegate.h"
#include "UI/SessionDetailView.h"
#include "UI/SessionListRow.h"
#include "UI/UIStyle.h"

#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <QSet>
#include <QCloseEvent>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>

namespace {

constexpr int idRole = Qt::UserRole;

} // namespace

SessionHistoryView::SessionHistoryView(HistoryServices services, QWidget *parent)
    : QMainWindow(parent), m_services(std::move(services))
{
    setObjectName(QStringLiteral("history"));
    setWindowTitle(QString::fromUtf8(HistoryTexts::windowTitle));
    setMinimumSize(640, 420);
    resize(820, 560);

    // Sidebar: the list, or the placeholder while there is nothing to list.
    m_sidebar = new QStackedWidget;
    m_sidebar->setMinimumWidth(sidebarMinimumWidth);
    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("sessionList"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The window opens with no session chosen, and no row may look chosen.
    m_list->setItemDelegate(new SelectedRowDelegate(m_list));
    m_noSessions = new PlaceholderView(QStringLiteral("bird"), QString::fromUtf8(HistoryTexts::noSessionsTitle));
    m_noSessions->setObjectName(QStringLiteral("noSessions"));
    m_sidebar->addWidget(m_list);
    m_sidebar->addWidget(m_noSessions);

    m_detailColumn = new QStackedWidget;
    m_selectSession = new PlaceholderView(QStringLiteral("sidebar.left"), QString::fromUtf8(HistoryTexts::selectSessionTitle));
    m_selectSession->setObjectName(QStringLiteral("selectSession"));
    m_detailColumn->addWidget(m_selectSession);

    auto *split = new QSplitter(Qt::Horizontal);
    split->setChildrenCollapsible(false);
    split->addWidget(m_sidebar);
    split->addWidget(m_detailColumn);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({sidebarIdealWidth, 820 - sidebarIdealWidth});
    setCentralWidget(split);

    // Toolbar, at the trailing end like primary actions.
    auto *toolbar = new QToolBar;
    toolbar->setObjectName(QStringLiteral("historyToolbar"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar->toggleViewAction()->setVisible(false);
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
    m_shareItem = toolbar->addWidget(m_share);

    m_delete = toolbar->addAction(QStringLiteral("Delete"));
    UIStyle::setSymbol(m_delete, toolbar, QStringLiteral("trash"), [](const QPalette &p) {
        return UIStyle::color(UIStyle::SystemColor::red, p);
    });
    connect(m_delete, &QAction::triggered, this, &SessionHistoryView::deleteSelected);
    if (auto *button = qobject_cast<QToolButton *>(toolbar->widgetForAction(m_delete))) {
        button->setObjectName(QStringLiteral("deleteButton"));
        UIStyle::setForeground(button, UIStyle::SystemColor::red);
    }
    addToolBar(Qt::TopToolBarArea, toolbar);

    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem *> picked = m_list->selectedItems();
        if (picked.isEmpty())
            return; // the list lost the row, not the user: the selection stays
        select(picked.first()->data(idRole).toUuid());
    });
    if (m_services.store)
        connect(m_services.store, &SessionStore::sessionsChanged, this, &SessionHistoryView::sessionsChanged);
    if (m_services.preferences)
        connect(m_services.preferences, &Preferences::startStopHotkeyChanged, this,
                &SessionHistoryView::updatePlaceholder);

    sessionsChanged();
}

void SessionHistoryView::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        refresh();
}

void SessionHistoryView::closeEvent(QCloseEvent *event)
{
    QMainWindow::closeEvent(event);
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
    if (!m_selection || !m_services.store)
        return std::nullopt;
    return m_services.store->find(*m_selection);
}

void SessionHistoryView::select(const std::optional<QUuid> &id)
{
    if (id == m_selection)
        return;
    m_selection = id;
    {
        const QSignalBlocker blocker(m_list);
        m_list->clearSelection();
        if (id) {
            for (int row = 0; row < m_list->count(); ++row) {
                QListWidgetItem *item = m_list->item(row);
                if (item->data(idRole).toUuid() == *id) {
                    item->setSelected(true);
                    m_list->setCurrentItem(item);
                    break;
                }
            }
        }
    }
    markSelectedRow();
    updateDetail();
    updateToolbar();
}

void SessionHistoryView::markSelectedRow()
{
    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem *item = m_list->item(row);
        if (auto *widget = qobject_cast<SessionListRow *>(m_list->itemWidget(item)))
            widget->setSelected(m_selection && item->data(idRole).toUuid() == *m_selection);
    }
}

void SessionHistoryView::sessionsChanged()
{
    rebuildList();
    markSelectedRow();
    updateDetail();
    updateToolbar();
    updatePlaceholder();
}

void SessionHistoryView::rebuildList()
{
    const QList<SessionRecord> sessions = m_services.store ? m_services.store->sessions() : QList<SessionRecord>{};
    QList<QUuid> ids;
    ids.reserve(sessions.size());
    for (const SessionRecord &record : sessions)
        ids.append(record.id);

    const QSignalBlocker blocker(m_list);
    const auto makeItem = [this](int row, const SessionRecord &record) {
        auto *item = new QListWidgetItem;
        item->setData(idRole, record.id);
        m_list->insertItem(row, item);
        auto *widget = new SessionListRow(record);
        item->setSizeHint(widget->sizeHint());
        m_list->setItemWidget(item, widget);
    };

    // The store keeps its order (newest start first), so rows that stay
    // keep their order too: drop the rows that went, add the ones that
    // came, and leave the others in place. A new session then costs one row,
    // not five hundred.
    const QSet<QUuid> wanted(ids.begin(), ids.end());
    for (int row = m_list->count() - 1; row >= 0; --row) {
        if (!wanted.contains(m_list->item(row)->data(idRole).toUuid()))
            delete m_list->takeItem(row);
    }
    for (int row = 0; row < sessions.size(); ++row) {
        const SessionRecord &record = sessions.at(row);
        QListWidgetItem *item = m_list->item(row);
        if (item && item->data(idRole).toUuid() == record.id) {
            if (auto *widget = qobject_cast<SessionListRow *>(m_list->itemWidget(item))) {
                widget->setRecord(record);
                item->setSizeHint(widget->sizeHint());
            }
            continue;
        }
        makeItem(row, record);
    }
    // A row that came back out of order would now stand twice: start over.
    while (m_list->count() > sessions.size())
        delete m_list->takeItem(m_list->count() - 1);
    bool inOrder = true;
    for (int row = 0; row < sessions.size() && inOrder; ++row)
        inOrder = m_list->item(row)->data(idRole).toUuid() == ids.at(row);
    if (!inOrder) {
        m_list->clear();
        for (int row = 0; row < sessions.size(); ++row)
            makeItem(row, sessions.at(row));
    }

    m_list->clearSelection();
    for (int row = 0; m_selection && row < m_list->count(); ++row) {
        QListWidgetItem *item = m_list->item(row);
        if (item->data(idRole).toUuid() == *m_selection) {
            item->setSelected(true);
            m_list->setCurrentItem(item);
            break;
        }
    }
}

void SessionHistoryView::updateDetail()
{
    const std::optional<SessionRecord> record = selectedRecord();
    if (!record) {
        if (m_detail) {
            m_detailColumn->removeWidget(m_detail);
            m_detail->deleteLater();
            m_detail = nullptr;
        }
        m_detailColumn->setCurrentWidget(m_selectSession);
        return;
    }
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
    const bool shareable = record && !(record->transcript.isEmpty() && record->responses.isEmpty());
    UIStyle::setEnabledWithSymbol(m_share, shareable);
    m_copy->setEnabled(shareable);
    m_save->setEnabled(shareable);
}

void SessionHistoryView::updatePlaceholder()
{
    const bool empty = !m_services.store || m_services.store->sessions().isEmpty();
    if (empty) {
        const QString hotkey = m_services.preferences ? HotkeyNames::display(m_services.preferences->startStopHotkey())
                                                      : QString();
        m_noSessions->setDescription(HistoryTexts::noSessionsDescription(hotkey));
    }
    m_sidebar->setCurrentWidget(empty ? static_cast<QWidget *>(m_noSessions) : m_list);
}

void SessionHistoryView::copyMarkdown()
{
    const std::optional<SessionRecord> record = selectedRecord();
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
    const std::optional<QString> failure = SavePanel::run(
        QStringLiteral("Save as Markdown"), HistoryTexts::exportFileName(*record), {QStringLiteral("text/markdown")},
        [&markdown](const QString &path) { return SavePanel::writeText(path, markdown); },
        m_services.saveDialog ? *m_services.saveDialog : FileSaveDialog::system());
    if (failure && m_detail)
        m_detail->reportError(*failure);
}

void SessionHistoryView::deleteSelected()
{
    const std::optional<SessionRecord> record = selectedRecord();
    if (!record || !m_services.store)
        return;
    m_services.store->remove(*record);
    select(std::nullopt);
}
