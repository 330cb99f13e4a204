#pragma once

#include "Models/SessionRecord.h"

#include <QString>

// The one external text form of a session: Markdown headed
// "# Ponderly session", in the user's locale and time zone.
namespace SessionExport {

QString markdown(const SessionRecord &record);

} // namespace SessionExport
