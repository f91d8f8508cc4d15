#pragma once

// Which connections the kernel drops under one packet-filter anchor: the anchor drops packets by address, port and
// protocol for every program, never by program. Pure: built from the anchor's text, no input or output. What that
// means for each connection Harbrix shows is told in BrixKernelTruth.h.

#include "HarbrixCore/Models/ConnectionAndAlertModels.h"
#include "JelkKit/Platform/JelkNFTablesTranslator.h"
#include "JelkKit/Utilities/JelkAddressBlock.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

// The drops of one anchor text, filed for lookup: a connection is tested against the rules that name its remote
// address (by a hash look-up for each prefix length the anchor uses) and the rules that name none, not against
// every rule, so thousands of connections are told against thousands of rules in a moment.
class PFAnchorDrops {
public:
    // Drops nothing.
    PFAnchorDrops() = default;
    // The drops of the text as the helper would load it; a text the translator refuses drops nothing (it cannot be
    // loaded).
    explicit PFAnchorDrops(std::string_view anchorText);

    // Whether the table drops packets of the connection, going out (to the remote address and port, from the local
    // address) or coming in (from the remote address to the local address and port), whoever opened it. Traffic on
    // the loopback interface (a loopback address at either end, or this machine's own address at both) always
    // passes. For a listening socket: whether every client is dropped on its way to the socket's port.
    bool drops(const BrixConnectionFlow& flow) const;
    bool isEmpty() const { return rules_.empty(); }

    // An address as the kernel compares it (JelkIPAddress::parseEndpoint, then unmapped: an IPv4-mapped IPv6 address
    // is IPv4); none for text that is no address ("*", a host name).
    static std::optional<JelkIPAddress> parseAddress(std::string_view text);

private:
    using Rule = JelkNFTablesTranslator::AnchorRule;
    struct Key {
        int family = 0;
        int prefix = 0;
        std::array<unsigned char, 16> bytes{};
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
    };
    // The rules of one chain, filed by the address they name on the remote side (the destination going out, the
    // source coming in).
    struct Chain {
        std::unordered_map<Key, std::vector<std::size_t>, KeyHash> byRemoteBlock;
        // The prefix lengths byRemoteBlock holds, per family (index 0: IPv4, 1: IPv6), longest first.
        std::array<std::vector<int>, 2> prefixLengths;
        std::vector<std::size_t> withoutRemoteAddress;
    };
    static Key keyOf(const JelkIPAddress& address, int prefix);
    // Whether a rule of the chain drops the flow's packets; without a remote address (a listener's clients), only
    // the rules that name none can.
    bool chainDrops(const Chain& chain, bool output, const BrixConnectionFlow& flow,
                    const std::optional<JelkIPAddress>& remote, const std::optional<JelkIPAddress>& local) const;

    std::vector<Rule> rules_;
    Chain output_;
    Chain input_;
};
