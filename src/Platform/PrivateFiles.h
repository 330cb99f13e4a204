#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <system_error>

// Files and folders the application keeps for the user alone (transcripts,
// settings, models), created with that mode whatever the umask, so no
// other account can read them at any moment and nothing is left for a
// later launch to tighten.
namespace PrivateFiles {

// 0600, for QFile::open(mode, permissions) on a file that is created.
inline constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Creates the folder and any missing parents, each for the user only
// (0700); folders that exist are left as they are, a link to a folder
// counts as one. The file system's error when a part cannot be created or
// is not a folder.
std::error_code makeFolders(const QString &path);

// Replaces the file at `path` with `bytes` at once, through a new file of
// the user's alone that is synced and renamed over it. False with the
// reason in `error` when it cannot.
bool replace(const QString &path, const QByteArray &bytes, QString *error = nullptr);

} // namespace PrivateFiles
