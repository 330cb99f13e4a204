#pragma once

#include "Support/SaveDialog.h"

// SaveDialog on QFileDialog: application-modal, folder creation allowed,
// overwriting confirmed by the dialog itself.
class FileSaveDialog final : public SaveDialog {
public:
    std::optional<QString> exec(const Request &request) override;

    // The one the application uses.
    static FileSaveDialog &system();
};
