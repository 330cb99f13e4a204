// Linked into the test executables whose texts name keys: they name them on
// the layout the application itself chooses at its start.

#include "Hotkeys/HotkeyNames.h"
#include "SystemComponents.h"

#include <gtest/gtest.h>

namespace {

class SystemKeyboardLayout final : public ::testing::Environment {
public:
    // After the test main has made the application, which the layout needs.
    void SetUp() override { HotkeyNames::useLayout(SystemComponents::keyboardLayout()); }
};

const ::testing::Environment *const installed = ::testing::AddGlobalTestEnvironment(new SystemKeyboardLayout);

} // namespace
