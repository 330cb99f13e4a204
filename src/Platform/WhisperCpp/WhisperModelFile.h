#pragma once

#include "Platform/FileIdentity.h"
#include "Platform/ModelHubFile.h"

#include <QString>

// The checks a speech model file passes before whisper.cpp reads it:
// whisper.cpp reads a damaged file past its end and can crash on it, so the
// file must be exactly what the hub listed (size and SHA-256), and its
// layout must hold together: every part it announces lies inside the file.
class WhisperModelFile {
public:
    // Throws EngineError naming what is wrong. The content is hashed unless
    // the file's identity is `trusted`, the one it had when it last matched.
    static void verify(const QString &path, const ModelHubFile &listed, const std::optional<FileIdentity> &trusted);
    // The layout walk alone.
    static void verifyLayout(const QString &path);
};
