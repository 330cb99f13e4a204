// The timeline line's time label stands on the baseline of the text's first
// line, whatever the width, the number of lines and the palette.

#include "UI/SpeechRow.h"

#include "support/UIScreenshot.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// The lowest row of ink of the first line drawn inside `area` of `image`:
// the first run of rows with ink, from the top.
int firstLineBaseline(const QImage &image, const QRect &area, const QColor &background)
{
    int last = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        bool ink = false;
        for (int x = area.left(); x <= area.right() && !ink; ++x)
            ink = std::abs(image.pixelColor(x, y).lightnessF() - background.lightnessF()) > 0.3;
        if (ink)
            last = y;
        else if (last >= 0)
            return last;
    }
    return last;
}

} // namespace

TEST(SpeechRow, TimeLabelSitsOnTheFirstLinesBaseline)
{
    TranscriptSegment segment;
    segment.id = QUuid::createUuid();
    // Capitals only, so no descender lies below the baseline.
    segment.text =
        QStringLiteral("THE PLAN HOLDS IF THE TESTS HOLD UNDER LOAD AND THE TRAY SHOWS THE ICON ON EVERY PANEL");
    const QColor background = QApplication::palette().color(QPalette::Window);
    QWidget sheet;
    auto *stack = new QVBoxLayout(&sheet);
    QList<SpeechRow *> rows;
    for (int width : {260, 420, 900}) {
        auto *row = new SpeechRow(segment, QStringLiteral("3:04:07 PM"), {});
        row->setFixedWidth(width);
        stack->addWidget(row);
        rows << row;
    }
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet, 30000));
    for (SpeechRow *row : rows) {
        SCOPED_TRACE(row->width());
        const QImage drawn = row->grab().toImage();
        auto *time = row->findChild<QLabel *>(QStringLiteral("timeLabel"));
        ASSERT_NE(time, nullptr);
        const int timeBaseline = firstLineBaseline(drawn, time->geometry(), background);
        const int textBaseline = firstLineBaseline(drawn, row->textLabel()->geometry(), background);
        ASSERT_GE(timeBaseline, 0);
        ASSERT_GE(textBaseline, 0);
        EXPECT_LE(std::abs(timeBaseline - textBaseline), 1)
            << "time at " << timeBaseline << ", text at " << textBaseline;
    }
    UIScreenshot::save(sheet, "history-timeline-baseline");
}
