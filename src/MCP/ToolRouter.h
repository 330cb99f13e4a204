#pragma once

#include "Models/MCPToolDefinition.h"
#include "Models/ToolCall.h"
#include "Models/ToolResult.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

class MCPClientManager;
class SessionStore;

// The assistant's tools in one place: the built-in session tools first,
// then the remote servers' tools, and every call routed to the tool of its
// name (a built-in name always runs the built-in tool; names compare
// exactly). A failure comes back as text the model can read. Holds its
// targets weakly; once one is gone its tools answer with a fixed text.
// Main thread.
class ToolRouter {
public:
    ToolRouter(QPointer<SessionStore> store, QPointer<MCPClientManager> mcp);

    // What the assistant is offered now.
    QList<MCPToolDefinition> tools() const;
    // The router is read only before the call first waits, so it may go
    // while a remote call runs.
    QCoro::Task<ToolResult> call(ToolCall call) const;

    static bool isBuiltIn(const QString &name);

private:
    ToolResult callBuiltIn(const ToolCall &call) const;

    QPointer<SessionStore> m_store;
    QPointer<MCPClientManager> m_mcp;
};
