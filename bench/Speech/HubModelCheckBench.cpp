// What a launch spends on checking a downloaded model that is already in
// place: the hub client's snapshot of one 190 MB file (the size of the
// speech model) when its identity is not yet recorded (the file is hashed)
// and when it is (nothing is read), beside the hash alone through Qt's and
// through OpenSSL's SHA-256.

#include "Platform/ModelHub/NetworkModelHubClient.h"
#include "Platform/ModelManifest.h"
#include "Platform/StreamingDigest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

const QString repository = QStringLiteral("bench/speech-model");
const QString fileName = QStringLiteral("model.bin");
constexpr qint64 modelBytes = 190'000'000;

struct Snapshot {
    QTemporaryDir base;
    QString folder;
    QString file;
    QString sha256;

    Snapshot()
    {
        folder = base.path() + "/models/" + repository;
        file = folder + "/" + fileName;
        QDir().mkpath(folder);
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        QRandomGenerator generator(5);
        StreamingDigest digest(StreamingDigest::Algorithm::sha256);
        for (qint64 left = modelBytes; left > 0; left -= chunk.size()) {
            generator.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
            if (left < chunk.size())
                chunk.resize(left);
            out.write(chunk);
            digest.add(chunk);
        }
        sha256 = QString::fromLatin1(digest.hex());
    }

    // The manifest a download writes, without the identities a check records.
    void forgetIdentities() const
    {
        const QJsonObject entry{{"path", fileName}, {"size", modelBytes}, {"sha256", sha256}, {"gitBlobId", ""}};
        const QJsonObject manifest{{"repository", repository},
                                   {"revision", "main"},
                                   {"patterns", QJsonArray{fileName}},
                                   {"files", QJsonArray{entry}}};
        QFile out(folder + "/" + ModelManifest::fileName);
        out.open(QIODevice::WriteOnly);
        out.write(QJsonDocument(manifest).toJson());
    }

    void check() const
    {
        // A closed port: any request would fail the benchmark.
        NetworkModelHubClient client(base.path(), QStringLiteral("http://127.0.0.1:9"));
        client.snapshot(repository, "main", {fileName}, {});
    }
};

Snapshot &snapshot()
{
    static Snapshot made;
    return made;
}

void BM_LaunchCheckOfAHubModel_Unrecorded(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        snapshot().forgetIdentities();
        state.ResumeTiming();
        snapshot().check();
    }
    state.SetBytesProcessed(state.iterations() * modelBytes);
}
BENCHMARK(BM_LaunchCheckOfAHubModel_Unrecorded)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LaunchCheckOfAHubModel_Recorded(benchmark::State &state)
{
    snapshot().forgetIdentities();
    snapshot().check();
    for (auto _ : state)
        snapshot().check();
}
BENCHMARK(BM_LaunchCheckOfAHubModel_Recorded)->Unit(benchmark::kMillisecond);

void BM_Sha256OfTheModel_Qt(benchmark::State &state)
{
    for (auto _ : state) {
        QFile file(snapshot().file);
        file.open(QIODevice::ReadOnly);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&file);
        benchmark::DoNotOptimize(hash.result());
    }
    state.SetBytesProcessed(state.iterations() * modelBytes);
}
BENCHMARK(BM_Sha256OfTheModel_Qt)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Sha256OfTheModel_OpenSSL(benchmark::State &state)
{
    for (auto _ : state) {
        StreamingDigest digest(StreamingDigest::Algorithm::sha256);
        digest.addFile(snapshot().file);
        benchmark::DoNotOptimize(digest.hex());
    }
    state.SetBytesProcessed(state.iterations() * modelBytes);
}
BENCHMARK(BM_Sha256OfTheModel_OpenSSL)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
