/*
 * Implements GlobalShortcuts over the desktop portal's D-Bus API. A registration only records an
 * entry and starts a zero-delay single-shot timer. The timer's timeout runs one chain: close the
 * current session, create a new one carrying every entry, list what the desktop already bound, and
 * bind only what is missing. Each step is answered by a Response signal, matched through m_pending
 * to the request object path the step asked on. A rebind requested mid-chain sets a flag that each
 * answer checks through superseded(), so the chain closes its session and starts again. Portal or
 * backend restarts, a closed session and malformed answers remove entries with registrationFailed.
 */
#include "Platform/Portal/PortalGlobalShortcuts.h"

#include "Platform/KeyboardLayout.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

// Writes the (sa{sv}) element that the portal's shortcut lists use. The operator>> below reads the
// same layout, so the two must stay in step.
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
// The desktops' implementations behind the frontend, one bus name each.
const QString backendServicePrefix = QStringLiteral("org.freedesktop.impl.portal.desktop.");

// A handle may come as text (the portal's documented type) or as an object path.
QString handleText(const QVariant &value)
{
    // Only a value stored as an object path takes the first branch. Anything else is read as text,
    // so an empty or unconvertible value gives an empty handle.
    if (value.canConvert<QDBusObjectPath>() && value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

} // namespace

PortalGlobalShortcuts::PortalGlobalShortcuts(QDBusConnection bus, std::shared_ptr<const KeyboardLayout> layout,
                                             QObject *parent, Reconnect reconnect)
    : GlobalShortcuts(parent)
    , m_bus(std::move(bus))
    , m_layout(std::move(layout))
    , m_reconnect(std::move(reconnect))
    , m_rebind(new QTimer(this))
{
    // Done before any list is marshalled, because createSession and bind put QList<PortalShortcut>
    // into D-Bus arguments.
    registerDBusTypes();
    // The three registrations at start-up, or an unregister and register
    // of one action, become one session.
    m_rebind->setSingleShot(true);
    m_rebind->setInterval(0);
    connect(m_rebind, &QTimer::timeout, this, &PortalGlobalShortcuts::rebind);

    // Activated and ShortcutsChanged are subscribed on the main portal object of the current bus.
    // portalReturned moves these subscriptions when it swaps the connection.
    listenForShortcuts(true);
    // A portal that restarts takes its sessions with it; once it is back,
    // the owner registers again.
    auto *watcher = new QDBusServiceWatcher(portalService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &oldOwner, const QString &newOwner) {
                // When an owner is replaced, both names are set and the vanish handling runs
                // before the return. Sessions and entries are therefore dropped before callers are
                // told the portal is back.
                if (!oldOwner.isEmpty())
                    portalVanished();
                if (!newOwner.isEmpty())
                    portalReturned();
            });
    // A backend that restarts alone leaves the frontend holding our session,
    // with no sign to us, while the keys went with the backend. Which
    // backend serves the shortcuts cannot be asked: any that goes counts.
    // (The bus names are a namespace, which QtDBus here cannot watch.)
    m_bus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                  QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), this,
                  SLOT(onNameOwnerChanged(QString, QString, QString)));
}

PortalGlobalShortcuts::~PortalGlobalShortcuts()
{
    // No continuation is passed, so nothing runs after the object is gone. The Close call is sent
    // without waiting for its reply.
    closeSession();
}

void PortalGlobalShortcuts::registerDBusTypes()
{
    // The function-local static runs the registrations once per process, however many instances
    // call this.
    static const bool once = [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        return true;
    }();
    Q_UNUSED(once)
}

const QString PortalGlobalShortcuts::sessionToken = QStringLiteral("ponderly");

