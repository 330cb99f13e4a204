#pragma once

#include <QFile>
#include <QString>

#include <cstdint>
#include <vector>

// Reads single rows of a two-dimensional tensor of a GGUF file as floats,
// whatever the tensor's type, without loading the tensor whole.
class GgufTensorRows {
public:
    // Throws EngineError when the file has no such tensor, or one of a type
    // or layout that cannot be read by rows.
    GgufTensorRows(const QString &path, const char *tensorName);

    int64_t rowLength() const { return m_rowLength; }
    int64_t rowCount() const { return m_rowCount; }
    // Throws EngineError for a row out of range or a read that fails.
    std::vector<float> row(int64_t index);

private:
    QFile m_file;
    int m_type = 0;
    int64_t m_rowLength = 0;
    int64_t m_rowCount = 0;
    int64_t m_rowBytes = 0;
    int64_t m_offset = 0; // of the first row in the file
};
