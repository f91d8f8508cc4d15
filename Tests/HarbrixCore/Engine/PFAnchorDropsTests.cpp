// Which connections one anchor's drops hit, looked up among many rules.

#include "HarbrixCore/Engine/PFAnchorDrops.h"

#include <gtest/gtest.h>

namespace {
// Named, so that its helpers meet no others when the test sources are compiled together.
namespace anchor_drops {

// An outgoing connection from 192.0.2.1:50000, blocked by Harbrix.
BrixConnectionFlow flow(std::string remote, std::int64_t remotePort, BrixTransportProtocol protocol) {
    BrixConnectionFlow flow;
    flow.remoteIP = std::move(remote);
    flow.remotePort = remotePort;
    flow.localAddress = "192.0.2.1";
    flow.localPort = 50000;
    flow.transportProtocol = protocol;
    flow.socketState = "ESTABLISHED";
    flow.verdict = ConnectionVerdict::silentDenied();
    return flow;
}

// One anchor with many addresses and blocks of several prefix lengths: each connection finds the rule that names its
// address, whatever the number of rules, and only that rule's port and protocol drop it.
TEST(PFAnchorDrops, FindsTheRuleOfTheRemoteAddressAmongMany) {
    std::string text = "pass quick on lo all\n";
    for (int i = 0; i < 2000; ++i) {
        text += "block drop out quick proto tcp from any to 10." + std::to_string(i / 256) + "." +
                std::to_string(i % 256) + ".1 port 443 # many\n";
    }
    text += "block drop out quick proto udp from any to 172.16.0.0/12 # block\n"
            "block drop out quick proto tcp from any to 2001:db8:5::/48 port 8000:8080 # range\n";
    const PFAnchorDrops drops(text);
    struct Case {
        std::string remote;
        std::int64_t port;
        BrixTransportProtocol protocol;
        bool dropped;
    };
    const Case cases[] = {
        {"10.7.207.1", 443, BrixTransportProtocol::tcp, true},
        {"10.7.207.1", 80, BrixTransportProtocol::tcp, false},
        {"10.7.207.1", 443, BrixTransportProtocol::udp, false},
        {"10.7.207.2", 443, BrixTransportProtocol::tcp, false},
        {"172.31.255.254", 53, BrixTransportProtocol::udp, true},
        {"172.32.0.1", 53, BrixTransportProtocol::udp, false},
        {"2001:db8:5:ffff::1", 8080, BrixTransportProtocol::tcp, true},
        {"[2001:db8:5::1%eth0]", 8000, BrixTransportProtocol::tcp, true},
        {"2001:db8:5::1", 8081, BrixTransportProtocol::tcp, false},
        {"example.org", 443, BrixTransportProtocol::tcp, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote + ":" + std::to_string(c.port));
        EXPECT_EQ(drops.drops(flow(c.remote, c.port, c.protocol)), c.dropped);
    }
    // A text the helper would refuse to load drops nothing.
    EXPECT_FALSE(PFAnchorDrops("block drop out quick proto tcp from any to host.example\n")
                     .drops(flow("192.0.2.9", 443, BrixTransportProtocol::tcp)));
}

} // namespace anchor_drops
} // namespace