std::optional<QList<PortalShortcut>> PortalGlobalShortcuts::shortcutList(const QVariant &value)
{
    // Reading a value of another type as a(sa{sv}) would abort inside libdbus.
    if (value.metaType() != QMetaType::fromType<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = value.value<QDBusArgument>();
    // The outer type can be a D-Bus argument whose contents differ, for example an empty array of
    // another element type. The signature check rejects those before they are demarshalled.
    if (argument.currentSignature() != QLatin1String("a(sa{sv})"))
        return std::nullopt;
    return qdbus_cast<QList<PortalShortcut>>(argument);
}

bool PortalGlobalShortcuts::isOffered(const QDBusConnection &bus, int timeoutMs)
{
    if (!bus.isConnected())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << shortcutsInterface << QStringLiteral("version");
    // A blocking Properties.Get of the interface's version. Any reply message counts as offered;
    // an error reply or no answer within timeoutMs gives false.
    const QDBusMessage reply = bus.call(get, QDBus::Block, timeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

QString PortalGlobalShortcuts::preferredTrigger(quint32 x11Keycode, Qt::KeyboardModifiers modifiers,
                                                const KeyboardLayout *layout)
{
    // No layout, or a keycode the layout cannot name, yields an empty trigger, which
    // registerShortcut turns into unknownKeyStatus.
    const std::optional<QString> key = layout ? layout->keysymName(x11Keycode) : std::nullopt;
    if (!key)
        return {};
    QString trigger;
    // Modifiers are always written in the order CTRL, ALT, SHIFT, LOGO. For example, Shift plus
    // Control on a key named d gives "CTRL+SHIFT+d".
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
    const QString trigger = preferredTrigger(x11Keycode, modifiers, m_layout.get());
    if (trigger.isEmpty())
        return {std::nullopt, unknownKeyStatus};
    // Duplicates are detected by id, not by trigger. Two different ids with the same trigger are
    // both accepted and sent to the portal.
    for (const Entry &entry : std::as_const(m_entries)) {
        // The desktop keys shortcuts by name: a second one would replace the first.
        if (entry.id == id)
            return {std::nullopt, heldElsewhereStatus};
    }
    // References count up from 1. The reference is returned before the portal has answered, and
    // any refusal arrives later through registrationFailed.
    const Reference reference = m_nextReference++;
    m_entries.insert(reference, {id, trigger});
    m_rebind->start();
    return {reference, 0};
}

void PortalGlobalShortcuts::unregisterShortcut(Reference reference)
{
    // Only a reference still held restarts the timer. The rebind then builds a session without it,
    // which is how a shortcut leaves the desktop.
    if (m_entries.remove(reference))
        m_rebind->start();
}

QString PortalGlobalShortcuts::shortcutName(quint32 id) const
{
    const auto found = m_descriptions.constFind(id);
    // The portal knows a shortcut by its described name, or by the decimal id when describe was
    // never called (id 7 gives "7"). A describe after binding therefore changes the name that
    // Activated answers are matched against.
    return found != m_descriptions.constEnd() ? found->first : QString::number(id);
}

std::optional<GlobalShortcuts::Reference> PortalGlobalShortcuts::referenceNamed(const QString &name) const
{
    // Returns some entry whose name matches, in hash order. If two ids are described with the same
    // name, only one of them can be found.
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (shortcutName(it->id) == name)
            return it.key();
    }
    return std::nullopt;
}

QList<PortalShortcut> PortalGlobalShortcuts::shortcutsOf(const QSet<Reference> &batch) const
{
    QList<PortalShortcut> shortcuts;
    for (const Reference reference : batch) {
        const auto found = m_entries.constFind(reference);
        if (found == m_entries.constEnd())
            continue; // released meanwhile; a rebind is on its way
        QVariantMap properties;
        // A missing description yields an empty string, because value() returns a
        // default-constructed pair.
        properties.insert(QStringLiteral("description"), m_descriptions.value(found->id).second);
        properties.insert(QStringLiteral("preferred_trigger"), found->trigger);
        shortcuts.append({shortcutName(found->id), properties});
    }
    return shortcuts;
}

void PortalGlobalShortcuts::rebind()
{
    // One chain at a time: two sessions may not hold the one token at once.
    if (m_chainRunning) {
        // A running chain is only flagged. Its next answer sees the flag through superseded() and
        // restarts the chain.
        m_rebindWanted = true;
        return;
    }
    m_rebindWanted = false;
    m_chainRunning = true;
    // CreateSession waits until the portal has answered Close, because the old and new session
    // would use the same token.
    closeSession([this] {
        // A change that arrived while Close was in flight restarts the chain through finishChain,
        // instead of creating a session from a stale set.
        if (m_rebindWanted) {
            finishChain();
            return;
        }
        // With no entries the chain ends with no session at all; closing the old one was all the
        // work.
        if (m_entries.isEmpty()) {
            m_chainRunning = false;
            return;
        }
        const QList<Reference> keys = m_entries.keys();
        // The batch is a snapshot of the references at this moment. Entries registered later start
        // the timer again and reach m_rebindWanted.
        createSession(QSet<Reference>(keys.cbegin(), keys.cend()));
    });
}

bool PortalGlobalShortcuts::superseded()
{
    if (!m_rebindWanted)
        return false;
    // The session this chain may have just made is closed before finishChain, so the restarted
    // chain finds the token free.
    closeSession([this] { finishChain(); });
    return true;
}

void PortalGlobalShortcuts::finishChain()
{
    m_chainRunning = false;
    // m_chainRunning is cleared first so that this rebind call starts a new chain instead of only
    // setting the flag again.
    if (m_rebindWanted)
        rebind();
}

void PortalGlobalShortcuts::createSession(const QSet<Reference> &batch)
{
    QVariantMap options;
    options.insert(QStringLiteral("session_handle_token"), sessionToken);
    options.insert(QStringLiteral("shortcuts"), QVariant::fromValue(shortcutsOf(batch)));
    QElapsedTimer asked;
    asked.start();
    // A portal slower than the wait still makes the session: it is let go,
    // and asked for again with time for such a portal.
    const ResponseHandler late = [this, asked](int status, const QVariantMap &results) {
        const QString session = handleText(results.value(QStringLiteral("session_handle")));
        if (status != 0 || session.isEmpty() || session == m_session)
            return;
        // The new wait is twice the time the portal took, kept between callTimeoutMs and
        // bindTimeoutMs. An answer after 12 s sets 24000 ms; one after 200 s would give 400 s and
        // is capped at 300000 ms.
        m_createTimeoutMs = int(std::clamp<qint64>(2 * asked.elapsed(), callTimeoutMs, bindTimeoutMs));
        // The stray session is closed and serviceReturned is emitted, so the next chain's
        // CreateSession waits the longer time.
        closeSessionAt(session, [this] { emit serviceReturned(); });
    };
    request(
        QStringLiteral("CreateSession"), {}, options, m_createTimeoutMs,
        [this, batch](int status, const QVariantMap &results) {
            const QString session = handleText(results.value(QStringLiteral("session_handle")));
            // The session is adopted before superseded() is checked. A superseded chain then
            // closes it and its Closed subscription rather than leaving it open.
            if (status == 0 && !session.isEmpty()) {
                m_session = session;
                m_sessionBatch = batch;
                m_bus.connect(portalService, m_session, sessionInterface, QStringLiteral("Closed"), this,
                              SLOT(onSessionClosed(QDBusMessage)));
            }
            if (superseded())
                return;
            if (m_session.isEmpty()) {
                // A timeout already arrives as portalGoneStatus. A zero status with no handle is
                // treated as the portal being gone too.
                fail(batch, status != 0 ? status : portalGoneStatus);
                finishChain();
                return;
            }
            listShortcuts(batch);
        },
        late);
}

void PortalGlobalShortcuts::listShortcuts(const QSet<Reference> &batch)
{
    // ListShortcuts gets no late handler. A slow answer is dropped after callTimeoutMs, and the
    // handler then sees a failed status with no list and goes on to BindShortcuts.
    request(QStringLiteral("ListShortcuts"), {QVariant::fromValue(QDBusObjectPath(m_session))}, {}, callTimeoutMs,
            [this, batch](int status, const QVariantMap &results) {
                if (superseded())
                    return;
                const QVariant value = results.value(QStringLiteral("shortcuts"));
                const auto listed = shortcutList(value);
                // A shortcuts entry of the wrong type ends the chain with malformedReplyStatus. A
                // missing entry or a failed call falls through to BindShortcuts instead.
                if (status == 0 && value.isValid() && !listed) {
                    closeSession([this, batch] {
                        fail(batch, malformedReplyStatus);
                        finishChain();
                    });
                    return;
                }
                // Bound at creation already (or kept from an earlier run under
                // this token): asking again would only open the desktop's
                // shortcut settings.
                QSet<QString> names;
                for (const PortalShortcut &shortcut : listed.value_or(QList<PortalShortcut>{}))
                    names.insert(shortcut.id);
                bool allListed = true;
                // shortcutsOf skips released references, so if every entry of the batch was
                // released, allListed stays true and no bind is asked for.
                for (const PortalShortcut &wanted : shortcutsOf(batch))
                    allListed = allListed && names.contains(wanted.id);
                if (status == 0 && listed && allListed) {
                    reportTriggers(*listed, batch);
                    finishChain();
                    return;
                }
                bind(batch);
            });
}

void PortalGlobalShortcuts::bind(const QSet<Reference> &batch)
{
    // The third argument is the parent window identifier, left empty. The answer may take up to
    // bindTimeoutMs, since the user may be choosing keys.
    request(QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(shortcutsOf(batch)), QString()}, {},
            bindTimeoutMs, [this, batch](int status, const QVariantMap &results) {
                if (superseded())
                    return;
                const QVariant value = results.value(QStringLiteral("shortcuts"));
                const auto bound = shortcutList(value);
                // A successful answer without a shortcuts entry is not an error. bound is then
                // empty, and every batch member is reported with no trigger.
                if (status == 0 && value.isValid() && !bound)
                    status = malformedReplyStatus;
                if (status != 0) {
                    closeSession([this, batch, status] {
                        fail(batch, status);
                        finishChain();
                    });
                    return;
                }
                reportTriggers(bound.value_or(QList<PortalShortcut>{}), batch);
                finishChain();
            });
}

void PortalGlobalShortcuts::request(const QString &method, QVariantList arguments, QVariantMap options, int timeoutMs,
                                    ResponseHandler handler, ResponseHandler late)
{
    // The answer comes as a Response signal on a request object whose path
    // follows from our token; listening before the call leaves no gap.
    const QString token = QStringLiteral("ponderly_request%1").arg(++m_tokens);
    options.insert(QStringLiteral("handle_token"), token);
    // The unique bus name, e.g. ":1.42", becomes "1_42": the leading colon is dropped and dots
    // become underscores, matching the request paths the portal builds.
    QString sender = m_bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    m_bus.connect(portalService, path, requestInterface, QStringLiteral("Response"), this,
                  SLOT(onResponse(QDBusMessage)));
    m_pending.insert(path, std::move(handler));

    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, shortcutsInterface, method);
    call.setArguments(arguments << options);
    // The method call itself uses callTimeoutMs. Its reply, the request path, is not read; only an
    // error ends the request early.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, path] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError())
            dropRequest(path, portalGoneStatus);
    });
    // A portal that never answers holds nothing up for ever.
    // Request paths are never reused, so a later request is never dropped.
    QTimer::singleShot(timeoutMs, this, [this, path, late = std::move(late)] {
        // A request already answered or dropped has left m_pending, so a timer that fires
        // afterwards does nothing.
        if (!m_pending.contains(path))
            return;
        if (!late) {
            dropRequest(path, portalGoneStatus);
            return;
        }
        // Still listening: its answer goes to `late`.
        const ResponseHandler handler = m_pending.take(path);
        m_late.insert(path, late);
        handler(portalGoneStatus, {});
    });
}

