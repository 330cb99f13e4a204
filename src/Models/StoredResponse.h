#pragma once

#include "Core/Instant.h"
#include "Models/EscalationKind.h"

#include <QString>
#include <QUuid>

#include <optional>

// One response kept with a session.
struct StoredResponse {
    QUuid id;
    EscalationKind kind = EscalationKind::echo;
    QString text;
    // When the response was recorded.
    Instant date;
    // The transcript text the response answered, when it was recorded.
    std::optional<QString> overText;

    friend bool operator==(const StoredResponse &a, const StoredResponse &b);
};

size_t qHash(const StoredResponse &response, size_t seed = 0);
