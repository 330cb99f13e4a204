#pragma once

#include <QString>

// The tiny random-weight qwen35 model of the tests, with the real Qwen3.5
// vocabulary from llama.cpp's own vocabulary file. Written once into the
// build folder and shared by every test process (written under a temporary
// name and renamed, so processes running side by side never see half of it).
namespace TinyModel {
QString vocabularyFile();
QString file();
} // namespace TinyModel
