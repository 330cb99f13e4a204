#include "PonderlyApp.h"

#include "AppState.h"
#include "Backends/LocalBackend.h"
#include "Core/FireAndForget.h"
#include "Core/Log.h"
#include "Core/LogStore.h"
#include "Hotkeys/GlobalShortcutsChoice.h"
#include "Hotkeys/HotkeyManager.h"
#include "Hotkeys/HotkeyNames.h"
#include "MCP/FreedMemoryReturn.h"
#include "MCP/MCPClientManager.h"
#include "Models/AppLocale.h"
#include "Platform/CustomKeybindings.h"
#include "Platform/EngineEnvironment.h"
#include "Session/SessionController.h"
#include "SingleInstance.h"
#include "Speech/SpeechCapture.h"
#include "Speech/SpeechSynthesizer.h"
#include "Storage/Preferences.h"
#include "Storage/PrivateFolder.h"
#include "Storage/SessionStore.h"
#include "SystemComponents.h"
#include "UI/ContrastStyle.h"
#include "UI/MenuBarContent.h"
#include "UI/MenuBarLabel.h"
#include "UI/MenuBarPopoverWindow.h"
#include "UI/ModelStatus.h"
#include "UI/OnboardingWindow.h"
#include "UI/SessionHistoryView.h"
#include "UI/SettingsWindow.h"
#include "UI/TrayMenu.h"
#include "UI/WindowActivation.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QScreen>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

const QString PonderlyApp::historyIdentifier = QStringLiteral("history");
const QString PonderlyApp::settingsIdentifier = QStringLiteral("settings");

namespace {

// A click elsewhere closes the popover; a tray click within this many
// milliseconds after that is the same click and must not reopen it.
constexpr qint64 trayClickAfterHide = 300;

} // namespace

PonderlyApp::PonderlyApp(AppState &app, QObject *parent)
    : QObject(parent)
    , m_app(app)
{
    m_popoverHiddenAt.invalidate();
    // A model released for idleness is loaded again by the next request;
    // the history window may ask for one then.
    connect(&m_app.backend(), &LocalBackend::modelStateChanged, this, [this] {
        if (m_app.backend().modelState().isReady())
            m_languageModelWasReady = true;
    });
}

PonderlyApp::~PonderlyApp()
{
    for (const QPointer<QWidget> &window : std::as_const(m_windows))
        delete window.data();
    delete m_popover.data();
}

