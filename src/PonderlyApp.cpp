#include "PonderlyApp.h"

#include "AppState.h"
#include "Core/LogStore.h"
#include "Session/SessionController.h"
#include "SingleInstance.h"
#include "Storage/Preferences.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>

const QString PonderlyApp::historyIdentifier = QStringLiteral("history");
const QString PonderlyApp::settingsIdentifier = QStringLiteral("settings");

namespace {

// A click elsewhere closes the popover; a tray click within this many
// milliseconds after that is the same click and must not reopen it.
constexpr qint64 trayClickAfterHide = 300;

class PopoverCloser final : public QObject {
public:
    explicit PopoverCloser(std::function<void()> hidden, QObject *parent) : QObject(parent), m_hidden(std::move(hidden)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        // Only as a popover; shown as a normal window it stays.
        if (widget && event->type() == QEvent::WindowDeactivate && widget->isVisible()
            && widget->windowFlags().testFlag(Qt::FramelessWindowHint)) {
            widget->hide();
            m_hidden();
        }
        return false;
    }

private:
    std::function<void()> m_hidden;
};

} // namespace

PonderlyApp::PonderlyApp(AppState &app, QObject *parent) : QObject(parent), m_app(app)
{
    m_popoverHiddenAt.invalidate();
}

PonderlyApp::~PonderlyApp()
{
    for (const QPointer<QWidget> &window : std::as_const(m_windows))
        delete window.data();
    delete m_popover.data();
}

int PonderlyApp::main(int argc, char **argv)
{
    // The inference engines' threads must not spin while they wait, and
    // their crash handler must not take over the process's.
    if (!qEnvironmentVariableIsSet("OMP_WAIT_POLICY"))
        qputenv("OMP_WAIT_POLICY", "passive");
    if (!qEnvironmentVariableIsSet("GGML_NO_BACKTRACE"))
        qputenv("GGML_NO_BACKTRACE", "1");

    LogStore::instance().install();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ponderly"));
    QApplication::setApplicationDisplayName(QStringLiteral("Ponderly"));
    QApplication::setApplicationVersion(QStringLiteral(PONDERLY_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("app.ponderly.Ponderly"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/app.ponderly.Ponderly.svg")));
    // The tray item keeps the application alive; closing a window never quits.
    QApplication::setQuitOnLastWindowClosed(false);

    // A second Ponderly must not build the application object: its session
    // store would close the first one's running session as if it had crashed.
    SingleInstance instance(SingleInstance::defaultLockPath(), SingleInstance::defaultSocketPath());
    switch (instance.claim()) {
    case SingleInstance::Outcome::handedOver: return 0;
    case SingleInstance::Outcome::unreachable:
        std::fputs("Ponderly is already running but does not answer.\n", stderr);
        return 1;
    case SingleInstance::Outcome::primary: break;
    }

    AppState app;
    PonderlyApp scenes(app);
    QObject::connect(&instance, &SingleInstance::showRequested, &scenes, &PonderlyApp::showPopover);
    scenes.launch();
    const int status = QApplication::exec();
    // Quitting ends the process at once, as it would end with the session
    // and the model work where they stand; the store repairs any session
    // left open at the next launch. Tearing the components down here
    // would only race with work still running on other threads.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

void PonderlyApp::launch()
{
    m_popover = createPopover();

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = new QSystemTrayIcon(this);
        m_tray->setToolTip(QStringLiteral("Ponderly"));
        auto *menu = new QMenu();
        QAction *settings = menu->addAction(QStringLiteral("Settings…"));
        settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
        connect(settings, &QAction::triggered, this, [this] { openWindow(settingsIdentifier); });
        connect(this, &QObject::destroyed, menu, &QObject::deleteLater);
        m_tray->setContextMenu(menu);
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                togglePopover();
        });
        updateTrayIcon();
        connect(&m_app.session(), &SessionController::stateChanged, this, &PonderlyApp::updateTrayIcon);
        connect(&m_app.session(), &SessionController::isPausedForSilenceChanged, this, &PonderlyApp::updateTrayIcon);
        m_tray->show();
    } else {
        // Stock desktops without a tray (GNOME without its AppIndicator
        // extension) would leave no way in: show the popover as a window.
        m_popover->setWindowFlags(Qt::Window);
        m_popover->show();
    }
}

QWidget *PonderlyApp::createPopover()
{
    auto *popover = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    popover->setObjectName(QStringLiteral("popover"));
    popover->setWindowTitle(QStringLiteral("Ponderly"));
    auto *layout = new QVBoxLayout(popover);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *placeholder = new QLabel(QStringLiteral("Ponderly"), popover);
    placeholder->setMargin(14);
    layout->addWidget(placeholder);
    popover->setFixedWidth(320);
    installSettingsCommand(popover);
    popover->installEventFilter(new PopoverCloser([this] { m_popoverHiddenAt.start(); }, popover));
    return popover;
}

void PonderlyApp::installSettingsCommand(QWidget *window)
{
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), window);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] { openWindow(settingsIdentifier); });
}

