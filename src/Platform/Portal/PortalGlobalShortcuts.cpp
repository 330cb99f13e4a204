#include "Platform/Portal/PortalGlobalShortcuts.h"

#include "Platform/KeyboardLayout.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QTimer>

QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// A handle may come as text (the portal's documented type) or as an object path.
QString handleText(const QVariant &value)
{
    if (value.canConvert<QDBusObjectPath>() && value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

} // namespace

PortalGlobalShortcuts::PortalGlobalShortcuts(QDBusConnection bus, QObject *parent)
    : GlobalShortcuts(parent), m_bus(std::move(bus)), m_rebind(new QTimer(this))
{
    registerDBusTypes();
    // The three registrations at start-up, or an unregister and register
    // of one action, become one session.
    m_rebind->setSingleShot(true);
    m_rebind->setInterval(0);
    connect(m_rebind, &QTimer::timeout, this, &PortalGlobalShortcuts::rebind);

    m_bus.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"), this,
                  SLOT(onActivated(QDBusMessage)));
    m_bus.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("ShortcutsChanged"), this,
                  SLOT(onShortcutsChanged(QDBusMessage)));
    auto *watcher = new QDBusServiceWatcher(portalService, m_bus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, &PortalGlobalShortcuts::portalVanished);
}

PortalGlobalShortcuts::~PortalGlobalShortcuts()
{
    closeSession();
}

void PortalGlobalShortcuts::registerDBusTypes()
{
    static const bool once = [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        return true;
    }();
    Q_UNUSED(once)
}

bool PortalGlobalShortcuts::isOffered(const QDBusConnection &bus, int timeoutMs)
{
    if (!bus.isConnected())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(portalService, portalPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << shortcutsInterface << QStringLiteral("version");
    const QDBusMessage reply = bus.call(get, QDBus::Block, timeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

QString PortalGlobalShortcuts::preferredTrigger(quint32 x11Keycode, Qt::KeyboardModifiers modifiers,
                                                const KeyboardLayout *layout)
{
    const std::optional<QString> key = layout ? layout->keysymName(x11Keycode) : std::nullopt;
    if (!key)
        return {};
    QString trigger;
    if (modifiers & Qt::ControlModifier)
        trigger += QStringLiteral("CTRL+");
    if (modifiers & Qt::AltModifier)
        trigger += QStringLiteral("ALT+");
    if (modifiers & Qt::ShiftModifier)
        trigger += QStringLiteral("SHIFT+");
    if (modifiers & Qt::MetaModifier)
        trigger += QStringLiteral("LOGO+");
    return trigger + *key;
}

void PortalGlobalShortcuts::describe(quint32 id, const QString &name, const QString &description)
{
    m_descriptions.insert(id, {name, description});
}

GlobalShortcuts::Result PortalGlobalShortcuts::registerShortcut(quint32 x11Keycode, Qt::KeyboardModifiers modifiers,
                                                                quint32 id)
{
    const QString trigger = preferredTrigger(x11Keycode, modifiers, KeyboardLayout::current().get());
    if (trigger.isEmpty())
        return {std::nullopt, unknownKeyStatus};
    for (const Entry &entry : std::as_const(m_entries)) {
        // The desktop keys shortcuts by name: a second one would replace the first.
        if (entry.id == id)
            return {std::nullopt, heldElsewhereStatus};
    }
    const Reference reference = m_nextReference++;
    m_entries.insert(reference, {id, trigger});
    m_rebind->start();
    return {reference, 0};
}

void PortalGlobalShortcuts::unregisterShortcut(Reference reference)
{
    if (m_entries.remove(reference))
        m_rebind->start();
}

QString PortalGlobalShortcuts::shortcutName(quint32 id) const
{
    const auto found = m_descriptions.constFind(id);
    return found != m_descriptions.constEnd() ? found->first : QString::number(id);
}

std::optional<GlobalShortcuts::Reference> PortalGlobalShortcuts::referenceNamed(const QString &name) const
{
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (shortcutName(it->id) == name)
            return it.key();
    }
    return std::nullopt;
}

void PortalGlobalShortcuts::rebind()
{
    closeSession();
    const quint64 generation = ++m_generation;
    if (m_entries.isEmpty())
        return;
    const QList<Reference> keys = m_entries.keys();
    const QSet<Reference> batch(keys.cbegin(), keys.cend());
    QVariantMap options;
    options.insert(QStringLiteral("session_handle_token"), QStringLiteral("ponderly%1").arg(generation));
    request(QStringLiteral("CreateSession"), {}, options,
            [this, generation, batch](int status, const QVariantMap &results) {
                const QString session = handleText(results.value(QStringLiteral("session_handle")));
                if (generation != m_generation) {
                    // Superseded while it was being created.
                    if (status == 0 && !session.isEmpty())
                        m_bus.asyncCall(QDBusMessage::createMethodCall(portalService, session, sessionInterface,
                                                                       QStringLiteral("Close")));
                    return;
                }
                if (status != 0 || session.isEmpty()) {
                    fail(batch, status != 0 ? status : portalGoneStatus);
                    return;
                }
                m_session = session;
                m_sessionBatch = batch;
                m_bus.connect(portalService, m_session, sessionInterface, QStringLiteral("Closed"), this,
                              SLOT(onSessionClosed(QDBusMessage)));
                bind(generation, batch);
            });
}

void PortalGlobalShortcuts::bind(quint64 generation, const QSet<Reference> &batch)
{
    QList<PortalShortcut> shortcuts;
    for (const Reference reference : batch) {
        const auto found = m_entries.constFind(reference);
        if (found == m_entries.constEnd())
            continue; // released meanwhile; a rebind is on its way
        const Entry &entry = *found;
        QVariantMap properties;
        properties.insert(QStringLiteral("description"), m_descriptions.value(entry.id).second);
        properties.insert(QStringLiteral("preferred_trigger"), entry.trigger);
        shortcuts.append({shortcutName(entry.id), properties});
    }
    request(QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(shortcuts), QString()}, {},
            [this, generation, batch](int status, const QVariantMap &results) {
                if (generation != m_generation)
                    return;
                if (status != 0) {
                    closeSession();
                    fail(batch, status);
                    return;
                }
                reportTriggers(results.value(QStringLiteral("shortcuts")), batch);
            });
}

void PortalGlobalShortcuts::request(const QString &method, QVariantList arguments, QVariantMap options,
                                    ResponseHandler handler)
{
    // The answer comes as a Response signal on a request object whose path
    // follows from our token; listening before the call leaves no gap.
    const QString token = QStringLiteral("ponderly_request%1").arg(++m_tokens);
    options.insert(QStringLiteral("handle_token"), token);
    QString sender = m_bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    m_bus.connect(portalService, path, requestInterface, QStringLiteral("Response"), this,
                  SLOT(onResponse(QDBusMessage)));
    m_pending.insert(path, std::move(handler));

    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, shortcutsInterface, method);
    call.setArguments(arguments << options);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, path] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (!reply.isError())
            return;
        m_bus.disconnect(portalService, path, requestInterface, QStringLiteral("Response"), this,
                         SLOT(onResponse(QDBusMessage)));
        if (const ResponseHandler handler = m_pending.take(path))
            handler(portalGoneStatus, {});
    });
}

