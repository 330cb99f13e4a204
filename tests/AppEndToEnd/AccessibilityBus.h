#pragma once

// What a screen reader reads of a running program: the accessibility bus
// of the test session (at-spi2-core's, found through org.a11y.Bus), and on
// it the objects a program's toolkit exposes. Qt exposes its widgets there
// when QT_LINUX_ACCESSIBILITY_ALWAYS_ON is set.

#include <QDBusConnection>
#include <QList>
#include <QString>

#include <optional>

class AccessibilityBus {
public:
    struct Text {
        QString role; // as the toolkit names it: "label", "push button", …
        QString text;
        QString parent; // the object holding it: texts with one parent belong together
    };

    // An object on the bus, to act on.
    struct Object {
        QString service;
        QString path;
    };

    // Empty with `failure` set when the session has no accessibility bus.
    // The session is the process's own unless `sessionAddress` names another.
    static std::optional<AccessibilityBus> open(QString &failure, const QString &sessionAddress = {});
    ~AccessibilityBus();
    AccessibilityBus(AccessibilityBus &&other) noexcept;
    AccessibilityBus(const AccessibilityBus &) = delete;
    AccessibilityBus &operator=(const AccessibilityBus &) = delete;

    // The texts of the showing objects in the window of process `pid`
    // named `window`, in the order the tree holds them; empty when the
    // process has no such window on the bus (yet).
    QList<Text> showingTexts(qint64 pid, const QString &window) const;

    // The first showing object of this role (any, when empty) and name in
    // that window.
    std::optional<Object> find(qint64 pid, const QString &window, const QString &role, const QString &name) const;
    // Runs the object's action of this name ("Press", "Toggle"), as a
    // screen reader's user does; false when it offers none such.
    bool act(const Object &object, const QString &action) const;

private:
    explicit AccessibilityBus(const QString &connectionName);

    QString m_connectionName;
};