void PonderlyApp::describeApplication()
{
    AppLocale::applyFromEnvironment();
    QApplication::setApplicationName(QStringLiteral("Ponderly"));
    // No display name: Qt would append it to every title ("Ponderly
    // Settings — Ponderly"); the titles name the application themselves.
    QApplication::setApplicationVersion(QStringLiteral(PONDERLY_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("app.ponderly.Ponderly"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/app.ponderly.Ponderly.svg")));
    ContrastStyle::install();
}

int PonderlyApp::main(int argc, char **argv)
{
    // Before anything else: the engines read their settings when they load.
    EngineEnvironment::applyAtStart(argv);
    // Before anything large is freed, so no thread's arena keeps megabytes.
    FreedMemoryReturn::pinAllocatorThresholds();

    LogStore::instance().install();

    // A second Ponderly must not build the application object: its session
    // store would close the first one's running session as if it had crashed.
    // --toggle-session, --echo and --assist run a hot key's action in the
    // running Ponderly, for desktops whose own shortcut settings bind them.
    std::optional<SingleInstance::Request> request;
    std::optional<SingleInstance> instance;
    std::optional<SingleInstance::Outcome> outcome;
    {
        // The hand-over needs no display: a command bound to a key must be
        // quick, and must work where no display can be reached.
        QCoreApplication probe(argc, argv);
        request = SingleInstance::requestFromArguments(QCoreApplication::arguments());
        if (!request) {
            std::fputs("Give at most one of --toggle-session, --echo and --assist.\n", stderr);
            return 2;
        }
        // Before the lock file goes into the data folder: nothing the
        // application creates there may meet a folder left open.
        PrivateFolder::secureApplicationFolders();
        instance.emplace(SingleInstance::defaultLockPath(), SingleInstance::defaultSocketPath());
        outcome = instance->claimWithoutListening(*request);
    }
    switch (*outcome) {
    case SingleInstance::Outcome::handedOver:
        return 0;
    case SingleInstance::Outcome::unreachable:
        std::fputs("Ponderly is already running but does not answer.\n", stderr);
        return 1;
    case SingleInstance::Outcome::notRunning:
        std::fputs("Ponderly is not running.\n", stderr);
        return 1;
    case SingleInstance::Outcome::primary:
        break;
    }

    // Under Wayland, Qt's own Wayland platform may not place a window: the
    // popover could not open under the tray icon. Xwayland lets it, and the
    // hot keys never depend on X11 there (GlobalShortcutsChoice).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && GlobalShortcutsChoice::isWaylandSession()
        && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    // Qt would abort without one; a command bound to a key ends with a reason.
    if (!SystemComponents::canReachDisplay()) {
        std::fputs("Ponderly cannot start: no display can be reached (DISPLAY or WAYLAND_DISPLAY).\n", stderr);
        return 1;
    }
    QApplication application(argc, argv);
    describeApplication();
    instance->listen();

    HotkeyNames::useLayout(SystemComponents::keyboardLayout());
    AppState app(SystemComponents::factories());
    // Only the tray icon until a real window opens.
    WindowActivation::setPresence(WindowActivation::Presence::trayOnly);
    WindowActivation::startObserving();
    PonderlyApp scenes(app);
    QObject::connect(&*instance, &SingleInstance::showRequested, &scenes, &PonderlyApp::showPopover);
    instance->runActionsWith(app.hotkeys());
    scenes.launch();
    if (*request == SingleInstance::Request::toggleSession)
        startSessionOnceSpeechSettles(app);
    const int status = QApplication::exec();
    // _Exit runs no destructors: the next launch must find the lock and
    // the socket free.
    instance->release();
    // Quitting ends the process at once, as it would end with the session
    // and the model work where they stand; the store repairs any session
    // left open at the next launch. Tearing the components down here
    // would only race with work still running on other threads.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

void PonderlyApp::startSessionOnceSpeechSettles(AppState &app)
{
    // Launched by the start/stop command: the session waits for the speech
    // model being prepared, instead of failing at once for want of it.
    const auto settled = [&app] {
        const ModelState state = app.speech().modelState();
        return state.isReady() || state.isFailed();
    };
    if (settled()) {
        app.hotkeys().run(HotkeyManager::Action::startStop);
        return;
    }
    auto waiting = std::make_shared<QMetaObject::Connection>();
    *waiting =
        QObject::connect(&app.speech(), &SpeechCapture::modelStateChanged, &app.hotkeys(), [&app, settled, waiting] {
            if (!settled())
                return;
            QObject::disconnect(*waiting);
            app.hotkeys().run(HotkeyManager::Action::startStop);
        });
}

void PonderlyApp::launch()
{
    // The tray item keeps the application alive; closing a window never quits.
    QApplication::setQuitOnLastWindowClosed(false);
    // Every window gets Ctrl+Q as it is first shown; the popover's hiding
    // and closing are heard here too.
    qApp->installEventFilter(this);

    auto *content = new MenuBarContent(m_app.session(), m_app.preferences(), m_app.speech(), m_app.synthesizer());
    content->openWindow = [this](const QString &identifier) { openWindow(identifier); };
    m_customKeybindings = SystemComponents::desktopKeybindings();
    content->followAssignedTriggers(m_app.hotkeys(), m_customKeybindings);
    OnboardingWindow::followHotkeys(m_app.hotkeys(), m_customKeybindings);
    content->setToolCount(m_app.mcp().tools().size());
    connect(&m_app.mcp(), &MCPClientManager::toolsChanged, content,
            [this, content] { content->setToolCount(m_app.mcp().tools().size()); });

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = new QSystemTrayIcon(this);
        new MenuBarLabel(m_app.session(), *m_tray, m_tray);
        TrayMenu::Actions actions;
        actions.openHistory = [this] { openWindow(historyIdentifier); };
        actions.openSettings = [this] { openWindow(settingsIdentifier); };
        // The popover's own quit, so both end the process the same way.
        actions.quit = [this] { quit(); };
        // Closing an unfinished onboarding only puts it aside: the menu
        // brings it back until "Get started".
        actions.openSetup = [this] { showOnboarding(); };
        auto *menu = new TrayMenu(m_app.session(), std::move(actions));
        connect(this, &QObject::destroyed, menu, &QObject::deleteLater);
        menu->setSetupPending(!m_app.preferences().hasCompletedOnboarding());
        connect(&m_app.preferences(), &Preferences::hasCompletedOnboardingChanged, menu,
                [menu](bool completed) { menu->setSetupPending(!completed); });
        m_tray->setContextMenu(menu);
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                togglePopover();
        });
        auto *popover = new MenuBarPopoverWindow(content);
        m_popover = popover;
        installSettingsCommand(popover);
        m_tray->show();
    } else {
        // Stock desktops without a tray (GNOME without its AppIndicator
        // extension) would leave no way in: the popover's content opens as
        // a small window, the application's main window.
        auto *window = new QWidget(nullptr, Qt::Window);
        window->setObjectName(QStringLiteral("popover"));
        window->setWindowTitle(QStringLiteral("Ponderly"));
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSizeConstraint(QLayout::SetFixedSize);
        layout->addWidget(content);
        m_popover = window;
        installSettingsCommand(window);
        window->show();
    }

    // A start refused from the tray menu, a hot key or the command line
    // shows its reason where it is read: the popover, opened if need be.
    connect(&m_app.session(), &SessionController::startRefused, this, [this] {
        if (m_popover && (!m_tray || !m_popover->isVisible()))
            showPopover();
    });

    if (!m_app.preferences().hasCompletedOnboarding())
        showOnboarding();
}

bool PonderlyApp::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        installQuitKey(static_cast<QWidget *>(watched));
        if (!m_tray && watched == OnboardingWindow::window())
            placeBesidePopover(static_cast<QWidget *>(watched));
    }
    // The popover closes itself when the user clicks elsewhere; a click on
    // the tray icon does that too, just before the icon hears of it.
    if (watched == m_popover && event->type() == QEvent::Hide)
        m_popoverHiddenAt.start();
    // Without a tray this window is all there is of Ponderly: closing it
    // quits, as closing an application's main window does, instead of
    // leaving a process nobody can see (and that still listens for its
    // hot keys).
    if (watched == m_popover && !m_tray && event->type() == QEvent::Close)
        quit();
    return QObject::eventFilter(watched, event);
}

