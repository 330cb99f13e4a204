#pragma once

#include <QLoggingCategory>
#include <QString>

// Where a listener logs and what it calls what it serves, so that its lines
// read as its owner's ("MCP request failed: …") under its owner's category.
struct HTTPServiceLog {
    const QLoggingCategory &(*category)();
    QString service; // "MCP"
};
