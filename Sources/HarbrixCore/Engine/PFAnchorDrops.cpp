/*
 * Answers for one connection at a time whether the rules of a parsed anchor would drop it. The
 * constructor parses the text once, keeps the rules in rules_ and files their indexes per chain,
 * either under the remote block they name or in a plain list when they name none. drops() then
 * sorts out listeners and loopback traffic, and chainDrops() gathers the few candidate rules and
 * tests each in full. The filing only narrows the search; the verdict comes from the full test.
 * Nothing changes after construction, so the indexes stay in step with rules_.
 */
#include "HarbrixCore/Engine/PFAnchorDrops.h"

#include "JelkKit/Utilities/JelkAddressBlock.h"

#include <algorithm>
#include <cstring>

namespace {

using Rule = JelkNFTablesTranslator::AnchorRule;

int familyIndex(int family) {
    return family == 4 ? 0 : 1;
}

// A flow whose protocol is given as any matches rules for either protocol, so it counts as dropped
// when just one of them would be.
bool protocolMatches(const Rule& rule, BrixTransportProtocol protocol) {
    switch (protocol) {
    case BrixTransportProtocol::tcp:
        return rule.protocol == "tcp";
    case BrixTransportProtocol::udp:
        return rule.protocol == "udp";
    case BrixTransportProtocol::any:
        break;
    }
    return true;
}

bool portMatches(const Rule& rule, std::optional<std::int64_t> port) {
    if (!rule.destinationPorts) {
        return true;
    }
    // Both bounds are inclusive: a rule for 80 to 90 matches 80 and 90. A flow without a known
    // port never matches a rule that names ports.
    return port && *port >= rule.destinationPorts->first && *port <= rule.destinationPorts->second;
}

} // namespace

std::optional<JelkIPAddress> PFAnchorDrops::parseAddress(std::string_view text) {
    const auto address = JelkIPAddress::parseEndpoint(text);
    return address ? std::optional(address->unmapped()) : std::nullopt;
}

std::size_t PFAnchorDrops::KeyHash::operator()(const Key& key) const noexcept {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    // The two copies of 8 bytes cover the whole 16-byte address; memcpy avoids reading the byte
    // array through a wider pointer type.
    std::memcpy(&high, key.bytes.data(), 8);
    std::memcpy(&low, key.bytes.data() + 8, 8);
    const std::uint64_t mixed = high * 0x9E3779B97F4A7C15ULL ^ (low + static_cast<std::uint64_t>(key.prefix) * 131 +
                                                                static_cast<std::uint64_t>(key.family));
    return static_cast<std::size_t>(mixed ^ (mixed >> 29));
}

PFAnchorDrops::Key PFAnchorDrops::keyOf(const JelkIPAddress& address, int prefix) {
    return Key{address.family, prefix, address.masked(prefix).bytes};
}

PFAnchorDrops::PFAnchorDrops(std::string_view anchorText) {
    auto parsed = JelkNFTablesTranslator::parseAnchor(anchorText);
    if (!parsed.rules) {
        return;
    }
    rules_ = std::move(*parsed.rules);
    for (std::size_t index = 0; index < rules_.size(); ++index) {
        const Rule& rule = rules_[index];
        const bool output = rule.chain == Rule::Chain::output;
        Chain& chain = output ? output_ : input_;
        const auto& remote = output ? rule.destination : rule.source;
        // These rules cannot be found by a remote address, so they are tested for each flow that
        // reaches the chain.
        if (rule.everythingButLoopback || !remote) {
            chain.withoutRemoteAddress.push_back(index);
            continue;
        }
        const JelkAddressBlock& block = remote->block;
        chain.byRemoteBlock[Key{block.network().family, block.prefix(), block.network().bytes}].push_back(index);
        auto& lengths = chain.prefixLengths[static_cast<std::size_t>(familyIndex(block.network().family))];
        // Each length is kept once, as a repeated one would only repeat the same hash look-up in
        // chainDrops.
        if (std::find(lengths.begin(), lengths.end(), block.prefix()) == lengths.end()) {
            lengths.push_back(block.prefix());
        }
    }
    for (Chain* chain : {&output_, &input_}) {
        for (auto& lengths : chain->prefixLengths) {
            std::sort(lengths.rbegin(), lengths.rend());
        }
    }
}

bool PFAnchorDrops::chainDrops(const Chain& chain, bool output, const BrixConnectionFlow& flow,
                               const std::optional<JelkIPAddress>& remote,
                               const std::optional<JelkIPAddress>& local) const {
    // Going out the packet leaves the local end for the remote one; coming in, the reverse. The port a rule names is
    // the packet's destination port: the remote port going out, the local port coming in.
    const auto ruleDrops = [&](const Rule& rule) {
        // No other field of such a rule is looked at. Loopback needs no test here because drops()
        // returns before calling chainDrops for it.
        if (rule.everythingButLoopback) {
            return true;
        }
        const auto& localSide = output ? rule.source : rule.destination;
        const auto& remoteSide = output ? rule.destination : rule.source;
        return protocolMatches(rule, flow.transportProtocol) &&
               (!localSide || (local && localSide->block.contains(*local))) &&
               (!remoteSide || (remote && remoteSide->block.contains(*remote))) &&
               portMatches(rule, output ? flow.remotePort : flow.localPort);
    };
    // This list comes before the check for a remote address, since it is all that can apply to a
    // listener.
    for (const std::size_t index : chain.withoutRemoteAddress) {
        if (ruleDrops(rules_[index])) {
            return true;
        }
    }
    if (!remote) {
        return false;
    }
    for (const int prefix : chain.prefixLengths[static_cast<std::size_t>(familyIndex(remote->family))]) {
        const auto found = chain.byRemoteBlock.find(keyOf(*remote, prefix));
        if (found == chain.byRemoteBlock.end()) {
            continue;
        }
        for (const std::size_t index : found->second) {
            // The block already matches here, but protocol, port and local address have yet to be
            // tested.
            if (ruleDrops(rules_[index])) {
                return true;
            }
        }
    }
    return false;
}

bool PFAnchorDrops::drops(const BrixConnectionFlow& flow) const {
    if (rules_.empty()) {
        return false;
    }
    const std::optional<JelkIPAddress> local = parseAddress(flow.localAddress);
    if (flow.isListeningPort()) {
        // Every client: a rule coming in that names no client address, for the socket's address and port.
        return !(local && local->isLoopback()) && chainDrops(input_, false, flow, std::nullopt, local);
    }
    const std::optional<JelkIPAddress> remote = parseAddress(flow.remoteIP);
    // Equality counts only when both addresses were parsed; two unreadable texts are not taken for
    // the same machine.
    if ((remote && remote->isLoopback()) || (local && local->isLoopback()) || (remote && local && *remote == *local)) {
        return false;
    }
    // A drop in one direction is enough, as a connection needs packets both ways.
    return chainDrops(output_, true, flow, remote, local) || chainDrops(input_, false, flow, remote, local);
}
