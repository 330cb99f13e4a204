#pragma once

#include "Models/SessionMode.h"
#include "UI/MenuBarContent.h"
#include "support/PixelMeasures.h"

#include <QAbstractButton>
#include <QImage>

#include <algorithm>

// How far the popover's selected mode segment stands out from the segments
// beside it, as drawn: the fill is read left of each segment's title,
// where only the fill shows. The weakest contrast of the three selections.
inline double weakestSelectedSegmentContrast(MenuBarContent &content)
{
    const SessionMode modes[] = {SessionMode::silent, SessionMode::echo, SessionMode::fullAssistant};
    const auto fill = [](QAbstractButton *segment) {
        const QImage drawn = segment->grab().toImage();
        const int middle = drawn.height() / 2;
        return PixelMeasures::meanInk(drawn.copy(QRect(5, middle - 2, 4, 5)));
    };
    double weakest = 21;
    for (SessionMode chosen : modes) {
        content.modeButton(chosen)->click();
        const QColor selected = fill(content.modeButton(chosen));
        for (SessionMode other : modes) {
            if (other != chosen)
                weakest = std::min(weakest, PixelMeasures::contrast(selected, fill(content.modeButton(other))));
        }
    }
    return weakest;
}
