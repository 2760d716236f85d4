/*
 * Resolves the window's named colours for the current appearance and lets the appearance be
 * forced. With no override, the four system names (window background, primary, secondary, accent)
 * come from the application palette, and the rest come from the fixed light and dark pairs. With
 * an override, every name comes from the pairs, and the application palette is replaced by one
 * built from those same pairs, so plain widgets match. The override and the saved desktop palette
 * are file-scope state that every function here reads without locking.
 */
#include "app/window/views/Palette.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QWidget>

#include <algorithm>

namespace zirv::window {

namespace {

// Empty means follow the desktop, true forces dark and false forces light. isDarkAppearance and
// colour both check it first.
std::optional<bool> appearanceOverride;
// The desktop's palette, kept while an override is in force.
std::optional<QPalette> desktopPalette;

// Each value is a full ARGB word whose top byte is the alpha, read back with QColor::fromRgba.
struct Pair {
    QRgb light;
    QRgb dark;
};

// The program's own colours. Text colours are white or near-black; the
// colours under them are dark enough in light mode (and deep enough in dark
// mode) for that text to read well, also at the 60% opacity of the messages.
Pair ownColour(NamedColour name)
{
    switch (name) {
    case NamedColour::action: return {0xFF2B59C3, 0xFF3E6FE0};
    case NamedColour::actionText: return {0xFFFFFFFF, 0xFFFFFFFF};
    case NamedColour::actionComplementary: return {0xFF262A3B, 0xFFE6E8F0};
    case NamedColour::actionTextReversed: return {0xFFFFFFFF, 0xFF1A1C26};
    case NamedColour::impact: return {0xFF004D25, 0xFF2E9E5B};
    case NamedColour::actionDestructive: return {0xFF8E0D12, 0xFFD9363E};
    case NamedColour::actionDestructiveText: return {0xFFFFFFFF, 0xFFFFFFFF};
    case NamedColour::shadow: return {0x40000000, 0x99000000};
    case NamedColour::systemRed: return {0xFFFF3B30, 0xFFFF453A};
    // The system colours as the forced appearances paint them.
    case NamedColour::windowBackground: return {0xFFF5F5F7, 0xFF1E1F22};
    case NamedColour::primary: return {0xFF1D1D1F, 0xFFF2F2F7};
    case NamedColour::secondary: return {0xFF6E6E73, 0xFFAEAEB2};
    case NamedColour::accent: return {0xFF2B59C3, 0xFF4D8DF7};
    }
    // Reached only for a value outside the enumerators, since the switch above has a case for each
    // of them.
    return {0xFF000000, 0xFFFFFFFF};
}

// Picks the dark or light half of the pair without looking at the current appearance; callers pass
// the appearance in.
QColor fixedColour(NamedColour name, bool dark)
{
    const Pair pair = ownColour(name);
    return QColor::fromRgba(dark ? pair.dark : pair.light);
}

// QPalette(window) first derives every role from the window colour, and the lines below then
// replace the ones the views rely on. The window, text, placeholder and highlight colours use the
// same pairs that colour() returns under an override, so both agree.
QPalette appearancePalette(bool dark)
{
    const QColor window = fixedColour(NamedColour::windowBackground, dark);
    const QColor text = fixedColour(NamedColour::primary, dark);
    const QColor secondaryText = fixedColour(NamedColour::secondary, dark);
    const QColor accentColour = fixedColour(NamedColour::accent, dark);
    const QColor base = dark ? QColor(0x2A, 0x2B, 0x2F) : QColor(Qt::white);
    const QColor button = dark ? QColor(0x34, 0x35, 0x3A) : QColor(0xE8, 0xE8, 0xED);

    QPalette palette(window);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, dark ? QColor(0x25, 0x26, 0x2A) : QColor(0xEE, 0xEE, 0xF2));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Highlight, accentColour);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, accentColour);
    palette.setColor(QPalette::PlaceholderText, secondaryText);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    // Disabled text keeps the text colour at 40% alpha, so it fades the same way in both
    // appearances.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        QColor disabled = text;
        disabled.setAlphaF(0.4F);
        palette.setColor(QPalette::Disabled, role, disabled);
    }
    return palette;
}

