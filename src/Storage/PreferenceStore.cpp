/*
 * Keeps the per-user preferences as one JSON object in memory, read from the file once by the
 * constructor and written back whole by save() after each set, setInteger or remove of a present
 * key. Each entry is a one-member object whose key names the kind; encode and decode convert
 * between that form and the Value variant, and as<T> narrows a decoded value to the kind a typed
 * reader asks for. Public readers and writers hold m_mutex, and save() runs under the caller's
 * lock, so the change in memory and the file write happen together.
 */
#include "Storage/PreferenceStore.h"

#include "Core/Log.h"
#include "Storage/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVariant>

#include <cmath>

namespace {

// These names are the member keys in the file; renaming one makes every stored entry of that kind
// read as absent.
const QString booleanKind = QStringLiteral("boolean");
const QString numberKind = QStringLiteral("number");
const QString textKind = QStringLiteral("text");
const QString dataKind = QStringLiteral("data");

QJsonObject encode(const PreferenceStore::Value &value)
{
    // std::visit picks the branch from the type the variant holds; bytes go out as base64 text
    // because JSON has no binary type.
    return std::visit(
        [](const auto &v) -> QJsonObject {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>)
                return {{booleanKind, v}};
            else if constexpr (std::is_same_v<T, double>)
                return {{numberKind, v}};
            else if constexpr (std::is_same_v<T, QString>)
                return {{textKind, v}};
            else
                return {{dataKind, QString::fromLatin1(v.toBase64())}};
        },
        value);
}

std::optional<PreferenceStore::Value> decode(const QJsonValue &entry)
{
    const QJsonObject object = entry.toObject();
    // toObject gives an empty object for a non-object, so a bare number or string entry fails here
    // too.
    if (object.size() != 1)
        return std::nullopt;
    const QString kind = object.begin().key();
    const QJsonValue value = object.begin().value();
    // The JSON type must match the kind as well: {"boolean": 1} reads as absent, not as true.
    if (kind == booleanKind && value.isBool())
        return value.toBool();
    if (kind == numberKind && value.isDouble())
        return value.toDouble();
    if (kind == textKind && value.isString())
        return value.toString();
    if (kind == dataKind && value.isString()) {
        // With AbortOnBase64DecodingErrors a malformed string yields no bytes instead of a partial
        // decode, and the entry reads as absent.
        auto bytes =
            QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (bytes)
            return *bytes;
    }
    return std::nullopt;
}

// For example, text() on {"boolean": true} gives nothing, because the decoded variant holds a
// bool.
template <typename T> std::optional<T> as(const std::optional<PreferenceStore::Value> &value)
{
    if (value && std::holds_alternative<T>(*value))
        return std::get<T>(*value);
    return std::nullopt;
}

} // namespace

PreferenceStore::PreferenceStore(QString filePath)
    : m_filePath(std::move(filePath))
{
    load();
}

QString PreferenceStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/app.ponderly.Ponderly/preferences.json");
}

PreferenceStore &PreferenceStore::standard()
{
    static PreferenceStore store(defaultPath());
    return store;
}

void PreferenceStore::load()
{
    QFile file(m_filePath);
    // A missing file leaves the entries empty and logs nothing; the first save creates it.
    if (!file.exists())
        return;
    QJsonParseError error{};
    QJsonDocument document;
    // When open fails, the document stays null, so the file is treated as unreadable below and
    // moved aside as well.
    if (file.open(QIODevice::ReadOnly))
        document = QJsonDocument::fromJson(file.readAll(), &error);
    file.close();
    if (document.isObject()) {
        m_entries = document.object();
        return;
    }
    const QString aside = m_filePath + QStringLiteral(".unreadable");
    // Any earlier .unreadable copy goes first, because QFile::rename does not overwrite an
    // existing file.
    QFile::remove(aside);
    const bool moved = QFile::rename(m_filePath, aside);
    // The parse error is shown when there was one, otherwise the file's own error, such as a
    // failed open.
    qCWarning(lcPreferences).noquote() << "preferences file" << m_filePath << "is unreadable"
                                       << (error.error != QJsonParseError::NoError ? error.errorString()
                                                                                   : file.errorString())
                                       << (moved ? "- kept as " + aside : QStringLiteral("- could not move it aside"));
}

