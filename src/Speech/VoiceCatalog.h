#pragma once

#include <QList>
#include <QString>

// The nine voices of the speech synthesizer, for the voice picker.
namespace VoiceCatalog {

struct Entry {
    QString identifier; // the engine's voice identifier, also the identity
    QString name;
    QString detail;

    bool operator==(const Entry &) const = default;
};

// Used whenever no voice is chosen.
inline const QString defaultVoice = QStringLiteral("serena");

QList<Entry> entries();

} // namespace VoiceCatalog

size_t qHash(const VoiceCatalog::Entry &entry, size_t seed = 0) noexcept;
