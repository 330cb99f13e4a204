/*
 * Builds a settings pane with two boxes. One holds a slider for the silence before a session is
 * marked paused. The other holds launch-at-login, setup and diagnostics export. Controls write
 * through Preferences or AppState, and the pane redraws from their change signals via refreshPause
 * and refreshLogin. What it shows therefore follows the stored value, not the last click. The
 * static helpers pauseCaption and loginHint hold the text rules apart from the widgets.
 */
#include "UI/BehaviorSettings.h"

#include "AppState.h"
#include "Storage/Preferences.h"
#include "Support/Diagnostics.h"
#include "UI/UIStyle.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The shared caption label: word-wrapped plain text in the secondary caption style.
QLabel *captionLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    UIStyle::setText(label, UIStyle::TextStyle::caption, UIStyle::Level::secondary);
    return label;
}

} // namespace

QString BehaviorSettings::pauseCaption(double seconds)
{
    // A value that is no number (never written by this pane) reads as the default.
    const double shown = std::isfinite(seconds) ? std::trunc(seconds) + 0.0
                                                : Preferences::defaultSilenceBeforePauseSeconds;
    return QString::number(shown, 'f', 0)
           + QStringLiteral("s of silence marks the session paused — it keeps listening, only Stop ends it. In Echo "
                            "mode this is also when an Echo fires; lower it for frequent mirrors, raise it to ramble "
                            "undisturbed.");
}

std::optional<QString> BehaviorSettings::loginHint(const std::optional<QString> &error, LoginItem::Status status)
{
    // A reported error wins over the status hint. If there is neither, nullopt hides the hint
    // label.
    if (error)
        return error;
    return LoginItem::hint(status);
}

BehaviorSettings::BehaviorSettings(AppState &app, Preferences &preferences, std::function<void()> showSetup,
                                   SaveDialog &saveDialog, std::function<LoginItem::Status()> loginStatus,
                                   QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_preferences(preferences)
    , m_saveDialog(saveDialog)
    , m_loginStatus(std::move(loginStatus))
{
    // Section 1: the pause.
    auto *pauseBox = new QGroupBox(this);
    auto *pauseLayout = new QVBoxLayout(pauseBox);
    auto *sliderRow = new QHBoxLayout;
    sliderRow->addWidget(new QLabel(QStringLiteral("Silence before pause"), pauseBox));
    sliderRow->addWidget(new QLabel(QStringLiteral("10s"), pauseBox));
    // The slider counts steps of 5 s, so it cannot stop between them.
    m_slider = new QSlider(Qt::Horizontal, pauseBox);
    // The slider value is seconds divided by pauseStep, and valueChanged multiplies it back. With
    // 5-second steps, value 3 writes 15 s.
    m_slider->setRange(minimumPause / pauseStep, maximumPause / pauseStep);
    m_slider->setSingleStep(1);
    m_slider->setPageStep(1);
    m_slider->setAccessibleName(QStringLiteral("Silence before pause"));
    sliderRow->addWidget(m_slider, 1);
    sliderRow->addWidget(new QLabel(QStringLiteral("120s"), pauseBox));
    pauseLayout->addLayout(sliderRow);
    m_pauseCaption = captionLabel(pauseBox);
    pauseLayout->addWidget(m_pauseCaption);

    // Only the user's moves write: a stored value outside the range stays
    // as it is until the slider is touched.
    connect(m_slider, &QSlider::valueChanged, this,
            [this](int steps) { m_preferences.setSilenceBeforePauseSeconds(double(steps * pauseStep)); });
    // This signal brings any new value back into the slider and caption, including changes made
    // outside this pane.
    connect(&m_preferences, &Preferences::silenceBeforePauseSecondsChanged, this, &BehaviorSettings::refreshPause);

    // Section 2: login item, setup, diagnostics.
    auto *appBox = new QGroupBox(this);
    auto *appLayout = new QVBoxLayout(appBox);
    m_login = new QCheckBox(QStringLiteral("Launch Ponderly at login"), appBox);
    appLayout->addWidget(m_login);
    m_hint = captionLabel(appBox);
    appLayout->addWidget(m_hint);
    // clicked fires only on a user action, not on setChecked. So refreshLogin setting the box does
    // not loop back into setLaunchAtLogin.
    connect(m_login, &QCheckBox::clicked, this, [this](bool checked) {
        m_app.setLaunchAtLogin(checked);
        // The service's real status wins, also when it did not change.
        refreshLogin();
    });
    connect(&m_app, &AppState::launchAtLoginChanged, this, &BehaviorSettings::refreshLogin);
    connect(&m_app, &AppState::launchAtLoginErrorChanged, this, &BehaviorSettings::refreshLogin);

    auto *setup = new QPushButton(QStringLiteral("Show setup && permissions…"), appBox);
    // showSetup is moved into the lambda; an empty function makes the button do nothing.
    connect(setup, &QPushButton::clicked, this, [showSetup = std::move(showSetup)] {
        if (showSetup)
            showSetup();
    });
    auto *setupRow = new QHBoxLayout;
    setupRow->addWidget(setup);
    setupRow->addStretch();
    appLayout->addLayout(setupRow);

    auto *exportButton = new QPushButton(QStringLiteral("Export diagnostics…"), appBox);
    connect(exportButton, &QPushButton::clicked, this, &BehaviorSettings::exportDiagnostics);
    auto *exportRow = new QHBoxLayout;
    exportRow->addWidget(exportButton);
    exportRow->addStretch();
    appLayout->addLayout(exportRow);
    auto *exportCaption = captionLabel(appBox);
    exportCaption->setText(QStringLiteral("Saves recent Ponderly log entries and your system and app versions to a "
                                          "text file. Nothing is uploaded — attach it to a bug report yourself."));
    appLayout->addWidget(exportCaption);
    m_note = captionLabel(appBox);
    m_note->hide();
    appLayout->addWidget(m_note);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(pauseBox);
    layout->addWidget(appBox);
    layout->addStretch();

    refreshPause();
    refreshLogin();
}

void BehaviorSettings::exportDiagnostics()
{
    // With no error, the note is emptied and hidden, so an earlier failure does not linger.
    const std::optional<QString> error = Diagnostics::presentSavePanel(m_saveDialog);
    m_note->setText(error ? QStringLiteral("Export failed: ") + *error : QString());
    m_note->setVisible(error.has_value());
}

void BehaviorSettings::showEvent(QShowEvent *event)
{
    // The service is asked again whenever the pane comes on screen.
    refreshLogin();
    QWidget::showEvent(event);
}

void BehaviorSettings::refreshPause()
{
    const double seconds = m_preferences.silenceBeforePauseSeconds();
    // The blocker stops setValue from emitting valueChanged. Without it, the clamped and rounded
    // value would be written back over the stored one. With it, a stored value below the minimum
    // moves the slider to its lowest step, while the caption still shows the stored seconds.
    const QSignalBlocker blocker(m_slider);
    // A non-finite value leaves the slider where it was, and the caption falls back to the
    // default.
    if (std::isfinite(seconds))
        m_slider->setValue(
            int(std::lround(std::clamp(seconds, double(minimumPause), double(maximumPause)) / pauseStep)));
    m_pauseCaption->setText(pauseCaption(seconds));
}

void BehaviorSettings::refreshLogin()
{
    m_login->setChecked(m_app.launchAtLogin());
    const std::optional<QString> hint =
        loginHint(m_app.launchAtLoginError(), m_loginStatus ? m_loginStatus() : LoginItem::status());
    m_hint->setText(hint.value_or(QString()));
    m_hint->setVisible(hint.has_value());
}
