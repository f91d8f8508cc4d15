#pragma once

// How views show outside text: process and host names, paths, rule names from imported files, network names,
// server messages and log lines.
//
//   QLabel* label = jelkPlainLabel(jelkPlainText(connection.processName), font, colour); // JelkPlainLabel.h
//   widget->setToolTip(jelkPlainTextToolTip(connection.remoteHost));
//   widget->setToolTip("<b>" + title + "</b><br>" + jelkPlainTextHtml(connection.remoteHost));
//   painter.drawText(rect, flags, jelkPlainText(name));

#include <QString>
#include <string>
#include <string_view>

// The text with every control character and bidirectional embedding, override and isolate shown as a visible
// escape ("\n", "\u{202E}"), invalid UTF-8 as U+FFFD; see jelkVisiblePlainText in JelkKit/Utilities/JelkUnicode.h.
QString jelkPlainText(std::string_view text);
QString jelkPlainText(const QString& text);

// Outside text whose line breaks are its own (a tool's message, a listing): each line as jelkPlainText shows it,
// joined by line feeds, so that the lines show as lines while every other control character still shows as an
// escape.
QString jelkPlainTextLines(std::string_view text);

// The same, HTML-escaped: a fragment for composing rich text (tool tips, message boxes) around outside text.
QString jelkPlainTextHtml(std::string_view text);
QString jelkPlainTextHtml(const QString& text);

// A whole tool tip of one outside text. Qt guesses whether a tool tip is rich text from its first characters, so the
// text is escaped and marked as rich text: "<b>x</b>" and "a &amp; b" both show exactly as written.
QString jelkPlainTextToolTip(std::string_view text);
QString jelkPlainTextToolTip(const QString& text);
