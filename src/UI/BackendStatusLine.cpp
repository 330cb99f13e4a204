/*
 * Shows backend reachability in two stacked rows: a spinner row while checking, and a warning row
 * with an optional retry link while unreachable. In every other state the whole widget is hidden.
 * setReachability stores the state and picks the visible rows, then relayout fits the message into
 * the label. resizeEvent repeats that fit, because the cut depends on the label's current width.
 * The fitting itself is done by the static elided, which needs no widget.
 */
#include "UI/BackendStatusLine.h"

#include "UI/ActivityIndicator.h"
#include "UI/PlainButton.h"
#include "UI/UIStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTextLayout>

BackendStatusLine::BackendStatusLine(QWidget *parent)
    : QWidget(parent)
{
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    m_checkingRow = new QWidget(this);
    auto *checking = new QHBoxLayout(m_checkingRow);
    checking->setContentsMargins(0, 0, 0, 0);
    checking->setSpacing(6);
    // A 12-pixel spinner at full scale; this row has no need to shrink it.
    checking->addWidget(new ActivityIndicator(12, 1.0, m_checkingRow));
    m_checkingLabel = new QLabel(QStringLiteral("Checking backend…"), m_checkingRow);
    UIStyle::setText(m_checkingLabel, UIStyle::TextStyle::caption2, UIStyle::Level::tertiary);
    checking->addWidget(m_checkingLabel);
    checking->addStretch();
    stack->addWidget(m_checkingRow);

    m_unreachableRow = new QWidget(this);
    auto *unreachable = new QHBoxLayout(m_unreachableRow);
    unreachable->setContentsMargins(0, 0, 0, 0);
    unreachable->setSpacing(4);
    m_icon = new QLabel(m_unreachableRow);
    const QFont caption2 = UIStyle::font(UIStyle::TextStyle::caption2);
    // The icon is sized to the caption2 line height, so it lines up with the first line of the
    // message. Its colour is computed from the palette passed in.
    UIStyle::setSymbol(m_icon, QStringLiteral("exclamationmark.triangle.fill"), QFontMetrics(caption2).height(),
                       [](const QPalette &p) { return UIStyle::color(UIStyle::SystemColor::orange, p); });
    m_icon->setAlignment(Qt::AlignTop);
    unreachable->addWidget(m_icon, 0, Qt::AlignTop);
    auto *body = new QVBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(2);
    m_message = new QLabel(m_unreachableRow);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setFont(caption2);
    // With an Ignored horizontal policy, a long message does not widen its parent. The label takes
    // the width the layout gives it, and relayout then reads that width.
    m_message->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    UIStyle::setForeground(m_message, UIStyle::SystemColor::orange);
    body->addWidget(m_message);
    // On a row of its own: the message is cut after its lines, the way on never.
    m_retry = new PlainButton(QStringLiteral("Try again"), {}, m_unreachableRow);
    m_retry->setLook(PlainButton::Look::link);
    connect(m_retry, &PlainButton::clicked, this, &BackendStatusLine::retryRequested);
    body->addWidget(m_retry, 0, Qt::AlignLeft);
    unreachable->addLayout(body, 1);
    stack->addWidget(m_unreachableRow);

    // Starting from unknown hides the widget until a real state is set.
    setReachability(BackendReachability::unknown());
}

bool BackendStatusLine::takesRoom(const BackendReachability &reachability)
{
    return reachability.kind() == BackendReachability::Kind::checking
           || reachability.kind() == BackendReachability::Kind::unreachable;
}

QString BackendStatusLine::text(const BackendReachability &reachability)
{
    switch (reachability.kind()) {
    case BackendReachability::Kind::checking:
        return QStringLiteral("Checking backend…");
    case BackendReachability::Kind::unreachable:
        return reachability.message();
    case BackendReachability::Kind::unknown:
    case BackendReachability::Kind::reachable:
        return {};
    }
    return {};
}

QString BackendStatusLine::unreachableTooltip()
{
    return QStringLiteral("Silent mode still records. Echo and Assist need a reachable backend.");
}

QString BackendStatusLine::elided(const QString &text, const QFont &font, int width, int lines, bool keepLastSentence)
{
    // With no width yet or no line budget, the text is returned whole and the word-wrapping label
    // breaks it itself.
    if (width <= 0 || lines <= 0)
        return text;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList kept;
    qsizetype restStart = -1;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // Lines before the last are kept as laid out. On reaching the last allowed line, the loop
        // stops and records where it starts. For example, with lines = 3, two lines are kept and
        // restStart is the start of the third.
        if (kept.size() == lines - 1) {
            restStart = line.textStart();
            break;
        }
        kept << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    if (restStart < 0)
        return text; // fits in fewer lines
    // The last line takes the rest, cut with an ellipsis when it is too long.
    const QString rest = text.mid(restStart).simplified();
    const QFontMetrics metrics(font);
    const qsizetype lastSentence = rest.lastIndexOf(QLatin1String(". "));
    // Example: the rest "Server busy. Retrying in 5 s" is too wide. If " Retrying in 5 s" takes at
    // most half the width, it is kept whole. "Server busy." is then elided into the width left
    // before it.
    if (keepLastSentence && lastSentence >= 0 && metrics.horizontalAdvance(rest) > width) {
        const QString end = QLatin1Char(' ') + rest.mid(lastSentence + 2);
        const int endWidth = metrics.horizontalAdvance(end);
        if (endWidth <= width / 2) {
            kept << metrics.elidedText(rest.left(lastSentence + 1), Qt::ElideRight, width - endWidth) + end;
            return kept.join(QLatin1Char('\n'));
        }
    }
    // Otherwise the rest is cut at the right. A rest that already fits comes back unchanged from
    // elidedText.
    kept << metrics.elidedText(rest, Qt::ElideRight, width);
    return kept.join(QLatin1Char('\n'));
}

void BackendStatusLine::setReachability(const BackendReachability &reachability)
{
    m_reachability = reachability;
    // For unknown and reachable both rows are hidden, and setVisible below hides the widget as
    // well.
    m_checkingRow->setVisible(reachability.kind() == BackendReachability::Kind::checking);
    m_unreachableRow->setVisible(reachability.kind() == BackendReachability::Kind::unreachable);
    m_retry->setVisible(reachability.kind() == BackendReachability::Kind::unreachable && reachability.offersRetry());
    setVisible(takesRoom(reachability));
    // Hovering explains what still works; the message itself is on show.
    setToolTip(reachability.kind() == BackendReachability::Kind::unreachable ? unreachableTooltip() : QString());
    relayout();
}

QString BackendStatusLine::shownText() const
{
    switch (m_reachability.kind()) {
    case BackendReachability::Kind::checking:
        return m_checkingLabel->text();
    case BackendReachability::Kind::unreachable:
        return m_message->text();
    default:
        return {};
    }
}

void BackendStatusLine::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void BackendStatusLine::relayout()
{
    if (m_reachability.kind() != BackendReachability::Kind::unreachable)
        return;
    // A zero width makes elided return the message uncut.
    const int width = m_message->width() > 0 ? m_message->width() : 0;
    // What only a new preparation lifts ends on its reason, "Try again" below
    // it; anything else may end on what happens next (a retry's countdown).
    const QString shown =
        elided(m_reachability.message(), m_message->font(), width, maximumLines, !m_reachability.offersRetry());
    // Comparing first skips a setText on every resize when the cut has not moved.
    if (m_message->text() != shown)
        m_message->setText(shown);
}
