/*
 * Writes a GGUF file in two phases. First come the given context's metadata, then each tensor's
 * bytes at the offset that metadata records, encoded as F32, F16 or a quantized type. Padding at
 * the end rounds the file up to the context's alignment.
 */
#include "models/GgufTensorData.h"

#include <ggml.h>
#include <gguf.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

void GgufTensorData::write(gguf_context *g, const QString &target, const Fill &fill)
{
    FILE *file = std::fopen(target.toLocal8Bit().constData(), "wb");
    if (!file)
        throw std::runtime_error("cannot write " + target.toStdString());
    // fclose runs on every way out, including each throw below.
    std::unique_ptr<FILE, int (*)(FILE *)> closer(file, std::fclose);
    if (!gguf_write_to_file_ptr(g, file, true))
        throw std::runtime_error("cannot write the metadata of " + target.toStdString());
    // Tensor offsets count from the end of the metadata, so this size is added to each of them.
    const size_t dataStart = gguf_get_meta_size(g);
    const int64_t count = gguf_get_n_tensors(g);
    std::vector<float> values;
    std::vector<char> bytes;
    for (int64_t i = 0; i < count; ++i) {
        values.clear();
        const int64_t rowLength = fill(i, values);
        const int64_t elements = int64_t(values.size());
        const ggml_type type = gguf_get_tensor_type(g, i);
        bytes.resize(gguf_get_tensor_size(g, i));
        // F32 copies exactly the tensor's byte size, so fill must supply at least that many
        // values; other non-F16 types are quantized as elements / rowLength rows of rowLength
        // values each.
        if (type == GGML_TYPE_F32)
            std::memcpy(bytes.data(), values.data(), bytes.size());
        else if (type == GGML_TYPE_F16)
            ggml_fp32_to_fp16_row(values.data(), reinterpret_cast<ggml_fp16_t *>(bytes.data()), elements);
        else
            ggml_quantize_chunk(type, values.data(), bytes.data(), 0, elements / rowLength, rowLength, nullptr);
        if (std::fseek(file, long(dataStart + gguf_get_tensor_offset(g, i)), SEEK_SET) != 0
            || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
            throw std::runtime_error("cannot write the tensors of " + target.toStdString());
    }
    // The last tensor's data is padded to the alignment like every other.
    const size_t end = dataStart + gguf_get_tensor_offset(g, count - 1) + gguf_get_tensor_size(g, count - 1);
    const size_t alignment = gguf_get_alignment(g);
    // For example, an alignment of 32 and an end at byte 100 gives (32 - 4) % 32 = 28 zero bytes,
    // while an end at byte 96 gives (32 - 0) % 32 = 0.
    const std::vector<char> padding((alignment - end % alignment) % alignment, 0);
    if (!padding.empty())
        std::fwrite(padding.data(), 1, padding.size(), file);
}
