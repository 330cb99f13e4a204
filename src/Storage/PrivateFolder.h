#pragma once

#include <QString>

// The application's data and config folders hold every transcript, the
// settings and the models: on a machine with several accounts nobody but
// the user may read them, whatever the umask.
namespace PrivateFolder {

// Creates the folder and any missing parents for the user only; an
// existing folder is left as it is. False when it cannot be created.
bool make(const QString &path);

// Creates an empty file for the user only where there is none yet (SQLite
// gives its -wal and -shm files the mode of the database file).
void createFile(const QString &path);

// Makes the folder and everything in it the user's alone: folders 0700 and
// files without group and other access (0600). When the folder is a
// symbolic link, the folder it points to is tightened; links inside it,
// and what they point to, are left alone. Returns how many entries were
// changed.
int tighten(const QString &path);

// make() then tighten(), logging once what an earlier install left open.
void secure(const QString &path);

// The data folder (sessions, models) and the config folder (preferences),
// at launch before anything opens them.
void secureApplicationFolders();

} // namespace PrivateFolder
