#pragma once

#include <QString>

// One event of a text/event-stream.
struct ServerSentEvent {
    QString type = QStringLiteral("message"); // the "event" field; "message" when absent
    QString data;                            // "data" lines joined by line feeds
    QString lastEventID;                     // the stream's last "id" at dispatch

    friend bool operator==(const ServerSentEvent &, const ServerSentEvent &) = default;
};
