/*
 * Builds the phrase that names one of the three models in sentences, adding the trimmed model name
 * in parentheses when there is one.
 */
#include "ModelPreparation/ModelSubject.h"

namespace ModelSubject {

QString of(Role role, const QString &name)
{
    QString kind;
    switch (role) {
    case Role::speech:
        kind = QStringLiteral("The speech model");
        break;
    case Role::language:
        kind = QStringLiteral("The language model");
        break;
    case Role::voice:
        kind = QStringLiteral("The voice model");
        break;
    }
    // A name of only spaces counts as none, so "  " gives "The voice model" alone.
    const QString trimmed = name.trimmed();
    return trimmed.isEmpty() ? kind : kind + QStringLiteral(" (") + trimmed + QLatin1Char(')');
}

} // namespace ModelSubject
