#pragma once

#include <QWidget>

class QLabel;

// A "content unavailable" message centred in its area: a symbol, a title
// and an optional description below it.
class PlaceholderView : public QWidget {
    Q_OBJECT

public:
    PlaceholderView(const QString &symbol, const QString &title, QWidget *parent = nullptr);

    QString title() const;
    QString description() const;
    // An empty text hides the description.
    void setDescription(const QString &text);

private:
    QLabel *m_title = nullptr;
    QLabel *m_description = nullptr;
};
