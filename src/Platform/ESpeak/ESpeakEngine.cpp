#include "Platform/ESpeak/ESpeakEngine.h"

#include "Platform/ESpeak/ESpeakSynthesizer.h"

namespace {

QStringList dataFiles()
{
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
    : m_output(std::move(output)), m_installer(std::move(dataFolder), dataFiles())
{
}

QString ESpeakEngine::download(const QString &downloadBase, const ProgressHandler &progress)
{
    // eSpeak NG finds its data as "<folder>/espeak-ng-data".
    return m_installer.install(QStringLiteral("espeak-ng-data"), downloadBase, progress);
}

std::shared_ptr<Synthesizer> ESpeakEngine::load(const QString &modelFolder)
{
    // eSpeak NG takes data cut short for good and then crashes or reads nothing.
    m_installer.check(modelFolder);
    return std::make_shared<ESpeakSynthesizer>(modelFolder, m_output);
}
