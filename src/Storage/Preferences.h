#pragma once

#include "Models/HotkeyCombo.h"
#include "Models/SessionMode.h"

#include <QObject>
#include <QString>

#include <optional>

class PreferenceStore;

// The user's settings. Reads every key once at construction, serves the
// values from memory, and on every assignment, even of the value it already
// holds, tells observers (changed(), then the property's own signal) and
// writes the value through to the store. Values are not checked here.
//
// Keys equal the property names. defaultSessionMode and the hot keys are
// kept as binary data holding JSON; the key "mcpServers" in the same store
// belongs to the tool-server configuration store.
class Preferences : public QObject {
    Q_OBJECT
    Q_PROPERTY(SessionMode defaultSessionMode READ defaultSessionMode WRITE setDefaultSessionMode NOTIFY
                   defaultSessionModeChanged)
    Q_PROPERTY(bool speakResponses READ speakResponses WRITE setSpeakResponses NOTIFY speakResponsesChanged)
    Q_PROPERTY(double silenceBeforePauseSeconds READ silenceBeforePauseSeconds WRITE setSilenceBeforePauseSeconds NOTIFY
                   silenceBeforePauseSecondsChanged)
    Q_PROPERTY(HotkeyCombo startStopHotkey READ startStopHotkey WRITE setStartStopHotkey NOTIFY startStopHotkeyChanged)
    Q_PROPERTY(HotkeyCombo escalateEchoHotkey READ escalateEchoHotkey WRITE setEscalateEchoHotkey NOTIFY
                   escalateEchoHotkeyChanged)
    Q_PROPERTY(HotkeyCombo escalateFullHotkey READ escalateFullHotkey WRITE setEscalateFullHotkey NOTIFY
                   escalateFullHotkeyChanged)
    Q_PROPERTY(std::optional<QString> voiceIdentifier READ voiceIdentifier WRITE setVoiceIdentifier NOTIFY
                   voiceIdentifierChanged)
    Q_PROPERTY(std::optional<QString> voiceEngine READ voiceEngine WRITE setVoiceEngine NOTIFY voiceEngineChanged)
    Q_PROPERTY(bool hasCompletedOnboarding READ hasCompletedOnboarding WRITE setHasCompletedOnboarding NOTIFY
                   hasCompletedOnboardingChanged)
    Q_PROPERTY(bool mcpServerEnabled READ mcpServerEnabled WRITE setMcpServerEnabled NOTIFY mcpServerEnabledChanged)
    Q_PROPERTY(std::optional<qint64> mcpServerPort READ mcpServerPort WRITE setMcpServerPort NOTIFY mcpServerPortChanged)

public:
    // Ctrl+Alt+D, Ctrl+Alt+E, Ctrl+Alt+F (Option-Command in the stored bits).
    static constexpr quint64 defaultHotkeyModifiers = HotkeyCombo::commandFlag | HotkeyCombo::optionFlag;
    static constexpr HotkeyCombo defaultStartStopHotkey{2, defaultHotkeyModifiers};
    static constexpr HotkeyCombo defaultEscalateEchoHotkey{14, defaultHotkeyModifiers};
    static constexpr HotkeyCombo defaultEscalateFullHotkey{3, defaultHotkeyModifiers};
    static constexpr double defaultSilenceBeforePauseSeconds = 45;
    // The speech synthesis engines the user may choose.
    static constexpr char espeakVoiceEngine[] = "espeak";
    static constexpr char qwen3TtsVoiceEngine[] = "qwen3-tts";

    // Over the standard per-user store; created on first use, kept until exit.
    static Preferences &shared();

    explicit Preferences(PreferenceStore &store, QObject *parent = nullptr);

    SessionMode defaultSessionMode() const { return m_defaultSessionMode; }
    bool speakResponses() const { return m_speakResponses; }
    double silenceBeforePauseSeconds() const { return m_silenceBeforePauseSeconds; }
    HotkeyCombo startStopHotkey() const { return m_startStopHotkey; }
    HotkeyCombo escalateEchoHotkey() const { return m_escalateEchoHotkey; }
    HotkeyCombo escalateFullHotkey() const { return m_escalateFullHotkey; }
    // Absent means the synthesizer's default voice.
    std::optional<QString> voiceIdentifier() const { return m_voiceIdentifier; }
    // Absent means the default engine; read at start.
    std::optional<QString> voiceEngine() const { return m_voiceEngine; }
    bool hasCompletedOnboarding() const { return m_hasCompletedOnboarding; }
    bool mcpServerEnabled() const { return m_mcpServerEnabled; }
    // Absent means any free port.
    std::optional<qint64> mcpServerPort() const { return m_mcpServerPort; }

    void setDefaultSessionMode(SessionMode mode);
    void setSpeakResponses(bool speak);
    void setSilenceBeforePauseSeconds(double seconds);
    void setStartStopHotkey(const HotkeyCombo &combo);
    void setEscalateEchoHotkey(const HotkeyCombo &combo);
    void setEscalateFullHotkey(const HotkeyCombo &combo);
    void setVoiceIdentifier(const std::optional<QString> &identifier);
    void setVoiceEngine(const std::optional<QString> &engine);
    void setHasCompletedOnboarding(bool completed);
    void setMcpServerEnabled(bool enabled);
    void setMcpServerPort(std::optional<qint64> port);

signals:
    // Before each property's own signal, whichever property was assigned.
    void changed();
    void defaultSessionModeChanged(SessionMode mode);
    void speakResponsesChanged(bool speak);
    void silenceBeforePauseSecondsChanged(double seconds);
    void startStopHotkeyChanged(const HotkeyCombo &combo);
    void escalateEchoHotkeyChanged(const HotkeyCombo &combo);
    void escalateFullHotkeyChanged(const HotkeyCombo &combo);
    void voiceIdentifierChanged(const std::optional<QString> &identifier);
    void voiceEngineChanged(const std::optional<QString> &engine);
    void hasCompletedOnboardingChanged(bool completed);
    void mcpServerEnabledChanged(bool enabled);
    void mcpServerPortChanged(std::optional<qint64> port);

private:
    HotkeyCombo decodedHotkey(const QString &key, const HotkeyCombo &fallback) const;
    void encodeHotkey(const HotkeyCombo &combo, const QString &key);

    PreferenceStore &m_store;
    SessionMode m_defaultSessionMode = SessionMode::silent;
    bool m_speakResponses = false;
    double m_silenceBeforePauseSeconds = defaultSilenceBeforePauseSeconds;
    HotkeyCombo m_startStopHotkey = defaultStartStopHotkey;
    HotkeyCombo m_escalateEchoHotkey = defaultEscalateEchoHotkey;
    HotkeyCombo m_escalateFullHotkey = defaultEscalateFullHotkey;
    std::optional<QString> m_voiceIdentifier;
    std::optional<QString> m_voiceEngine;
    bool m_hasCompletedOnboarding = false;
    bool m_mcpServerEnabled = false;
    std::optional<qint64> m_mcpServerPort;
};
