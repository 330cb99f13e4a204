#pragma once

#include "Session/SessionController.h"
#include "Storage/PreferenceStore.h"
#include "Storage/Preferences.h"
#include "Storage/SessionStore.h"

#include "support/ManualSpeechCapture.h"
#include "support/ScriptedChatBackend.h"
#include "support/VirtualScheduler.h"

#include <QCoroTask>
#include <QTemporaryDir>

#include <optional>

// A session controller over the real session store (in a temporary
// folder), real preferences, a capture driven by hand and a scripted
// language model. Time is virtual. Header-only, so that only the tests
// that use it link the session library. The fixture installs the
// controller's links.
struct SessionWorld {
    SessionWorld()
        : store(folder.path(), scheduler)
        , preferenceStore(folder.filePath(QStringLiteral("preferences.json")))
        , preferences(preferenceStore)
        , speech(scheduler)
        , controller(speech, store, preferences, scheduler)
    {
        speech.prepareModel();
    }

    // Starts a session whose pre-flight check is answered at once.
    void startAnswered(std::optional<SessionMode> mode)
    {
        backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("ok")}));
        QCoro::waitFor(controller.startSession(mode));
        scheduler.runPending();
    }

    // The store's copy, as the windows see it.
    std::optional<SessionRecord> stored(const QUuid &id) const
    {
        for (const SessionRecord &record : store.sessions())
            if (record.id == id)
                return record;
        return std::nullopt;
    }

    // What the next launch would read from the database.
    std::optional<SessionRecord> onDisk(const QUuid &id) const
    {
        auto loaded = store.database()->session(id);
        return loaded.ok() ? loaded.value() : std::nullopt;
    }

    QTemporaryDir folder;
    VirtualScheduler scheduler;
    SessionStore store;
    PreferenceStore preferenceStore;
    Preferences preferences;
    ManualSpeechCapture speech;
    ScriptedChatBackend backend{QStringLiteral("Test model")};
    SessionController controller;
};
