#include "UI/HotkeySettings.h"

#include "Hotkeys/HotkeyCommands.h"
#include "Hotkeys/HotkeyManager.h"
#include "Hotkeys/HotkeyNames.h"
#include "Platform/CustomKeybindings.h"
#include "Platform/KeyboardLayout.h"
#include "Storage/Preferences.h"
#include "UI/HotkeyRecorder.h"
#include "UI/UIStyle.h"

#include <QCoreApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <iterator>

const QString HotkeySettings::commandsIntro = QStringLiteral(
    "Global hot keys cannot be registered in this session. Bind these commands in your desktop's keyboard "
    "settings instead:");
const QString HotkeySettings::notAllBoundIntro = QStringLiteral(
    "Not every hot key could be bound in this session (marked \u201cnot bound\u201d above). Bind these commands in "
    "your desktop's keyboard settings instead:");
const QString HotkeySettings::gnomeAddedText = QStringLiteral(
    "Added to GNOME's custom keyboard shortcuts (Settings › Keyboard › Custom Shortcuts). They follow the "
    "combinations you record here.");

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

QString rowLabel(HotkeyManager::Action action)
{
    switch (action) {
    case HotkeyManager::Action::startStop: return QStringLiteral("Start / Stop session");
    case HotkeyManager::Action::escalateEcho: return QStringLiteral("Escalate to Echo");
    case HotkeyManager::Action::escalateFull: return QStringLiteral("Escalate to Full Assistant");
    }
    return {};
}

QString gnomeSlot(HotkeyManager::Action action)
{
    return QStringLiteral("ponderly") + HotkeyCommands::option(action).mid(1);
}

} // namespace

HotkeySettings::HotkeySettings(Preferences &preferences, QWidget *parent)
    : HotkeySettings(preferences, nullptr, Desktop{}, parent)
{
}

HotkeySettings::HotkeySettings(Preferences &preferences, HotkeyManager *hotkeys, QWidget *parent)
    : HotkeySettings(preferences, hotkeys, Desktop{}, parent)
{
}

HotkeySettings::HotkeySettings(Preferences &preferences, HotkeyManager *hotkeys, Desktop desktop, QWidget *parent)
    : QWidget(parent), m_preferences(preferences), m_hotkeys(hotkeys), m_desktop(std::move(desktop))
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
    form->addRow(rowLabel(HotkeyManager::Action::startStop), m_startStop);
    form->addRow(rowLabel(HotkeyManager::Action::escalateEcho), m_escalateEcho);
    form->addRow(rowLabel(HotkeyManager::Action::escalateFull), m_escalateFull);

    auto *caption = new QLabel(QStringLiteral(
        "These work in any mode, including Silent: one press gives a single Echo or Full Assistant response over "
        "what you've said so far, then the session returns to its mode. Echo and Full Assistant also respond on "
        "their own after a pause."));
    caption->setWordWrap(true);
    UIStyle::setText(caption, UIStyle::TextStyle::caption, UIStyle::Level::secondary);
    form->addRow(caption);

    m_note = new QLabel(box);
    m_note->setObjectName(QStringLiteral("desktopNote"));
    m_note->setTextFormat(Qt::PlainText); // the desktop's trigger texts are untrusted
    m_note->setWordWrap(true);
    m_note->setTextInteractionFlags(Qt::TextSelectableByMouse);
    UIStyle::setText(m_note, UIStyle::TextStyle::caption, UIStyle::Level::secondary);
    m_note->hide();
    form->addRow(m_note);

    if (m_desktop.program.isEmpty())
        m_desktop.program = QCoreApplication::applicationFilePath();
    if (m_hotkeys && m_desktop.gnome) {
        m_gnomeAdd = new QPushButton(QStringLiteral("Add to GNOME Keyboard Shortcuts"), box);
        m_gnomeRemove = new QPushButton(QStringLiteral("Remove from GNOME Keyboard Shortcuts"), box);
        m_gnomeAdd->hide();
        m_gnomeRemove->hide();
        auto *buttons = new QHBoxLayout;
        buttons->addWidget(m_gnomeAdd);
        buttons->addWidget(m_gnomeRemove);
        buttons->addStretch();
        form->addRow(buttons);
        connect(m_gnomeAdd, &QPushButton::clicked, this, &HotkeySettings::addToGnome);
        connect(m_gnomeRemove, &QPushButton::clicked, this, &HotkeySettings::removeFromGnome);
        for (const auto changed : {&Preferences::startStopHotkeyChanged, &Preferences::escalateEchoHotkeyChanged,
                                   &Preferences::escalateFullHotkeyChanged})
            connect(&preferences, changed, this, &HotkeySettings::syncGnome);
    }

    if (m_hotkeys && m_hotkeys->kind() == GlobalShortcuts::Kind::portal) {
        for (const HotkeyManager::Action action : HotkeyCommands::actions) {
            HotkeyRecorder *recorder = recorderOf(action);
            recorder->setAssignedTrigger(m_hotkeys->assignedTrigger(action));
            // What was recorded goes to the desktop as the preferred key; the
            // desktop's answer says which key it finally is.
            connect(recorder, &HotkeyRecorder::comboRecorded, this, [this, action](const HotkeyCombo &combo) {
                m_lastRecording = std::pair{action, HotkeyNames::display(combo)};
                m_recordingNote = QStringLiteral("Asked the desktop for %1.").arg(HotkeyNames::display(combo));
                refreshDesktop();
            });
        }
        connect(m_hotkeys, &HotkeyManager::assignedTriggerChanged, this, [this](HotkeyManager::Action action) {
            const std::optional<QString> trigger = m_hotkeys->assignedTrigger(action);
            recorderOf(action)->setAssignedTrigger(trigger);
            if (!trigger || !m_lastRecording || m_lastRecording->first != action)
                return;
            const QString asked = m_lastRecording->second;
            m_recordingNote = trigger->isEmpty()
                ? QStringLiteral("You recorded %1; the desktop assigned no key.").arg(asked)
                : QStringLiteral("You recorded %1; the desktop assigned %2.").arg(asked, *trigger);
            refreshDesktop();
        });
    }
    if (m_hotkeys)
        connect(m_hotkeys, &HotkeyManager::bindingChanged, this, &HotkeySettings::refreshDesktop);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(box);
    layout->addStretch();
    refreshDesktop();
}

