#pragma once

#include "Platform/FileIdentity.h"

#include <QString>

#include <optional>

// The engine checks a model file passed or was refused by, kept in its
// folder's manifest next to the identity its content was verified with
// (ModelManifest::File's passedChecks and refusedChecks): a later launch
// takes a file whose identity is the recorded one as checked. Each result
// names the identity of the program that ran the check, so that another
// build checks again. A file that no manifest lists has no record and is
// checked at every launch; manifests without the fields read as they did.
// A check that reads another file beside this one (a voice model's talker
// beside its projector) names that file's identity too (`with`), so that a
// change to either checks again.
class ModelCheckRecord {
public:
    // Whether `file`, with `identity`, passed `check` run by `checker`.
    static bool passed(const QString &file, const QString &check, const FileIdentity &checker,
                       const FileIdentity &identity, const std::optional<FileIdentity> &with = std::nullopt);
    // Records a pass of a file some manifest lists; why it could not be
    // written, else empty (a lost record costs only a check at the next
    // launch).
    static QString recordPass(const QString &file, const QString &check, const FileIdentity &checker,
                              const FileIdentity &identity, const std::optional<FileIdentity> &with = std::nullopt);
    // The engine's reason when `file`, with `identity`, was refused by
    // `check` run by `checker`; none when no such refusal is recorded.
    static std::optional<QString> refusal(const QString &file, const QString &check, const FileIdentity &checker,
                                          const FileIdentity &identity,
                                          const std::optional<FileIdentity> &with = std::nullopt);
    // Records a refusal, in place of a pass of the same check; as recordPass().
    static QString recordRefusal(const QString &file, const QString &check, const FileIdentity &checker,
                                 const FileIdentity &identity, const QString &why,
                                 const std::optional<FileIdentity> &with = std::nullopt);
};
