#pragma once

#include "Backends/ChatBackend.h"
#include "Core/Clock.h"
#include "Models/EscalationKind.h"
#include "Models/SessionRecord.h"
#include "Models/StoredResponse.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class SessionController;
class SessionStore;

// What can be done to a saved session after the fact: ask the language
// model for an echo, a full answer or a summary of it, and correct one of
// its lines. Both write the store's current copy of the session, and both
// refuse the session being recorded. A request runs on by itself once
// started: it outlives this object, and only its report is lost with it.
class SavedSessionActions : public QObject {
    Q_OBJECT

public:
    // `backend` is asked at each request, and what it gives must outlive the
    // request; so must `clock`, which dates the answers.
    SavedSessionActions(QPointer<SessionStore> store, QPointer<SessionController> controller,
                        std::function<ChatBackend *()> backend, const Clock *clock, QObject *parent = nullptr);

    // The controller saves its own copy of the running session whole at its
    // next change, which would drop whatever is stored into it from here.
    bool isBeingRecorded(const QUuid &sessionID) const;
    bool hasBackend() const;

    enum class RequestStart {
        started,
        beingRecorded, // nothing asked, nothing reported
    };
    // Starts a request over `record` as it stands; once started,
    // `requestFinished` follows, possibly before this returns.
    RequestStart request(EscalationKind kind, const SessionRecord &record);

    enum class Correction {
        saved,
        unchanged, // the same text, or a line or session no longer stored
        beingRecorded,
    };
    Correction correct(const QUuid &sessionID, const QUuid &segmentID, const QString &text);

    // Puts an answer into the stored session `sessionID`: a summary replaces
    // the one it had, the other kinds are appended. False when the session
    // is no longer stored.
    static bool storeAnswer(SessionStore &store, const QUuid &sessionID, const StoredResponse &answer);

signals:
    // How far the model has read the request's prompt (0 to 1). Nothing of
    // the session was computed ahead, so a long one takes a while.
    void promptRead(const QUuid &sessionID, double share);
    // `error` is what to tell the user when no answer was stored.
    void requestFinished(const QUuid &sessionID, EscalationKind kind, const std::optional<QString> &error);

private:
    QCoro::Task<> respond(EscalationKind kind, QString overText, QList<StoredResponse> responses, QUuid sessionID);

    QPointer<SessionStore> m_store;
    QPointer<SessionController> m_controller;
    std::function<ChatBackend *()> m_backend;
    const Clock *m_clock;
};
