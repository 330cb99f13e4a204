/*
 * Adapts PocketSphinx to the RecognizerEngine interface with a single model variant. Download
 * copies the listed model files from a source folder through a ModelInstaller. Load checks the
 * installed copy and then builds a PocketSphinxRecognizer over it. Both entry points first reject
 * any variant name other than the default one.
 */
#include "Platform/PocketSphinx/PocketSphinxEngine.h"

#include "Platform/EngineError.h"
#include "Platform/PocketSphinx/PocketSphinxRecognizer.h"

namespace {

// Paths relative to the model folder, which the installer copies and checks. The acoustic model
// folder, language model and dictionary that the recognizer opens are all among them.
const QStringList modelFiles = {
    QStringLiteral("en-us/mdef"),         QStringLiteral("en-us/means"),
    QStringLiteral("en-us/variances"),    QStringLiteral("en-us/transition_matrices"),
    QStringLiteral("en-us/feat.params"),  QStringLiteral("en-us/noisedict"),
    QStringLiteral("en-us/sendump"),      QStringLiteral("en-us.lm.bin"),
    QStringLiteral("cmudict-en-us.dict"),
};

} // namespace

QString PocketSphinxEngine::systemModelFolder()
{
    return QStringLiteral("/usr/share/pocketsphinx/model/en-us");
}

PocketSphinxEngine::PocketSphinxEngine(QString sourceFolder)
    : m_installer(std::move(sourceFolder), modelFiles)
{
}

void PocketSphinxEngine::checkVariant(const QString &name) const
{
    if (name != defaultVariant())
        throw EngineError(QStringLiteral("Unknown speech model \"%1\".").arg(name));
}

QString PocketSphinxEngine::download(const QString &name, const QString &downloadBase, const ProgressHandler &progress)
{
    // The name check comes first, so an unknown variant throws before the installer touches any
    // file.
    checkVariant(name);
    return m_installer.install(name, downloadBase, progress);
}

std::shared_ptr<Recognizer> PocketSphinxEngine::load(const QString &name, const QString &modelFolder)
{
    checkVariant(name);
    // PocketSphinx crashes or exits inside the load on a damaged file.
    m_installer.check(modelFolder);
    return std::make_shared<PocketSphinxRecognizer>(modelFolder);
}