void PortalGlobalShortcuts::dropRequest(const QString &path, int status)
{
    // Both the subscription and the late handler go before the handler runs, so a Response
    // arriving afterwards finds nothing to call.
    m_bus.disconnect(portalService, path, requestInterface, QStringLiteral("Response"), this,
                     SLOT(onResponse(QDBusMessage)));
    m_late.remove(path);
    if (const ResponseHandler handler = m_pending.take(path))
        handler(status, {});
}

void PortalGlobalShortcuts::onResponse(const QDBusMessage &message)
{
    const QString path = message.path();
    m_bus.disconnect(portalService, path, requestInterface, QStringLiteral("Response"), this,
                     SLOT(onResponse(QDBusMessage)));
    // A Response is one-shot, so the subscription is dropped first. The handler is then looked up
    // in m_pending and, failing that, in m_late; an unknown path is ignored.
    ResponseHandler handler = m_pending.take(path);
    if (!handler)
        handler = m_late.take(path);
    if (!handler)
        return;
    if (message.signature() != QLatin1String("ua{sv}")) {
        handler(malformedReplyStatus, {});
        return;
    }
    const QVariantList arguments = message.arguments();
    // 0 granted, 1 cancelled by the user, 2 refused otherwise.
    handler(int(arguments.at(0).toUInt()), qdbus_cast<QVariantMap>(arguments.at(1)));
}

