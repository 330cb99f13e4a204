#pragma once

#include "Platform/CustomKeybindings.h"

#include <QHash>
#include <QStringList>

typedef struct _GSettings GSettings;
typedef struct _GSettingsBackend GSettingsBackend;

// GNOME's custom keyboard shortcuts, the ones Settings › Keyboard › Custom
// Shortcuts lists: the list org.gnome.settings-daemon.plugins.media-keys
// custom-keybindings names one settings path per shortcut, each holding a
// name, a command and a binding. Changes made elsewhere arrive through
// GSettings' own notification, which needs the GLib main loop that Qt's event
// loop runs on Linux.
class GnomeCustomKeybindings final : public CustomKeybindings {
    Q_OBJECT
public:
    // `backend` (taken with a reference of its own) stands in for the
    // user's settings store; null means the default one (dconf).
    explicit GnomeCustomKeybindings(GSettingsBackend *backend = nullptr);
    ~GnomeCustomKeybindings() override;
    GnomeCustomKeybindings(const GnomeCustomKeybindings &) = delete;
    GnomeCustomKeybindings &operator=(const GnomeCustomKeybindings &) = delete;

    // Whether XDG_CURRENT_DESKTOP names GNOME.
    static bool isGnomeDesktop();
    // Whether GNOME's schemas are installed, so that the list can be written.
    static bool isAvailable();

    // The settings path of one of our slots ("ponderly-toggle-session").
    static QString pathOf(const QString &slot);

    std::optional<Entry> entry(const QString &slot) const override;
    bool set(const QString &slot, const Entry &entry) override;
    void remove(const QString &slot) override;
    // The list as it stands: every entry's settings path.
    QStringList paths() const;

private:
    // The entry's settings, opened once and watched from then on.
    GSettings *watched(const QString &slot) const;

    GSettingsBackend *m_backend;
    GSettings *m_list = nullptr;
    mutable QHash<QString, GSettings *> m_entries;
};
