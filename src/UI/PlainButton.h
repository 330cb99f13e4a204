#pragma once

#include <QAbstractButton>
#include <QString>

#include <functional>

// A borderless button: an optional symbol and a text at the leading edge,
// a light highlight under the pointer. With the link look it draws its
// text in the accent colour, like a link.
class PlainButton : public QAbstractButton {
    Q_OBJECT

public:
    enum class Look { plain, link };

    explicit PlainButton(const QString &text, const QString &symbol = {}, QWidget *parent = nullptr);

    void setLook(Look look);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    QColor textColor() const;

    QString m_symbol;
    Look m_look = Look::plain;
    bool m_hovered = false;
    // The ring shows only for focus reached with the keyboard.
    bool m_keyboardFocus = false;
};
