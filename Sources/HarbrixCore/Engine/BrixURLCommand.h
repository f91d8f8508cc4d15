#pragma once

// Commands that other programs, scripts and links send through URLs of the scheme "harbrix", and the URL splitter
// they are read with. Parsing is pure: it reads the text and changes no state; what a command does is the
// application's business.

#include "HarbrixCore/Models/BrixRuleModels.h"
#include "HarbrixCore/Models/FirewallModeAndProfile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One URL split into its generic parts (RFC 3986 section 3). The parts are kept as written (percent escapes
// included); the accessors below decode them.
struct BrixURLComponents {
    struct QueryItem {
        std::string name;                 // percent-decoded
        std::optional<std::string> value; // percent-decoded; none for an item without "="

        bool operator==(const QueryItem&) const = default;
    };

    std::optional<std::string> scheme; // as written (letter case kept)
    // The host of the authority, percent-decoded, without user information, port or IPv6 brackets; none when the
    // URL has no authority ("//").
    std::optional<std::string> host;
    std::optional<std::string> port; // digits as written; none without a port
    std::string path;                // as written
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // Splits URL text. Gives none for text that is no URL: a control character or space, a character RFC 3986
    // never allows ("<", ">", "\"", "\\", "^", "`", "{", "|", "}"), a malformed percent escape, a scheme that is
    // not a letter followed by letters, digits, "+", "-" or ".", an unterminated IPv6 literal, or a port that is
    // not all digits. Bytes above 0x7F (text already in UTF-8) are accepted as they stand.
    static std::optional<BrixURLComponents> split(std::string_view text);

    // The path's segments, percent-decoded, with empty segments left out ("/a//b/" gives "a", "b"). A segment whose
    // escapes do not decode to UTF-8 is kept as written.
    std::vector<std::string> pathComponents() const;

    // The query's items in order, split at "&" and then at the first "=". An item whose escapes do not decode to
    // UTF-8 keeps that part as written. No "+" is turned into a space.
    std::vector<QueryItem> queryItems() const;

    bool operator==(const BrixURLComponents&) const = default;
};

// Percent-decodes text; none when an escape is malformed or the decoded bytes are not UTF-8.
std::optional<std::string> brixPercentDecoded(std::string_view text);

// A command carried by a "harbrix" URL. One struct for all cases: `kind` names the case and only that case's
// payload members are set; the others keep their defaults, so equality means same case and equal payloads.
struct BrixURLCommand {
    enum class Case { openStudio, setMode, switchProfile, quickRule, toggleLockdown, simulateAlert };

    Case kind = Case::openStudio;
    std::optional<std::string> tab;                            // openStudio
    FirewallOperationMode mode = FirewallOperationMode::alert; // setMode
    std::string name;                                          // switchProfile
    BrixRuleAction action = BrixRuleAction::allow;             // quickRule
    std::string app;                                           // quickRule
    std::optional<std::string> host;                           // quickRule
    std::optional<std::int64_t> port;                          // quickRule

    static BrixURLCommand openStudio(std::optional<std::string> tab);
    static BrixURLCommand setMode(FirewallOperationMode mode);
    static BrixURLCommand switchProfile(std::string name);
    static BrixURLCommand quickRule(BrixRuleAction action, std::string app, std::optional<std::string> host,
                                    std::optional<std::int64_t> port);
    static BrixURLCommand toggleLockdown();
    static BrixURLCommand simulateAlert();

    // The command of one URL, or none when the text is no URL, its scheme is not "harbrix" (any letter case) or
    // it names no command.
    static std::optional<BrixURLCommand> parse(std::string_view url);

    bool operator==(const BrixURLCommand&) const = default;
};
