#pragma once

#include "Core/Instant.h"
#include "Models/EscalationKind.h"

#include <QMetaType>
#include <QString>
#include <QUuid>

// The latest response, as the popover shows it.
struct EscalationResponse {
    QUuid id;
    EscalationKind kind = EscalationKind::echo;
    QString text;
    // The label of the backend that answered.
    QString backendLabel;
    // When the response was stored.
    Instant date;

    bool operator==(const EscalationResponse &) const = default;
};

Q_DECLARE_METATYPE(EscalationResponse)
