// session_writer <folder>: keeps saving an open session that grows by one
// segment per save (with a pending text and, now and then, a response),
// starting a new session every 40 saves, and prints "saved <n>" after each
// save has returned. Runs until it is killed.

#include "Core/Uuid.h"
#include "Storage/SessionStore.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: session_writer <folder>\n");
        return 2;
    }
    SessionStore store(QString::fromLocal8Bit(argv[1]));
    if (!store.storageError().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(store.storageError()));
        return 1;
    }

    SessionRecord record;
    for (int n = 1; n <= 1'000'000; ++n) {
        if (n % 40 == 1) {
            if (n > 1) {
                record.endedAt = record.transcript.last().timestamp;
                record.pendingPartial.reset();
                record.pendingPartialStartedAt.reset();
                store.save(record);
            }
            record = SessionRecord();
            record.id = Uuid::fresh();
            record.startedAt = Instant::fromSeconds(1'700'000'000 + n);
            record.mode = SessionMode::echo;
        }
        const Instant now = Instant::fromSeconds(1'700'000'000 + n + 0.5);
        record.transcript << TranscriptSegment{Uuid::fresh(), QStringLiteral("line %1 of the running session").arg(n),
                                               now, std::nullopt};
        if (n % 7 == 0)
            record.responses << StoredResponse{Uuid::fresh(), EscalationKind::echo, QStringLiteral("echo %1").arg(n),
                                               now, std::nullopt};
        record.pendingPartial = QStringLiteral("pending words %1").arg(n);
        record.pendingPartialStartedAt = now + 0.25;
        store.save(record);
        if (!store.storageError().isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(store.storageError()));
            return 1;
        }
        std::printf("saved %d %s %lld\n", n, qPrintable(Uuid::text(record.id)), qlonglong(record.transcript.size()));
        std::fflush(stdout);
    }
    return 0;
}
