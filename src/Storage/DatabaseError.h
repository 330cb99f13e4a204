#pragma once

#include <QString>

// Every failure of the session database. Only the description travels
// further: the store logs it and keeps it in `storageError`.
class DatabaseError {
public:
    enum class Kind {
        open, // the connection could not be opened
        statement, // a pragma, the schema script or a later statement failed
        folder, // the folder of the file could not be created
    };

    static DatabaseError open(const QString &message) { return DatabaseError(Kind::open, message); }
    static DatabaseError statement(const QString &message) { return DatabaseError(Kind::statement, message); }
    // `message` is the file system's own description, shown unchanged.
    static DatabaseError folder(const QString &message) { return DatabaseError(Kind::folder, message); }

    Kind kind() const { return m_kind; }
    const QString &message() const { return m_message; }
    QString description() const;

private:
    DatabaseError(Kind kind, QString message)
        : m_kind(kind)
        , m_message(std::move(message))
    {
    }

    Kind m_kind;
    QString m_message;
};