void PortalGlobalShortcuts::onActivated(const QDBusMessage &message)
{
    // Session, shortcut, timestamp, options.
    if (message.signature() != QLatin1String("osta{sv}"))
        return;
    const QVariantList arguments = message.arguments();
    // Activations from any other session, including one just closed and cleared, are ignored.
    if (m_session.isEmpty() || handleText(arguments.at(0)) != m_session)
        return;
    // The portal reports the shortcut's name; it is mapped back to an entry, and the entry's id is
    // emitted.
    if (const auto reference = referenceNamed(arguments.at(1).toString()))
        emit activated(m_entries.value(*reference).id);
}

void PortalGlobalShortcuts::onShortcutsChanged(const QDBusMessage &message)
{
    if (m_session.isEmpty() || message.arguments().value(0).value<QDBusObjectPath>().path() != m_session)
        return;
    const auto shortcuts = message.signature() == QLatin1String("oa(sa{sv})") ? shortcutList(message.arguments().at(1))
                                                                              : std::nullopt;
    if (!shortcuts) {
        // What the session holds can no longer be told: it is given up.
        const QSet<Reference> batch = m_sessionBatch;
        closeSession();
        fail(batch, malformedReplyStatus);
        return;
    }
    // The batch is empty here, so shortcuts left out of the change are not reported as unassigned;
    // only those named get a trigger.
    reportTriggers(*shortcuts, {});
}

