#include "Storage/SQLiteStatement.h"

#include "Storage/StoredText.h"

#include <array>
#include <cstring>
#include <type_traits>
#include <variant>

namespace {

// Canonical UUID text (8-4-4-4-12 hex digits, either case), the form
// Uuid::parse accepts, read from the column's bytes in one pass: every
// segment and response row of a loaded record carries one, and checking
// the text before parsing it again made up most of the time spent in the
// code that puts a record together.
std::optional<QUuid> canonicalUuid(const char *bytes, int size)
{
    constexpr int length = 36;
    if (!bytes || size != length || bytes[8] != '-' || bytes[13] != '-' || bytes[18] != '-' || bytes[23] != '-')
        return std::nullopt;
    static constexpr std::array<signed char, 256> digitValue = [] {
        std::array<signed char, 256> table{};
        table.fill(-1);
        for (int i = 0; i < 10; ++i)
            table['0' + i] = static_cast<signed char>(i);
        for (int i = 0; i < 6; ++i) {
            table['a' + i] = static_cast<signed char>(10 + i);
            table['A' + i] = static_cast<signed char>(10 + i);
        }
        return table;
    }();
    // Where each of the sixteen bytes' two digits begin.
    static constexpr int byteStarts[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    std::array<char, 16> raw;
    for (int i = 0; i < 16; ++i) {
        const int high = digitValue[uchar(bytes[byteStarts[i]])];
        const int low = digitValue[uchar(bytes[byteStarts[i] + 1])];
        if ((high | low) < 0)
            return std::nullopt;
        raw[i] = char(high << 4 | low);
    }
    return QUuid::fromRfc4122(QByteArrayView(raw.data(), raw.size()));
}

} // namespace

SQLiteStatement::~SQLiteStatement()
{
    if (!m_statement)
        return;
    // Both only report what the last step already did; the texts bound
    // stay alive until here.
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

QString SQLiteStatement::messageText(const char *message)
{
    return message ? StoredText::fromUtf8(message, qsizetype(std::strlen(message))) : QStringLiteral("unknown");
}

bool SQLiteStatement::bind(std::initializer_list<Binding> bindings)
{
    int position = 0;
    for (const Binding &binding : bindings) {
        if (bindOne(++position, binding) != SQLITE_OK)
            return false;
    }
    return true;
}

QString SQLiteStatement::text(int column) const
{
    const char *bytes = textBytes(column);
    return StoredText::fromUtf8(bytes, sqlite3_column_bytes(m_statement, column));
}

std::optional<QUuid> SQLiteStatement::uuid(int column) const
{
    if (isNull(column))
        return std::nullopt;
    const char *bytes = textBytes(column);
    return canonicalUuid(bytes, sqlite3_column_bytes(m_statement, column));
}

// Texts are bound with their byte length, so an embedded U+0000 is
// kept, and without a copy: the bytes live in m_texts until the reset.
int SQLiteStatement::bindOne(int position, const Binding &binding)
{
    return std::visit(
        [&](const auto &value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return sqlite3_bind_null(m_statement, position);
            } else if constexpr (std::is_same_v<T, QString>) {
                m_texts.append(value.toUtf8());
                return bindUtf8(position, m_texts.last());
            } else if constexpr (std::is_same_v<T, QByteArray>) {
                // The binding holds the bytes until the statement is reset.
                return bindUtf8(position, value);
            } else if constexpr (std::is_same_v<T, double>) {
                return sqlite3_bind_double(m_statement, position, value);
            } else {
                return sqlite3_bind_int64(m_statement, position, value);
            }
        },
        binding.value());
}

int SQLiteStatement::bindUtf8(int position, const QByteArray &utf8)
{
    return sqlite3_bind_text64(m_statement, position, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_STATIC,
                               SQLITE_UTF8);
}
