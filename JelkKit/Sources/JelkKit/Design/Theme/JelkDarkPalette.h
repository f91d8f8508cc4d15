#pragma once

// The kit's dark palette for the stock widgets that open windows of their own inside the suite's dark
// applications: question and message boxes, file dialogs and drop-down menus. Drawn with the style's own painting,
// they otherwise take the desktop's light default colours.

//   QMessageBox box(...);
//   box.setPalette(jelkDarkPalette());

#include <QPalette>

// Dark surfaces (window, base, buttons), light text, the product accent as the selection colour, muted text in the
// disabled group.
QPalette jelkDarkPalette();
