#include "JelkKit/Design/Text/JelkPlainText.h"

#include "JelkKit/Utilities/JelkUnicode.h"

QString jelkPlainText(std::string_view text) {
    return QString::fromStdString(jelkVisiblePlainText(text));
}

QString jelkPlainText(const QString& text) {
    return jelkPlainText(text.toStdString());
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
