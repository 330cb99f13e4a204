/*
 * Gives stored responses equality and hashing over all five members, mixed in the same order they
 * are compared.
 */
#include "Models/StoredResponse.h"

#include "Core/Text.h"
#include "Models/ValueHashing.h"

bool operator==(const StoredResponse &a, const StoredResponse &b)
{
    return a.id == b.id && a.kind == b.kind && Text::equal(a.text, b.text) && a.date == b.date
           && ValueHashing::equal(a.overText, b.overText);
}

size_t qHash(const StoredResponse &response, size_t seed)
{
    seed = ValueHashing::combine(seed, qHash(response.id));
    seed = ValueHashing::combine(seed, size_t(response.kind));
    seed = ValueHashing::combine(seed, Text::hash(response.text));
    seed = ValueHashing::combine(seed, qHash(response.date));
    // The optional overText goes last, through ValueHashing's overload for an optional string.
    return ValueHashing::hash(response.overText, seed);
}
