#pragma once

#include "Support/Permissions.h"

#include <QCoroTask>

#include <functional>

// How the onboarding view reads and asks for the microphone permission;
// Permissions' own unless a test puts in others.
struct MicrophoneAccess {
    std::function<Permissions::Status()> status = [] { return Permissions::microphoneStatus(); };
    std::function<QCoro::Task<Permissions::Status>()> request = [] { return Permissions::requestMicrophone(); };
    // Opens the system's privacy settings; the outcome is not looked at.
    // Empty means the desktop's own privacy panel.
    std::function<void()> openPrivacySettings;
};
