/*
 * Replaces Qt's message handler while the object lives. Messages whose category name matches are
 * copied into a list, and every message is also passed on to the previously installed handler.
 */
#pragma once

#include <QLoggingCategory>
#include <QStringList>

// Collects the messages written to one logging category while it lives.
class LogLines {
public:
    explicit LogLines(const QLoggingCategory &category)
        : m_category(category.categoryName())
    {
        // s_current is static, so the most recently created instance is the one that collects.
        s_current = this;
        s_previous = qInstallMessageHandler(&LogLines::handle);
    }
    ~LogLines()
    {
        qInstallMessageHandler(s_previous);
        s_current = nullptr;
    }
    LogLines(const LogLines &) = delete;
    LogLines &operator=(const LogLines &) = delete;

    const QStringList &lines() const { return m_lines; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        // Categories are compared by name, not by pointer.
        if (s_current && context.category && qstrcmp(context.category, s_current->m_category) == 0)
            s_current->m_lines << message;
        if (s_previous)
            s_previous(type, context, message);
    }

    // Points at the category's own name, so the category must outlive this object.
    const char *m_category;
    QStringList m_lines;
    static inline LogLines *s_current = nullptr;
    static inline QtMessageHandler s_previous = nullptr;
};
