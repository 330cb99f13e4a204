#pragma once

#include "Platform/GlobalShortcuts.h"

#include <QDBusConnection>
#include <QHash>
#include <QSet>
#include <QVariantMap>

#include <functional>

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
// registered shortcut; any change binds the whole set again in a fresh
// session, since some desktops let a session bind only once. The stored
// combination goes along as the preferred trigger: the desktop may assign
// another key, and says which (triggerAssigned). A registration is accepted
// at once; a refusal or a portal that goes away arrives later as
// registrationFailed.
class PortalGlobalShortcuts : public GlobalShortcuts {
    Q_OBJECT
public:
    // How long a portal call may take before the portal counts as gone.
    static constexpr int callTimeoutMs = 10000;

    explicit PortalGlobalShortcuts(QDBusConnection bus, QObject *parent = nullptr);
    ~PortalGlobalShortcuts() override;

    // Makes PortalShortcut and its list known to QtDBus; idempotent.
    static void registerDBusTypes();

    // Whether the bus's desktop portal offers global shortcuts.
    static bool isOffered(const QDBusConnection &bus, int timeoutMs = 3000);

    // "CTRL+ALT+d", as the freedesktop shortcuts specification writes
    // triggers; empty when the layout cannot name the key.
    static QString preferredTrigger(quint32 x11Keycode, Qt::KeyboardModifiers modifiers,
                                    const KeyboardLayout *layout);

    Kind kind() const override { return Kind::portal; }
    void describe(quint32 id, const QString &name, const QString &description) override;
    Result registerShortcut(quint32 x11Keycode, Qt::KeyboardModifiers modifiers, quint32 id) override;
    void unregisterShortcut(Reference reference) override;

private slots:
    void onResponse(const QDBusMessage &message);
    void onActivated(const QDBusMessage &message);
    void onShortcutsChanged(const QDBusMessage &message);
    void onSessionClosed(const QDBusMessage &message);

private:
    struct Entry {
        quint32 id;
        QString trigger;
    };
    // 0 on success, the portal's response code, or portalGoneStatus.
    using ResponseHandler = std::function<void(int status, const QVariantMap &results)>;

    QString shortcutName(quint32 id) const;
    std::optional<Reference> referenceNamed(const QString &name) const;
    void rebind();
    void bind(quint64 generation, const QSet<Reference> &batch);
    void request(const QString &method, QVariantList arguments, QVariantMap options, ResponseHandler handler);
    void reportTriggers(const QVariant &shortcuts, const QSet<Reference> &batch);
    void closeSession();
    void fail(const QSet<Reference> &references, int status);
    void portalVanished();

    QDBusConnection m_bus;
    QHash<quint32, std::pair<QString, QString>> m_descriptions; // id → name, description
    QHash<Reference, Entry> m_entries;
    Reference m_nextReference = 1;
    QTimer *m_rebind;
    quint64 m_generation = 0;
    quint64 m_tokens = 0;
    QString m_session;               // the bound session's handle
    QSet<Reference> m_sessionBatch;  // what it holds
    QHash<QString, ResponseHandler> m_pending; // request path → its handler
};
