/*
 * Collects messages of the default logging category for its lifetime. It installs a static handler
 * that appends to the list the static pointer names, then forwards each message to the handler
 * that was installed before. The pointer holds only the latest instance.
 */
#pragma once

#include <QStringList>
#include <QtGlobal>

// Collects the lines written to the default log category (the plain
// logging call) while it lives.
class PlainLogLines {
public:
    PlainLogLines()
    {
        s_lines = &m_lines;
        s_previous = qInstallMessageHandler(&PlainLogLines::handle);
    }
    ~PlainLogLines()
    {
        // Puts the earlier handler back before clearing the pointer, so handle() stops being
        // called before the list goes away.
        qInstallMessageHandler(s_previous);
        s_lines = nullptr;
    }
    PlainLogLines(const PlainLogLines &) = delete;
    PlainLogLines &operator=(const PlainLogLines &) = delete;

    const QStringList &lines() const { return m_lines; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (s_lines && context.category && qstrcmp(context.category, "default") == 0)
            *s_lines << message;
        if (s_previous)
            s_previous(type, context, message);
    }

    QStringList m_lines;
    static inline QStringList *s_lines = nullptr;
    static inline QtMessageHandler s_previous = nullptr;
};