void PonderlyApp::quit()
{
    // The popover's own quit, so that every way out ends the process alike.
    if (!m_popover)
        return;
    if (auto *content = m_popover->findChild<MenuBarContent *>(); content && content->quit)
        content->quit();
}

void PonderlyApp::placeBesidePopover(QWidget *onboarding)
{
    // Without a tray the popover is a window of its own, and onboarding
    // would open centred over it: the two stand side by side instead,
    // centred together, with room for the window frames between them.
    if (!m_popover)
        return;
    const QScreen *screen = onboarding->screen() ? onboarding->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    constexpr int gap = 16;
    const QRect available = screen->availableGeometry();
    const QSize popover = m_popover->frameGeometry().size();
    const int width = popover.width() + gap + onboarding->frameGeometry().width();
    const int left = std::max(available.left(), available.center().x() - width / 2);
    const int top = std::max(available.top(), onboarding->frameGeometry().top());
    m_popover->move(left, top);
    onboarding->move(left + popover.width() + gap, top);
}

void PonderlyApp::installQuitKey(QWidget *window)
{
    // The tray menu names Ctrl+Q beside Quit: it quits from every window,
    // dialogs included. A shortcut (not a key filter) lets the hot-key
    // recorder take the keys while it records. A window that has its own
    // Ctrl+Q keeps it; a second one would make both ambiguous.
    if (!window->isWindow() || window->windowType() == Qt::Popup || window->windowType() == Qt::ToolTip
        || window->property("ponderlyQuitKey").toBool())
        return;
    window->setProperty("ponderlyQuitKey", true);
    const QKeySequence keys(Qt::CTRL | Qt::Key_Q);
    const QList<QShortcut *> shortcuts = window->findChildren<QShortcut *>();
    if (std::any_of(shortcuts.cbegin(), shortcuts.cend(), [&keys](const QShortcut *s) { return s->key() == keys; }))
        return;
    auto *shortcut = new QShortcut(keys, window);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &PonderlyApp::quit);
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
    if (auto *popover = qobject_cast<MenuBarPopoverWindow *>(m_popover.data())) {
        popover->showAt(m_tray ? m_tray->geometry() : QRect());
        return;
    }
    m_popover->show();
    m_popover->raise();
    m_popover->activateWindow();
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
    QWidget *window = nullptr;
    if (identifier == historyIdentifier) {
        HistoryServices services;
        services.store = &m_app.store();
        services.preferences = &m_app.preferences();
        services.synthesizer = &m_app.synthesizer();
        services.controller = &m_app.session();
        QPointer<LocalBackend> backend = &m_app.backend();
        services.backend = [backend]() -> ChatBackend * { return backend.data(); };
        services.modelReadiness = [this, backend] {
            return backend ? languageModelReadiness(backend->modelState(), m_languageModelWasReady)
                           : LanguageModelReadiness::unavailable;
        };
        services.modelFailure = [backend] {
            return backend ? backend->modelState().failureText(LocalBackend::modelTitle()) : QString();
        };
        services.modelUnavailable = [backend] {
            const std::optional<BackendUnavailability> unavailable = backend ? backend->unavailability() : std::nullopt;
            return unavailable && !unavailable->failed ? unavailable->text : QString();
        };
        services.retryModel = [backend] {
            if (backend)
                fireAndForget(backend->prepareModel(), lcLocalBackend);
        };
        services.watchModel = [backend](QObject *receiver, std::function<void()> changed) {
            if (!backend)
                return;
            connect(backend, &LocalBackend::modelStateChanged, receiver, changed);
            connect(backend, &LocalBackend::unavailabilityChanged, receiver, changed);
        };
        auto *history = new SessionHistoryView(std::move(services));
        history->setMinimumSize(640, 420);
        history->resize(820, 560);
        window = history;
    } else if (identifier == settingsIdentifier) {
        SettingsView::Hooks hooks;
        hooks.showSetup = [this] { showOnboarding(); };
        hooks.modelBackend = &m_app.backend();
        hooks.desktopKeybindings = [this] { return m_customKeybindings; };
        window = new SettingsWindow(m_app, std::move(hooks));
    } else {
        return nullptr;
    }

    // A closed window is gone; opening it again starts from its default state.
    window->setObjectName(identifier);
    window->setAttribute(Qt::WA_DeleteOnClose);
    installSettingsCommand(window);
    // Ctrl+W and Escape close it, as they close any such window on the desktop.
    for (const QKeySequence &keys : {QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::Key_Escape)}) {
        auto *shortcut = new QShortcut(keys, window);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, window, &QWidget::close);
    }
    return window;
}

void PonderlyApp::showOnboarding()
{
    OnboardingWindow::show(m_app.preferences(), m_app.speech(), m_app.synthesizer(), m_app.backend(),
                           QStringLiteral("Qwen3.5-4B"));
}
