#pragma once

// Labels of plain text: what they show is never read as markup (rich text, links), so outside texts stay text.

class QColor;
class QFont;
class QLabel;
class QString;
class QWidget;

// Gives `label` `colour` for its window text and for its text (the role selectable text draws in).
void jelkSetLabelColor(QLabel* label, const QColor& colour);

// Makes `label` show plain text in `font` and, unless `colour` is invalid (the label then keeps the colour it
// inherits), in `colour`; returns it. For labels of a subclass: elided, or wrapping anywhere.
QLabel* jelkMakePlainLabel(QLabel* label, const QFont& font, const QColor& colour);

// A new label showing `text` as plain text in `font` and `colour`, on one line unless `wrap` (then at word breaks).
QLabel* jelkPlainLabel(const QString& text, const QFont& font, const QColor& colour, bool wrap = false,
                       QWidget* parent = nullptr);

// A new label showing `text` as plain text that wraps at word breaks and inside words too long for a line (a path, an
// address): such a word gets zero-width spaces between its characters, which a copy of a selection leaves out.
QLabel* jelkWrapAnywhereLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent = nullptr);
// Gives a label made by jelkWrapAnywhereLabel a new text.
void jelkSetWrapAnywhereText(QLabel* label, const QString& text);
// The text of a label made by jelkWrapAnywhereLabel as it was given.
QString jelkWithoutWrapBreaks(const QString& text);
