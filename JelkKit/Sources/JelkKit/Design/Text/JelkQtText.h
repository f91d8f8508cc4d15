#pragma once

// The kit's UTF-8 texts as Qt strings, for the many views that show them. Outside text (names, paths, server
// messages) goes through JelkPlainText.h instead.

#include "JelkKit/Localization/JelkLocalization.h"

#include <QString>
#include <string_view>

// UTF-8 text as a QString.
inline QString jelkQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The English or Turkish text of a pair in `language`, through the kit's text function, as a QString.
inline QString jelkQText(std::string_view english, std::string_view turkish, JelkLanguage language) {
    return QString::fromStdString(jelkText(english, turkish, language));
}
