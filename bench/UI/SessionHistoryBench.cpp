// The history sidebar at its largest (the store's 500 newest sessions):
// what one save costs the open window while a session is recorded (rows
// updated in place), and when a new session arrives at the top (rows made
// again).

#include "Core/Scheduler.h"
#include "ModelPreparation/ModelsFolder.h"
#include "Platform/ESpeak/ESpeakEngine.h"
#include "Platform/QtAudio/QtAudioOutput.h"
#include "Speech/SpeechSynthesizer.h"
#include "Storage/PreferenceStore.h"
#include "Storage/Preferences.h"
#include "Storage/SessionStore.h"
#include "UI/SessionHistoryView.h"

#include <QListWidget>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

struct Window {
    Window() : store(folder.path()), preferenceStore(folder.filePath(QStringLiteral("preferences.json"))),
               preferences(preferenceStore)
    {
        for (int i = 0; i < SessionStore::listLimit; ++i) {
            SessionRecord record;
            record.id = QUuid::createUuid();
            record.startedAt = Instant::fromSeconds(1'700'000'000 + i * 3600.0);
            record.endedAt = record.startedAt + 600;
            record.transcript = {{QUuid::createUuid(), QStringLiteral("A line of speech."), record.startedAt + 1, {}}};
            store.save(record);
        }
        HistoryServices services;
        services.store = &store;
        services.preferences = &preferences;
        services.synthesizer = &synthesizer;
        view = std::make_unique<SessionHistoryView>(services);
        view->show();
    }

    QTemporaryDir folder;
    SessionStore store;
    PreferenceStore preferenceStore;
    Preferences preferences;
    SpeechSynthesizer synthesizer{std::make_shared<ESpeakEngine>(std::make_shared<QtAudioOutput>()),
                                  Scheduler::system(), ModelsFolder::path()};
    std::unique_ptr<SessionHistoryView> view;
};

// Argument: whether the session is shown in the detail column, whose
// timeline then holds that many more lines with each save.
void BM_SaveOfTheNewestSession(benchmark::State &state)
{
    Window window;
    SessionRecord newest = window.store.sessions().first();
    if (state.range(0))
        window.view->select(newest.id);
    for (auto _ : state) {
        newest.transcript.append({QUuid::createUuid(), QStringLiteral("More."), newest.startedAt + 2, {}});
        window.store.save(newest);
    }
    state.counters["rows"] = window.view->list()->count();
}
BENCHMARK(BM_SaveOfTheNewestSession)->Arg(0)->Arg(1)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_NewSessionAtTheTop(benchmark::State &state)
{
    Window window;
    Instant start = window.store.sessions().first().startedAt;
    for (auto _ : state) {
        SessionRecord record;
        record.id = QUuid::createUuid();
        start = start + 3600;
        record.startedAt = start;
        window.store.save(record);
    }
    state.counters["rows"] = window.view->list()->count();
}
BENCHMARK(BM_NewSessionAtTheTop)->Unit(benchmark::kMillisecond);

} // namespace
