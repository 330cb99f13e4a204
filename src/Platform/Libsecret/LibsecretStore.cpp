// libsecret (GLib) comes before any Qt header: Qt's `signals` keyword
// would otherwise clash with GDBus's struct members. The item-path calls
// (stable in practice since libsecret 0.7) are what tells a locked item
// apart from a missing one.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include "Platform/Libsecret/LibsecretStore.h"

#include <memory>
#include <optional>

namespace {

const SecretSchema *schema()
{
    static const SecretSchema itemSchema = {
        "app.ponderly.Ponderly.secrets",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &itemSchema;
}

struct ErrorDeleter {
    void operator()(GError *error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorDeleter>;

QString messageOf(const GError *error, const char *fallback)
{
    return QString::fromUtf8(error && error->message ? error->message : fallback);
}

// The attribute values live in the two byte arrays, which must outlive the table.
struct Attributes {
    Attributes(const QString &service, const QString &account)
        : serviceUtf8(service.toUtf8())
        , accountUtf8(account.toUtf8())
        , table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        g_hash_table_insert(table, const_cast<char *>("service"), serviceUtf8.data());
        g_hash_table_insert(table, const_cast<char *>("account"), accountUtf8.data());
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes &) = delete;
    Attributes &operator=(const Attributes &) = delete;

    QByteArray serviceUtf8;
    QByteArray accountUtf8;
    GHashTable *table;
};

struct ObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Service = std::unique_ptr<SecretService, ObjectDeleter>;

// The items that match, split by whether their collection is unlocked.
struct Matches {
    ~Matches()
    {
        g_strfreev(unlocked);
        g_strfreev(locked);
    }
    bool hasUnlocked() const { return unlocked && unlocked[0]; }
    bool hasLocked() const { return locked && locked[0]; }

    gchar **unlocked = nullptr;
    gchar **locked = nullptr;
};

std::optional<QString> connect(Service &service, SecretServiceFlags flags)
{
    GError *rawError = nullptr;
    service.reset(secret_service_get_sync(flags, nullptr, &rawError));
    Error error(rawError);
    if (!service)
        return messageOf(error.get(), "no Secret Service");
    return std::nullopt;
}

using Collection = std::unique_ptr<SecretCollection, ObjectDeleter>;

// The default keyring as it stands, never unlocked or created here: both
// would open a prompt and block the caller until someone answers it.
Collection defaultCollection(SecretService *service)
{
    GError *rawError = nullptr;
    Collection collection(secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                           nullptr, &rawError));
    Error error(rawError);
    return collection;
}

// A locked default keyring hides its items from searches, so finding
// nothing there says nothing about the account.
bool defaultCollectionIsLocked(SecretService *service)
{
    const Collection collection = defaultCollection(service);
    return collection && secret_collection_get_locked(collection.get());
}

std::optional<QString> search(SecretService *service, const QString &serviceName, const QString &account,
                              Matches &matches)
{
    Attributes attributes(serviceName, account);
    GError *rawError = nullptr;
    secret_service_search_for_dbus_paths_sync(service, schema(), attributes.table, nullptr, &matches.unlocked,
                                              &matches.locked, &rawError);
    Error error(rawError);
    if (error)
        return messageOf(error.get(), "search failed");
    if (!matches.hasUnlocked() && (matches.hasLocked() || defaultCollectionIsLocked(service)))
        return QStringLiteral("the keyring is locked");
    return std::nullopt;
}

} // namespace

LibsecretStore::LibsecretStore(QString serviceName)
    : m_serviceName(std::move(serviceName))
{
}

SecretStore::Lookup LibsecretStore::read(const QString &account)
{
    Service service;
    if (const auto failure = connect(service, SECRET_SERVICE_OPEN_SESSION))
        return {Status::unavailable, {}, *failure};
    Matches matches;
    if (const auto failure = search(service.get(), m_serviceName, account, matches))
        return {Status::unavailable, {}, *failure};
    if (!matches.hasUnlocked())
        return {Status::notFound, {}, {}};

    GError *rawError = nullptr;
    SecretValue *secret =
        secret_service_get_secret_for_dbus_path_sync(service.get(), matches.unlocked[0], nullptr, &rawError);
    Error error(rawError);
    if (!secret)
        return {Status::unavailable, {}, messageOf(error.get(), "the secret could not be read")};
    gsize length = 0;
    const gchar *bytes = secret_value_get(secret, &length);
    QByteArray data(bytes, qsizetype(length));
    secret_value_unref(secret);
    return {Status::success, data, {}};
}

SecretStore::Status LibsecretStore::find(const QString &account)
{
    Service service;
    if (connect(service, SECRET_SERVICE_NONE))
        return Status::unavailable;
    Matches matches;
    if (search(service.get(), m_serviceName, account, matches))
        return matches.hasLocked() ? Status::success : Status::unavailable;
    return matches.hasUnlocked() ? Status::success : Status::notFound;
}

SecretStore::Status LibsecretStore::write(const QString &account, const QByteArray &data)
{
    Service service;
    if (connect(service, SECRET_SERVICE_OPEN_SESSION))
        return Status::unavailable;
    // Storing through the service would unlock a locked keyring, or create
    // a missing one, by asking the user.
    const Collection collection = defaultCollection(service.get());
    if (!collection || secret_collection_get_locked(collection.get()))
        return Status::unavailable;

    const QByteArray label = (m_serviceName + QLatin1Char(' ') + account).toUtf8();
    SecretValue *secret = secret_value_new(data.constData(), data.size(), "application/octet-stream");
    Attributes attributes(m_serviceName, account);
    GError *rawError = nullptr;
    // The keyring replaces an item with the same attributes in place, so a
    // failure leaves the earlier secret as it was; a keyring locked since
    // the check above refuses the item rather than prompting.
    SecretItem *item = secret_item_create_sync(collection.get(), schema(), attributes.table, label.constData(), secret,
                                               SECRET_ITEM_CREATE_REPLACE, nullptr, &rawError);
    Error error(rawError);
    secret_value_unref(secret);
    if (!item)
        return Status::unavailable;
    g_object_unref(item);
    return error ? Status::unavailable : Status::success;
}

SecretStore::Status LibsecretStore::remove(const QString &account)
{
    Service service;
    if (connect(service, SECRET_SERVICE_NONE))
        return Status::unavailable;
    Matches matches;
    if (search(service.get(), m_serviceName, account, matches))
        return Status::unavailable;
    if (!matches.hasUnlocked())
        return Status::notFound;
    for (gchar **path = matches.unlocked; *path; ++path) {
        GError *rawError = nullptr;
        const gboolean deleted = secret_service_delete_item_dbus_path_sync(service.get(), *path, nullptr, &rawError);
        Error error(rawError);
        if (!deleted)
            return Status::unavailable;
    }
    return Status::success;
}
