/*
 * Builds the text shown for a database error: its message with a prefix chosen by its kind.
 */
#include "Storage/DatabaseError.h"

QString DatabaseError::description() const
{
    switch (m_kind) {
    case Kind::open:
        return QStringLiteral("Could not open the session database: ") + m_message;
    case Kind::statement:
        return QStringLiteral("Database error: ") + m_message;
    case Kind::folder:
        // Folder errors return the file system's message with no prefix.
        break;
    }
    return m_message;
}
