/*
 * Turns outside text into QStrings for display. The overloads all lead to jelkVisiblePlainText,
 * and HTML escaping comes after it, so that the escapes it writes are escaped too.
 */
#include "JelkKit/Design/Text/JelkPlainText.h"

#include "JelkKit/Utilities/JelkUnicode.h"

QString jelkPlainText(std::string_view text) {
    return QString::fromStdString(jelkVisiblePlainText(text));
}

QString jelkPlainText(const QString& text) {
    return jelkPlainText(text.toStdString());
}

QString jelkPlainTextLines(std::string_view text) {
    QString lines;
    // Leaves only through the return for the last line: "a\nb\n" gives "a", "b" and an empty part,
    // so a final line feed is kept and an empty text gives an empty result.
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        lines += jelkPlainText(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) {
            return lines;
        }
        lines += QLatin1Char('\n');
        start = end + 1;
    }
}

QString jelkPlainTextHtml(std::string_view text) {
    return jelkPlainText(text).toHtmlEscaped();
}

QString jelkPlainTextHtml(const QString& text) {
    return jelkPlainText(text).toHtmlEscaped();
}

QString jelkPlainTextToolTip(std::string_view text) {
    return QStringLiteral("<p style=\"white-space:pre\">") + jelkPlainTextHtml(text) + QStringLiteral("</p>");
}

QString jelkPlainTextToolTip(const QString& text) {
    return jelkPlainTextToolTip(text.toStdString());
}
