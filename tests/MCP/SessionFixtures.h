#pragma once

#include "Models/SessionRecord.h"

#include <QStringList>

// Small saved sessions for the tool tests.
namespace SessionFixtures {

// A closed session whose segments carry `lines`, one a minute from `startedAt`.
SessionRecord session(const QString &id, double startedAt, SessionMode mode, const QStringList &lines);

} // namespace SessionFixtures
