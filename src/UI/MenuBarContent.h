#pragma once

#include "Hotkeys/HotkeyManager.h"
#include "ModelPreparation/ModelState.h"
#include "Models/HotkeyCombo.h"
#include "Models/SessionMode.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ActiveSessionSection;
class CustomKeybindings;
class WorkingHotkeys;
class BackendStatusLine;
class CaptureStatus;
class PlainButton;
class Preferences;
class QAbstractButton;
class QButtonGroup;
class QLabel;
class QVBoxLayout;
class QPushButton;
class QShortcut;
class RetryCountdown;
class SessionController;
class SpeechCapture;
class SpeechSynthesizer;
class StatusPill;

// The tray popover's content: the product name and the session's state, the
// mode choice and Start while nothing runs, the running session otherwise,
// the speech-model notice, the last error, and the way to the history and
// settings windows and to quitting. Observes the components and calls
// them; holds no session logic.
class MenuBarContent : public QWidget {
    Q_OBJECT

public:
    static constexpr int popoverWidth = 320;

    MenuBarContent(SessionController &session, Preferences &preferences, SpeechCapture &speech,
                   SpeechSynthesizer &synthesizer, QWidget *parent = nullptr);
    MenuBarContent(SessionController &session, Preferences &preferences, CaptureStatus &capture,
                   SpeechSynthesizer &synthesizer, QWidget *parent = nullptr);

    // Opens an application window by its identifier ("history",
    // "settings") and brings the application to the front.
    std::function<void(const QString &identifier)> openWindow = [](const QString &) {};
    // Ends the process at once; nothing is saved first.
    std::function<void()> quit;

    // The number of remote tools on offer, as the client manager lists them.
    void setToolCount(qsizetype count);

    // The texts name the key that runs each action, wherever it was bound:
    // the key the desktop's portal assigned, the grabbed combination, or the
    // binding of the desktop's custom shortcut (`custom`, may be null); an
    // action no key runs is named by its command instead.
    void followAssignedTriggers(HotkeyManager &hotkeys, std::shared_ptr<CustomKeybindings> custom = nullptr);

    // What the description under the mode control says.
    static QString modeDescription(SessionMode mode, double silenceBeforePauseSeconds, const HotkeyCombo &echo,
                                   const HotkeyCombo &full);
    // The same, with the keys named as the desktop names them; an empty
    // key is one that is not bound.
    static QString modeDescription(SessionMode mode, double silenceBeforePauseSeconds, const QString &echoKey,
                                   const QString &fullKey);
    // The pause written as whole seconds, halves away from zero.
    static QString wholeSeconds(double seconds);
    // The notice shown while the speech model is not ready; none when it
    // is. A failure names the model (`modelName`) and its reason; a retry's
    // wait says so with its countdown (`retryLine`), as onboarding does.
    static std::optional<QString> speechModelNotice(const ModelState &recognizer, bool modelPendingAudio,
                                                    qint64 modelSizeBytes, const QString &modelName,
                                                    const std::optional<QString> &retryLine = std::nullopt);
    // "1 MCP tool ready", "3 MCP tools ready"; none without tools.
    static std::optional<QString> toolCountLine(qsizetype count);
    static QString hotkeyHint(const HotkeyCombo &startStop);
    // An empty key (not bound) gives noHotkeyHint.
    static QString hotkeyHint(const QString &startStopKey);
    static const QString noHotkeyHint;

    // Child widgets, for tests.
    StatusPill *statusPill() const { return m_pill; }
    QWidget *idleSection() const { return m_idle; }
    ActiveSessionSection *activeSection() const { return m_active; }
    QAbstractButton *modeButton(SessionMode mode) const;
    QLabel *modeDescriptionLabel() const { return m_modeDescription; }
    QLabel *hotkeyHintLabel() const { return m_hotkeyHint; }
    // The language model's failure while no session runs (echo and assistant mode).
    BackendStatusLine *idleBackendLine() const { return m_idleBackend; }
    QWidget *speechModelNoticeRow() const { return m_notice; }
    QLabel *speechModelNoticeLabel() const { return m_noticeText; }
    PlainButton *speechModelRetryButton() const { return m_noticeRetry; }
    QLabel *errorLabel() const { return m_error; }
    PlainButton *historyButton() const { return m_history; }
    PlainButton *settingsButton() const { return m_settings; }
    QLabel *toolCountLabel() const { return m_toolCount; }
    PlainButton *quitButton() const { return m_quit; }

public slots:
    void refresh();

private:
    void addHeader(QVBoxLayout *stack);
    void addIdleSection(QVBoxLayout *stack);
    void addSpeechModelNotice(QVBoxLayout *stack);
    void addErrorLine(QVBoxLayout *stack);
    void addFooter(QVBoxLayout *stack);
    void addShortcuts();
    SessionController &m_session;
    Preferences &m_preferences;
    CaptureStatus &m_capture;
    qsizetype m_toolCountValue = 0;

    StatusPill *m_pill = nullptr;
    QWidget *m_idle = nullptr;
    QButtonGroup *m_modes = nullptr;
    QLabel *m_modeDescription = nullptr;
    QPointer<WorkingHotkeys> m_hotkeys;
    QPushButton *m_start = nullptr;
    QLabel *m_hotkeyHint = nullptr;
    BackendStatusLine *m_idleBackend = nullptr;
    ActiveSessionSection *m_active = nullptr;
    QWidget *m_notice = nullptr;
    QLabel *m_noticeIcon = nullptr;
    QLabel *m_noticeText = nullptr;
    PlainButton *m_noticeRetry = nullptr;
    std::optional<bool> m_noticeShowsFailure;
    RetryCountdown *m_speechRetry = nullptr;
    QLabel *m_error = nullptr;
    PlainButton *m_history = nullptr;
    PlainButton *m_settings = nullptr;
    QLabel *m_toolCount = nullptr;
    PlainButton *m_quit = nullptr;
    QShortcut *m_returnKey = nullptr;
    QShortcut *m_enterKey = nullptr;
};
