/*
 * Reads and drives another process's widgets through the accessibility bus. open asks the session
 * bus's org.a11y.Bus for that bus's address and keeps a named connection to it, which the
 * destructor closes unless the object was moved from. Each query rebuilds a QDBusConnection from
 * that name, finds the process's unique bus names by pid, and takes the top-level objects under
 * each root whose Name matches the window. walk then goes through those trees depth first,
 * entering only showing objects: showingTexts gathers every text found, find stops at the first
 * match, and act and press call the Action interface.
 */
#include "AccessibilityBus.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <functional>

namespace {

// Every Accessible call and every property read below uses this interface name.
const QString accessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString root = QStringLiteral("/org/a11y/atspi/accessible/root");
// at-spi2's state bit for "on screen now" (AtspiStateType SHOWING).
constexpr int showingBit = 25;
// Far deeper than any window's widget tree: the bound only stops a cycle.
constexpr int deepest = 40;

struct Node {
    QString service;
    QString path;
};

// Each call blocks for up to 10 s; a timeout or failure comes back as an error message, so callers
// check the reply type before they read any arguments.
QDBusMessage call(const QDBusConnection &bus, const Node &node, const QString &interface, const QString &method,
                  const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(node.service, node.path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, 10000);
}

QString property(const QDBusConnection &bus, const Node &node, const QString &name)
{
    const QDBusMessage reply =
        call(bus, node, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), {accessible, name});
    // Properties.Get wraps the value in a variant; an error or an empty reply gives an empty
    // string.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().first().value<QDBusVariant>().variant().toString();
}

QList<Node> children(const QDBusConnection &bus, const Node &node)
{
    const QDBusMessage reply = call(bus, node, accessible, QStringLiteral("GetChildren"));
    QList<Node> found;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return found;
    // GetChildren answers with an array of (bus name, object path) structures, read here one
    // structure at a time into Nodes.
    const auto argument = reply.arguments().first().value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        QString service;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> service >> path;
        argument.endStructure();
        found << Node{service, path.path()};
    }
    argument.endArray();
    return found;
}