void PortalGlobalShortcuts::reportTriggers(const QList<PortalShortcut> &shortcuts, const QSet<Reference> &batch)
{
    QSet<Reference> unassigned = batch;
    for (const PortalShortcut &shortcut : shortcuts) {
        const auto reference = referenceNamed(shortcut.id);
        if (!reference)
            continue;
        unassigned.remove(*reference);
        const QVariant trigger = shortcut.properties.value(QStringLiteral("trigger_description"));
        // A trigger_description that is not a string is reported as an empty trigger rather than
        // converted.
        emit triggerAssigned(*reference,
                             trigger.metaType() == QMetaType::fromType<QString>() ? trigger.toString() : QString());
    }
    // A bind answer that leaves one out gave it no key.
    for (const Reference reference : std::as_const(unassigned)) {
        // References released since the batch was taken are skipped.
        if (m_entries.contains(reference))
            emit triggerAssigned(reference, QString());
    }
}

void PortalGlobalShortcuts::onSessionClosed(const QDBusMessage &message)
{
    // Only the current session's closure counts. A session this object closed itself was already
    // cleared and unsubscribed.
    if (message.path() != m_session)
        return;
    const QSet<Reference> batch = m_sessionBatch;
    m_bus.disconnect(portalService, m_session, sessionInterface, QStringLiteral("Closed"), this,
                     SLOT(onSessionClosed(QDBusMessage)));
    m_session.clear();
    m_sessionBatch.clear();
    // Only the shortcuts the session held fail. Entries registered after it was created stay and
    // wait for their own rebind.
    fail(batch, portalGoneStatus);
}

void PortalGlobalShortcuts::closeSession(std::function<void()> then)
{
    // With no session, `then` runs synchronously, so a caller such as rebind goes on within the
    // same call.
    if (m_session.isEmpty()) {
        if (then)
            then();
        return;
    }
    m_bus.disconnect(portalService, m_session, sessionInterface, QStringLiteral("Closed"), this,
                     SLOT(onSessionClosed(QDBusMessage)));
    const QString session = m_session;
    // The handle is cleared before Close is sent, so Closed, Activated or ShortcutsChanged for it
    // are ignored from here on.
    m_session.clear();
    m_sessionBatch.clear();
    closeSessionAt(session, std::move(then));
}

