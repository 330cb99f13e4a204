#include "UI/SettingsWindow.h"

#include <QVBoxLayout>

SettingsWindow::SettingsWindow(AppState &app, SettingsView::Hooks hooks, QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Ponderly Settings"));
    m_view = new SettingsView(app, std::move(hooks), this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    // The minimum follows the content whenever it changes; one taken at
    // creation would let later content be squeezed below its own minimum.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    resize(m_view->sizeHint().expandedTo(layout->totalMinimumSize()));
}
