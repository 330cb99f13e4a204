#pragma once

#include <QObject>
#include <QString>

#include <optional>

// The desktop's own list of custom keyboard shortcuts, each a name, a
// command and a binding under a slot of ours. Only the entries under the
// slots given here are written or removed; every other entry stays as it is.
class CustomKeybindings : public QObject {
    Q_OBJECT
public:
    struct Entry {
        QString name;
        QString command;
        QString binding; // "<Control><Alt>d"
        friend bool operator==(const Entry &, const Entry &) = default;
    };

    using QObject::QObject;
    ~CustomKeybindings() override = default;

    // The entry under the slot, when the list names it.
    virtual std::optional<Entry> entry(const QString &slot) const = 0;
    // Writes the entry and adds it to the list when missing.
    virtual bool set(const QString &slot, const Entry &entry) = 0;
    // Drops the slot from the list and resets its keys.
    virtual void remove(const QString &slot) = 0;

signals:
    // The list, or an entry looked up here before, changed, whoever changed
    // it (the desktop's own settings too); on the main thread.
    void changed();
};
