#pragma once

#include <QByteArray>
#include <QString>

// One tool offered to a chat session: rendered into the model's instructions
// as {"type": "function", "function": {"name", "description", "parameters"}}.
struct ToolSpecification {
    QString name;
    QString description;
    // The JSON Schema object of the arguments as JSON text; its key order is
    // kept when it is shown to the model.
    QByteArray parametersJSON;
};
