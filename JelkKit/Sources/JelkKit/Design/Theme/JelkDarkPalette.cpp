/*
 * Builds a palette from a handful of fixed opaque colours and the deepEmerald accent, the same for
 * every application whatever its own palette. The colours are written for the active, inactive and
 * disabled groups alike; the disabled group differs in its texts and its selection.
 */
#include "JelkKit/Design/Theme/JelkDarkPalette.h"

#include "JelkKit/Design/Theme/ChromatophoreTheme.h"

QPalette jelkDarkPalette() {
    // Opaque forms of the kit's glass on its dark ground: stock widgets draw solid surfaces.
    const QColor window(30, 35, 38);
    const QColor base(20, 24, 27);
    const QColor alternateBase(36, 42, 46);
    const QColor button(44, 51, 55);
    const QColor text(245, 245, 245);
    const QColor muted(128, 134, 137);
    const QColor accent = JelkProductPalette::deepEmerald.accentColor();

    QPalette palette;
    // Setting the groups one by one leaves Qt no desktop colour to show in an inactive or disabled
    // window for the roles named here.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, disabled ? muted : text);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::AlternateBase, alternateBase);
        palette.setColor(group, QPalette::Text, disabled ? muted : text);
        palette.setColor(group, QPalette::PlaceholderText, muted);
        palette.setColor(group, QPalette::Button, button);
        palette.setColor(group, QPalette::ButtonText, disabled ? muted : text);
        palette.setColor(group, QPalette::BrightText, Qt::white);
        palette.setColor(group, QPalette::ToolTipBase, button);
        palette.setColor(group, QPalette::ToolTipText, text);
        // The accent is light: selected text on it is dark.
        palette.setColor(group, QPalette::Highlight, disabled ? button : accent);
        palette.setColor(group, QPalette::HighlightedText, disabled ? muted : QColor(10, 20, 18));
        palette.setColor(group, QPalette::Link, accent);
        palette.setColor(group, QPalette::LinkVisited, accent.darker(120));
        // The bevel shades are derived from the button colour, so they follow it: its brightest
        // component of 55 becomes about 71 at lighter(130), 63 at lighter(115) and 46 at
        // darker(120).
        palette.setColor(group, QPalette::Light, button.lighter(130));
        palette.setColor(group, QPalette::Midlight, button.lighter(115));
        palette.setColor(group, QPalette::Mid, button.darker(120));
        palette.setColor(group, QPalette::Dark, base.darker(130));
        palette.setColor(group, QPalette::Shadow, Qt::black);
    }
    return palette;
}
