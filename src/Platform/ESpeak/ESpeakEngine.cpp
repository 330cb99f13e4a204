/*
 * Connects eSpeak NG to the synthesis engine interface. A ModelInstaller copies the listed data
 * files from the system folder into the models folder under espeak-ng-data, and load() checks that
 * copy before it builds a synthesizer that plays through the shared output.
 */
#include "Platform/ESpeak/ESpeakEngine.h"

#include "Platform/ESpeak/ESpeakSynthesizer.h"

namespace {

// eSpeak NG finds its data as "<folder>/espeak-ng-data".
const QString dataFolderName = QStringLiteral("espeak-ng-data");

QStringList dataFiles()
{
    // The phoneme tables, the English dictionary and the US English language file, plus the
    // variant file of every catalogue voice, all of which a complete copy must hold.
    return QStringList{
               QStringLiteral("phontab"),     QStringLiteral("phondata"), QStringLiteral("phonindex"),
               QStringLiteral("intonations"), QStringLiteral("en_dict"),  QStringLiteral("lang/gmw/en-US"),
           }
           + ESpeakSynthesizer::variantFiles();
}

} // namespace

QString ESpeakEngine::systemDataFolder()
{
    return QStringLiteral("/usr/lib/x86_64-linux-gnu/espeak-ng-data");
}

ESpeakEngine::ESpeakEngine(std::shared_ptr<AudioOutput> output, QString dataFolder)
    : m_output(std::move(output))
    , m_installer(std::move(dataFolder), dataFiles())
{
}

QList<MeteredFiles> ESpeakEngine::meteredFiles(const QString &downloadBase) const
{
    return ModelInstaller::meteredFiles(dataFolderName, downloadBase);
}

QString ESpeakEngine::download(const QString &downloadBase, const ProgressHandler &progress)
{
    return m_installer.install(dataFolderName, downloadBase, progress);
}

std::shared_ptr<Synthesizer> ESpeakEngine::load(const QString &modelFolder)
{
    // eSpeak NG takes data cut short for good and then crashes or reads nothing.
    m_installer.check(modelFolder);
    return std::make_shared<ESpeakSynthesizer>(modelFolder, m_output);
}