// The alpha is multiplied, not replaced. For example, alpha 0.5 with opacity 0.6 gives 0.3, and an
// opacity of 1.5 is clamped to 1 and leaves the alpha alone.
QColor withOpacity(QColor c, double opacity)
{
    c.setAlphaF(static_cast<float>(c.alphaF() * std::clamp(opacity, 0.0, 1.0)));
    return c;
}

} // namespace

bool isDarkAppearance()
{
    if (appearanceOverride)
        return *appearanceOverride;
    const QPalette palette = QGuiApplication::palette();
    // For example, a window lightness of 30 under text of lightness 240 counts as dark. Equal
    // lightness counts as light.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

void setAppearanceOverride(std::optional<bool> dark)
{
    // The desktop palette is saved only when no forced palette is in place yet. Switching from a
    // forced light to a forced dark appearance therefore still restores the real desktop palette
    // later, not the forced light one.
    if (dark && !desktopPalette)
        desktopPalette = QGuiApplication::palette();
    appearanceOverride = dark;
    if (dark) {
        QGuiApplication::setPalette(appearancePalette(*dark));
    } else if (desktopPalette) {
        QGuiApplication::setPalette(*desktopPalette);
        desktopPalette.reset();
    }
    // Qt tells the windows only while its event loop runs (not yet at
    // start-up, never in tests); a window passes the change on to its
    // children as their palette change, and the views recolour on that.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget* window : windows) {
            QEvent changed(QEvent::ApplicationPaletteChange);
            QCoreApplication::sendEvent(window, &changed);
        }
    }
}

QColor colour(NamedColour name, double opacity)
{
    // Worked out before the branch because the fixed pairs below need it, also for the four system
    // names under an override.
    const bool dark = isDarkAppearance();
    if (!appearanceOverride) {
        // The desktop's own colours for the system colours.
        const QPalette palette = QGuiApplication::palette();
        switch (name) {
        case NamedColour::windowBackground: return withOpacity(palette.color(QPalette::Window), opacity);
        case NamedColour::primary: return withOpacity(palette.color(QPalette::WindowText), opacity);
        case NamedColour::secondary: return withOpacity(palette.color(QPalette::PlaceholderText), opacity);
        case NamedColour::accent: return withOpacity(palette.color(QPalette::Highlight), opacity);
        default: break;
        }
    }
    return withOpacity(fixedColour(name, dark), opacity);
}

QColor colourOf(const zirv::DisplayColour& c)
{
    // The dark appearance replaces only the colours listed in the switch; every other value keeps
    // its light one.
    QRgb rgb = rgbOf(c.colour);
    if (isDarkAppearance()) {
        // The dark appearance's brighter variants.
        switch (c.colour) {
        case SystemColour::red: rgb = 0xFF453A; break;
        case SystemColour::green: rgb = 0x30D158; break;
        case SystemColour::blue: rgb = 0x0A84FF; break;
        case SystemColour::indigo: rgb = 0x5E5CE6; break;
        case SystemColour::pink: rgb = 0xFF375F; break;
        case SystemColour::mint: rgb = 0x63E6E2; break;
        case SystemColour::purple: rgb = 0xBF5AF2; break;
        case SystemColour::brown: rgb = 0xAC8E68; break;
        case SystemColour::cyan: rgb = 0x64D2FF; break;
        case SystemColour::gray: rgb = 0x8E8E93; break;
        case SystemColour::secondaryLabel: rgb = 0x98989F; break;
        }
    }
    // fromRgb with a QRgb ignores its alpha byte and makes the colour opaque, so only c.opacity
    // sets the transparency.
    return withOpacity(QColor::fromRgb(rgb), c.opacity);
}

} // namespace zirv::window
