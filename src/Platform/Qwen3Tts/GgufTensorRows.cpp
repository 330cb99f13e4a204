/*
 * Opens a GGUF file's metadata without its tensor data and checks that a named tensor is a
 * two-dimensional table. Its rows must be whole blocks of a type convertible to floats and must
 * lie fully inside the file. The constructor stores where the rows start. row seeks to one row,
 * reads its bytes and converts them, copying F32 directly and decoding other types with ggml's
 * to_float. The QFile stays open between calls, so rows are read on demand.
 */
#include "Platform/Qwen3Tts/GgufTensorRows.h"

#include "Platform/EngineError.h"

#include <ggml.h>
#include <gguf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

struct GgufDeleter {
    void operator()(gguf_context *context) const { gguf_free(context); }
};
struct GgmlDeleter {
    void operator()(ggml_context *context) const { ggml_free(context); }
};

} // namespace

GgufTensorRows::GgufTensorRows(const QString &path, const char *tensorName)
    : m_file(path)
{
    const auto unreadable = [&](const QString &why) {
        return EngineError(QStringLiteral("%1 cannot be read: %2.").arg(path, why),
                           EngineError::Persistence::permanent);
    };
    ggml_context *meta = nullptr;
    const std::unique_ptr<gguf_context, GgufDeleter> gguf(
        gguf_init_from_file(QFile::encodeName(path).constData(), {/*no_alloc=*/true, &meta}));
    // meta is owned before any check, so it is freed on every throw below.
    const std::unique_ptr<ggml_context, GgmlDeleter> metaOwner(meta);
    if (!gguf)
        throw unreadable(QStringLiteral("it is no GGUF file"));
    const int64_t index = gguf_find_tensor(gguf.get(), tensorName);
    // A negative index means the name is not in the file.
    const ggml_tensor *tensor = index < 0 ? nullptr : ggml_get_tensor(meta, tensorName);
    if (!tensor)
        throw unreadable(QStringLiteral("it has no tensor %1").arg(QString::fromLatin1(tensorName)));
    // ne[0] is the row length in values and ne[1] the number of rows.
    if (ggml_n_dims(tensor) != 2 || tensor->ne[0] <= 0 || tensor->ne[1] <= 0)
        throw unreadable(QStringLiteral("its tensor %1 is not a table of rows").arg(QString::fromLatin1(tensorName)));
    m_type = int(tensor->type);
    const ggml_type_traits *traits = ggml_get_type_traits(tensor->type);
    if (tensor->type != GGML_TYPE_F32 && (!traits || !traits->to_float))
        throw unreadable(
            QStringLiteral("its tensor %1 is of a type without floats").arg(QString::fromLatin1(tensorName)));
    // Quantised types pack values in fixed blocks. With a block of 32, a row of 1000 values is
    // refused and one of 1024 is accepted.
    if (tensor->ne[0] % ggml_blck_size(tensor->type) != 0)
        throw unreadable(
            QStringLiteral("its tensor %1 has rows of a partial block").arg(QString::fromLatin1(tensorName)));
    if (!m_file.open(QIODevice::ReadOnly))
        throw unreadable(m_file.errorString());
    // The header's sizes are the file's word: a crafted one overflows what
    // they multiply to, so every product is checked against the bytes there
    // are past the table's start.
    const uint64_t fileBytes = uint64_t(std::max<qint64>(m_file.size(), 0));
    uint64_t offset = 0;
    uint64_t rowBytes = 0;
    // A row of 1024 values in blocks of 32 with 34 bytes each takes 32 × 34 = 1088 bytes. The row
    // count is compared against the remaining bytes divided by rowBytes, so rowCount × rowBytes is
    // never formed and cannot overflow.
    const bool fits = !__builtin_add_overflow(uint64_t(gguf_get_data_offset(gguf.get())),
                                              uint64_t(gguf_get_tensor_offset(gguf.get(), index)), &offset)
                      && offset <= fileBytes
                      && !__builtin_mul_overflow(uint64_t(tensor->ne[0] / ggml_blck_size(tensor->type)),
                                                 uint64_t(ggml_type_size(tensor->type)), &rowBytes)
                      && rowBytes > 0 && rowBytes <= fileBytes - offset
                      && uint64_t(tensor->ne[1]) <= (fileBytes - offset) / rowBytes;
    if (!fits)
        throw unreadable(QStringLiteral("it ends inside its tensor %1").arg(QString::fromLatin1(tensorName)));
    m_rowLength = tensor->ne[0];
    m_rowCount = tensor->ne[1];
    m_rowBytes = int64_t(rowBytes);
    m_offset = int64_t(offset);
}

std::vector<float> GgufTensorRows::row(int64_t index)
{
    // The error message gives the out-of-range index and the table's row count.
    if (index < 0 || index >= m_rowCount)
        throw EngineError(QStringLiteral("Row %1 is outside the table of %2 rows.").arg(index).arg(m_rowCount));
    QByteArray bytes(m_rowBytes, Qt::Uninitialized);
    // The constructor bounded m_rowCount × m_rowBytes by the bytes past m_offset, so this position
    // cannot overflow for a valid index.
    if (!m_file.seek(m_offset + index * m_rowBytes) || m_file.read(bytes.data(), m_rowBytes) != m_rowBytes)
        throw EngineError(QStringLiteral("%1 could not be read: %2.").arg(m_file.fileName(), m_file.errorString()));
    std::vector<float> values(static_cast<size_t>(m_rowLength));
    if (m_type == GGML_TYPE_F32)
        std::memcpy(values.data(), bytes.constData(), values.size() * sizeof(float));
    else
        ggml_get_type_traits(ggml_type(m_type))->to_float(bytes.constData(), values.data(), m_rowLength);
    return values;
}
