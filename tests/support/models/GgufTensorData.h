#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

struct gguf_context;

// The file of a model the tests write: the metadata of `g` (its tensors
// added), then each tensor's values, encoded in the tensor's type, one
// tensor at a time so that a large model never sits in memory whole.
class GgufTensorData {
public:
    // Fills `values` with the index-th tensor's elements; returns its row length.
    using Fill = std::function<int64_t(int64_t index, std::vector<float> &values)>;

    // Throws std::runtime_error when `target` cannot be written.
    static void write(gguf_context *g, const QString &target, const Fill &fill);
};