void PreferenceStore::save()
{
    // The folder must exist before QSaveFile opens, since it writes a temporary file beside the
    // target.
    PrivateFolder::make(QFileInfo(m_filePath).absolutePath());
    QSaveFile file(m_filePath);
    const QByteArray bytes = QJsonDocument(m_entries).toJson(QJsonDocument::Indented);
    // The user's alone whatever the umask: the new file before anything is
    // written into it, and once more after the rename.
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // The comma operator runs setPermissions only for its effect. A failed open skips the write,
    // and a short write skips commit, so QSaveFile drops the temporary file and the old file stays
    // whole.
    if (file.open(QIODevice::WriteOnly) && (file.setPermissions(ownerOnly), file.write(bytes) == bytes.size())
        && file.commit()) {
        QFile::setPermissions(m_filePath, ownerOnly);
        m_lastWriteError.clear();
        return;
    }
    m_lastWriteError = file.errorString();
    qCWarning(lcPreferences).noquote() << "could not write preferences file" << m_filePath << ":" << m_lastWriteError;
}

bool PreferenceStore::contains(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_entries.contains(key);
}

std::optional<PreferenceStore::Value> PreferenceStore::value(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    const auto entry = m_entries.constFind(key);
    if (entry == m_entries.constEnd())
        return std::nullopt;
    return decode(entry.value());
}

std::optional<bool> PreferenceStore::boolean(const QString &key) const
{
    return as<bool>(value(key));
}

std::optional<double> PreferenceStore::number(const QString &key) const
{
    return as<double>(value(key));
}

std::optional<QString> PreferenceStore::text(const QString &key) const
{
    return as<QString>(value(key));
}

std::optional<QByteArray> PreferenceStore::data(const QString &key) const
{
    return as<QByteArray>(value(key));
}

void PreferenceStore::set(const QString &key, const Value &value)
{
    QMutexLocker lock(&m_mutex);
    m_entries.insert(key, encode(value));
    // save() runs with m_mutex already held and must not lock it again.
    save();
}

std::optional<qint64> PreferenceStore::integer(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    // An absent key gives an undefined value, whose object is empty, so it returns nothing.
    const QJsonObject object = m_entries.value(key).toObject();
    if (object.size() != 1 || object.begin().key() != numberKind || !object.begin().value().isDouble())
        return std::nullopt;
    // A value held as an integer comes back as LongLong with every digit, e.g. 9007199254740993
    // written by setInteger.
    const QVariant number = object.begin().value().toVariant();
    if (number.typeId() == QMetaType::LongLong)
        return number.toLongLong();
    // Otherwise it is a double: 8080.0 gives 8080, while 80.5, NaN and infinities give nothing.
    const double real = number.toDouble();
    // 2^63 itself is out of range; every double below it converts exactly.
    if (!std::isfinite(real) || std::trunc(real) != real || real < -9223372036854775808.0
        || real >= 9223372036854775808.0)
        return std::nullopt;
    return qint64(real);
}

void PreferenceStore::setInteger(const QString &key, qint64 value)
{
    QMutexLocker lock(&m_mutex);
    m_entries.insert(key, QJsonObject{{numberKind, value}});
    save();
}

void PreferenceStore::remove(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    // An absent key writes nothing, so no file is created or rewritten.
    if (!m_entries.contains(key))
        return;
    m_entries.remove(key);
    save();
}

QString PreferenceStore::lastWriteError() const
{
    QMutexLocker lock(&m_mutex);
    return m_lastWriteError;
}
