/*
 * Paints session rows straight from the model's text roles rather than from child widgets, with a
 * two-line layout: a body-type start line, then mode and status captions side by side. paint first
 * lets the style draw the item's background and selection with the text blanked. It then draws
 * each text in its own clipped box. sizeHint measures the same three texts with the same fonts and
 * constants, so the two must change together. Selection decides the colours; otherwise the
 * in-progress role turns the status orange.
 */
#include "UI/SessionRowDelegate.h"

#include "UI/SessionListModel.h"
#include "UI/UIStyle.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>

namespace {

// Shared by paint and sizeHint: changing one moves both the painted offsets and the reported size.
constexpr int horizontalMargin = 8;
constexpr int verticalMargin = 5;
constexpr int lineSpacing = 2; // between the start and the details line
constexpr int detailSpacing = 6; // between the mode and the status

struct Texts {
    QString start;
    QString mode;
    QString status;

    // A role the model does not answer yields an empty string here.
    static Texts of(const QModelIndex &index)
    {
        return Texts{index.data(SessionListModel::StartTextRole).toString(),
                     index.data(SessionListModel::ModeTextRole).toString(),
                     index.data(SessionListModel::StatusTextRole).toString()};
    }
};

// The size one line of text takes, as a label would lay it out.
QSize lineSize(const QFont &font, const QString &text)
{
    // The 2000 × 2000 rectangle only bounds the measurement. With TextSingleLine the text never
    // wraps, so the width is the whole line's.
    return QFontMetrics(font).boundingRect(QRect(0, 0, 2000, 2000), Qt::AlignLeft | Qt::TextSingleLine, text).size();
}

} // namespace

void SessionRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem panel = option;
    initStyleOption(&panel, index);
    // Blanks the text so the style draws only the background and selection; the texts are drawn
    // below in their own fonts.
    panel.text.clear();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &panel, painter, widget);

    const Texts texts = Texts::of(index);
    const QFont body = UIStyle::font(UIStyle::TextStyle::body);
    const QFont caption = UIStyle::font(UIStyle::TextStyle::caption);
    const QPalette &palette = option.palette;
    QColor startColor;
    QColor modeColor;
    QColor statusColor;
    // Reads the selection from panel, after initStyleOption, so the colours match the state the
    // style just drew.
    if (panel.state & QStyle::State_Selected) {
        const QColor highlighted = palette.color(QPalette::HighlightedText);
        startColor = highlighted;
        // The details take 85 % of the highlighted text colour, as SessionListRow's do when
        // selected.
        modeColor = statusColor = UIStyle::withOpacity(highlighted, 0.85);
    } else {
        startColor = UIStyle::foreground(UIStyle::Level::primary, palette);
        modeColor = UIStyle::foreground(UIStyle::Level::secondary, palette);
        // When unselected, in-progress changes only the status; a finished session's status shares
        // the mode's secondary colour.
        statusColor = index.data(SessionListModel::InProgressRole).toBool()
                          ? UIStyle::color(UIStyle::SystemColor::orange, palette)
                          : modeColor;
    }

    const QRect content = option.rect.adjusted(horizontalMargin, verticalMargin, -horizontalMargin, -verticalMargin);
    const QSize start = lineSize(body, texts.start);
    const QSize mode = lineSize(caption, texts.mode);
    const QSize status = lineSize(caption, texts.status);
    // The details line begins below the measured start line plus lineSpacing. Each caption is
    // centred within the taller of the two: heights 14 and 16 put the shorter one 1 pixel lower.
    const int detailsTop = content.top() + start.height() + lineSpacing;
    const int detailsHeight = std::max(mode.height(), status.height());
    // Each text is cut at its own box, as a label's is.
    const auto draw = [&](const QFont &font, const QColor &color, const QRect &rect, const QString &text) {
        painter->setClipRect(rect);
        painter->setFont(font);
        painter->setPen(color);
        painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    };
    // save and restore bracket the clip, font and pen changes, so the painter returns to the view
    // as it came.
    painter->save();
    draw(body, startColor, QRect(content.left(), content.top(), content.width(), start.height()), texts.start);
    // The mode box is exactly as wide as its measured text, so the status follows right after the
    // mode rather than at a fixed column.
    const QRect modeRect(content.left(), detailsTop + (detailsHeight - mode.height()) / 2, mode.width(), mode.height());
    draw(caption, modeColor, modeRect, texts.mode);
    // QRect::right() is left + width − 1, hence the + 1. A mode at x 8 with width 40 puts the
    // status at 47 + 1 + 6 = 54.
    const QRect statusRect(modeRect.right() + 1 + detailSpacing, detailsTop + (detailsHeight - status.height()) / 2,
                           status.width(), status.height());
    draw(caption, statusColor, statusRect, texts.status);
    painter->restore();
}

QSize SessionRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    // The option is ignored, so the hint depends only on the row's texts and UIStyle's fonts.
    const Texts texts = Texts::of(index);
    const QFont body = UIStyle::font(UIStyle::TextStyle::body);
    const QFont caption = UIStyle::font(UIStyle::TextStyle::caption);
    const QSize start = lineSize(body, texts.start);
    const QSize mode = lineSize(caption, texts.mode);
    const QSize status = lineSize(caption, texts.status);
    // The wider of the two lines: a start of 120 against details of 40 + 6 + 70 = 116 gives 120,
    // which the margins bring to 136.
    const int width = std::max(start.width(), mode.width() + detailSpacing + status.width());
    const int height = start.height() + lineSpacing + std::max(mode.height(), status.height());
    return QSize(width + 2 * horizontalMargin, height + 2 * verticalMargin);
}
