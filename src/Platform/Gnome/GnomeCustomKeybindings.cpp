/*
 * Reads and writes GNOME's custom keyboard shortcuts through GSettings. A list object opened in
 * the constructor is kept for the object's life, and each entry's settings are opened on first
 * look and cached in m_entries. Both are watched, so changes made by any writer surface as
 * changed(). Writes open fresh settings objects, change the entry before the list, and end with
 * g_settings_sync. The destructor disconnects every handler before dropping its references.
 */
#include "Platform/Gnome/GnomeCustomKeybindings.h"

// GIO names a member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <QByteArray>
#include <QByteArrayList>

namespace {

constexpr char listSchema[] = "org.gnome.settings-daemon.plugins.media-keys";
constexpr char entrySchema[] = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr char listKey[] = "custom-keybindings";
constexpr char basePath[] = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";

// Gives null when the schema is not installed, so every caller checks. An empty path opens the
// list at its fixed path, and a given path places the entry schema there.
GSettings *open(GSettingsBackend *backend, const char *schemaId, const QByteArray &path = {})
{
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    GSettingsSchema *schema = source ? g_settings_schema_source_lookup(source, schemaId, TRUE) : nullptr;
    if (!schema)
        return nullptr;
    GSettings *settings = g_settings_new_full(schema, backend, path.isEmpty() ? nullptr : path.constData());
    g_settings_schema_unref(schema);
    return settings;
}

QString readString(GSettings *settings, const char *key)
{
    gchar *value = g_settings_get_string(settings, key);
    const QString text = QString::fromUtf8(value);
    g_free(value);
    return text;
}

// The list as bytes: other entries' paths go back exactly as they came,
// whatever they hold (QString would drop a leading U+FEFF).
QByteArrayList readList(GSettings *settings)
{
    QByteArrayList list;
    gchar **values = g_settings_get_strv(settings, listKey);
    for (gchar **value = values; value && *value; ++value)
        list << QByteArray(*value);
    g_strfreev(values);
    return list;
}

bool writeList(GSettings *settings, const QByteArrayList &list)
{
    QList<const gchar *> values;
    for (const QByteArray &path : list)
        values << path.constData();
    // g_settings_set_strv needs a null-terminated array; the pointers stay valid because `list`
    // outlives the call.
    values << nullptr;
    return g_settings_set_strv(settings, listKey, values.constData());
}

void emitChanged(GSettings *, const gchar *, gpointer keybindings)
{
    // `keybindings` is the object passed to g_signal_connect in watch(); each key change, in the
    // list or an entry, becomes one changed() signal.
    emit static_cast<CustomKeybindings *>(keybindings)->changed();
}

// GSettings tells of a key's change only once it has been read with a handler connected.
void watch(GSettings *settings, CustomKeybindings *keybindings)
{
    g_signal_connect(settings, "changed", G_CALLBACK(emitChanged), keybindings);
    GSettingsSchema *schema = nullptr;
    g_object_get(settings, "settings-schema", &schema, nullptr);
    if (!schema)
        return;
    gchar **keys = g_settings_schema_list_keys(schema);
    for (gchar **key = keys; key && *key; ++key)
        g_variant_unref(g_settings_get_value(settings, *key));
    g_strfreev(keys);
    g_settings_schema_unref(schema);
}

} // namespace

GnomeCustomKeybindings::GnomeCustomKeybindings(GSettingsBackend *backend)
    : m_backend(backend ? static_cast<GSettingsBackend *>(g_object_ref(backend)) : nullptr)
{
    // When the schema is missing m_list stays null, and entry() then reports no entry for any
    // slot.
    m_list = open(m_backend, listSchema);
    if (m_list)
        watch(m_list, this);
}

GnomeCustomKeybindings::~GnomeCustomKeybindings()
{
    // Handlers are disconnected before the unref so that no later change calls emitChanged on this
    // destroyed object.
    for (GSettings *settings : std::as_const(m_entries)) {
        g_signal_handlers_disconnect_by_data(settings, this);
        g_object_unref(settings);
    }
    if (m_list) {
        g_signal_handlers_disconnect_by_data(m_list, this);
        g_object_unref(m_list);
    }
    if (m_backend) {
        g_settings_sync();
        g_object_unref(m_backend);
    }
}

