#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QList>
#include <QPalette>
#include <QPixmap>
#include <QString>

#include <functional>

class QAbstractButton;
class QAction;
class QLabel;
class QWidget;

// The one place where the views get their look: text styles as fonts
// relative to the application font, the hierarchical text levels, the
// system colours for light and dark palettes, and the symbols as
// freedesktop icons. Views ask here instead of hard-coding sizes or
// colours, so the whole interface follows the user's font and theme.
class UIStyle {
public:
    enum class TextStyle { title2, headline, subheadline, body, callout, caption, caption2 };
    // Primary text, then ever fainter levels of the same colour.
    enum class Level { primary, secondary, tertiary, quaternary };
    enum class SystemColor { red, orange, green, blue, yellow };

    UIStyle() = delete;

    // Text styles ------------------------------------------------------------

    // The application font (or `base`) resized and weighted for the style.
    static QFont font(TextStyle style, const QFont &base);
    static QFont font(TextStyle style);
    static QFont font(TextStyle style, QFont::Weight weight);
    // The system's fixed-width font at the size of the style.
    static QFont monospacedFont(TextStyle style);
    // Size of the style relative to the body text (the application font).
    static double scale(TextStyle style);

    // Colours ----------------------------------------------------------------

    static bool isDark(const QPalette &palette);
    // The palette's text colour at the level's opacity.
    static QColor foreground(Level level, const QPalette &palette);
    // The opacity of a level (1 for primary, falling).
    static double opacity(Level level);
    // A system colour chosen to read on the palette's window colour.
    static QColor color(SystemColor color, const QPalette &palette);
    static QColor color(SystemColor color, bool dark);
    // The user's accent colour (the palette's highlight).
    static QColor accent(const QPalette &palette);
    static QColor withOpacity(QColor color, double opacity);

    // Symbols ----------------------------------------------------------------

    // The freedesktop icon name that stands for a symbol name (for example
    // "mic.fill" → "audio-input-microphone-symbolic"); empty when unknown.
    static QString iconName(const QString &symbol);
    // Every symbol name the interface uses.
    static QList<QString> symbolNames();
    // The symbol's icon from the icon theme (Adwaita when the desktop's theme
    // lacks it). Symbolic icons are drawn in one colour, so they are tinted
    // here to match the text they stand beside; an invalid `tint` keeps the
    // theme's own colours. A null icon when the symbol is unknown.
    static QIcon symbol(const QString &symbol, const QColor &tint = {});
    static QPixmap symbolPixmap(const QString &symbol, int size, const QColor &tint, qreal devicePixelRatio = 1.0);

    // Applying styles to widgets ----------------------------------------------

    // Runs `apply` now and again whenever the application palette changes
    // (light ↔ dark), for as long as `widget` lives. A later call with the
    // same non-empty `key` replaces the earlier one (a symbol that changes
    // with state, for example).
    static void onPaletteChange(QWidget *widget, std::function<void()> apply, const QString &key = {});
    // Sets the widget's text colour to a level or a system colour, kept up
    // to date across palette changes.
    static void setForeground(QWidget *widget, Level level);
    static void setForeground(QWidget *widget, SystemColor color);
    static void setForeground(QWidget *widget, std::function<QColor(const QPalette &)> color);
    // A font and a level in one call, for the many caption lines.
    static void setText(QWidget *widget, TextStyle style, Level level);
    // Shows a symbol on a button or label, tinted by `tint` (the widget's
    // text colour when none is given) and re-tinted when the palette changes.
    static void setSymbol(QAbstractButton *button, const QString &symbol,
                          std::function<QColor(const QPalette &)> tint = {});
    static void setSymbol(QLabel *label, const QString &symbol, int size,
                          std::function<QColor(const QPalette &)> tint = {});
    // The same for an action (a toolbar's): its buttons take the action's
    // icon again whenever the action changes (shown, enabled), so the tinted
    // icon belongs on the action. Re-tinted with `owner`'s palette.
    static void setSymbol(QAction *action, QWidget *owner, const QString &symbol,
                          std::function<QColor(const QPalette &)> tint = {});
    // Enables or disables a button that shows the symbol named by its
    // "symbol" property: one-colour symbols are not dimmed by the disabled
    // look, so the tint follows the button's state.
    static void setEnabledWithSymbol(QAbstractButton *button, bool enabled);

    // Makes the icon theme lookup work everywhere: adds the system's icon
    // folders to the search path and Adwaita as the (fallback) theme. Called
    // on first use of a symbol; harmless to call again.
    static void installIconTheme();
};
