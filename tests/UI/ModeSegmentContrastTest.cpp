// The selected mode segment stands out from the others as WCAG 2.1 asks of
// the parts of a control a person must see (3:1), light and dark.

#include "PopoverFixture.h"

#include "ModeSegments.h"
#include "UI/ContrastStyle.h"

namespace {

// Adds nothing to PopoverTest. It exists so this file's tests have their own fixture name.
class ModeSegmentContrastTest : public PopoverTest {};

} // namespace

TEST_F(ModeSegmentContrastTest, theSelectedSegmentStandsOutFromItsNeighbours)
{
    // Installed before the popover is built, so its segments are drawn with this style.
    ContrastStyle::install();
    MenuBarContent content(controller, preferences, capture, synthesizer);
    // Kept so the application palette can be restored after the light and dark passes.
    const QPalette original = QApplication::palette();
    const std::pair<const char *, QPalette> looks[] = {{"light", UIScreenshot::lightPalette()},
                                                       {"dark", UIScreenshot::darkPalette()}};
    for (const auto &[name, palette] : looks) {
        SCOPED_TRACE(name);
        QApplication::setPalette(palette);
        content.show();
        settle();
        // 3.0 is the 3:1 minimum, checked against the weakest pair across all three selections.
        EXPECT_GE(weakestSelectedSegmentContrast(content), 3.0);
    }
    // Restored so the default look is used for the screenshot and later tests.
    QApplication::setPalette(original);
    preferences.setDefaultSessionMode(SessionMode::echo);
    UIScreenshot::save(content, QStringLiteral("popover-mode-segments"));
}

// Checks contrastRatio against known pairs: black on white gives the 21 maximum, equal colours
// give 1.
TEST(ContrastRatio, IsWCAGsRatioOfRelativeLuminances)
{
    const struct {
        QColor a;
        QColor b;
        double ratio;
    } cases[] = {
        {Qt::black, Qt::white, 21.0},
        {Qt::white, Qt::white, 1.0},
        {QColor(0x37, 0x37, 0x37), QColor(0x45, 0x45, 0x45), 1.24},
        {QColor(0x76, 0x76, 0x76), Qt::white, 4.54},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(qPrintable(c.a.name() + u' ' + c.b.name()));
        EXPECT_NEAR(ContrastStyle::contrastRatio(c.a, c.b), c.ratio, 0.01);
        // Swapping the colours must give the same ratio, so argument order does not matter.
        EXPECT_NEAR(ContrastStyle::contrastRatio(c.b, c.a), c.ratio, 0.01);
    }
}
