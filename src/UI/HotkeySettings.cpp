/*
 * Builds the Hotkeys pane: three recorders tied both ways to their preferences, a note label, and,
 * with a hot-key manager and GNOME bindings, buttons to add or remove GNOME custom shortcuts.
 * refreshDesktop is the single place that recomputes each recorder's binding display, the buttons'
 * visibility and the note. It runs once at construction and again on WorkingHotkeys::changed,
 * after each GNOME write or removal, and after a portal recording or answer. With a portal
 * manager, each recording remembers what it asked for, so the desktop's later answer can be
 * compared with it. GNOME entries are keyed by each action's custom slot and are written only
 * through writeGnomeEntry.
 */
#include "UI/HotkeySettings.h"

#include "Hotkeys/HotkeyCommands.h"
#include "Hotkeys/HotkeyManager.h"
#include "Hotkeys/HotkeyNames.h"
#include "Hotkeys/WorkingHotkeys.h"
#include "Platform/CustomKeybindings.h"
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
const QString HotkeySettings::gnomePartlyAddedText = QStringLiteral(
    "Some of them are in GNOME's custom keyboard shortcuts (Settings › Keyboard › Custom Shortcuts) and follow the "
    "combinations you record here; the others can be added again.");
const QString HotkeySettings::desktopSettingsHint = QStringLiteral(
    "The desktop keeps the key it holds: change it in its shortcut settings (on KDE Plasma: System Settings › "
    "Shortcuts).");

namespace {

// Binds one recorder to one preference both ways.
template <typename Read, typename Write, typename Changed>
HotkeyRecorder *boundRecorder(Preferences &preferences, Read read, Write write, Changed changed, QWidget *parent)
{
    // Read, Write and Changed are a Preferences getter, setter and change signal given as member
    // pointers.
    auto *recorder = new HotkeyRecorder(parent);
    recorder->setCombo((preferences.*read)());
    // A recording writes the preference, and the change signal then feeds setCombo back; setCombo
    // emits nothing, so the round trip ends there. Both connections end with the preferences or
    // the recorder.
    QObject::connect(recorder, &HotkeyRecorder::comboRecorded, &preferences,
                     [&preferences, write](const HotkeyCombo &combo) { (preferences.*write)(combo); });
    QObject::connect(&preferences, changed, recorder, &HotkeyRecorder::setCombo);
    return recorder;
}

// The same labels name the rows, the listed commands and the GNOME entries; a value outside the
// enum gives an empty string.
QString rowLabel(HotkeyManager::Action action)
{
    switch (action) {
    case HotkeyManager::Action::startStop:
        return QStringLiteral("Start / Stop session");
    case HotkeyManager::Action::escalateEcho:
        return QStringLiteral("Escalate to Echo");
    case HotkeyManager::Action::escalateFull:
        return QStringLiteral("Escalate to Full Assistant");
    }
    return {};
}

} // namespace

// A default Desktop has no program and no GNOME bindings, and with no manager refreshDesktop
// returns at once, so this pane only records.
HotkeySettings::HotkeySettings(Preferences &preferences, QWidget *parent)
    : HotkeySettings(preferences, nullptr, Desktop{}, parent)
{
}

HotkeySettings::HotkeySettings(Preferences &preferences, HotkeyManager *hotkeys, QWidget *parent)
    : HotkeySettings(preferences, hotkeys, Desktop{}, parent)
{
}

