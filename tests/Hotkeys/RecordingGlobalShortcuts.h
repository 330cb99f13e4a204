#pragma once

#include "Platform/GlobalShortcuts.h"

#include <QStringList>

// Records what is registered and unregistered, answers registrations with
// `nextResult` (a fresh reference by default), and presses keys on demand.
class RecordingGlobalShortcuts : public GlobalShortcuts {
    Q_OBJECT
public:
    std::optional<Result> nextResult;
    QStringList calls;
    Kind recordedKind = Kind::x11Grabs;

    Kind kind() const override { return recordedKind; }

    Result registerShortcut(quint32 x11Keycode, Qt::KeyboardModifiers modifiers, quint32 id) override
    {
        calls << QStringLiteral("register %1/%2 as %3").arg(x11Keycode).arg(int(modifiers), 0, 16).arg(id);
        if (nextResult)
            return *std::exchange(nextResult, std::nullopt);
        return {++m_lastReference, 0};
    }

    void unregisterShortcut(Reference reference) override { calls << QStringLiteral("unregister %1").arg(reference); }

    void press(quint32 id) { emit activated(id); }
    // What a desktop that chooses the keys reports later.
    void assign(Reference reference, const QString &trigger) { emit triggerAssigned(reference, trigger); }
    void failLater(Reference reference, int status) { emit registrationFailed(reference, status); }
    void comeBack() { emit serviceReturned(); }

private:
    Reference m_lastReference = 0;
};
