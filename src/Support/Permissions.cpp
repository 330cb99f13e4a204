/*
 * Reports the microphone as always granted, so a request resolves without asking anyone.
 */
#include "Support/Permissions.h"

Permissions::Status Permissions::microphoneStatus()
{
    return Status::granted;
}

QCoro::Task<Permissions::Status> Permissions::requestMicrophone()
{
    co_return microphoneStatus() == Status::granted ? Status::granted : Status::denied;
}
