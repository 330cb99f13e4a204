#pragma once

#include "Platform/GlobalShortcuts.h"

#include <QDBusConnection>
#include <QHash>
#include <QSet>
#include <QVariantMap>

#include <functional>
#include <memory>

class KeyboardLayout;
class QDBusArgument;
class QDBusMessage;
class QTimer;

// One element of the portal's shortcut lists, a(sa{sv}): the shortcut's
// name and its properties ("description", "preferred_trigger",
// "trigger_description").
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};
Q_DECLARE_METATYPE(PortalShortcut)
QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut);
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut);

// Global shortcuts through the desktop portal
// (org.freedesktop.portal.GlobalShortcuts). One portal session holds every
// registered shortcut, always under the same session token: desktops keep
// the keys a user gives our shortcuts per token. Any change binds the whole
// set again in a fresh session. The shortcuts go along at CreateSession
// already, since some desktops bind only those; ListShortcuts then tells
// whether they are bound, and only where they are not does BindShortcuts
// ask the desktop (which may show the user a dialog). The stored
// combination goes along as the preferred trigger: the desktop may assign
// another key, and says which (triggerAssigned). A registration is accepted
// at once; a refusal, an answer of the wrong types or a portal (or the
// desktop's backend behind it) that goes away arrives later as
// registrationFailed, and one that comes back (restarted), or answers after
// it was given up on, as serviceReturned.
class PortalGlobalShortcuts : public GlobalShortcuts {
    Q_OBJECT
public:
    // How long a portal call may take before the portal counts as gone. A
    // session made later than that is closed, and asked for again with
    // twice the time that portal took.
    static constexpr int callTimeoutMs = 10000;
    // How long a bind may wait for its answer: the desktop may ask the user.
    static constexpr int bindTimeoutMs = 300000;

    // A fresh connection to the same bus. After the portal restarted, the
    // desktop's backend may still hold the session made under the old
    // connection's name, and refuse another at that path; a new connection
    // makes a new path under the same token.
    using Reconnect = std::function<QDBusConnection()>;

    // Triggers are named on `layout` (none names no key, so every
    // registration fails). Without `reconnect`, a returning portal is asked
    // on `bus` again.
    PortalGlobalShortcuts(QDBusConnection bus, std::shared_ptr<const KeyboardLayout> layout, QObject *parent = nullptr,
                          Reconnect reconnect = {});
    ~PortalGlobalShortcuts() override;

    // Makes PortalShortcut and its list known to QtDBus; idempotent.
    static void registerDBusTypes();

    // Whether the bus's desktop portal offers global shortcuts.
    static bool isOffered(const QDBusConnection &bus, int timeoutMs = 3000);

    // "CTRL+ALT+d", as the freedesktop shortcuts specification writes
    // triggers; empty when the layout cannot name the key.
    static QString preferredTrigger(quint32 x11Keycode, Qt::KeyboardModifiers modifiers, const KeyboardLayout *layout);

    // The session token every session of this process is created with.
    static const QString sessionToken;

    // The shortcut list a portal answer carries, when it has the type
    // a(sa{sv}); nothing for any other type.
    static std::optional<QList<PortalShortcut>> shortcutList(const QVariant &value);

    Kind kind() const override { return Kind::portal; }
    void describe(quint32 id, const QString &name, const QString &description) override;
    Result registerShortcut(quint32 x11Keycode, Qt::KeyboardModifiers modifiers, quint32 id) override;
    void unregisterShortcut(Reference reference) override;

private slots:
    void onResponse(const QDBusMessage &message);
    void onActivated(const QDBusMessage &message);
    void onShortcutsChanged(const QDBusMessage &message);
    void onSessionClosed(const QDBusMessage &message);
    void onNameOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    struct Entry {
        quint32 id;
        QString trigger;
    };
    // 0 on success, the portal's response code, portalGoneStatus or
    // malformedReplyStatus.
    using ResponseHandler = std::function<void(int status, const QVariantMap &results)>;

    QString shortcutName(quint32 id) const;
    std::optional<Reference> referenceNamed(const QString &name) const;
    QList<PortalShortcut> shortcutsOf(const QSet<Reference> &batch) const;
    void rebind();
    void createSession(const QSet<Reference> &batch);
    void listShortcuts(const QSet<Reference> &batch);
    void bind(const QSet<Reference> &batch);
    // Whether a rebind was asked for while the chain ran; if so, the chain
    // ends here and the rebind starts.
    bool superseded();
    void finishChain();
    // Calls the method; its Response signal (or none within `timeoutMs`,
    // status portalGoneStatus) goes to `handler`, and with `late`, a
    // Response after that to `late`.
    void request(const QString &method, QVariantList arguments, QVariantMap options, int timeoutMs,
                 ResponseHandler handler, ResponseHandler late = {});
    void dropRequest(const QString &path, int status);
    void reportTriggers(const QList<PortalShortcut> &shortcuts, const QSet<Reference> &batch);
    // Closes the bound session, then runs `then` once the portal has let
    // it go, so that a new one may take its token.
    void closeSession(std::function<void()> then = {});
    void closeSessionAt(const QString &session, std::function<void()> then);
    void fail(const QSet<Reference> &references, int status);
    void portalVanished();
    void portalReturned();
    void backendVanished();
    void listenForShortcuts(bool listening);

    QDBusConnection m_bus;
    const std::shared_ptr<const KeyboardLayout> m_layout;
    Reconnect m_reconnect;
    QHash<quint32, std::pair<QString, QString>> m_descriptions; // id → name, description
    QHash<Reference, Entry> m_entries;
    Reference m_nextReference = 1;
    QTimer *m_rebind;
    bool m_chainRunning = false; // a create, list, bind chain is under way
    bool m_rebindWanted = false; // the set changed while it ran
    quint64 m_tokens = 0;
    QString m_session; // the bound session's handle
    QSet<Reference> m_sessionBatch; // what it holds
    QHash<QString, ResponseHandler> m_pending; // request path → its handler
    QHash<QString, ResponseHandler> m_late; // request path given up on → its late handler
    int m_createTimeoutMs = callTimeoutMs;
    QSet<QString> m_vanishedBackends; // backend bus names gone, not back yet
};
