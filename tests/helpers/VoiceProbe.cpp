// voice_probe <models folder> <text>: prepares the voice data in the models
// folder as the application does (installing it again if it is damaged),
// reads the text with it and writes the clip to stdout as its sample rate
// (decimal, one line) followed by 16-bit samples. eSpeak NG runs once per
// process, so every data folder a test reads with needs a process of its own.

#include "Platform/ESpeak/ESpeakEngine.h"
#include "Platform/ESpeak/ESpeakSynthesizer.h"

#include <QString>

#include <cstdio>
#include <exception>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: voice_probe <models folder> <text>\n");
        return 2;
    }
    try {
        ESpeakEngine engine(nullptr);
        const QString folder = engine.download(QString::fromLocal8Bit(argv[1]), {});
        const auto synthesizer = engine.load(folder);
        const auto clip = ESpeakSynthesizer::generate(QString::fromLocal8Bit(argv[2]),
                                                      *ESpeakSynthesizer::settingFor(QStringLiteral("ryan")),
                                                      std::make_shared<std::atomic<bool>>(false));
        if (!clip)
            return 1;
        std::printf("%d\n", clip->sampleRate);
        std::fwrite(clip->samples.data(), sizeof(qint16), clip->samples.size(), stdout);
        return 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