bool isShowing(const QDBusConnection &bus, const Node &node)
{
    const QDBusMessage reply = call(bus, node, accessible, QStringLiteral("GetState"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    QList<uint> words;
    reply.arguments().first().value<QDBusArgument>() >> words;
    // The state is an array of 32-bit words and SHOWING lives in the first word, so 1u << 25 tests
    // it there; an empty array counts as not showing.
    return !words.isEmpty() && (words.first() & (1u << showingBit)) != 0;
}

QString roleName(const QDBusConnection &bus, const Node &node)
{
    const QDBusMessage reply = call(bus, node, accessible, QStringLiteral("GetRoleName"));
    return reply.arguments().isEmpty() ? QString() : reply.arguments().first().toString();
}

// The name, or for an object without one (a text field) its text.
QString textOf(const QDBusConnection &bus, const Node &node)
{
    if (const QString name = property(bus, node, QStringLiteral("Name")); !name.isEmpty())
        return name;
    const QDBusMessage reply =
        call(bus, node, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"), {0, -1});
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
               ? reply.arguments().first().toString()
               : QString();
}

// Walks the showing objects under `node`, depth first, until `visit` says stop.
bool walk(const QDBusConnection &bus, const Node &node, const Node &parent, int depth,
          const std::function<bool(const Node &, const Node &)> &visit)
{
    // A hidden object, or one past the depth bound, ends its own branch without being visited, but
    // it still returns true, so its siblings are walked.
    if (depth > deepest || !isShowing(bus, node))
        return true;
    // A false from visit stops the whole walk and is passed up through every level of the
    // recursion.
    if (!visit(node, parent))
        return false;
    for (const Node &child : children(bus, node)) {
        if (!walk(bus, child, node, depth + 1, visit))
            return false;
    }
    return true;
}

void collect(const QDBusConnection &bus, const Node &node, const Node &parent, int depth,
             QList<AccessibilityBus::Text> &texts)
{
    // Only objects with a non-empty name or text are recorded, in the order the depth-first walk
    // reaches them, each with its parent's path and its own address.
    walk(bus, node, parent, depth, [&](const Node &each, const Node &above) {
        if (const QString text = textOf(bus, each); !text.isEmpty())
            texts << AccessibilityBus::Text{roleName(bus, each), text, above.path, each.service, each.path};
        return true;
    });
}

// The top-level objects of process `pid` named `window`.
QList<Node> windowsOf(const QDBusConnection &bus, qint64 pid, const QString &window)
{
    QList<Node> found;
    for (const QString &service : bus.interface()->registeredServiceNames().value()) {
        // Only unique names, those starting with ':', are checked, because well-known names are
        // aliases of them; the pid the bus reports for the name must match.
        if (!service.startsWith(u':') || bus.interface()->servicePid(service).value() != uint(pid))
            continue;
        // The children of an application's root object are its top-level windows; only those whose
        // Name equals the window are kept.
        for (const Node &top : children(bus, Node{service, root})) {
            if (property(bus, top, QStringLiteral("Name")) == window)
                found << top;
        }
    }
    return found;
}

} // namespace

std::optional<AccessibilityBus> AccessibilityBus::open(QString &failure, const QString &sessionAddress)
{
    const QString sessionName = QStringLiteral("accessibility-session");
    // A given address gets a connection of its own under a fixed name, used for the one call below
    // and then dropped; without one, the process's own session bus is used.
    const QDBusConnection session = sessionAddress.isEmpty()
                                        ? QDBusConnection::sessionBus()
                                        : QDBusConnection::connectToBus(sessionAddress, sessionName);
    // Asking for the address starts the bus when nobody has yet.
    const QDBusMessage reply =
        session.call(QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                    QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
                     QDBus::Block, 30000);
    if (!sessionAddress.isEmpty())
        QDBusConnection::disconnectFromBus(sessionName);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        failure = QStringLiteral("no accessibility bus on the session bus: ") + reply.errorMessage();
        return std::nullopt;
    }
    const QString address = reply.arguments().first().toString();
    const QString name = QStringLiteral("accessibility-bus");
    const QDBusConnection bus = QDBusConnection::connectToBus(address, name);
    if (!bus.isConnected()) {
        failure = QStringLiteral("the accessibility bus at %1 refused: %2").arg(address, bus.lastError().message());
        // A refused connection is dropped so that its name is free again for a later open.
        QDBusConnection::disconnectFromBus(name);
        return std::nullopt;
    }
    // The object holds only the connection name; every method looks the connection up again by
    // that name.
    return AccessibilityBus(name);
}

AccessibilityBus::AccessibilityBus(const QString &connectionName)
    : m_connectionName(connectionName)
{
}

// The source's name is cleared, so only the object that was moved into disconnects in its
// destructor.
AccessibilityBus::AccessibilityBus(AccessibilityBus &&other) noexcept
    : m_connectionName(std::move(other.m_connectionName))
{
    other.m_connectionName.clear();
}

AccessibilityBus::~AccessibilityBus()
{
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
}

QList<AccessibilityBus::Text> AccessibilityBus::showingTexts(qint64 pid, const QString &window) const
{
    const QDBusConnection bus(m_connectionName);
    QList<Text> texts;
    for (const Node &top : windowsOf(bus, pid, window))
        collect(bus, top, Node{top.service, root}, 0, texts);
    return texts;
}

std::optional<AccessibilityBus::Object> AccessibilityBus::find(qint64 pid, const QString &window, const QString &role,
                                                               const QString &name) const
{
    const QDBusConnection bus(m_connectionName);
    std::optional<Object> found;
    for (const Node &top : windowsOf(bus, pid, window)) {
        walk(bus, top, Node{top.service, root}, 0, [&](const Node &node, const Node &) {
            if ((role.isEmpty() || roleName(bus, node) == role) && property(bus, node, QStringLiteral("Name")) == name)
                found = Object{node.service, node.path};
            // Returning !found stops the walk at the first match, and the check below stops the
            // loop over windows as well.
            return !found;
        });
        if (found)
            break;
    }
    return found;
}

bool AccessibilityBus::act(const Object &object, const QString &action) const
{
    const QDBusConnection bus(m_connectionName);
    const Node node{object.service, object.path};
    const QString actions = QStringLiteral("org.a11y.atspi.Action");
    const QDBusMessage listed = call(bus, node, actions, QStringLiteral("GetActions"));
    // The reply must be an array of (name, description, key binding) structures before it is
    // parsed; any other reply means the object offers no actions.
    if (listed.type() != QDBusMessage::ReplyMessage || listed.signature() != QLatin1String("a(sss)"))
        return false;
    const auto argument = listed.arguments().first().value<QDBusArgument>();
    int index = -1;
    int position = 0;
    argument.beginArray();
    while (!argument.atEnd()) {
        QString name, description, keyBinding;
        argument.beginStructure();
        argument >> name >> description >> keyBinding;
        argument.endStructure();
        // Only the first action with exactly this name is kept; DoAction takes its position in the
        // list, not its name.
        if (index < 0 && name == action)
            index = position;
        ++position;
    }
    argument.endArray();
    if (index < 0)
        return false;
    const QDBusMessage done = call(bus, node, actions, QStringLiteral("DoAction"), {index});
    return done.type() == QDBusMessage::ReplyMessage && done.arguments().value(0).toBool();
}

bool AccessibilityBus::press(const Text &text) const
{
    const QDBusConnection bus(m_connectionName);
    // press runs the object's first action, index 0, whatever it is called, without listing the
    // actions first.
    const QDBusMessage reply = call(bus, Node{text.service, text.path}, QStringLiteral("org.a11y.atspi.Action"),
                                    QStringLiteral("DoAction"), {0});
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
           && reply.arguments().first().toBool();
}