void PortalGlobalShortcuts::onResponse(const QDBusMessage &message)
{
    const QString path = message.path();
    m_bus.disconnect(portalService, path, requestInterface, QStringLiteral("Response"), this,
                     SLOT(onResponse(QDBusMessage)));
    const ResponseHandler handler = m_pending.take(path);
    const QVariantList arguments = message.arguments();
    if (!handler)
        return;
    if (arguments.size() < 2) {
        handler(portalGoneStatus, {});
        return;
    }
    // 0 granted, 1 cancelled by the user, 2 refused otherwise.
    handler(int(arguments.at(0).toUInt()), qdbus_cast<QVariantMap>(arguments.at(1)));
}

void PortalGlobalShortcuts::onActivated(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    if (m_session.isEmpty() || arguments.size() < 2 || handleText(arguments.at(0)) != m_session)
        return;
    if (const auto reference = referenceNamed(arguments.at(1).toString()))
        emit activated(m_entries.value(*reference).id);
}

void PortalGlobalShortcuts::onShortcutsChanged(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    if (m_session.isEmpty() || arguments.size() < 2 || handleText(arguments.at(0)) != m_session)
        return;
    reportTriggers(arguments.at(1), {});
}

void PortalGlobalShortcuts::reportTriggers(const QVariant &shortcuts, const QSet<Reference> &batch)
{
    if (!shortcuts.isValid())
        return;
    QSet<Reference> unassigned = batch;
    const QList<PortalShortcut> list = qdbus_cast<QList<PortalShortcut>>(shortcuts);
    for (const PortalShortcut &shortcut : list) {
        const auto reference = referenceNamed(shortcut.id);
        if (!reference)
            continue;
        unassigned.remove(*reference);
        emit triggerAssigned(*reference, shortcut.properties.value(QStringLiteral("trigger_description")).toString());
    }
    // A bind answer that leaves one out gave it no key.
    for (const Reference reference : std::as_const(unassigned)) {
        if (m_entries.contains(reference))
            emit triggerAssigned(reference, QString());
    }
}

void PortalGlobalShortcuts::onSessionClosed(const QDBusMessage &message)
{
    if (message.path() != m_session)
        return;
    const QSet<Reference> batch = m_sessionBatch;
    m_bus.disconnect(portalService, m_session, sessionInterface, QStringLiteral("Closed"), this,
                     SLOT(onSessionClosed(QDBusMessage)));
    m_session.clear();
    m_sessionBatch.clear();
    fail(batch, portalGoneStatus);
}

void PortalGlobalShortcuts::closeSession()
{
    if (m_session.isEmpty())
        return;
    m_bus.disconnect(portalService, m_session, sessionInterface, QStringLiteral("Closed"), this,
                     SLOT(onSessionClosed(QDBusMessage)));
    m_bus.asyncCall(QDBusMessage::createMethodCall(portalService, m_session, sessionInterface,
                                                   QStringLiteral("Close")));
    m_session.clear();
    m_sessionBatch.clear();
}

void PortalGlobalShortcuts::fail(const QSet<Reference> &references, int status)
{
    for (const Reference reference : references) {
        if (m_entries.remove(reference))
            emit registrationFailed(reference, status);
    }
}

void PortalGlobalShortcuts::portalVanished()
{
    // Its sessions died with it; a later registration asks again.
    m_session.clear();
    m_sessionBatch.clear();
    ++m_generation;
    const QStringList paths = m_pending.keys();
    for (const QString &path : paths)
        m_bus.disconnect(portalService, path, requestInterface, QStringLiteral("Response"), this,
                         SLOT(onResponse(QDBusMessage)));
    m_pending.clear();
    const QList<Reference> keys = m_entries.keys();
    fail(QSet<Reference>(keys.cbegin(), keys.cend()), portalGoneStatus);
}
