#include "ModelPreparation/ModelState.h"

#include <QRegularExpression>

QString ModelState::toString() const
{
    switch (kind) {
    case Kind::idle:
        return QStringLiteral("idle");
    case Kind::preparing:
        return QStringLiteral("preparing");
    case Kind::ready:
        return QStringLiteral("ready");
    case Kind::failed:
        return QStringLiteral("failed(%1)").arg(message);
    }
    return {};
}

QString ModelState::failureText(const QString &name) const
{
    const QString reason = sentence(message);
    // A refusal of the model's file already says which model could not do
    // what ("The language model could not run on this computer: …"); framed
    // again it would read "… could not be loaded: The language model …".
    static const QRegularExpression aboutTheModel(
        QStringLiteral("^The (language|speech|voice) model could not run on this computer: "));
    if (aboutTheModel.match(reason).hasMatch())
        return reason;
    if (reason.isEmpty())
        return name + QStringLiteral(" could not be loaded.");
    return name + QStringLiteral(" could not be loaded: ") + reason;
}

QString ModelState::sentence(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || QStringLiteral(".!?…").contains(trimmed.back()))
        return trimmed;
    return trimmed + QLatin1Char('.');
}
