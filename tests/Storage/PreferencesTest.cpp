/*
 * Tests Preferences, the typed settings layer that reads and writes named keys in a
 * PreferenceStore. Each setting has a read rule, which the tests check: the stored kind it
 * accepts, its default, the legacy fallback for speakResponses, hot keys held as JSON data, and a
 * port that is removed when it is not an integer. Other tests check that setters write through to
 * the file and emit changed and then a per-property signal. They also check values after a
 * restart, that unrelated keys are left alone, and exact round trips for large integers and
 * unsigned modifier flags. The parameterised cases seed the file through one store and read it
 * back through a fresh one, so each rule is checked against what is on disk.
 */
#include "Storage/PreferenceStore.h"
#include "Storage/Preferences.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

// The modifier pair used by all three default hot keys.
constexpr quint64 optionCommand = HotkeyCombo::optionFlag | HotkeyCombo::commandFlag;

// Returns a QByteArray so that set stores binary data rather than text; several read rules accept
// only one of the two kinds.
QByteArray json(const char *text)
{
    return QByteArray(text);
}

// Each test gets its own empty temporary folder; path() names a file that does not exist yet.
class PreferencesTest : public ::testing::Test {
protected:
    QString path() const { return m_dir.filePath(QStringLiteral("preferences.json")); }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(PreferencesTest, AnEmptyStoreGivesTheDefaultsAndWritesNothing)
{
    PreferenceStore store(path());
    const Preferences preferences(store);

    // With nothing stored, every getter falls back to its default: silent mode, 45 seconds, key
    // codes 2, 14 and 3 with option and command, and no voice or port.
    EXPECT_EQ(preferences.defaultSessionMode(), SessionMode::silent);
    EXPECT_FALSE(preferences.speakResponses());
    EXPECT_EQ(preferences.silenceBeforePauseSeconds(), 45);
    EXPECT_EQ(preferences.startStopHotkey(), (HotkeyCombo{2, optionCommand}));
    EXPECT_EQ(preferences.escalateEchoHotkey(), (HotkeyCombo{14, optionCommand}));
    EXPECT_EQ(preferences.escalateFullHotkey(), (HotkeyCombo{3, optionCommand}));
    EXPECT_EQ(preferences.voiceIdentifier(), std::nullopt);
    EXPECT_FALSE(preferences.hasCompletedOnboarding());
    EXPECT_FALSE(preferences.mcpServerEnabled());
    EXPECT_EQ(preferences.mcpServerPort(), std::nullopt);
    // Constructing Preferences over an empty store and reading every setting creates no file.
    EXPECT_FALSE(QFile::exists(path()));
}

// What each key's read rule makes of the values a store can hold.
struct ReadCase {
    // Used as the case name in failure output and as the suffix of the generated test name.
    const char *name;
    // Seeds the file through a store that is destroyed before the read.
    std::function<void(PreferenceStore &)> stored;
    // Receives the re-read store as well, so a case can check whether construction left a key in
    // place or removed it.
    std::function<void(const Preferences &, const PreferenceStore &)> expect;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const ReadCase &readCase, std::ostream *out)
{
    *out << readCase.name;
}

class PreferenceReadRules : public ::testing::TestWithParam<ReadCase> {};

// Built in its own scope so the seeding store is gone before the store under test loads the file.
TEST_P(PreferenceReadRules, ReadsTheStoredValue)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    {
        PreferenceStore seed(path);
        GetParam().stored(seed);
    }
    PreferenceStore store(path);
    const Preferences preferences(store);
    GetParam().expect(preferences, store);
}

// Key names shared by the cases and by the write-through test.
const QString modeKey = QStringLiteral("defaultSessionMode");
const QString speakKey = QStringLiteral("speakResponses");
const QString deliveryKey = QStringLiteral("responseDelivery");
const QString silenceKey = QStringLiteral("silenceBeforePauseSeconds");
const QString startKey = QStringLiteral("startStopHotkey");
const QString echoKey = QStringLiteral("escalateEchoHotkey");
const QString fullKey = QStringLiteral("escalateFullHotkey");
const QString portKey = QStringLiteral("mcpServerPort");