HotkeySettings::HotkeySettings(Preferences &preferences, HotkeyManager *hotkeys, Desktop desktop, QWidget *parent)
    : QWidget(parent)
    , m_preferences(preferences)
    , m_hotkeys(hotkeys)
    , m_desktop(std::move(desktop))
{
    // The recorders are made first because recorderOf, used by the portal wiring and
    // refreshDesktop below, returns them.
    m_startStop = boundRecorder(preferences, &Preferences::startStopHotkey, &Preferences::setStartStopHotkey,
                                &Preferences::startStopHotkeyChanged, this);
    m_escalateEcho = boundRecorder(preferences, &Preferences::escalateEchoHotkey, &Preferences::setEscalateEchoHotkey,
                                   &Preferences::escalateEchoHotkeyChanged, this);
    m_escalateFull = boundRecorder(preferences, &Preferences::escalateFullHotkey, &Preferences::setEscalateFullHotkey,
                                   &Preferences::escalateFullHotkeyChanged, this);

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

    // The note stays hidden until refreshDesktop has text for it.
    m_note = new QLabel(box);
    m_note->setObjectName(QStringLiteral("desktopNote"));
    m_note->setTextFormat(Qt::PlainText); // the desktop's trigger texts are untrusted
    m_note->setWordWrap(true);
    m_note->setTextInteractionFlags(Qt::TextSelectableByMouse);
    UIStyle::setText(m_note, UIStyle::TextStyle::caption, UIStyle::Level::secondary);
    m_note->hide();
    form->addRow(m_note);

    // An empty program is replaced by this executable's path, so the listed and written commands
    // always name one.
    if (m_desktop.program.isEmpty())
        m_desktop.program = QCoreApplication::applicationFilePath();
    if (m_hotkeys) {
        // m_working exists only with a manager; refreshDesktop returns early without one, so it
        // never reaches a null m_working.
        m_working = new WorkingHotkeys(*m_hotkeys, m_desktop.gnome, this);
        connect(m_working, &WorkingHotkeys::changed, this, &HotkeySettings::refreshDesktop);
    }
    // Both buttons start hidden; refreshDesktop decides which to show.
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
        const std::pair<void (Preferences::*)(const HotkeyCombo &), HotkeyManager::Action> changes[] = {
            {&Preferences::startStopHotkeyChanged, HotkeyManager::Action::startStop},
            {&Preferences::escalateEchoHotkeyChanged, HotkeyManager::Action::escalateEcho},
            {&Preferences::escalateFullHotkeyChanged, HotkeyManager::Action::escalateFull}};
        // The action is copied by an init-capture because a structured binding cannot be named in
        // a lambda capture before C++20.
        for (const auto &[changed, action] : changes)
            connect(&preferences, changed, this, [this, action = action] {
                // Only entries that are there follow; a removed one stays removed.
                if (m_desktop.gnome->entry(HotkeyCommands::customSlot(action)))
                    writeGnomeEntry(action);
            });
    }

    // These connections come after boundRecorder's, and Qt calls slots in connection order, so the
    // preference is already written when the note is set.
    if (m_hotkeys && m_hotkeys->kind() == GlobalShortcuts::Kind::portal) {
        for (const HotkeyManager::Action action : HotkeyCommands::actions) {
            // What was recorded goes to the desktop as the preferred key; the
            // desktop's answer says which key it finally is.
            connect(recorderOf(action), &HotkeyRecorder::comboRecorded, this, [this, action](const HotkeyCombo &combo) {
                // The asked combination is kept as display text to compare with the trigger the
                // desktop later reports, e.g. "Asked the desktop for Ctrl+Alt+D."
                m_lastRecording = std::pair{action, HotkeyNames::display(combo)};
                m_recordingNote = QStringLiteral("Asked the desktop for %1.").arg(HotkeyNames::display(combo));
                refreshDesktop();
            });
        }
        connect(m_hotkeys, &HotkeyManager::assignedTriggerChanged, this, [this](HotkeyManager::Action action) {
            const std::optional<QString> trigger = m_hotkeys->assignedTrigger(action);
            // Answers for another action, or with no trigger at all, leave the note as it is.
            if (!trigger || !m_lastRecording || m_lastRecording->first != action)
                return;
            const QString asked = m_lastRecording->second;
            m_recordingNote = trigger->isEmpty()
                                  ? QStringLiteral("You recorded %1; the desktop assigned no key.").arg(asked)
                                  : QStringLiteral("You recorded %1; the desktop assigned %2.").arg(asked, *trigger);
            // A desktop that keeps its own key applies no recording.
            if (trigger->compare(asked, Qt::CaseInsensitive) != 0)
                m_recordingNote += u' ' + desktopSettingsHint;
            refreshDesktop();
        });
    }

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(box);
    layout->addStretch();
    // Sets the first state of the recorders, buttons and note.
    refreshDesktop();
}

QString HotkeySettings::commandLines() const
{
    // One line per action, e.g. "Start / Stop session: " followed by its command, joined by
    // newlines.
    QStringList lines;
    for (const HotkeyManager::Action action : HotkeyCommands::actions)
        lines << rowLabel(action) + QStringLiteral(": ") + HotkeyCommands::command(m_desktop.program, action);
    return lines.join(u'\n');
}

HotkeyRecorder *HotkeySettings::recorderOf(HotkeyManager::Action action) const
{
    switch (action) {
    case HotkeyManager::Action::startStop:
        return m_startStop;
    case HotkeyManager::Action::escalateEcho:
        return m_escalateEcho;
    case HotkeyManager::Action::escalateFull:
        return m_escalateFull;
    }
    // Only a value outside the enum reaches this fallback.
    return m_startStop;
}

