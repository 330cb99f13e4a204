// Which global shortcuts a session gets: in a Wayland session never X11
// grabs, which on Xwayland fire only while an X11 window has the focus.

#include "Hotkeys/GlobalShortcutsChoice.h"

#include <gtest/gtest.h>

namespace {

using Kind = GlobalShortcuts::Kind;

TEST(GlobalShortcutsChoice, AWaylandSessionUsesItsPortalOrNothing)
{
    const struct {
        bool wayland;
        bool portal;
        bool x11;
        Kind kind;
    } rows[] = {
        {true, true, true, Kind::portal},         {true, true, false, Kind::portal},
        {true, false, true, Kind::unavailable}, // Qt on Xwayland, no portal: the commands
        {true, false, false, Kind::unavailable},  {false, false, true, Kind::x11Grabs},
        {false, true, true, Kind::x11Grabs}, // an X11 session grabs, whatever portal answers
        {false, false, false, Kind::unavailable},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "wayland " << row.wayland << " portal " << row.portal << " x11 " << row.x11);
        EXPECT_EQ(GlobalShortcutsChoice::choose(row.wayland, row.portal, row.x11), row.kind);
    }
}

} // namespace
