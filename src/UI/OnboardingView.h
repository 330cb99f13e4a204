#pragma once

#include "Support/Permissions.h"
#include "UI/MicrophoneAccess.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>

class ModelRow;
class ModelStatus;
class PlainButton;
class Preferences;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class ActivityIndicator;
class CustomKeybindings;
class HotkeyManager;
class WorkingHotkeys;

// The onboarding window's content: what the application does, its three hot
// keys, the microphone permission, and the download of the three models,
// with "Get started" once everything is ready.
class OnboardingView : public QWidget {
    Q_OBJECT

public:
    static constexpr int viewWidth = 460;
    // The least height; a larger font makes the view taller.
    static constexpr int viewHeight = 600;
    // Room left between the view and the screen's edges.
    static constexpr int screenMargin = 80;

    // The three models in their order: speech recognition, language model,
    // speech synthesis. `onFinish` runs after "Get started".
    OnboardingView(Preferences &preferences, ModelStatus &speech, ModelStatus &languageModel, ModelStatus &voice,
                   std::function<void()> onFinish, MicrophoneAccess microphone = {}, QWidget *parent = nullptr);

    // The introduction, saying where Ponderly is: in the tray, or in its
    // own window where the desktop has no tray; and how to start: the
    // start/stop key, or without one (empty) from there or its command.
    static QString introduction(bool inTray, const QString &startKey);
    static const QString notBoundText; // a key row whose action no key runs

    // The hot keys are named as they work, wherever they were bound (as the
    // popover names them); without this, as recorded.
    void followHotkeys(HotkeyManager &hotkeys, std::shared_ptr<CustomKeybindings> custom);
    static QString statusWord(Permissions::Status status);
    static bool readyToStart(Permissions::Status microphone, bool speechReady, bool languageModelReady,
                             bool voiceReady);

    bool requesting() const { return m_requesting; }
    // Onboarding had been completed before this view was made (it was
    // opened again from the settings).
    bool reopened() const { return m_reopened; }

    // Child widgets, for tests.
    QLabel *hotkeyLabel(int row) const;
    QLabel *micStatusLabel() const { return m_micWord; }
    PlainButton *privacyButton() const { return m_privacy; }
    QPushButton *micButton() const { return m_micButton; }
    QPushButton *getStartedButton() const { return m_getStarted; }
    QLabel *introductionLabel() const { return m_intro; }
    QScrollArea *scrollArea() const { return m_scroll; }
    ModelRow *modelRow(int row) const;

public slots:
    void refresh();
    // Reads the microphone permission again (each time the view is shown).
    void refreshStatuses();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void addHeader(QVBoxLayout *stack, QWidget *body);
    void addHotkeys(QVBoxLayout *stack, QWidget *body);
    void addPermissions(QVBoxLayout *stack, QWidget *body);
    void addModels(QVBoxLayout *stack, QWidget *body);
    void addFooter(QVBoxLayout *stack, QWidget *body);
    void addReturnKey();
    QCoro::Task<> requestPermissions();
    int fittingHeight() const;
    void getStarted();

    QString keyName(int row) const;

    Preferences &m_preferences;
    WorkingHotkeys *m_working = nullptr;
    ModelStatus *m_models[3];
    std::function<void()> m_onFinish;
    MicrophoneAccess m_microphone;
    Permissions::Status m_micStatus;
    bool m_requesting = false;
    const bool m_reopened;

    QScrollArea *m_scroll = nullptr;
    QWidget *m_body = nullptr;
    QLabel *m_intro = nullptr;
    QLabel *m_hotkeys[3] = {};
    QLabel *m_micIcon = nullptr;
    QLabel *m_micWord = nullptr;
    PlainButton *m_privacy = nullptr;
    ModelRow *m_rows[3] = {};
    QPushButton *m_micButton = nullptr;
    ActivityIndicator *m_micSpinner = nullptr;
    QPushButton *m_getStarted = nullptr;
};
