#pragma once

// The kit's symbols: one table from the symbol names the views use ("checkerboard.shield", "lock.shield.fill",
// "magnifyingglass") to monochrome icons, each either an Adwaita symbolic icon or a shape drawn here. Symbols are
// drawn in one colour, like text: the caller says which.
//
//   button->setIcon(jelkSymbol("arrow.clockwise", JelkGlassTokens::textPrimary()));
//   jelkPaintSymbol(painter, "checkmark.seal.fill", QRectF(x, y, 14, 14), accent);

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <span>
#include <string_view>

class QPainter;
class QRectF;

// Every symbol name of the table, in alphabetical order.
std::span<const std::string_view> jelkSymbolNames();

// Whether the table knows the name.
bool jelkHasSymbol(std::string_view name);

// The symbol as an icon in `color` (the application palette's window text colour when invalid); a null icon for
// a name the table does not know, so that a view shows no image rather than a wrong one.
QIcon jelkSymbol(std::string_view name, const QColor& color = QColor());

// Draws the symbol centred in `rect`, as large as fits while keeping its proportions. Draws nothing for a name the
// table does not know and returns false.
bool jelkPaintSymbol(QPainter& painter, std::string_view name, const QRectF& rect, const QColor& color);

// The symbol in a square pixmap of `size` logical pixels; a null pixmap for an unknown name.
QPixmap jelkSymbolPixmap(std::string_view name, double size, const QColor& color, double devicePixelRatio = 1.0);
