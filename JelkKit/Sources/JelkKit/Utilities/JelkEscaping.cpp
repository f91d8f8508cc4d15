/*
 * Escapes text for HTML and for JSON by appending to an output string. The HTML side goes byte by
 * byte: the entity function reports whether it wrote anything, and its caller copies the byte
 * itself when it did not. The JSON side copies whole runs and stops only at bytes that need an
 * escape.
 */
#include "JelkKit/Utilities/JelkEscaping.h"

bool jelkAppendHTMLEntity(std::string& out, char c, JelkHTMLApostrophe apostrophe) {
    switch (c) {
    case '&':
        out += "&amp;";
        return true;
    case '<':
        out += "&lt;";
        return true;
    case '>':
        out += "&gt;";
        return true;
    case '"':
        out += "&quot;";
        return true;
    case '\'':
        if (apostrophe == JelkHTMLApostrophe::escaped) {
            out += "&#39;";
            return true;
        }
        return false;
    default:
        return false;
    }
}

std::string jelkHTMLEscaped(std::string_view text, JelkHTMLApostrophe apostrophe) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (!jelkAppendHTMLEntity(out, c, apostrophe)) {
            out += c;
        }
    }
    return out;
}

void jelkAppendJSONString(std::string& out, std::string_view text, JelkJSONSlash slash) {
    const bool escapeSlash = slash == JelkJSONSlash::escaped;
    out += '"';
    // Runs of bytes that need no escape are appended whole.
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because plain char may be signed: UTF-8 bytes from 0x80 up would then compare
        // below 0x20 and be escaped as control characters.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && (c != '/' || !escapeSlash)) {
            continue;
        }
        out.append(text.data() + plain, i - plain);
        // The next run starts after the escaped byte: in a"b the quote is at index 1, so `plain`
        // becomes 2, where b stands.
        plain = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default: {
            static constexpr char digits[] = "0123456789abcdef";
            out += "\\u00";
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
        }
    }
    // Appends the run after the last escape, or the whole text when nothing needed one.
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}