void PortalGlobalShortcuts::closeSessionAt(const QString &session, std::function<void()> then)
{
    const QDBusPendingCall closing = m_bus.asyncCall(
        QDBusMessage::createMethodCall(portalService, session, sessionInterface, QStringLiteral("Close")),
        callTimeoutMs);
    // Without a continuation, the Close call is sent and its reply never awaited.
    if (!then)
        return;
    // Whatever the answer: an error means the session is gone anyway.
    auto *watcher = new QDBusPendingCallWatcher(closing, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, then = std::move(then)] {
        watcher->deleteLater();
        then();
    });
}

void PortalGlobalShortcuts::fail(const QSet<Reference> &references, int status)
{
    for (const Reference reference : references) {
        // Only references still held are removed and reported, so no reference gets two
        // registrationFailed signals.
        if (m_entries.remove(reference))
            emit registrationFailed(reference, status);
    }
}

void PortalGlobalShortcuts::listenForShortcuts(bool listening)
{
    for (const auto &[member, slot] : {std::pair{"Activated", SLOT(onActivated(QDBusMessage))},
                                       std::pair{"ShortcutsChanged", SLOT(onShortcutsChanged(QDBusMessage))}}) {
        if (listening)
            m_bus.connect(portalService, portalPath, shortcutsInterface, QLatin1String(member), this, slot);
        else
            m_bus.disconnect(portalService, portalPath, shortcutsInterface, QLatin1String(member), this, slot);
    }
}

void PortalGlobalShortcuts::portalReturned()
{
    if (m_reconnect) {
        // The fresh connection replaces m_bus only if it is connected; otherwise the portal is
        // asked on the old one.
        QDBusConnection fresh = m_reconnect();
        if (fresh.isConnected()) {
            // The broadcast subscriptions are moved: dropped on the old connection before the
            // swap, and made on the new one after it.
            listenForShortcuts(false);
            m_bus = std::move(fresh);
            listenForShortcuts(true);
        }
    }
    emit serviceReturned();
}

void PortalGlobalShortcuts::portalVanished()
{
    // Its sessions died with it; a later registration asks again.
    m_session.clear();
    m_sessionBatch.clear();
    // Resetting the chain flags lets the next registration start a fresh chain, even though the
    // interrupted chain's answers will never come.
    m_chainRunning = false;
    m_rebindWanted = false;
    const QStringList paths = m_pending.keys() + m_late.keys();
    // Outstanding requests are dropped without running their handlers, since the chain they belong
    // to is abandoned.
    for (const QString &path : paths)
        m_bus.disconnect(portalService, path, requestInterface, QStringLiteral("Response"), this,
                         SLOT(onResponse(QDBusMessage)));
    m_pending.clear();
    m_late.clear();
    const QList<Reference> keys = m_entries.keys();
    fail(QSet<Reference>(keys.cbegin(), keys.cend()), portalGoneStatus);
}

void PortalGlobalShortcuts::onNameOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner)
{
    // Every bus name change arrives here; only the portal backends' names are acted on.
    if (!name.startsWith(backendServicePrefix))
        return;
    if (!oldOwner.isEmpty()) {
        m_vanishedBackends.insert(name);
        backendVanished();
    }
    // serviceReturned fires only for a backend seen leaving, so a backend starting for the first
    // time causes nothing.
    if (!newOwner.isEmpty() && m_vanishedBackends.remove(name))
        emit serviceReturned();
}

void PortalGlobalShortcuts::backendVanished()
{
    // Not bound until the backend is back; a chain under way ends at its
    // next answer, and the session it may make is closed.
    if (m_chainRunning)
        m_rebindWanted = true;
    closeSession();
    const QList<Reference> keys = m_entries.keys();
    fail(QSet<Reference>(keys.cbegin(), keys.cend()), portalGoneStatus);
}
