// libsecret (GLib) comes before any Qt header: Qt's `signals` keyword
// would otherwise clash with GDBus's struct members.
#include <libsecret/secret.h>

#include "Platform/Libsecret/LibsecretStore.h"

#include <memory>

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
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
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
        : serviceUtf8(service.toUtf8()), accountUtf8(account.toUtf8()),
          table(g_hash_table_new(g_str_hash, g_str_equal))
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

struct ItemList {
    ~ItemList() { g_list_free_full(items, g_object_unref); }
    GList *items = nullptr;
};

} // namespace

LibsecretStore::LibsecretStore(QString serviceName) : m_serviceName(std::move(serviceName)) {}

SecretStore::Lookup LibsecretStore::read(const QString &account)
{
    GError *rawError = nullptr;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &rawError);
    Error error(rawError);
    if (!service)
        return {Status::unavailable, {}, messageOf(error.get(), "no Secret Service")};

    Attributes attributes(m_serviceName, account);
    ItemList found;
    found.items = secret_service_search_sync(service, schema(), attributes.table, SECRET_SEARCH_LOAD_SECRETS,
                                             nullptr, &rawError);
    error.reset(rawError);
    g_object_unref(service);
    if (error)
        return {Status::unavailable, {}, messageOf(error.get(), "search failed")};
    if (!found.items)
        return {Status::notFound, {}, {}};

    auto *item = static_cast<SecretItem *>(found.items->data);
    if (secret_item_get_locked(item))
        return {Status::unavailable, {}, QStringLiteral("the keyring is locked")};
    SecretValue *secret = secret_item_get_secret(item);
    if (!secret)
        return {Status::unavailable, {}, QStringLiteral("the secret could not be read")};
    gsize length = 0;
    const gchar *bytes = secret_value_get(secret, &length);
    QByteArray data(bytes, qsizetype(length));
    secret_value_unref(secret);
    return {Status::success, data, {}};
}

SecretStore::Status LibsecretStore::find(const QString &account)
{
    GError *rawError = nullptr;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &rawError);
    Error error(rawError);
    if (!service)
        return Status::unavailable;

    Attributes attributes(m_serviceName, account);
    ItemList found;
    found.items = secret_service_search_sync(service, schema(), attributes.table, SECRET_SEARCH_NONE, nullptr,
                                             &rawError);
    error.reset(rawError);
    g_object_unref(service);
    if (error)
        return Status::unavailable;
    return found.items ? Status::success : Status::notFound;
}

SecretStore::Status LibsecretStore::write(const QString &account, const QByteArray &data)
{
    const QByteArray label = (m_serviceName + QLatin1Char(' ') + account).toUtf8();
    SecretValue *secret = secret_value_new(data.constData(), data.size(), "application/octet-stream");
    Attributes attributes(m_serviceName, account);
    GError *rawError = nullptr;
    // The service replaces an item with the same attributes in place, so a
    // failure leaves the earlier secret as it was.
    const gboolean stored = secret_password_storev_binary_sync(schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                                               label.constData(), secret, nullptr, &rawError);
    Error error(rawError);
    secret_value_unref(secret);
    return stored && !error ? Status::success : Status::unavailable;
}

SecretStore::Status LibsecretStore::remove(const QString &account)
{
    Attributes attributes(m_serviceName, account);
    GError *rawError = nullptr;
    const gboolean removed = secret_password_clearv_sync(schema(), attributes.table, nullptr, &rawError);
    Error error(rawError);
    if (error)
        return Status::unavailable;
    return removed ? Status::success : Status::notFound;
}

SecretStore &SecretStore::system()
{
    static LibsecretStore store(QStringLiteral("app.ponderly.Ponderly.secrets"));
    return store;
}
