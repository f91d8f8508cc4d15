#include "HarbrixCore/Engine/PFAnchorDrops.h"

#include "HarbrixCore/Engine/CIDRAndGeoEngine.h"
#include "JelkKit/Utilities/JelkAddressBlock.h"

#include <algorithm>
#include <cstring>

namespace {

using Rule = JelkNFTablesTranslator::AnchorRule;

int familyIndex(int family) {
    return family == 4 ? 0 : 1;
}

JelkIPAddress ipAddress(const PFAnchorDrops::Address& address) {
    return {address.family, address.bytes};
}

bool contains(const JelkNFTablesTranslator::AnchorAddress& block, const PFAnchorDrops::Address& address) {
    return block.family == address.family && ipAddress(address).masked(block.prefix).bytes == block.bytes;
}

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
    return port && *port >= rule.destinationPorts->first && *port <= rule.destinationPorts->second;
}

} // namespace

std::optional<PFAnchorDrops::Address> PFAnchorDrops::parseAddress(std::string_view text) {
    Address address;
    if (const auto v4 = CIDRAndGeoEngine::parseIPv4(text)) {
        address.family = 4;
        for (int i = 0; i < 4; ++i) {
            address.bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(*v4 >> (24 - 8 * i));
        }
        return address;
    }
    const auto v6 = CIDRAndGeoEngine::parseIPv6(text);
    if (!v6) {
        return std::nullopt;
    }
    static constexpr std::array<unsigned char, 12> mappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::equal(mappedPrefix.begin(), mappedPrefix.end(), v6->begin())) {
        // A dual-stack socket's IPv4 peer: its packets are IPv4 on the wire.
        address.family = 4;
        std::copy(v6->begin() + 12, v6->end(), address.bytes.begin());
        return address;
    }
    address.family = 6;
    std::copy(v6->begin(), v6->end(), address.bytes.begin());
    return address;
}

std::size_t PFAnchorDrops::KeyHash::operator()(const Key& key) const noexcept {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::memcpy(&high, key.bytes.data(), 8);
    std::memcpy(&low, key.bytes.data() + 8, 8);
    const std::uint64_t mixed = high * 0x9E3779B97F4A7C15ULL ^ (low + static_cast<std::uint64_t>(key.prefix) * 131 +
                                                                static_cast<std::uint64_t>(key.family));
    return static_cast<std::size_t>(mixed ^ (mixed >> 29));
}

PFAnchorDrops::Key PFAnchorDrops::keyOf(const Address& address, int prefix) {
    return Key{address.family, prefix, ipAddress(address).masked(prefix).bytes};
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
        if (rule.everythingButLoopback || !remote) {
            chain.withoutRemoteAddress.push_back(index);
            continue;
        }
        chain.byRemoteBlock[Key{remote->family, remote->prefix, remote->bytes}].push_back(index);
        auto& lengths = chain.prefixLengths[static_cast<std::size_t>(familyIndex(remote->family))];
        if (std::find(lengths.begin(), lengths.end(), remote->prefix) == lengths.end()) {
            lengths.push_back(remote->prefix);
        }
    }
    for (Chain* chain : {&output_, &input_}) {
        for (auto& lengths : chain->prefixLengths) {
            std::sort(lengths.rbegin(), lengths.rend());
        }
    }
}

bool PFAnchorDrops::chainDrops(const Chain& chain, bool output, const BrixConnectionFlow& flow,
                               const std::optional<Address>& remote, const std::optional<Address>& local) const {
    // Going out the packet leaves the local end for the remote one; coming in, the reverse. The port a rule names is
    // the packet's destination port: the remote port going out, the local port coming in.
    const auto ruleDrops = [&](const Rule& rule) {
        if (rule.everythingButLoopback) {
            return true;
        }
        const auto& localSide = output ? rule.source : rule.destination;
        const auto& remoteSide = output ? rule.destination : rule.source;
        return protocolMatches(rule, flow.transportProtocol) &&
               (!localSide || (local && contains(*localSide, *local))) &&
               (!remoteSide || (remote && contains(*remoteSide, *remote))) &&
               portMatches(rule, output ? flow.remotePort : flow.localPort);
    };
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
    const std::optional<Address> local = parseAddress(flow.localAddress);
    if (flow.isListeningPort()) {
        // Every client: a rule coming in that names no client address, for the socket's address and port.
        return !(local && ipAddress(*local).isLoopback()) && chainDrops(input_, false, flow, std::nullopt, local);
    }
    const std::optional<Address> remote = parseAddress(flow.remoteIP);
    if ((remote && ipAddress(*remote).isLoopback()) || (local && ipAddress(*local).isLoopback()) ||
        (remote && local && *remote == *local)) {
        return false;
    }
    return chainDrops(output_, true, flow, remote, local) || chainDrops(input_, false, flow, remote, local);
}
