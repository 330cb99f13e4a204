#pragma once

#include <QJsonObject>
#include <QString>

// A tool as the Model Context Protocol lists it.
struct MCPTool {
    QString name;
    QString description;
    QJsonObject inputSchema; // JSON Schema of the arguments object

    QJsonObject toJson() const
    {
        return QJsonObject{{QStringLiteral("name"), name},
                           {QStringLiteral("description"), description},
                           {QStringLiteral("inputSchema"), inputSchema}};
    }
};
