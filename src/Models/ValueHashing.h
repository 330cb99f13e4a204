#pragma once

#include "Core/Text.h"

#include <QString>

#include <optional>

// Equality and hashing of the members the value types share, so that every
// type compares texts by their NFC forms and hashes in agreement with that.
namespace ValueHashing {

inline size_t combine(size_t seed, size_t hash) noexcept
{
    return seed ^ (hash + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

inline bool equal(const std::optional<QString> &a, const std::optional<QString> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || Text::equal(*a, *b);
}

inline size_t hash(const std::optional<QString> &text, size_t seed)
{
    return text ? combine(seed, Text::hash(*text)) : combine(seed, 0x5a5a5a5a);
}

} // namespace ValueHashing