QString HotkeySettings::commandLines() const
{
    QStringList lines;
    for (const HotkeyManager::Action action : HotkeyCommands::actions)
        lines << rowLabel(action) + QStringLiteral(": ") + HotkeyCommands::command(m_desktop.program, action);
    return lines.join(u'\n');
}

HotkeyRecorder *HotkeySettings::recorderOf(HotkeyManager::Action action) const
{
    switch (action) {
    case HotkeyManager::Action::startStop: return m_startStop;
    case HotkeyManager::Action::escalateEcho: return m_escalateEcho;
    case HotkeyManager::Action::escalateFull: return m_escalateFull;
    }
    return m_startStop;
}

void HotkeySettings::refreshDesktop()
{
    if (!m_hotkeys)
        return;
    // A key GNOME runs our command for works, though we hold no grab for it.
    int unbound = 0;
    bool addedToGnome = false;
    for (const HotkeyManager::Action action : HotkeyCommands::actions) {
        const bool bound = m_hotkeys->isBound(action);
        const bool viaGnome = m_desktop.gnome && m_desktop.gnome->entry(gnomeSlot(action)).has_value();
        recorderOf(action)->setBound(bound || viaGnome);
        unbound += bound ? 0 : 1;
        addedToGnome = addedToGnome || viaGnome;
    }
    if (unbound == 0 && !addedToGnome) {
        if (m_gnomeAdd) {
            m_gnomeAdd->hide();
            m_gnomeRemove->hide();
        }
        m_note->setText(m_recordingNote);
        m_note->setVisible(!m_recordingNote.isEmpty());
        return;
    }
    QString text = (unbound == int(std::size(HotkeyCommands::actions)) ? commandsIntro : notAllBoundIntro) + u'\n'
        + commandLines();
    if (m_desktop.gnome) {
        text += u'\n' + (addedToGnome ? gnomeAddedText
                                      : QStringLiteral("On GNOME, Ponderly can add them to its custom keyboard "
                                                       "shortcuts with the combinations above."));
        m_gnomeAdd->setVisible(!addedToGnome);
        m_gnomeRemove->setVisible(addedToGnome);
    } else {
        text += QStringLiteral("\nOn GNOME: Settings › Keyboard › Custom Shortcuts. On KDE Plasma: System Settings "
                               "› Shortcuts › Add New › Command or Script.");
    }
    m_note->setText(text);
    m_note->show();
}

void HotkeySettings::addToGnome()
{
    if (!m_desktop.gnome)
        return;
    for (const HotkeyManager::Action action : HotkeyCommands::actions) {
        const HotkeyCombo combo = action == HotkeyManager::Action::startStop ? m_preferences.startStopHotkey()
            : action == HotkeyManager::Action::escalateEcho                  ? m_preferences.escalateEchoHotkey()
                                                                             : m_preferences.escalateFullHotkey();
        m_desktop.gnome->set(gnomeSlot(action),
                             {QStringLiteral("Ponderly: ") + rowLabel(action),
                              HotkeyCommands::command(m_desktop.program, action),
                              HotkeyCommands::gtkAccelerator(combo, KeyboardLayout::current().get()).value_or(QString())});
    }
    refreshDesktop();
}

void HotkeySettings::removeFromGnome()
{
    if (!m_desktop.gnome)
        return;
    for (const HotkeyManager::Action action : HotkeyCommands::actions)
        m_desktop.gnome->remove(gnomeSlot(action));
    refreshDesktop();
}

void HotkeySettings::syncGnome()
{
    // Only entries the user let us add are kept in step; removed ones stay removed.
    if (!m_desktop.gnome)
        return;
    for (const HotkeyManager::Action action : HotkeyCommands::actions) {
        if (!m_desktop.gnome->entry(gnomeSlot(action)))
            return;
    }
    addToGnome();
}
