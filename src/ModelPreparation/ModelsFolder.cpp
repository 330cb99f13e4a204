/*
 * Gives the folder that holds all models, under the user's writable generic data location as Qt
 * resolves it.
 */
#include "ModelPreparation/ModelsFolder.h"

#include <QStandardPaths>

namespace ModelsFolder {

QString path()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/app.ponderly.Ponderly/Models");
}

} // namespace ModelsFolder
