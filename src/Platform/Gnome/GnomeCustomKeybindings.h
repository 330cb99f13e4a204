#pragma once

#include <QString>
#include <QStringList>

#include <optional>

typedef struct _GSettingsBackend GSettingsBackend;

// GNOME's custom keyboard shortcuts, the ones Settings › Keyboard › Custom
// Shortcuts lists: the list org.gnome.settings-daemon.plugins.media-keys
// custom-keybindings names one settings path per shortcut, each holding a
// name, a command and a binding. Only the entries under the slots given
// here are written or removed; every other entry stays as it is.
class GnomeCustomKeybindings {
public:
    struct Entry {
        QString name;
        QString command;
        QString binding; // "<Control><Alt>d"
        friend bool operator==(const Entry &, const Entry &) = default;
    };

    // `backend` (taken with a reference of its own) stands in for the
    // user's settings store; null means the default one (dconf).
    explicit GnomeCustomKeybindings(GSettingsBackend *backend = nullptr);
    ~GnomeCustomKeybindings();
    GnomeCustomKeybindings(const GnomeCustomKeybindings &) = delete;
    GnomeCustomKeybindings &operator=(const GnomeCustomKeybindings &) = delete;

    // Whether XDG_CURRENT_DESKTOP names GNOME.
    static bool isGnomeDesktop();
    // Whether GNOME's schemas are installed, so that the list can be written.
    static bool isAvailable();

    // The settings path of one of our slots ("ponderly-toggle-session").
    static QString pathOf(const QString &slot);

    // The entry under the slot, when the list names it.
    std::optional<Entry> entry(const QString &slot) const;
    // Writes the entry and adds its path to the list when missing.
    bool set(const QString &slot, const Entry &entry);
    // Drops the slot's path from the list and resets its keys.
    void remove(const QString &slot);
    // The list as it stands: every entry's settings path.
    QStringList paths() const;

private:
    GSettingsBackend *m_backend;
};
