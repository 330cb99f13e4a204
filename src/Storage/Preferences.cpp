/*
 * Reads every setting from a PreferenceStore once, in the constructor, into member fields that the
 * getters serve; each setter updates its field, emits changed() and the property's own signal,
 * then writes the store. Most values use the store's own kinds, but the session mode is a JSON
 * string held as binary data, written by encodeText and read by decodedText through decodedJson,
 * and the hotkeys are binary data read through HotkeyCombo's JSON text form. A missing or
 * malformed entry falls back to the member's default.
 */
#include "Storage/Preferences.h"

#include "Storage/PreferenceStore.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// These strings are the keys in the preferences file; renaming one loses what users have stored
// under it.
const QString defaultSessionModeKey = QStringLiteral("defaultSessionMode");
const QString speakResponsesKey = QStringLiteral("speakResponses");
const QString responseDeliveryKey = QStringLiteral("responseDelivery"); // older key, read only
const QString silenceBeforePauseSecondsKey = QStringLiteral("silenceBeforePauseSeconds");
const QString startStopHotkeyKey = QStringLiteral("startStopHotkey");
const QString escalateEchoHotkeyKey = QStringLiteral("escalateEchoHotkey");
const QString escalateFullHotkeyKey = QStringLiteral("escalateFullHotkey");
const QString voiceIdentifierKey = QStringLiteral("voiceIdentifier");
const QString voiceEngineKey = QStringLiteral("voiceEngine");
const QString hasCompletedOnboardingKey = QStringLiteral("hasCompletedOnboarding");
const QString mcpServerEnabledKey = QStringLiteral("mcpServerEnabled");
const QString mcpServerPortKey = QStringLiteral("mcpServerPort");

// The JSON value held as binary data under the key: any JSON value, a bare
// string included (QJsonDocument parses only arrays and objects, hence the
// wrapping array).
std::optional<QJsonValue> decodedJson(const PreferenceStore &store, const QString &key)
{
    const std::optional<QByteArray> data = store.data(key);
    if (!data)
        return std::nullopt;
    QJsonParseError error{};
    // The brackets turn stored "silent" (with its quotes) into ["silent"], an array of one string.
    // Data such as 1,2 gives two elements and empty data gives none, and the size check below
    // rejects both.
    const QJsonDocument document = QJsonDocument::fromJson('[' + *data + ']', &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        return std::nullopt;
    return document.array().first();
}

std::optional<QString> decodedText(const PreferenceStore &store, const QString &key)
{
    const auto value = decodedJson(store, key);
    if (!value || !value->isString())
        return std::nullopt;
    return value->toString();
}

void encodeText(PreferenceStore &store, const QString &text, const QString &key)
{
    // Compact output of ["silent"] is ten bytes; mid(1, 8) drops the brackets and keeps the
    // quoted, escaped string that decodedJson unwraps.
    QByteArray json = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    store.set(key, json.mid(1, json.size() - 2));
}

} // namespace

Preferences &Preferences::shared()
{
    // Built on first call and shared by every caller for the rest of the process.
    static Preferences preferences(PreferenceStore::standard());
    return preferences;
}

