#pragma once

// What the kernel does with one connection, told from the packet-filter anchor it holds: the anchor drops packets
// by address, port and protocol for every program, never by program, so a connection Harbrix shows blocked may
// pass the kernel (a rule for one program, a host whose addresses the anchor lacks), and one it shows allowed may be
// dropped (another program's address rule). Pure: built from texts and a status, no input or output.

#include "HarbrixCore/Engine/PFAnchorGenerator.h"
#include "HarbrixCore/Models/ConnectionAndAlertModels.h"
#include "JelkKit/Platform/JelkNFTablesTranslator.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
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

    // An address as the kernel compares it: IPv4-mapped IPv6 addresses are IPv4; none for text that is no address
    // ("*", a host name). Brackets and a zone suffix are left out.
    struct Address {
        int family = 0; // 4 or 6
        std::array<unsigned char, 16> bytes{};
        bool operator==(const Address&) const = default;
    };
    static std::optional<Address> parseAddress(std::string_view text);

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
    static Key keyOf(const Address& address, int prefix);
    // Whether a rule of the chain drops the flow's packets; without a remote address (a listener's clients), only
    // the rules that name none can.
    bool chainDrops(const Chain& chain, bool output, const BrixConnectionFlow& flow,
                    const std::optional<Address>& remote, const std::optional<Address>& local) const;

    std::vector<Rule> rules_;
    Chain output_;
    Chain input_;
};

// The kernel's truth for connections, from one status of the packet filter: the table it holds (when it holds
// what its anchor loaded), and the anchor the current rules compile to. Built once per status; each connection is
// then told by look-ups.
class BrixKernelTruth {
public:
    // Nothing read: every connection is unknown.
    BrixKernelTruth() = default;
    explicit BrixKernelTruth(const PFAnchorStatus& status);

    // The status's own enforcement (kernelEnforcement(status)).
    BrixKernelEnforcement overall() const { return overall_; }
    // For one connection:
    // - while the table stands as its anchor loaded it (enforced or outdated): enforced when the table drops a
    //   blocked connection, droppedByKernel when it drops one that is not blocked; a blocked one it lets through is
    //   notInAnchor, unless only the older anchor lacks it (outdated: applying the current one would drop it);
    // - otherwise (no table, an altered one, or none read): a blocked connection that even the current anchor would
    //   not drop is notInAnchor, since applying it would not help; anything else has the status's enforcement.
    BrixKernelEnforcement forFlow(const BrixConnectionFlow& flow) const;

private:
    BrixKernelEnforcement overall_ = BrixKernelEnforcement::unknown;
    std::optional<PFAnchorDrops> loaded_;
    // None when no anchor was compiled yet (nothing can be said of it).
    std::optional<PFAnchorDrops> compiled_;
    bool loadedIsCompiled_ = false;
};

// What the kernel will do with one rule once the anchor is applied, compiled alone against the host names resolved
// so far (the mode plays no part: lockdown drops everything anyway).
enum class BrixRuleKernelReach {
    none,         // not an enabled deny rule
    programOnly,  // for one program, with no address or port the anchor can hold: never in the kernel
    everyProgram, // for one program, but its hosts, addresses or ports reach the anchor: blocked for all programs
    inAnchor,     // for every program, in the anchor
    notInAnchor,  // for every program, with nothing the anchor can hold yet (a host not seen resolved)
};
BrixRuleKernelReach ruleKernelReach(const BrixRule& rule, const PFAnchorGenerator::ResolvedIPsByHost& resolvedIPsByHost,
                                    jelk::TimePoint now);
