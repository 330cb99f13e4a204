/*
 * Yields the model file benchmarks load: PONDERLY_BENCH_LLM's path unchecked when set, else a
 * generated file written on first call and reused afterwards.
 */
#include "Backends/BenchModelFile.h"

#include "models/QwenModelWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QString benchModelFile()
{
    const QString real = qEnvironmentVariable("PONDERLY_BENCH_LLM");
    if (!real.isEmpty())
        return real;
    // PONDERLY_BENCH_MODELS keeps it in a folder of its own, across builds.
    const QString kept = qEnvironmentVariable("PONDERLY_BENCH_MODELS");
    const QString path = (kept.isEmpty() ? QStringLiteral(PONDERLY_BINARY_DIR "/bench-models") : kept)
                         + QStringLiteral("/qwen35-4b-shapes-q4km.gguf");
    if (!QFileInfo::exists(path)) {
        QDir().mkpath(QFileInfo(path).path());
        // Written under a ".partial" name and renamed after, so an interrupted write never leaves
        // a file at the path that the exists check would take as finished.
        QwenModelWriter::write(QStringLiteral(PONDERLY_LLAMA_MODELS_DIR "/ggml-vocab-qwen35.gguf"), path + ".partial",
                               QwenModelWriter::qwen35_4B(), 11);
        QFile::rename(path + ".partial", path);
    }
    return path;
}
