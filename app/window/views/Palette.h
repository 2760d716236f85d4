#pragma once
// The named colours of the window, in one place, for the light and the dark
// appearance.
//
// windowBackground, primary, secondary and accent follow the application
// palette (the desktop's colours); the program's own colours (the ones named
// with a leading underscore in the message tables' wording: "_action",
// "_impact", ...) have a light and a dark value chosen here so that text on
// them stays readable in both appearances. Main thread only.

#include "app/core/Palette.h"

#include <QColor>

#include <optional>

namespace zirv::window {

enum class NamedColour {
    windowBackground,       // panels, entry fields, full-window backgrounds
    primary,                // the system's text colour
    secondary,              // the system's secondary text colour
    accent,                 // the system's accent colour
    action,                 // "_action": menu buttons, bordered buttons, active symbols
    actionText,             // "_actionText": text and symbols on "_action"
    actionComplementary,    // "_actionComplementary": the box of the busy overlay
    actionTextReversed,     // "_actionTextReversed": text on "_actionComplementary"
    impact,                 // "_impact": the success message
    actionDestructive,      // "_actionDestructive": the failure message, the adding-files symbol
    actionDestructiveText,  // "_actionDestructiveText": text on "_actionDestructive"
    shadow,                 // "_shadow": panel shadows
    systemRed,              // the system's red
};

// The colour in the current appearance, with `opacity` (0 to 1) as its alpha
// multiplied into the colour's own.
QColor colour(NamedColour name, double opacity = 1.0);

// The core's row colours (app/core/Palette.h) in the current appearance.
QColor colourOf(const zirv::DisplayColour& c);

// Whether the dark appearance is in use: the override when set, otherwise
// whether the application palette's window is darker than its text.
bool isDarkAppearance();

// Forces the light (false) or dark (true) appearance, or follows the desktop
// again (none). Also gives the application a matching palette, so that plain
// widgets agree with the named colours (screenshots, tests).
void setAppearanceOverride(std::optional<bool> dark);

} // namespace zirv::window
