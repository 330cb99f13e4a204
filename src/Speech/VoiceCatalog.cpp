/*
 * Lists the voices the synthesizer can use, each with its engine identifier, shown name and
 * description. It also hashes entries so they can serve as keys in Qt's hash containers.
 */
#include "Speech/VoiceCatalog.h"

#include <QHashFunctions>

namespace VoiceCatalog {

QList<Entry> entries()
{
    // A new list is built on each call, and callers get the voices in this order. The default
    // voice's identifier is among these entries.
    return {
        {"ryan", "Ryan", "Dynamic male voice with strong rhythmic drive."},
        {"aiden", "Aiden", "Sunny American male voice with a clear midrange."},
        {"ono-anna", "Ono Anna", "Playful Japanese female voice with a light, nimble timbre."},
        {"sohee", "Sohee", "Warm Korean female voice with rich emotion."},
        {"eric", "Eric", "Lively Chengdu male voice with a slightly husky brightness."},
        {"dylan", "Dylan", "Youthful Beijing male voice with a clear, natural timbre."},
        {"serena", "Serena", "Warm, gentle young female voice."},
        {"vivian", "Vivian", "Bright, slightly edgy young female voice."},
        {"uncle-fu", "Uncle Fu", "Seasoned male voice with a low, mellow timbre."},
    };
}

} // namespace VoiceCatalog

// Hashes all three fields, as the defaulted operator== compares all three, so equal entries hash
// alike.
size_t qHash(const VoiceCatalog::Entry &entry, size_t seed) noexcept
{
    return qHashMulti(seed, entry.identifier, entry.name, entry.detail);
}
