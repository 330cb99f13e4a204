#pragma once

#include <QFrame>

class QLabel;
class QScrollArea;

// A response while it is being produced: "Responding…" over the text so
// far, scrolled to keep the end in view as it grows.
class StreamingCard : public QFrame {
    Q_OBJECT

public:
    static constexpr int maximumTextHeight = 160;

    explicit StreamingCard(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const;

    // The height of the scroll area for a text of `textHeight`.
    static int scrollHeight(int textHeight);

    QScrollArea *scrollArea() const { return m_scroll; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void fitHeight();

    QLabel *m_text = nullptr;
    QScrollArea *m_scroll = nullptr;
};
