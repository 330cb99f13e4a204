#pragma once

#include <QByteArray>
#include <QLatin1StringView>
#include <QList>
#include <QMap>
#include <QString>

#include <array>
#include <optional>
#include <vector>

// The header section of one request (request line and header fields,
// without the blank line that ends it), split in one pass over its bytes.
// Fields stay views into those bytes until someone asks for the header
// map, so refusing a peer without a token costs no allocation per line.
// Lines end at CR LF; names and values are trimmed of Unicode white space
// and newlines, as if the section had been decoded as UTF-8 first.
class HTTPHeaderSection {
public:
    // Nothing when the request line has fewer than two words, a field has
    // white space between its name and colon, a line has no colon, or a
    // line starts with a space or tab (a folded or indented field).
    static std::optional<HTTPHeaderSection> parse(QByteArray bytes);

    const QString &method() const { return m_method; }
    const QString &path() const { return m_path; }
    // The request line's third word ("HTTP/1.1"); empty when there is none.
    const QString &version() const { return m_version; }

    // The names looked up before a request is admitted; their lines are
    // found while the section is split, so a lookup does not walk every line.
    static constexpr std::array<QLatin1StringView, 6> indexedNames{
        QLatin1StringView("authorization"), QLatin1StringView("content-length"), QLatin1StringView("transfer-encoding"),
        QLatin1StringView("expect"),        QLatin1StringView("origin"),         QLatin1StringView("host")};

    // How many header lines carry `name` in any letter case.
    qsizetype count(QLatin1StringView name) const;
    // The value the header map would give for `name` in any letter case:
    // of the spellings present, the one the map sorts first, and of its
    // lines the last.
    std::optional<QString> header(QLatin1StringView name) const;

    // Name to value; of two lines with exactly the same name the later wins.
    QMap<QString, QString> headers() const;

private:
    // Offsets fit 32 bits: a section is refused long before 2 GB.
    struct Field {
        qint32 nameAt = 0;
        qint32 nameSize = 0;
        qint32 valueAt = 0;
        qint32 valueSize : 31 = 0;
        bool asciiName : 1 = true;
    };

    // Visits every field line, in order, as (line start, first colon, end
    // before CR LF); false, at once, at a line that is no field, or when
    // the visit returns false.
    template <typename Visit> bool forEachLineSpan(Visit visit, bool passUnremarkable = false) const;
    bool fieldOf(qsizetype lineStart, qsizetype colonAt, qsizetype lineEnd, Field &field) const;
    // Keeps the line if a lookup before admission may want it; false when
    // it is refused.
    bool keep(qsizetype lineStart, qsizetype colonAt, qsizetype lineEnd);
    // Visits every field line in order; false when one is refused.
    template <typename Visit> bool forEachLine(Visit visit) const;
    // The lines that may carry `name`: all of them, unless it is indexed.
    template <typename Visit> void forEachCandidate(QLatin1StringView name, Visit visit) const;
    bool nameMatches(const Field &field, QLatin1StringView name) const;
    // Below, equal or above zero as the names' texts sort.
    int compareNames(const Field &a, const Field &b) const;
    QString name(const Field &field) const;
    QString value(const Field &field) const;

    QByteArray m_bytes;
    QString m_method;
    QString m_path;
    QString m_version;
    qsizetype m_firstFieldAt = 0;
    std::vector<Field> m_fields; // the indexed and non-ASCII names' lines only
    std::array<QList<qsizetype>, indexedNames.size()> m_indexed; // ASCII lines per indexed name
    QList<qsizetype> m_nonASCIINames; // may match any name under Unicode case folding
};
