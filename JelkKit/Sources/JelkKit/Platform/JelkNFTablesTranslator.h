#pragma once

#include "JelkKit/Utilities/JelkAddressBlock.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// An address or block of a rule, in canonical form.
struct AnchorAddress {
    JelkAddressBlock block; // a single address is the block of its full width
    std::string text;       // the network address, then "/prefix" unless it names one host

    int family() const { return block.network().family; }

    bool operator==(const AnchorAddress&) const = default;
};

// One drop rule of the table's two chains, as the text says it.
struct AnchorRule {
    enum class Chain { output, input };
    Chain chain = Chain::output;
    // Every packet that does not use the loopback interface (the lockdown lines); the fields below are then unused.
    bool everythingButLoopback = false;
    std::string protocol; // "tcp" or "udp"
    std::optional<AnchorAddress> source;
    std::optional<AnchorAddress> destination;
    // The destination ports, first <= last; none: every port.
    std::optional<std::pair<int, int>> destinationPorts;
    std::string comment; // the text after '#', as written

    bool operator==(const AnchorRule&) const = default;
};

struct ParsedAnchor {
    // The drop rules in the order each chain holds them (a rule without direction is one rule in each chain);
    // none when the text is not in the accepted language.
    std::optional<std::vector<AnchorRule>> rules;
    // Why the text was refused (English, naming the line), empty on success.
    std::string errorMessage;
};

// The rules the text loads, without translating them. translateAnchor makes its script from these same rules.
ParsedAnchor parseAnchor(std::string_view anchorText);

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

// What a table holds, in a form that depends on neither nft's way of writing it nor the rules' comments: a line per
// chain (name, type, hook, priority, policy) in name order, each followed by a line per rule in the chain's order
// (its matches sorted, then its verdict), and a line of the table's flags when it has any (an anchor's table has
// none). The same table gives the same text whether it is described by the anchor text it was loaded from
// (canonicalTable) or by nft's listing of what the kernel holds (canonicalListing), so a table emptied, given an
// accept or drop of someone else's, or made dormant, no longer reads as the anchor's.
std::string canonicalTable(const std::vector<AnchorRule>& rules);
// The same from `nft -j list table inet <tableName>`, read in one pass with the count of its drop rules. An element
// of the listing that no anchor makes stays in the text as nft wrote it, so the text then differs from every
// anchor's. None when the text is no such listing.
struct ListedTable {
    std::string canonicalText;
    // The rules with a drop among their expressions, whatever else they hold.
    long long dropRuleCount = 0;
};
std::optional<ListedTable> canonicalListing(std::string_view nftJSONListing, std::string_view tableName);
// The flags of `table inet <tableName>` in nft's text listing (`nft list table inet <tableName>`), in the order nft
// writes them (empty for a table without any); none when the text lists no such table. nft 1.0.6 writes a table's
// flags into its JSON listing from memory it has freed (any text, or a listing cut short): this listing says them
// right.
std::optional<std::vector<std::string>> listedTableFlags(std::string_view nftListing, std::string_view tableName);
// The canonical line of a table's flags (see canonicalTable); empty for none.
std::string tableFlagsLine(const std::vector<std::string>& flags);
// The SHA-256 of a canonical text, in hexadecimal: what the privileged helper reports of the loaded table.
std::string tableDigest(std::string_view canonicalText);

} // namespace JelkNFTablesTranslator
