// The history sidebar at its largest (the store's 500 newest sessions):
// what one save costs the open window while a session is recorded (rows
// updated in place), when a new session arrives at the top (rows made
// again), and the window's first paint over a large database.

#include "Core/Scheduler.h"
#include "ModelPreparation/ModelsFolder.h"
#include "Platform/ESpeak/ESpeakEngine.h"
#include "Platform/QtAudio/QtAudioOutput.h"
#include "Speech/SpeechSynthesizer.h"
#include "Storage/PreferenceStore.h"
#include "Storage/Preferences.h"
#include "Storage/SessionDatabase.h"
#include "Storage/SessionStore.h"
#include "UI/SessionHistoryView.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QListView>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

struct Window {
    Window()
        : store(folder.path())
        , preferenceStore(folder.filePath(QStringLiteral("preferences.json")))
        , preferences(preferenceStore)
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
    state.counters["rows"] = window.view->list()->model()->rowCount();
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
    state.counters["rows"] = window.view->list()->model()->rowCount();
}
BENCHMARK(BM_NewSessionAtTheTop)->Unit(benchmark::kMillisecond);

// Tells when the widget it watches has been painted.
class PaintWatch : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

// A folder whose database holds `count` ended one-line sessions, written in
// one transaction.
struct FilledFolder {
    explicit FilledFolder(int count)
    {
        auto database = SessionDatabase::open(folder.filePath(QStringLiteral("sessions.sqlite")));
        QList<SessionRecord> records;
        records.reserve(count);
        for (int i = 0; i < count; ++i) {
            SessionRecord &record = records.emplace_back();
            record.id = QUuid::createUuid();
            record.startedAt = Instant::fromSeconds(1'600'000'000 + i * 600.0);
            record.endedAt = record.startedAt + 300;
            record.transcript = {{QUuid::createUuid(), QStringLiteral("A line of speech."), record.startedAt + 1, {}}};
        }
        if (!database.ok() || !database.value()->save(records).ok())
            qFatal("the sessions could not be written");
    }

    QTemporaryDir folder;
};

// Argument: the sessions in the database. From a new window to its list
// drawn once: the window is made, shown (which reads the store's listing
// again) and painted.
void BM_FirstPaint(benchmark::State &state)
{
    const FilledFolder filled(int(state.range(0)));
    SessionStore store(filled.folder.path());
    PreferenceStore preferenceStore(filled.folder.filePath(QStringLiteral("preferences.json")));
    Preferences preferences(preferenceStore);
    SpeechSynthesizer synthesizer{std::make_shared<ESpeakEngine>(std::make_shared<QtAudioOutput>()),
                                  Scheduler::system(), ModelsFolder::path()};
    HistoryServices services;
    services.store = &store;
    services.preferences = &preferences;
    services.synthesizer = &synthesizer;
    int rows = 0;
    for (auto _ : state) {
        auto view = std::make_unique<SessionHistoryView>(services);
        auto *list = view->findChild<QAbstractItemView *>(QStringLiteral("sessionList"));
        PaintWatch watch;
        list->viewport()->installEventFilter(&watch);
        view->show();
        const QDeadlineTimer deadline(60'000);
        while (!watch.painted && !deadline.hasExpired())
            QCoreApplication::processEvents();
        if (!watch.painted)
            state.SkipWithError("the list was never painted");
        state.PauseTiming();
        rows = list->model()->rowCount();
        list->viewport()->removeEventFilter(&watch);
        view.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
}
BENCHMARK(BM_FirstPaint)->Arg(10'000)->Arg(100'000)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace
