/*
 * Maps the interface's abstract styles to concrete Qt values. Text styles become scaled and
 * weighted fonts, levels become the window text colour at falling opacities, system colours become
 * a light or dark variant chosen by the window's lightness, and symbol names become tinted
 * freedesktop icons. symbolPixmap installs the icon theme on first use and recolours the theme's
 * icon, and symbol caches whole multi-size icons by name and tint. The widget helpers go through
 * onPaletteChange, which runs their work at once and again from a PaletteFollower event filter on
 * each palette change, with a QPointer guard so a destroyed widget is skipped.
 */
#include "UI/UIStyle.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QHash>
#include <QMap>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <cmath>

namespace {

// Body text is the application font; the others keep the proportions of
// the usual desktop type ramp, a little closer to the body size because
// Linux application fonts are already small (9–11 pt).
struct TextMetrics {
    double scale;
    QFont::Weight weight;
};

// Scales are relative to the base font; headline differs from body only in weight. The return
// after the switch covers values outside the enumeration.
TextMetrics metrics(UIStyle::TextStyle style)
{
    switch (style) {
    case UIStyle::TextStyle::title2:
        return {1.35, QFont::Normal};
    case UIStyle::TextStyle::headline:
        return {1.0, QFont::DemiBold};
    case UIStyle::TextStyle::subheadline:
        return {0.9, QFont::Normal};
    case UIStyle::TextStyle::body:
        return {1.0, QFont::Normal};
    case UIStyle::TextStyle::callout:
        return {0.95, QFont::Normal};
    case UIStyle::TextStyle::caption:
        return {0.87, QFont::Normal};
    case UIStyle::TextStyle::caption2:
        return {0.82, QFont::Normal};
    }
    return {1.0, QFont::Normal};
}

// A font carries either a point size or a pixel size, with the other at -1, so whichever one is
// set gets scaled. For example, 10 pt at title2 becomes 13.5 pt, and 13 px at caption2 becomes
// 10.66, rounded to 11 px and never below 1.
QFont resized(QFont font, double scale)
{
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * scale);
    else if (font.pixelSize() > 0)
        font.setPixelSize(std::max(1, int(std::lround(font.pixelSize() * scale))));
    return font;
}

// Light entries are darkened enough to read as text on a light window; dark
// entries are the brighter variants that read on a dark one.
struct ColorPair {
    QRgb light;
    QRgb dark;
};

ColorPair colorPair(UIStyle::SystemColor color)
{
    switch (color) {
    case UIStyle::SystemColor::red:
        return {0xD92D20, 0xFF6961};
    case UIStyle::SystemColor::orange:
        return {0xC25E00, 0xFFA53D};
    case UIStyle::SystemColor::green:
        return {0x1E8E3E, 0x4CD964};
    case UIStyle::SystemColor::blue:
        return {0x0A64D8, 0x4DA3FF};
    case UIStyle::SystemColor::yellow:
        return {0x9A7400, 0xFFD60A};
    }
    // Reached only for a value outside the enumeration.
    return {0x000000, 0xFFFFFF};
}

// Each symbol name the views use, with the freedesktop icon that stands for
// it. Symbolic icons are one-colour shapes, so they can be tinted like text.
const QMap<QString, QString> &symbolTable()
{
    // A function-local static, built once on the first lookup.
    static const QMap<QString, QString> table{
        // popover
        {QStringLiteral("mic.fill"), QStringLiteral("audio-input-microphone-symbolic")},
        {QStringLiteral("arrow.down.circle"), QStringLiteral("folder-download-symbolic")},
        {QStringLiteral("clock.arrow.circlepath"), QStringLiteral("document-open-recent-symbolic")},
        {QStringLiteral("gearshape"), QStringLiteral("emblem-system-symbolic")},
        {QStringLiteral("power"), QStringLiteral("system-shutdown-symbolic")},
        {QStringLiteral("pause.circle"), QStringLiteral("media-playback-pause-symbolic")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy-symbolic")},
        {QStringLiteral("checkmark"), QStringLiteral("object-select-symbolic")},
        {QStringLiteral("quote.bubble"), QStringLiteral("mail-reply-sender-symbolic")},
        {QStringLiteral("bubble.left.and.bubble.right"), QStringLiteral("chat-message-new-symbolic")},
        {QStringLiteral("stop.fill"), QStringLiteral("media-playback-stop-symbolic")},
        {QStringLiteral("speaker.wave.2.fill"), QStringLiteral("audio-volume-high-symbolic")},
        {QStringLiteral("speaker.wave.2"), QStringLiteral("audio-speakers-symbolic")},
        {QStringLiteral("stop.circle"), QStringLiteral("process-stop-symbolic")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("waveform"), QStringLiteral("microphone-sensitivity-high-symbolic")},
        {QStringLiteral("waveform.slash"), QStringLiteral("microphone-sensitivity-muted-symbolic")},
        {QStringLiteral("ellipsis.bubble"), QStringLiteral("view-more-horizontal-symbolic")},
        // onboarding and status rows
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("emblem-ok-symbolic")},
        {QStringLiteral("circle"), QStringLiteral("radio-symbolic")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("dialog-error-symbolic")},
        {QStringLiteral("clock"), QStringLiteral("appointment-soon-symbolic")},
        {QStringLiteral("moon.zzz"), QStringLiteral("weather-clear-night-symbolic")},
        // history window
        {QStringLiteral("bird"), QStringLiteral("user-idle-symbolic")},
        {QStringLiteral("sidebar.left"), QStringLiteral("sidebar-show-symbolic")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh-symbolic")},
        {QStringLiteral("trash"), QStringLiteral("user-trash-symbolic")},
        {QStringLiteral("square.and.arrow.up"), QStringLiteral("send-to-symbolic")},
        {QStringLiteral("pencil"), QStringLiteral("document-edit-symbolic")},
        {QStringLiteral("pencil.circle.fill"), QStringLiteral("error-correct-symbolic")},
        {QStringLiteral("doc.text"), QStringLiteral("text-x-generic-symbolic")},
        // settings window
        {QStringLiteral("slider.horizontal.3"), QStringLiteral("preferences-system-symbolic")},
        {QStringLiteral("brain"), QStringLiteral("applications-science-symbolic")},
        {QStringLiteral("wrench.and.screwdriver"), QStringLiteral("applications-engineering-symbolic")},
        {QStringLiteral("keyboard"), QStringLiteral("input-keyboard-symbolic")},
        {QStringLiteral("plus"), QStringLiteral("list-add-symbolic")},
        {QStringLiteral("minus"), QStringLiteral("list-remove-symbolic")},
        {QStringLiteral("key.fill"), QStringLiteral("dialog-password-symbolic")},
        {QStringLiteral("play.circle"), QStringLiteral("media-playback-start-symbolic")},
    };
    return table;
}

// Sizes a tinted icon carries; Qt picks the nearest for each use.
constexpr int iconSizes[] = {12, 14, 16, 18, 20, 22, 24, 32, 48};

// Re-applies a style when the application palette changes.
class PaletteFollower : public QObject {
public:
    // Because it is parented to the widget, the follower is destroyed with it, which stops the
    // re-applying. The filter is installed on that same widget.
    PaletteFollower(QWidget *widget, std::function<void()> apply)
        : QObject(widget)
        , m_apply(std::move(apply))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A palette switch reaches a widget as a change of the palette it
        // inherits; the application event covers widgets that inherit none.
        const bool switched = event->type() == QEvent::PaletteChange
                              || event->type() == QEvent::ApplicationPaletteChange;
        // Checking against parent() ignores events for any other object the filter might see.
        if (watched == parent() && switched && !m_applying) {
            // Setting a palette inside the handler sends more palette events.
            m_applying = true;
            m_apply();
            m_applying = false;
        }
        // Returning false lets the widget handle the palette event as usual.
        return false;
    }

private:
    std::function<void()> m_apply;
    bool m_applying = false;
};

