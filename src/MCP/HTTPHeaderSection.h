#pragma once

#include <QByteArray>
#include <QLatin1StringView>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// The header section of one request (request line and header fields,
// without the blank line that ends it), split in one pass over its bytes.
// Fields stay views into those bytes until someone asks for the header
// map, so refusing a peer without a token costs no allocation per line.
// Lines end at CR LF; names and values are trimmed of Unicode white space
// and newlines, as if the section had been decoded as UTF-8 first.
class HTTPHeaderSection {
public:
    // Nothing when the request line has fewer than two words.
    static std::optional<HTTPHeaderSection> parse(QByteArray bytes);

    const QString &method() const { return m_method; }
    const QString &path() const { return m_path; }

    // How many header lines carry `name` in any letter case.
    qsizetype count(QLatin1StringView name) const;
    // The value the header map would give for `name` in any letter case:
    // of the spellings present, the one the map sorts first, and of its
    // lines the last.
    std::optional<QString> header(QLatin1StringView name) const;

    // Name to value; of two lines with exactly the same name the later wins.
    QMap<QString, QString> headers() const;

private:
    struct Field {
        qsizetype nameAt = 0;
        qsizetype nameSize = 0;
        qsizetype valueAt = 0;
        qsizetype valueSize = 0;
        bool asciiName = true;
    };

    bool nameMatches(const Field &field, QLatin1StringView name) const;
    // Below, equal or above zero as the names' texts sort.
    int compareNames(const Field &a, const Field &b) const;
    QString name(const Field &field) const;
    QString value(const Field &field) const;

    QByteArray m_bytes;
    QString m_method;
    QString m_path;
    QList<Field> m_fields;
};
