#pragma once

// How a random-weight model's tensor is filled: matrices scaled to their row
// length, norms near one, and the few kinds a model needs of its own.
enum class TensorInit {
    weight, // uniform in ±1.7 / sqrt(row length)
    norm, // 0.9 to 1.1
    negative, // -1.5 to -0.5, e.g. a recurrent layer's decay
    bias, // -1 to 1
    small, // 0.05 to 0.2
};