HotkeyCombo HotkeySettings::comboOf(HotkeyManager::Action action) const
{
    // Reads the stored preference rather than the recorder, so a GNOME entry gets the combination
    // that was saved.
    switch (action) {
    case HotkeyManager::Action::startStop:
        return m_preferences.startStopHotkey();
    case HotkeyManager::Action::escalateEcho:
        return m_preferences.escalateEchoHotkey();
    case HotkeyManager::Action::escalateFull:
        return m_preferences.escalateFullHotkey();
    }
    return {};
}

void HotkeySettings::refreshDesktop()
{
    // Without a manager, or once it has been destroyed and the QPointer reads null, nothing here
    // applies.
    if (!m_hotkeys)
        return;
    int unbound = 0;
    int inGnome = 0;
    for (const HotkeyManager::Action action : HotkeyCommands::actions) {
        // A key GNOME runs our command for works, though we hold no grab
        // for it; its entry says which key that is.
        const std::optional<QString> key = m_working->key(action);
        HotkeyRecorder *recorder = recorderOf(action);
        recorder->setBound(key.has_value());
        // Only a hot key the manager holds, with no portal-assigned trigger, shows the recorded
        // combination; any other shows the key that works, such as a GNOME entry's key, or no key
        // at all.
        const bool shownAsRecorded = m_hotkeys->isBound(action) && !m_hotkeys->assignedTrigger(action);
        recorder->setAssignedTrigger(shownAsRecorded ? std::nullopt : key);
        unbound += key ? 0 : 1;
        inGnome += m_working->customKey(action) ? 1 : 0;
    }
    // all is the number of actions, three for the rows built above.
    const int all = int(std::size(HotkeyCommands::actions));
    if (m_gnomeAdd) {
        // Add shows while something is missing or already in GNOME, but not once every entry is
        // there; Remove shows while any entry is there. With 2 unbound and 1 in GNOME both show;
        // with all 3 in GNOME only Remove does; with none unbound and none in GNOME neither does.
        const bool offered = unbound > 0 || inGnome > 0;
        m_gnomeAdd->setVisible(offered && inGnome < all);
        m_gnomeRemove->setVisible(inGnome > 0);
    }
    QStringList parts;
    if (unbound > 0) {
        // All three unbound gives commandsIntro, fewer gives notAllBoundIntro; the command list
        // follows either, and the generic desktop directions are added only where no GNOME
        // bindings exist.
        parts << (unbound == all ? commandsIntro : notAllBoundIntro) + u'\n' + commandLines();
        if (!m_desktop.gnome)
            parts << QStringLiteral("On GNOME: Settings › Keyboard › Custom Shortcuts. On KDE Plasma: System "
                                    "Settings › Shortcuts › Add New › Command or Script.");
    }
    // The GNOME status reads "added" when all entries exist, "partly" when some do, and offers to
    // add them when none do.
    if (m_desktop.gnome && (unbound > 0 || inGnome > 0)) {
        parts << (inGnome == all ? gnomeAddedText
                  : inGnome > 0  ? gnomePartlyAddedText
                                 : QStringLiteral("On GNOME, Ponderly can add them to its custom keyboard "
                                                   "shortcuts with the combinations above."));
    }
    if (!m_recordingNote.isEmpty())
        parts << m_recordingNote;
    m_note->setText(parts.join(u'\n'));
    // The parts are joined by newlines, and the note is hidden when there are none.
    m_note->setVisible(!parts.isEmpty());
}

void HotkeySettings::addToGnome()
{
    if (!m_desktop.gnome)
        return;
    // Only the missing entries: a key the user gave one there stays.
    for (const HotkeyManager::Action action : HotkeyCommands::actions) {
        // Each write already refreshes; the call after the loop covers the case where nothing was
        // missing.
        if (!m_desktop.gnome->entry(HotkeyCommands::customSlot(action)))
            writeGnomeEntry(action);
    }
    refreshDesktop();
}

void HotkeySettings::removeFromGnome()
{
    if (!m_desktop.gnome)
        return;
    // All three slots are removed, whether or not each exists.
    for (const HotkeyManager::Action action : HotkeyCommands::actions)
        m_desktop.gnome->remove(HotkeyCommands::customSlot(action));
    refreshDesktop();
}

void HotkeySettings::writeGnomeEntry(HotkeyManager::Action action)
{
    if (!m_desktop.gnome)
        return;
    const QString slot = HotkeyCommands::customSlot(action);
    // The entry's name is the row label with a fixed prefix; its accelerator is the stored
    // combination under the current layout, or an empty string when it cannot be written as one.
    m_desktop.gnome->set(
        slot, {QStringLiteral("Ponderly: ") + rowLabel(action), HotkeyCommands::command(m_desktop.program, action),
               HotkeyCommands::gtkAccelerator(comboOf(action), HotkeyNames::layout()).value_or(QString())});
    refreshDesktop();
}
