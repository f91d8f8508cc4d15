#pragma once

// Text escaped for the formats written by hand: HTML pages and JSON strings.

#include <string>
#include <string_view>

// Whether an HTML escape turns the apostrophe into an entity as well, for text that may land in an attribute value
// quoted with apostrophes.
enum class JelkHTMLApostrophe { kept, escaped };

// When `c` is an HTML metacharacter, appends its entity ("&amp;", "&lt;", "&gt;", "&quot;", and "&#39;" for the
// apostrophe where `apostrophe` asks for it) and answers true; otherwise appends nothing and answers false.
bool jelkAppendHTMLEntity(std::string& out, char c, JelkHTMLApostrophe apostrophe);

// `text` with its HTML metacharacters as entities (see jelkAppendHTMLEntity), every other byte as it is.
std::string jelkHTMLEscaped(std::string_view text, JelkHTMLApostrophe apostrophe);

// Whether a JSON string writes "/" as "\/" (as some writers of the suite's files do) or as it is (as the JSON library
// does).
enum class JelkJSONSlash { kept, escaped };

// Appends `text` as a quoted JSON string: the two-character escapes where JSON has them (\" \\ \b \f \n \r \t),
// other control characters as \u00xx in lower-case hex, "/" as `slash` says, every other byte as it is (the text is
// not checked for UTF-8).
void jelkAppendJSONString(std::string& out, std::string_view text, JelkJSONSlash slash);