// Mode is read only from JSON-string data with an exact, case-sensitive name. Plain text, "Echo"
// and non-JSON bytes all fall back to silent. The last lambda turns each case's name into its test
// name.
INSTANTIATE_TEST_SUITE_P(
    Preferences, PreferenceReadRules,
    ::testing::Values(
        // defaultSessionMode: binary data holding a JSON string.
        ReadCase{"ModeAsJsonData", [](auto &s) { s.set(modeKey, json("\"fullAssistant\"")); },
                 [](auto &p, auto &) { EXPECT_EQ(p.defaultSessionMode(), SessionMode::fullAssistant); }},
        ReadCase{"ModeAsPlainText", [](auto &s) { s.set(modeKey, QStringLiteral("echo")); },
                 [](auto &p, auto &) { EXPECT_EQ(p.defaultSessionMode(), SessionMode::silent); }},
        ReadCase{"ModeUnknown", [](auto &s) { s.set(modeKey, json("\"Echo\"")); },
                 [](auto &p, auto &) { EXPECT_EQ(p.defaultSessionMode(), SessionMode::silent); }},
        ReadCase{"ModeNotJson", [](auto &s) { s.set(modeKey, json("echo")); },
                 [](auto &p, auto &) { EXPECT_EQ(p.defaultSessionMode(), SessionMode::silent); }},
        // speakResponses: a boolean, else the older key.
        ReadCase{"SpeakStored", [](auto &s) { s.set(speakKey, true); },
                 [](auto &p, auto &) { EXPECT_TRUE(p.speakResponses()); }},
        ReadCase{"LegacyBoth", [](auto &s) { s.set(deliveryKey, json("\"both\"")); },
                 [](auto &p, auto &s) {
                     // Legacy "both" means speaking is on.
                     EXPECT_TRUE(p.speakResponses());
                     // Reading the legacy key does not migrate it: the old key stays and
                     // speakResponses is not written.
                     EXPECT_TRUE(s.contains(deliveryKey));
                     EXPECT_FALSE(s.contains(speakKey));
                 }},
        ReadCase{"LegacySpokenOnly", [](auto &s) { s.set(deliveryKey, json("\"spokenOnly\"")); },
                 [](auto &p, auto &) { EXPECT_TRUE(p.speakResponses()); }},
        ReadCase{"LegacyTextOnly", [](auto &s) { s.set(deliveryKey, json("\"textOnly\"")); },
                 [](auto &p, auto &) { EXPECT_FALSE(p.speakResponses()); }},
        ReadCase{"LegacyAsPlainText", [](auto &s) { s.set(deliveryKey, QStringLiteral("both")); },
                 [](auto &p, auto &) { EXPECT_FALSE(p.speakResponses()); }},
        ReadCase{"StoredFalseBeatsLegacy",
                 [](auto &s) {
                     // A stored boolean, even false, stops the fallback to the legacy key.
                     s.set(speakKey, false);
                     s.set(deliveryKey, json("\"both\""));
                 },
                 [](auto &p, auto &) { EXPECT_FALSE(p.speakResponses()); }},
        ReadCase{"SpeakAsTextFallsBackToLegacy",
                 [](auto &s) {
                     // Text "false" is not a boolean, so the rule falls through to the legacy
                     // "both" and gives true.
                     s.set(speakKey, QStringLiteral("false"));
                     s.set(deliveryKey, json("\"both\""));
                 },
                 [](auto &p, auto &) { EXPECT_TRUE(p.speakResponses()); }},
        // silenceBeforePauseSeconds: a number.
        ReadCase{"SilenceInteger", [](auto &s) { s.set(silenceKey, 30.0); },
                 [](auto &p, auto &) { EXPECT_EQ(p.silenceBeforePauseSeconds(), 30); }},
        ReadCase{"SilenceFraction", [](auto &s) { s.set(silenceKey, 12.5); },
                 [](auto &p, auto &) { EXPECT_EQ(p.silenceBeforePauseSeconds(), 12.5); }},
        ReadCase{"SilenceAsText", [](auto &s) { s.set(silenceKey, QStringLiteral("30")); },
                 [](auto &p, auto &) { EXPECT_EQ(p.silenceBeforePauseSeconds(), 45); }},
        // Hot keys: binary data holding a JSON object; each on its own.
        ReadCase{
            "HotkeyStored",
            [](auto &s) { s.set(startKey, json(R"({"keyCode":49,"modifierFlagsRawValue":393216,"x":1})")); },
            [](auto &p, auto &) {
                // Extra members such as "x" are ignored; the raw value 393216 reads back as
                // control plus shift.
                EXPECT_EQ(p.startStopHotkey(), (HotkeyCombo{49, HotkeyCombo::controlFlag | HotkeyCombo::shiftFlag}));
            }},
        ReadCase{"BrokenEchoHotkeyResetsOnlyIt",
                 [](auto &s) {
                     // 1048576 reads back as the command flag, as the expectations below show.
                     s.set(startKey, json(R"({"keyCode":0,"modifierFlagsRawValue":1048576})"));
                     // Without modifierFlagsRawValue this combo is rejected, and only the echo hot
                     // key returns to its default.
                     s.set(echoKey, json(R"({"keyCode":14})"));
                     s.set(fullKey, json(R"({"keyCode":1,"modifierFlagsRawValue":1048576})"));
                 },
                 [](auto &p, auto &) {
                     EXPECT_EQ(p.startStopHotkey(), (HotkeyCombo{0, HotkeyCombo::commandFlag}));
                     EXPECT_EQ(p.escalateEchoHotkey(), (HotkeyCombo{14, optionCommand}));
                     EXPECT_EQ(p.escalateFullHotkey(), (HotkeyCombo{1, HotkeyCombo::commandFlag}));
                 }},
        ReadCase{"HotkeyAsPlainText",
                 [](auto &s) { s.set(startKey, QStringLiteral(R"({"keyCode":49,"modifierFlagsRawValue":0})")); },
                 [](auto &p, auto &) {
                     // The same JSON stored as text rather than data is ignored.
                     EXPECT_EQ(p.startStopHotkey(), (HotkeyCombo{2, optionCommand}));
                 }},
        ReadCase{"HotkeyNotAnObject", [](auto &s) { s.set(startKey, json("[49, 0]")); },
                 [](auto &p, auto &) {
                     // Valid JSON that is not an object also gives the default.
                     EXPECT_EQ(p.startStopHotkey(), (HotkeyCombo{2, optionCommand}));
                 }},
        // voiceIdentifier: text.
        ReadCase{"VoiceText", [](auto &s) { s.set(QStringLiteral("voiceIdentifier"), QStringLiteral("aiden")); },
                 [](auto &p, auto &) { EXPECT_EQ(p.voiceIdentifier(), QStringLiteral("aiden")); }},
        ReadCase{"VoiceEngineText", [](auto &s) { s.set(QStringLiteral("voiceEngine"), QStringLiteral("qwen3-tts")); },
                 [](auto &p, auto &) { EXPECT_EQ(p.voiceEngine(), QStringLiteral("qwen3-tts")); }},
        ReadCase{"VoiceAsData", [](auto &s) { s.set(QStringLiteral("voiceIdentifier"), json("aiden")); },
                 [](auto &p, auto &) { EXPECT_EQ(p.voiceIdentifier(), std::nullopt); }},
        // Flags: booleans only.
        ReadCase{"FlagsStored",
                 [](auto &s) {
                     // Flags accept only booleans; the number 1.0 in the next case reads as false.
                     s.set(QStringLiteral("hasCompletedOnboarding"), true);
                     s.set(QStringLiteral("mcpServerEnabled"), true);
                 },
                 [](auto &p, auto &) {
                     EXPECT_TRUE(p.hasCompletedOnboarding());
                     EXPECT_TRUE(p.mcpServerEnabled());
                 }},
        ReadCase{"FlagAsNumber", [](auto &s) { s.set(QStringLiteral("mcpServerEnabled"), 1.0); },
                 [](auto &p, auto &) { EXPECT_FALSE(p.mcpServerEnabled()); }},
        // mcpServerPort: an integer; anything else is removed at construction.
        ReadCase{"PortInteger", [](auto &s) { s.set(portKey, 8080.0); },
                 [](auto &p, auto &s) {
                     // A whole-number port is kept in the store as it was.
                     EXPECT_EQ(p.mcpServerPort(), 8080);
                     EXPECT_EQ(s.number(portKey), 8080.0);
                 }},
        ReadCase{"PortAsText", [](auto &s) { s.set(portKey, QStringLiteral("8080")); },
                 [](auto &p, auto &s) {
                     // Text is not accepted for the port.
                     EXPECT_EQ(p.mcpServerPort(), std::nullopt);
                     // Construction removes the bad port from memory.
                     EXPECT_FALSE(s.contains(portKey));
                     // The removal is also written to the file, so Preferences construction can
                     // write when it meets a bad port.
                     EXPECT_FALSE(PreferenceStore(s.filePath()).contains(portKey));
                 }},
        ReadCase{"PortFraction", [](auto &s) { s.set(portKey, 8080.5); },
                 [](auto &p, auto &s) {
                     // 8080.5 has a fraction, so it is treated like text: removed.
                     EXPECT_EQ(p.mcpServerPort(), std::nullopt);
                     EXPECT_FALSE(s.contains(portKey));
                 }}),
    [](const ::testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

TEST_F(PreferencesTest, EveryAssignmentNotifiesAndWritesThrough)
{
    PreferenceStore store(path());
    Preferences preferences(store);
    // Counts the general notification across all rows; each row also names the spy for its own
    // property signal.
    QSignalSpy changed(&preferences, &Preferences::changed);

    struct Row {
        const char *key;
        std::function<void()> assign;
        std::function<void(const PreferenceStore &)> expectStored;
        QSignalSpy *propertySignal;
    };
    QSignalSpy mode(&preferences, &Preferences::defaultSessionModeChanged);
    QSignalSpy speak(&preferences, &Preferences::speakResponsesChanged);
    QSignalSpy silence(&preferences, &Preferences::silenceBeforePauseSecondsChanged);
    QSignalSpy echo(&preferences, &Preferences::escalateEchoHotkeyChanged);
    QSignalSpy voice(&preferences, &Preferences::voiceIdentifierChanged);
    QSignalSpy engine(&preferences, &Preferences::voiceEngineChanged);
    QSignalSpy onboarding(&preferences, &Preferences::hasCompletedOnboardingChanged);
    QSignalSpy port(&preferences, &Preferences::mcpServerPortChanged);
    const Row rows[] = {
        {"defaultSessionMode", [&] { preferences.setDefaultSessionMode(SessionMode::echo); },
         [](auto &s) { EXPECT_EQ(s.data(modeKey), json("\"echo\"")); }, &mode},
        {"speakResponses", [&] { preferences.setSpeakResponses(true); },
         [](auto &s) { EXPECT_EQ(s.boolean(speakKey), true); }, &speak},
        {"silenceBeforePauseSeconds", [&] { preferences.setSilenceBeforePauseSeconds(12.5); },
         [](auto &s) { EXPECT_EQ(s.number(silenceKey), 12.5); }, &silence},
        {"escalateEchoHotkey",
         [&] {
             // shiftFlag is expected on disk as raw modifier value 0x20000.
             preferences.setEscalateEchoHotkey({49, HotkeyCombo::shiftFlag});
         },
         [](auto &s) {
             // value_or turns missing data into an empty object, so the checks fail cleanly
             // instead of dereferencing an empty optional.
             const QJsonObject object = QJsonDocument::fromJson(s.data(echoKey).value_or(QByteArray())).object();
             EXPECT_EQ(object.value(QStringLiteral("keyCode")).toInteger(), 49);
             EXPECT_EQ(object.value(QStringLiteral("modifierFlagsRawValue")).toInteger(), 0x20000);
         },
         &echo},
        {"voiceIdentifier", [&] { preferences.setVoiceIdentifier(QStringLiteral("ono_anna")); },
         [](auto &s) { EXPECT_EQ(s.text(QStringLiteral("voiceIdentifier")), QStringLiteral("ono_anna")); }, &voice},
        {"voiceIdentifier absent", [&] { preferences.setVoiceIdentifier(std::nullopt); },
         [](auto &s) { EXPECT_FALSE(s.contains(QStringLiteral("voiceIdentifier"))); }, &voice},
        {"voiceEngine", [&] { preferences.setVoiceEngine(QStringLiteral("qwen3-tts")); },
         [](auto &s) { EXPECT_EQ(s.text(QStringLiteral("voiceEngine")), QStringLiteral("qwen3-tts")); }, &engine},
        {"voiceEngine absent", [&] { preferences.setVoiceEngine(std::nullopt); },
         [](auto &s) { EXPECT_FALSE(s.contains(QStringLiteral("voiceEngine"))); }, &engine},
        {"hasCompletedOnboarding unchanged", [&] { preferences.setHasCompletedOnboarding(false); },
         [](auto &s) { EXPECT_EQ(s.boolean(QStringLiteral("hasCompletedOnboarding")), false); }, &onboarding},
        {"mcpServerPort", [&] { preferences.setMcpServerPort(0); }, [](auto &s) { EXPECT_EQ(s.number(portKey), 0.0); },
         &port},
        {"mcpServerPort absent", [&] { preferences.setMcpServerPort(std::nullopt); },
         [](auto &s) { EXPECT_FALSE(s.contains(portKey)); }, &port},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.key);
        // Counts are taken before each assignment, so signals from earlier rows do not affect this
        // row.
        const qsizetype changedBefore = changed.size();
        const qsizetype propertyBefore = row.propertySignal->size();
        row.assign();
        EXPECT_EQ(changed.size(), changedBefore + 1);
        EXPECT_EQ(row.propertySignal->size(), propertyBefore + 1);
        // Straight from the file, not the store's memory.
        row.expectStored(PreferenceStore(path()));
    }
}

TEST_F(PreferencesTest, ObserversSeeTheNewValueAfterTheGeneralNotification)
{
    PreferenceStore store(path());
    Preferences preferences(store);
    QStringList order;
    QObject::connect(&preferences, &Preferences::changed,
                     [&] { order << QStringLiteral("changed:%1").arg(preferences.startStopHotkey().keyCode); });
    QObject::connect(&preferences, &Preferences::startStopHotkeyChanged,
                     [&](const HotkeyCombo &combo) { order << QStringLiteral("hotkey:%1").arg(combo.keyCode); });
    preferences.setStartStopHotkey({5, HotkeyCombo::commandFlag});
    // changed comes before the per-property signal, and both see key code 5.
    EXPECT_EQ(order, QStringList({QStringLiteral("changed:5"), QStringLiteral("hotkey:5")}));
}

TEST_F(PreferencesTest, EverySettingSurvivesARestart)
{
    {
        PreferenceStore store(path());
        Preferences preferences(store);
        preferences.setDefaultSessionMode(SessionMode::fullAssistant);
        preferences.setSpeakResponses(true);
        preferences.setSilenceBeforePauseSeconds(7.25);
        preferences.setStartStopHotkey({49, HotkeyCombo::controlFlag | HotkeyCombo::shiftFlag});
        preferences.setEscalateEchoHotkey({36, HotkeyCombo::commandFlag | 0x10000}); // with Caps Lock
        // A combo with no modifiers at all must also survive.
        preferences.setEscalateFullHotkey({122, 0});
        preferences.setVoiceIdentifier(QStringLiteral("vivian"));
        preferences.setHasCompletedOnboarding(true);
        preferences.setMcpServerEnabled(true);
        // The top of the 16-bit port range.
        preferences.setMcpServerPort(65535);
    }
    PreferenceStore store(path());
    const Preferences restarted(store);
    EXPECT_EQ(restarted.defaultSessionMode(), SessionMode::fullAssistant);
    EXPECT_TRUE(restarted.speakResponses());
    EXPECT_EQ(restarted.silenceBeforePauseSeconds(), 7.25);
    EXPECT_EQ(restarted.startStopHotkey(), (HotkeyCombo{49, HotkeyCombo::controlFlag | HotkeyCombo::shiftFlag}));
    EXPECT_EQ(restarted.escalateEchoHotkey(), (HotkeyCombo{36, HotkeyCombo::commandFlag | 0x10000}));
    EXPECT_EQ(restarted.escalateFullHotkey(), (HotkeyCombo{122, 0}));
    EXPECT_EQ(restarted.voiceIdentifier(), QStringLiteral("vivian"));
    EXPECT_TRUE(restarted.hasCompletedOnboarding());
    EXPECT_TRUE(restarted.mcpServerEnabled());
    EXPECT_EQ(restarted.mcpServerPort(), 65535);
}

TEST_F(PreferencesTest, LeavesTheToolServerListAlone)
{
    PreferenceStore store(path());
    // Stored before Preferences is built, so construction and the later setter both meet a key
    // they do not manage.
    store.set(QStringLiteral("mcpServers"), json(R"([{"id":"x"}])"));
    Preferences preferences(store);
    preferences.setMcpServerEnabled(true);
    // Setting another preference rewrites the file, but the data bytes of this key come back
    // identical.
    EXPECT_EQ(PreferenceStore(path()).data(QStringLiteral("mcpServers")), json(R"([{"id":"x"}])"));
}

// Integers beyond 32 bits and modifier flags beyond the signed 64-bit range,
// from a file as written and through a restart.
TEST_F(PreferencesTest, ValuesAtTheirBoundsRoundTripExactly)
{
    // Values past 32 bits, plus 9007199254740993 (2 to the 53 plus 1), which a double cannot hold
    // exactly; an exact match proves the integer path never goes through double.
    const qint64 ports[] = {2147483648, -2147483649, 9007199254740993, std::numeric_limits<qint64>::max(),
                            std::numeric_limits<qint64>::min()};
    for (const qint64 port : ports) {
        SCOPED_TRACE(port);
        // Each iteration starts from a file written here, not from what the previous one left
        // behind.
        QFile::remove(path());
        {
            QFile file(path());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // Written by hand in the file's tagged form, an object whose "number" member holds the
            // value, so the value does not pass through a double set call first.
            file.write("{\"mcpServerPort\": {\"number\": " + QByteArray::number(port) + "}}");
        }
        {
            // Scoped so this store and its Preferences are destroyed before reread. The check
            // below then covers whatever Preferences may have written back.
            PreferenceStore store(path());
            const Preferences preferences(store);
            EXPECT_EQ(preferences.mcpServerPort(), port);
        }
        PreferenceStore reread(path());
        // On failure, also prints the value as a double to show any rounding.
        EXPECT_EQ(reread.integer(portKey), port) << "stored again as " << reread.number(portKey).value_or(-1);
    }

    // Flags at and above 2 to the 63 do not fit in qint64, so they need the full unsigned range.
    const quint64 flags[] = {quint64(1) << 63, (quint64(1) << 63) + 1, std::numeric_limits<quint64>::max(),
                             std::numeric_limits<quint64>::max() - optionCommand};
    for (const quint64 flag : flags) {
        SCOPED_TRACE(flag);
        QFile::remove(path());
        {
            PreferenceStore store(path());
            // Seeded as raw JSON data carrying the unsigned number.
            store.set(echoKey, "{\"keyCode\": 14, \"modifierFlagsRawValue\": " + QByteArray::number(flag) + "}");
            Preferences preferences(store);
            EXPECT_EQ(preferences.escalateEchoHotkey(), (HotkeyCombo{14, flag}));
            // The setter writes the same flag back; the restart below reads it from the file.
            preferences.setStartStopHotkey({2, flag});
        }
        PreferenceStore store(path());
        const Preferences restarted(store);
        EXPECT_EQ(restarted.startStopHotkey(), (HotkeyCombo{2, flag}));
    }
}
