#pragma once

#include <QString>

// How every sentence about one of the three models names it, wherever it is
// shown: "The language model (Qwen3.5-4B)".
namespace ModelSubject {

enum class Role { speech, language, voice };

// Without a name, the role alone: "The speech model".
QString of(Role role, const QString &name);

} // namespace ModelSubject
