#pragma once

#include <sqlite3.h>

// While one exists, every SQLite connection this process opens is limited
// to strings, blobs and rows of `bytes` (SQLITE_LIMIT_LENGTH), so that a
// test reaches the limit without gigabytes of text. One at a time.
class SqliteLengthLimit {
public:
    explicit SqliteLengthLimit(int bytes)
    {
        s_bytes = bytes;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&apply));
    }
    ~SqliteLengthLimit() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&apply)); }
    SqliteLengthLimit(const SqliteLengthLimit &) = delete;
    SqliteLengthLimit &operator=(const SqliteLengthLimit &) = delete;

private:
    static int apply(sqlite3 *db, const char **, const struct sqlite3_api_routines *)
    {
        sqlite3_limit(db, SQLITE_LIMIT_LENGTH, s_bytes);
        return SQLITE_OK;
    }

    static inline int s_bytes = 0;
};
