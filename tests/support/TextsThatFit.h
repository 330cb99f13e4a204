#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QStringList>
#include <QWidget>

// What a person could not read whole in `root` as laid out now: each shown
// button narrower or lower than its text needs, each shown label that needs
// more room than it has (a wrapped one: the height its width asks for), and
// each of them reaching past `root`'s edges. Empty when every text fits.
inline QStringList textsThatDoNotFit(const QWidget &root)
{
    QStringList clipped;
    const auto describe = [&](const QWidget &widget, const QString &text, const QSize &needs) {
        const QRect at(widget.mapTo(&root, QPoint(0, 0)), widget.size());
        if (needs.width() > at.width() || needs.height() > at.height() || !root.rect().contains(at))
            clipped << QStringLiteral("\"%1\" needs %2×%3, has %4×%5 at %6,%7 in %8×%9")
                           .arg(text.left(60))
                           .arg(needs.width())
                           .arg(needs.height())
                           .arg(at.width())
                           .arg(at.height())
                           .arg(at.x())
                           .arg(at.y())
                           .arg(root.width())
                           .arg(root.height());
    };
    for (const QAbstractButton *button : root.findChildren<QAbstractButton *>()) {
        if (button->isVisibleTo(&root) && !button->text().isEmpty())
            describe(*button, button->text(), button->sizeHint());
    }
    for (const QLabel *label : root.findChildren<QLabel *>()) {
        if (!label->isVisibleTo(&root) || label->text().isEmpty())
            continue;
        const QSize hint = label->sizeHint();
        const QSize needs = label->wordWrap() ? QSize(0, label->heightForWidth(label->width())) : hint;
        describe(*label, label->text(), needs);
    }
    return clipped;
}
