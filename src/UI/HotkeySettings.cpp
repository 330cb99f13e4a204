#include "UI/HotkeySettings.h"

#include "Storage/Preferences.h"
#include "UI/HotkeyRecorder.h"
#include "UI/UIStyle.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Binds one recorder to one preference both ways.
template <typename Read, typename Write, typename Changed>
HotkeyRecorder *boundRecorder(Preferences &preferences, Read read, Write write, Changed changed, QWidget *parent)
{
    auto *recorder = new HotkeyRecorder(parent);
    recorder->setCombo((preferences.*read)());
    QObject::connect(recorder, &HotkeyRecorder::comboRecorded, &preferences,
                     [&preferences, write](const HotkeyCombo &combo) { (preferences.*write)(combo); });
    QObject::connect(&preferences, changed, recorder, &HotkeyRecorder::setCombo);
    return recorder;
}

} // namespace

HotkeySettings::HotkeySettings(Preferences &preferences, QWidget *parent) : QWidget(parent)
{
    m_startStop = boundRecorder(preferences, &Preferences::startStopHotkey, &Preferences::setStartStopHotkey,
                                &Preferences::startStopHotkeyChanged, this);
    m_escalateEcho = boundRecorder(preferences, &Preferences::escalateEchoHotkey,
                                   &Preferences::setEscalateEchoHotkey, &Preferences::escalateEchoHotkeyChanged, this);
    m_escalateFull = boundRecorder(preferences, &Preferences::escalateFullHotkey,
                                   &Preferences::setEscalateFullHotkey, &Preferences::escalateFullHotkeyChanged, this);

    auto *box = new QGroupBox(this);
    auto *form = new QFormLayout(box);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    form->addRow(QStringLiteral("Start / Stop session"), m_startStop);
    form->addRow(QStringLiteral("Escalate to Echo"), m_escalateEcho);
    form->addRow(QStringLiteral("Escalate to Full Assistant"), m_escalateFull);

    auto *caption = new QLabel(QStringLiteral(
        "These work in any mode, including Silent: one press gives a single Echo or Full Assistant response over "
        "what you've said so far, then the session returns to its mode. Echo and Full Assistant also respond on "
        "their own after a pause."));
    caption->setWordWrap(true);
    UIStyle::setText(caption, UIStyle::TextStyle::caption, UIStyle::Level::secondary);

    form->addRow(caption);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(box);
    layout->addStretch();
}
