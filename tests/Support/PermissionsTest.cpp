#include "Support/Permissions.h"

#include <QCoroTask>

#include <gtest/gtest.h>

// Linux has no per-application microphone permission: recording is allowed
// without a prompt, so a session never stops at the permission check.
TEST(Permissions, MicrophoneIsGrantedWithoutAsking)
{
    EXPECT_EQ(Permissions::microphoneStatus(), Permissions::Status::granted);
    EXPECT_EQ(QCoro::waitFor(Permissions::requestMicrophone()), Permissions::Status::granted);
}
