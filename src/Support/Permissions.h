#pragma once

#include <QCoroTask>

// Microphone permission. Linux desktops have no per-application microphone
// permission: any process of the user may record, so the answer is always
// granted.
namespace Permissions {

enum class Status { granted, denied, notDetermined, restricted };

// The current decision, without asking.
Status microphoneStatus();
// Asks when no decision was made yet; answers only granted or denied.
QCoro::Task<Status> requestMicrophone();

} // namespace Permissions
