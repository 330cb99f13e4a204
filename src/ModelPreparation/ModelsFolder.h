#pragma once

#include <QString>

// Where all three models are stored: "Models" in the application's data
// folder (~/.local/share/app.ponderly.Ponderly/Models).
namespace ModelsFolder {
QString path();
}
