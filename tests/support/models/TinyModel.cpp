#include "models/TinyModel.h"

#include "models/QwenModelWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace TinyModel {

QString vocabularyFile()
{
    return QStringLiteral(PONDERLY_LLAMA_MODELS_DIR "/ggml-vocab-qwen35.gguf");
}

QString file()
{
    // The name says what made it: a change of shape or seed writes a new one.
    const QString folder = QStringLiteral(PONDERLY_BINARY_DIR "/test-models");
    const QString path = folder + QStringLiteral("/tiny-qwen35-v1.gguf");
    if (QFileInfo::exists(path))
        return path;
    QDir().mkpath(folder);
    const QString partial = path + QStringLiteral(".%1").arg(QCoreApplication::applicationPid());
    QwenModelWriter::write(vocabularyFile(), partial, QwenModelWriter::tiny(), 7);
    if (!QFile::rename(partial, path))
        QFile::remove(partial); // another process was first
    return path;
}

} // namespace TinyModel
