#pragma once

// Kept for the capture files until they include the model-preparation
// header themselves.
#include "ModelPreparation/ModelDownloadProgress.h"