QPalette paletteFor(const QWidget *widget)
{
    // Reads the application palette for the widget's class, not the widget's own palette, which
    // setForeground replaces. This way a level's opacity is applied to the untinted text colour
    // each time instead of compounding.
    return QApplication::palette(widget);
}

} // namespace

QFont UIStyle::font(TextStyle style, const QFont &base)
{
    const TextMetrics m = metrics(style);
    // Size first, then the style's weight, which replaces any weight that base had.
    QFont font = resized(base, m.scale);
    font.setWeight(m.weight);
    return font;
}

QFont UIStyle::font(TextStyle style)
{
    return font(style, QApplication::font());
}

QFont UIStyle::font(TextStyle style, QFont::Weight weight)
{
    // Keeps the style's size but overrides its weight, for example caption2 at DemiBold.
    QFont f = font(style);
    f.setWeight(weight);
    return f;
}

QFont UIStyle::monospacedFont(TextStyle style)
{
    // The system fixed font may have its own size, so it is set to the body size first; the
    // style's scale then starts from the same base as other text.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFont body = QApplication::font();
    if (body.pointSizeF() > 0)
        fixed.setPointSizeF(body.pointSizeF());
    else if (body.pixelSize() > 0)
        fixed.setPixelSize(body.pixelSize());
    return font(style, fixed);
}

double UIStyle::scale(TextStyle style)
{
    return metrics(style).scale;
}

