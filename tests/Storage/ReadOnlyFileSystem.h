#pragma once

#include <sqlite3.h>

// While one exists, SQLite's default file system lets every connection
// read the files it finds and refuses what a read-only mount, or a file
// and folder without write permission, refuses (file modes do not stop
// root, who runs the tests on some machines). Temporary files, which
// SQLite keeps elsewhere, are left alone. One at a time.
class ReadOnlyFileSystem {
public:
    enum class Refuses {
        writing, // no file can be opened for writing: a read-only file or mount
        creatingBesideIt, // the database file is writable, but its folder takes no new file
    };

    explicit ReadOnlyFileSystem(Refuses refuses)
        : m_refuses(refuses)
        , m_base(sqlite3_vfs_find(nullptr))
    {
        m_vfs = *m_base;
        m_vfs.zName = "read-only-test-files";
        m_vfs.pAppData = this;
        m_vfs.xOpen = &open;
        sqlite3_vfs_register(&m_vfs, 1);
    }
    ~ReadOnlyFileSystem()
    {
        sqlite3_vfs_unregister(&m_vfs);
        sqlite3_vfs_register(m_base, 1);
    }
    ReadOnlyFileSystem(const ReadOnlyFileSystem &) = delete;
    ReadOnlyFileSystem &operator=(const ReadOnlyFileSystem &) = delete;

private:
    static int open(sqlite3_vfs *vfs, const char *name, sqlite3_file *file, int flags, int *outFlags)
    {
        auto *self = static_cast<ReadOnlyFileSystem *>(vfs->pAppData);
        constexpr int temporary = SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_TRANSIENT_DB
                                  | SQLITE_OPEN_SUBJOURNAL;
        if (name && !(flags & temporary)) {
            if (self->m_refuses == Refuses::writing && (flags & SQLITE_OPEN_READWRITE)) {
                // What SQLite does itself when the system refuses O_RDWR.
                flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
            } else if (self->m_refuses == Refuses::creatingBesideIt && !(flags & SQLITE_OPEN_MAIN_DB)
                       && (flags & SQLITE_OPEN_CREATE)) {
                int exists = 0;
                if (self->m_base->xAccess(self->m_base, name, SQLITE_ACCESS_EXISTS, &exists) != SQLITE_OK || !exists)
                    return SQLITE_CANTOPEN;
            }
        }
        return self->m_base->xOpen(self->m_base, name, file, flags, outFlags);
    }

    Refuses m_refuses;
    sqlite3_vfs *m_base;
    sqlite3_vfs m_vfs{};
};