Preferences::Preferences(PreferenceStore &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
{
    // An absent key keeps silent; a stored string that sessionModeFromString does not accept also
    // gives silent.
    if (const auto mode = decodedText(m_store, defaultSessionModeKey))
        m_defaultSessionMode = sessionModeFromString(*mode).value_or(SessionMode::silent);

    // Only a boolean counts; an entry of another kind falls through to the older key.
    if (const auto speak = m_store.boolean(speakResponsesKey)) {
        m_speakResponses = *speak;
    } else {
        // Derived again at every start until speakResponses is set once.
        const QString delivery = decodedText(m_store, responseDeliveryKey).value_or(QString());
        // For example "both" gives true; "textOnly", a missing key or a value that is not a JSON
        // string gives false.
        m_speakResponses = delivery == QLatin1String("spokenOnly") || delivery == QLatin1String("both");
    }

    // A missing or non-number entry gives 45 seconds.
    m_silenceBeforePauseSeconds =
        m_store.number(silenceBeforePauseSecondsKey).value_or(defaultSilenceBeforePauseSeconds);

    // A missing entry, or data HotkeyCombo cannot parse, gives the default combo for that action.
    m_startStopHotkey = decodedHotkey(startStopHotkeyKey, defaultStartStopHotkey);
    m_escalateEchoHotkey = decodedHotkey(escalateEchoHotkeyKey, defaultEscalateEchoHotkey);
    m_escalateFullHotkey = decodedHotkey(escalateFullHotkeyKey, defaultEscalateFullHotkey);

    // An entry of another kind reads as absent, meaning the default voice or engine.
    m_voiceIdentifier = m_store.text(voiceIdentifierKey);
    m_voiceEngine = m_store.text(voiceEngineKey);
    m_hasCompletedOnboarding = m_store.boolean(hasCompletedOnboardingKey).value_or(false);
    m_mcpServerEnabled = m_store.boolean(mcpServerEnabledKey).value_or(false);

    // Through the setter, so that a value that is no integer leaves the store.
    setMcpServerPort(m_store.integer(mcpServerPortKey));
}

HotkeyCombo Preferences::decodedHotkey(const QString &key, const HotkeyCombo &fallback) const
{
    const std::optional<QByteArray> data = m_store.data(key);
    if (!data)
        return fallback;
    return HotkeyCombo::fromJsonText(*data).value_or(fallback);
}

void Preferences::encodeHotkey(const HotkeyCombo &combo, const QString &key)
{
    // decodedHotkey reads only the data kind, so what toJsonText returns must be stored as binary
    // data to be read back.
    m_store.set(key, combo.toJsonText());
}

void Preferences::setDefaultSessionMode(SessionMode mode)
{
    m_defaultSessionMode = mode;
    // The signals go out before the write, so a receiver sees the new value from the getter while
    // the file may still hold the old one.
    emit changed();
    emit defaultSessionModeChanged(mode);
    encodeText(m_store, toString(mode), defaultSessionModeKey);
}

void Preferences::setSpeakResponses(bool speak)
{
    m_speakResponses = speak;
    emit changed();
    emit speakResponsesChanged(speak);
    m_store.set(speakResponsesKey, speak);
}

void Preferences::setSilenceBeforePauseSeconds(double seconds)
{
    m_silenceBeforePauseSeconds = seconds;
    emit changed();
    emit silenceBeforePauseSecondsChanged(seconds);
    m_store.set(silenceBeforePauseSecondsKey, seconds);
}

void Preferences::setStartStopHotkey(const HotkeyCombo &combo)
{
    m_startStopHotkey = combo;
    emit changed();
    emit startStopHotkeyChanged(combo);
    encodeHotkey(combo, startStopHotkeyKey);
}

void Preferences::setEscalateEchoHotkey(const HotkeyCombo &combo)
{
    m_escalateEchoHotkey = combo;
    emit changed();
    emit escalateEchoHotkeyChanged(combo);
    encodeHotkey(combo, escalateEchoHotkeyKey);
}

void Preferences::setEscalateFullHotkey(const HotkeyCombo &combo)
{
    m_escalateFullHotkey = combo;
    emit changed();
    emit escalateFullHotkeyChanged(combo);
    encodeHotkey(combo, escalateFullHotkeyKey);
}

void Preferences::setVoiceIdentifier(const std::optional<QString> &identifier)
{
    m_voiceIdentifier = identifier;
    emit changed();
    emit voiceIdentifierChanged(identifier);
    // Absent removes the key, so the next start reads absent rather than an empty name.
    if (identifier)
        m_store.set(voiceIdentifierKey, *identifier);
    else
        m_store.remove(voiceIdentifierKey);
}

void Preferences::setVoiceEngine(const std::optional<QString> &engine)
{
    m_voiceEngine = engine;
    emit changed();
    emit voiceEngineChanged(engine);
    if (engine)
        m_store.set(voiceEngineKey, *engine);
    else
        m_store.remove(voiceEngineKey);
}

void Preferences::setHasCompletedOnboarding(bool completed)
{
    m_hasCompletedOnboarding = completed;
    emit changed();
    emit hasCompletedOnboardingChanged(completed);
    m_store.set(hasCompletedOnboardingKey, completed);
}

void Preferences::setMcpServerEnabled(bool enabled)
{
    m_mcpServerEnabled = enabled;
    emit changed();
    emit mcpServerEnabledChanged(enabled);
    m_store.set(mcpServerEnabledKey, enabled);
}

void Preferences::setMcpServerPort(std::optional<qint64> port)
{
    // The constructor also calls this, so a stored value that is not an integer in range is
    // removed from the store there.
    m_mcpServerPort = port;
    emit changed();
    emit mcpServerPortChanged(port);
    if (port)
        m_store.setInteger(mcpServerPortKey, *port);
    else
        m_store.remove(mcpServerPortKey);
}