bool GnomeCustomKeybindings::isGnomeDesktop()
{
    // XDG_CURRENT_DESKTOP may name several desktops; "ubuntu:GNOME" matches on its second part, in
    // any letter case.
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts);
    for (const QString &desktop : desktops) {
        if (desktop.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool GnomeCustomKeybindings::isAvailable()
{
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    if (!source)
        return false;
    // The list schema names the entries and the entry schema holds their keys; if either one is
    // missing, the result is false.
    for (const char *id : {listSchema, entrySchema}) {
        GSettingsSchema *schema = g_settings_schema_source_lookup(source, id, TRUE);
        if (!schema)
            return false;
        g_settings_schema_unref(schema);
    }
    return true;
}

QString GnomeCustomKeybindings::pathOf(const QString &slot)
{
    // For slot "ponderly-toggle-session" this gives basePath followed by
    // "ponderly-toggle-session/", ending in the slash GSettings paths need.
    return QLatin1String(basePath) + slot + u'/';
}

QStringList GnomeCustomKeybindings::paths() const
{
    // Uses a settings object of its own, not m_list, and gives an empty list when the schema is
    // missing.
    GSettings *list = open(m_backend, listSchema);
    if (!list)
        return {};
    QStringList paths;
    for (const QByteArray &path : readList(list))
        paths << QString::fromUtf8(path);
    g_object_unref(list);
    return paths;
}

GSettings *GnomeCustomKeybindings::watched(const QString &slot) const
{
    // A cached entry is returned as it is, so each slot is opened and connected once; the mutable
    // hash lets this const method fill it.
    if (GSettings *known = m_entries.value(slot))
        return known;
    GSettings *settings = open(m_backend, entrySchema, pathOf(slot).toUtf8());
    if (!settings)
        return nullptr;
    watch(settings, const_cast<GnomeCustomKeybindings *>(this));
    m_entries.insert(slot, settings);
    return settings;
}

std::optional<GnomeCustomKeybindings::Entry> GnomeCustomKeybindings::entry(const QString &slot) const
{
    // Watched from the first look on, listed or not: the entry may be added elsewhere.
    GSettings *settings = watched(slot);
    // Only a path named in the list counts: an unlisted slot gives nullopt even when its keys hold
    // values.
    const bool listed = m_list && readList(m_list).contains(pathOf(slot).toUtf8());
    if (!listed || !settings)
        return std::nullopt;
    return Entry{readString(settings, "name"), readString(settings, "command"), readString(settings, "binding")};
}

bool GnomeCustomKeybindings::set(const QString &slot, const Entry &entry)
{
    GSettings *list = open(m_backend, listSchema);
    GSettings *settings = open(m_backend, entrySchema, pathOf(slot).toUtf8());
    bool written = list && settings;
    if (written) {
        // The entry first: the list makes GNOME read it.
        g_settings_delay(settings);
        // Delayed mode gathers the three keys so that apply() hands them over together; the &&
        // chain stops at the first key refused.
        written = g_settings_set_string(settings, "name", entry.name.toUtf8().constData())
                  && g_settings_set_string(settings, "command", entry.command.toUtf8().constData())
                  && g_settings_set_string(settings, "binding", entry.binding.toUtf8().constData());
        g_settings_apply(settings);
        QByteArrayList paths = readList(list);
        // The path is added only when absent, so setting a slot again leaves the list as it was; a
        // failed entry write leaves the list untouched.
        if (written && !paths.contains(pathOf(slot).toUtf8()))
            written = writeList(list, paths << pathOf(slot).toUtf8());
    }
    if (settings)
        g_object_unref(settings);
    if (list)
        g_object_unref(list);
    g_settings_sync();
    return written;
}

void GnomeCustomKeybindings::remove(const QString &slot)
{
    if (GSettings *list = open(m_backend, listSchema)) {
        QByteArrayList paths = readList(list);
        // removeAll drops every copy of the path, and the list is rewritten only when at least one
        // copy was there.
        if (paths.removeAll(pathOf(slot).toUtf8()) > 0)
            writeList(list, paths);
        g_object_unref(list);
    }
    if (GSettings *settings = open(m_backend, entrySchema, pathOf(slot).toUtf8())) {
        // The three keys are reset even when the path was not listed, clearing values written to
        // that slot.
        for (const char *key : {"name", "command", "binding"})
            g_settings_reset(settings, key);
        g_object_unref(settings);
    }
    g_settings_sync();
}
