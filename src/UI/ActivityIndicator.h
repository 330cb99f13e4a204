#pragma once

#include <QTimer>
#include <QWidget>

// A small indeterminate spinner: a ring of fading ticks that turns while
// the indicator is shown.
class ActivityIndicator : public QWidget {
    Q_OBJECT

public:
    // `side` in pixels; `scale` shrinks the drawing about its centre while
    // keeping the widget's size (the capture line draws it at 70 %).
    explicit ActivityIndicator(int side = 16, double scale = 1.0, QWidget *parent = nullptr);

    QSize sizeHint() const override { return QSize(m_side, m_side); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_side;
    double m_scale;
    int m_step = 0;
    QTimer m_timer;
};