bool UIStyle::isDark(const QPalette &palette)
{
    // Example: a window colour with lightness 0.2 counts as dark and 0.9 as light; exactly 0.5
    // counts as light.
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

double UIStyle::opacity(Level level)
{
    switch (level) {
    case Level::primary:
        return 1.0;
    case Level::secondary:
        return 0.62;
    case Level::tertiary:
        return 0.44;
    case Level::quaternary:
        return 0.22;
    }
    // Reached only for a value outside the enumeration.
    return 1.0;
}

QColor UIStyle::foreground(Level level, const QPalette &palette)
{
    // Example: opaque black window text at secondary gets alpha 0.62, and at quaternary 0.22.
    return withOpacity(palette.color(QPalette::WindowText), opacity(level));
}

QColor UIStyle::color(SystemColor systemColor, bool dark)
{
    const ColorPair pair = colorPair(systemColor);
    return QColor::fromRgb(dark ? pair.dark : pair.light);
}

QColor UIStyle::color(SystemColor systemColor, const QPalette &palette)
{
    return color(systemColor, isDark(palette));
}

QColor UIStyle::accent(const QPalette &palette)
{
    return palette.color(QPalette::Highlight);
}

QColor UIStyle::withOpacity(QColor color, double opacity)
{
    // Multiplies the existing alpha rather than replacing it, so a half-transparent colour at 0.62
    // ends at 0.31.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QString UIStyle::iconName(const QString &symbol)
{
    // An unknown symbol gives an empty string, which symbolPixmap treats as having no icon.
    return symbolTable().value(symbol);
}

QList<QString> UIStyle::symbolNames()
{
    return symbolTable().keys();
}

void UIStyle::installIconTheme()
{
    QStringList paths = QIcon::themeSearchPaths();
    // The variable is colon-separated, and empty parts from doubled or trailing colons are
    // dropped.
    QStringList dataDirs = qEnvironmentVariable("XDG_DATA_DIRS").split(u':', Qt::SkipEmptyParts);
    // The XDG base directory default, used when the variable is unset or empty.
    if (dataDirs.isEmpty())
        dataDirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    for (const QString &dir : dataDirs) {
        const QString icons = QDir(dir).filePath(QStringLiteral("icons"));
        // Skipping paths already present keeps repeated calls from growing the list.
        if (!paths.contains(icons))
            paths.append(icons);
    }
    QIcon::setThemeSearchPaths(paths);
    // Without a desktop theme (offscreen, bare X sessions) nothing would be
    // looked up at all; with one, its missing icons come from Adwaita.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
}

QPixmap UIStyle::symbolPixmap(const QString &symbol, int size, const QColor &tint, qreal devicePixelRatio)
{
    // A static's initializer runs only once, so the theme is installed on the first pixmap request
    // only. The comma expression makes the call and yields true.
    static const bool installed = (installIconTheme(), true);
    Q_UNUSED(installed);
    const QString name = iconName(symbol);
    if (name.isEmpty())
        return {};
    const QIcon themed = QIcon::fromTheme(name);
    if (themed.isNull())
        return {};
    // The icon is requested in device pixels, so 16 at ratio 2.0 asks for 32 by 32.
    const int device = int(std::lround(size * devicePixelRatio));
    QPixmap pixmap = themed.pixmap(QSize(device, device));
    if (pixmap.isNull())
        return {};
    // A theme may return a smaller pixmap than requested when it lacks that size, so it is scaled
    // to the requested width, keeping its aspect ratio.
    if (pixmap.width() != device)
        pixmap = pixmap.scaled(device, device, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (tint.isValid()) {
        QPixmap tinted(pixmap.size());
        tinted.fill(Qt::transparent);
        QPainter painter(&tinted);
        painter.drawPixmap(0, 0, pixmap);
        // SourceIn keeps each pixel's alpha from the icon and takes the colour from tint, so the
        // whole shape is recoloured, antialiased edges included.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(tinted.rect(), tint);
        painter.end();
        pixmap = tinted;
    }
    // With the ratio set, the pixmap measures size logical pixels; for example, 32 device pixels
    // at 2.0 are 16.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon UIStyle::symbol(const QString &symbol, const QColor &tint)
{
    // Views ask for the same few symbols in the same colours over and over
    // (every redraw of a state); each icon holds many rendered sizes.
    static QHash<QString, QIcon> made;
    // Example key: "mic.fill|#ff000000" for opaque black. An invalid tint gives "mic.fill|", which
    // stays apart from every tinted entry.
    const QString key = symbol + QLatin1Char('|') + (tint.isValid() ? tint.name(QColor::HexArgb) : QString());
    if (const auto found = made.constFind(key); found != made.constEnd())
        return *found;
    QIcon icon;
    // Up to 18 pixmaps: nine sizes at ratios 1 and 2. Failed renders are skipped, so an unknown
    // symbol yields a null icon, and that null icon is cached too.
    for (int size : iconSizes) {
        for (qreal ratio : {1.0, 2.0}) {
            const QPixmap pixmap = symbolPixmap(symbol, size, tint, ratio);
            if (!pixmap.isNull())
                icon.addPixmap(pixmap);
        }
    }
    // Entries are never removed, because the cache is local to this function.
    made.insert(key, icon);
    return icon;
}

void UIStyle::onPaletteChange(QWidget *widget, std::function<void()> apply, const QString &key)
{
    // Only children with the matching name that are followers are deleted. Other children,
    // including followers under other keys, stay.
    if (!key.isEmpty()) {
        const QString name = QStringLiteral("UIStyle:") + key;
        for (QObject *child : widget->children()) {
            if (child->objectName() == name && dynamic_cast<PaletteFollower *>(child))
                delete child;
        }
    }
    // Runs before the follower exists, so the style is in place without waiting for a palette
    // event.
    apply();
    auto *follower = new PaletteFollower(widget, std::move(apply));
    // Without a key nothing is replaced, so each call adds another follower that runs alongside
    // the earlier ones.
    if (!key.isEmpty())
        follower->setObjectName(QStringLiteral("UIStyle:") + key);
}

void UIStyle::setForeground(QWidget *widget, std::function<QColor(const QPalette &)> color)
{
    // The QPointer makes the stored callback do nothing once the widget is gone.
    QPointer<QWidget> guard(widget);
    onPaletteChange(
        widget,
        [guard, color = std::move(color)] {
            if (!guard)
                return;
            // Only the text roles are set; the rest still follows the parent.
            QPalette palette;
            // Clearing the resolve mask leaves every role unset, and each setColor below marks
            // only its own role as set.
            palette.setResolveMask(0);
            const QColor c = color(paletteFor(guard));
            palette.setColor(QPalette::WindowText, c);
            palette.setColor(QPalette::Text, c);
            // WindowText, Text and ButtonText together cover labels, text inputs and buttons.
            palette.setColor(QPalette::ButtonText, c);
            guard->setPalette(palette);
        },
        QStringLiteral("foreground"));
}

void UIStyle::setForeground(QWidget *widget, Level level)
{
    setForeground(widget, [level](const QPalette &p) { return foreground(level, p); });
}

void UIStyle::setForeground(QWidget *widget, SystemColor systemColor)
{
    setForeground(widget, [systemColor](const QPalette &p) { return color(systemColor, p); });
}

void UIStyle::setText(QWidget *widget, TextStyle style, Level level)
{
    // The font is set only once; only the colour is applied again on palette changes.
    widget->setFont(font(style));
    setForeground(widget, level);
}

void UIStyle::setSymbol(QAbstractButton *button, const QString &name, std::function<QColor(const QPalette &)> tint)
{
    QPointer<QAbstractButton> guard(button);
    onPaletteChange(
        button,
        [guard, name, tint = std::move(tint)] {
            if (!guard)
                return;
            const QPalette palette = paletteFor(guard);
            // Without a tint, the ButtonText colour of the application palette for the button's
            // class is used.
            const QColor color = tint ? tint(palette) : palette.color(QPalette::ButtonText);
            guard->setIcon(symbol(name, color));
        },
        QStringLiteral("symbol"));
}

void UIStyle::setEnabledWithSymbol(QAbstractButton *button, bool enabled)
{
    button->setEnabled(enabled);
    // Registering again under the same "symbol" key replaces the button's earlier follower, so the
    // tint follows the new state. An unset "symbol" property gives an empty name and therefore a
    // null icon.
    setSymbol(button, button->property("symbol").toString(), [enabled](const QPalette &palette) {
        // Reads the text colour of the Active or Disabled colour group, whichever matches the new
        // state.
        return palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    });
}

void UIStyle::setSymbol(QLabel *label, const QString &name, int size, std::function<QColor(const QPalette &)> tint)
{
    QPointer<QLabel> guard(label);
    onPaletteChange(
        label,
        [guard, name, size, tint = std::move(tint)] {
            if (!guard)
                return;
            const QPalette palette = paletteFor(guard);
            const QColor color = tint ? tint(palette) : palette.color(QPalette::WindowText);
            // Draws a single pixmap at the label's current device pixel ratio, unlike the
            // multi-size icon used for buttons.
            guard->setPixmap(symbolPixmap(name, size, color, guard->devicePixelRatioF()));
        },
        QStringLiteral("symbol"));
}

void UIStyle::setSymbol(QAction *action, QWidget *owner, const QString &name,
                        std::function<QColor(const QPalette &)> tint)
{
    QPointer<QAction> guard(action);
    QPointer<QWidget> ownerGuard(owner);
    // The follower is placed on owner because an action is not a widget. The key includes the
    // symbol name, so one owner can keep followers for several actions, while two actions with the
    // same symbol on one owner replace each other.
    onPaletteChange(
        owner,
        [guard, ownerGuard, name, tint = std::move(tint)] {
            // Either the action or the owner may be destroyed first, so both are checked.
            if (!guard || !ownerGuard)
                return;
            const QPalette palette = paletteFor(ownerGuard);
            guard->setIcon(symbol(name, tint ? tint(palette) : palette.color(QPalette::ButtonText)));
        },
        QStringLiteral("action symbol ") + name);
}