void PonderlyApp::togglePopover()
{
    if (!m_popover)
        return;
    if (m_popover->isVisible()) {
        m_popover->hide();
        return;
    }
    if (m_popoverHiddenAt.isValid() && m_popoverHiddenAt.elapsed() < trayClickAfterHide)
        return;
    showPopover();
}

void PonderlyApp::showPopover()
{
    if (!m_popover)
        return;
    m_popoverHiddenAt.invalidate();
    m_popover->adjustSize();
    if (m_tray)
        placePopover();
    m_popover->show();
    m_popover->raise();
    m_popover->activateWindow();
}

void PonderlyApp::placePopover()
{
    // Below the tray icon when the tray is at the top of the screen, above
    // it otherwise; at the cursor when the tray does not say where it is.
    const QRect icon = m_tray->geometry();
    const QPoint anchor = icon.isValid() ? icon.center() : QCursor::pos();
    QScreen *screen = QGuiApplication::screenAt(anchor);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(anchor, QSize(1, 1));
    const QSize size = m_popover->sizeHint().expandedTo(m_popover->minimumSize());
    const bool below = anchor.y() < available.center().y();
    const int edge = icon.isValid() ? (below ? icon.bottom() + 4 : icon.top() - 4) : anchor.y();
    int x = anchor.x() - size.width() / 2;
    int y = below ? edge : edge - size.height();
    x = qBound(available.left(), x, qMax(available.left(), available.right() - size.width()));
    y = qBound(available.top(), y, qMax(available.top(), available.bottom() - size.height()));
    m_popover->move(x, y);
}

void PonderlyApp::updateTrayIcon()
{
    if (!m_tray)
        return;
    m_tray->setIcon(QApplication::windowIcon());
}

QWidget *PonderlyApp::window(const QString &identifier) const
{
    return m_windows.value(identifier).data();
}

void PonderlyApp::openWindow(const QString &identifier)
{
    QWidget *window = m_windows.value(identifier).data();
    if (!window) {
        window = createWindow(identifier);
        if (!window)
            return;
        m_windows.insert(identifier, window);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

QWidget *PonderlyApp::createWindow(const QString &identifier)
{
    QWidget *content = nullptr;
    QString title;
    QSize defaultSize;
    if (identifier == historyIdentifier) {
        title = QStringLiteral("Session History");
        defaultSize = QSize(820, 560);
        content = new QLabel(QStringLiteral("Session History"));
        content->setMinimumSize(640, 420);
    } else if (identifier == settingsIdentifier) {
        title = QStringLiteral("Ponderly Settings");
        defaultSize = QSize(560, 520);
        content = new QLabel(QStringLiteral("Ponderly Settings"));
    } else {
        return nullptr;
    }

    // A closed window is gone; opening it again starts from its default state.
    auto *window = new QWidget(nullptr, Qt::Window);
    window->setObjectName(identifier);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(title);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    // The window cannot be made smaller than its content allows.
    window->setMinimumSize(layout->totalMinimumSize());
    window->resize(defaultSize.expandedTo(window->minimumSize()));
    installSettingsCommand(window);
    return window;
}
