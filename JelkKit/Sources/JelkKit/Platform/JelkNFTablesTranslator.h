#pragma once

#include <optional>
#include <string>
#include <string_view>

// Translates the packet-filter anchor text that the firewall shows the user into the nftables script that enforces
// it. Both the unprivileged validation and the privileged helper call this one function, so the script that
// `nft -c` checked is byte for byte the script that is loaded.
//
// The accepted language is the small pf subset the anchor generator writes, one statement per line; '#' starts a
// comment that runs to the end of the line, and empty lines are ignored:
//
//     pass quick on lo all
//     block drop [in|out] quick on !lo all
//     block drop [in|out] quick proto tcp|udp from <any|address[/prefix]> to <any|address[/prefix]> [port N|port A:B]
//
// A rule without direction applies to both directions, as in pf. Every other line is an error: the caller learns
// which line, and nothing is loaded. Loopback traffic always passes whatever the text says.
//
// The script replaces `table inet <tableName>` in one transaction: it declares the table (so the deletion that
// follows cannot fail when the table is absent), deletes it, and declares it anew with an `output` and an `input`
// chain.
namespace JelkNFTablesTranslator {

struct Translation {
    // The nftables script, or none when the text is not in the accepted language.
    std::optional<std::string> script;
    // Why the text was refused (English), empty on success.
    std::string errorMessage;
    // Number of nftables rules emitted for block lines (a rule without direction counts twice).
    int blockRuleCount = 0;
};

Translation translateAnchor(std::string_view anchorText, std::string_view tableName);

// A script that removes `table inet <tableName>`, succeeding whether or not the table exists.
std::string deleteTableScript(std::string_view tableName);

} // namespace JelkNFTablesTranslator
