/*
 * Follows the machine's links, addresses and default routes over rtnetlink and hands the handler a
 * NetworkPath when it differs from the last one delivered. start() opens a subscribed socket, a
 * query socket and an eventfd, then runs runMonitor on a thread of its own. There a change message
 * is only a hint: drainEvents discards it, readRoutingState dumps the whole state and buildPath
 * turns that into a path. News from the Wi-Fi source leads to the same refresh. cancel() ends the
 * thread through a flag and the eventfd, while the shared MonitorState stays alive for as long as
 * the thread needs it.
 */
#include "HarbrixCore/Platform/NetworkPathMonitor.h"

#include "JelkKit/Utilities/JelkFileIO.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <map>
#include <memory>
#include <mutex>
#include <net/if.h>
#include <net/if_arp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <tuple>
#include <unistd.h>

// Only interfaces with a default route count: a wired link that has an address but no such route
// does not make the path a wired one.
bool NetworkPath::usesInterfaceType(NetworkInterfaceType type) const {
    return std::any_of(
        availableInterfaces.begin(), availableInterfaces.end(),
        [type](const NetworkPathInterface& item) { return item.carriesDefaultRoute && item.type == type; });
}

namespace {

// ARPHRD_RAWIP: mobile-broadband modems (qmi_wwan, MHI) that carry bare IP packets.
constexpr unsigned short hardwareTypeRawIP = 519;

// The name becomes one component of a path below the sysfs root; a slash or ".." in it would lead
// the look-up to another directory.
bool isSafeInterfaceName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Gives the value after "DEVTYPE=" (8 characters), so "DEVTYPE=wlan" yields "wlan". A file that
// cannot be opened or has no such line yields an empty string, which matches no type.
std::string sysfsDevType(const std::filesystem::path& directory) {
    std::ifstream uevent(directory / "uevent");
    std::string line;
    while (std::getline(uevent, line)) {
        if (line.rfind("DEVTYPE=", 0) == 0)
            return line.substr(8);
    }
    return {};
}

} // namespace

// sysfs is asked before the Ethernet hardware type is considered, because Wi-Fi adapters and many
// modems report ARPHRD_ETHER too and would otherwise come out as wired. When sysfs tells nothing,
// or the name is unfit for a path, the hardware type alone decides.
NetworkInterfaceType classifyNetworkInterface(const std::string& name, unsigned short hardwareType,
                                              const std::filesystem::path& sysfsNetRoot) {
    if (hardwareType == ARPHRD_LOOPBACK)
        return NetworkInterfaceType::loopback;
    if (isSafeInterfaceName(name)) {
        const std::filesystem::path directory = sysfsNetRoot / name;
        // With an error_code, exists() reports a failed look-up as false instead of throwing on
        // the monitor's thread.
        std::error_code error;
        const std::string devType = sysfsDevType(directory);
        if (std::filesystem::exists(directory / "wireless", error) ||
            std::filesystem::exists(directory / "phy80211", error) || devType == "wlan") {
            return NetworkInterfaceType::wifi;
        }
        if (devType == "wwan")
            return NetworkInterfaceType::cellular;
    }
    if (hardwareType == hardwareTypeRawIP)
        return NetworkInterfaceType::cellular;
    if (hardwareType == ARPHRD_ETHER)
        return NetworkInterfaceType::wiredEthernet;
    return NetworkInterfaceType::other;
}

namespace {

using FileDescriptor = JelkFileDescriptor;

// With `groups` 0 the socket gets no change notifications, only answers to its own requests. The
// caller owns the descriptor; -1 means that the socket could not be opened or bound.
int openRouteSocket(std::uint32_t groups) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return -1;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = groups;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // A dump never waits forever on a kernel that does not answer.
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Bursts of changes (many routes at once) may outrun us; a lost message costs nothing since every wake-up reads
    // the state whole, so a larger buffer only avoids needless overflows.
    const int bufferSize = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
    return fd;
}

// The body of a netlink message (NLMSG_DATA without its C cast).
template <typename T> const T* messageBody(const nlmsghdr* header) {
    // The header takes 16 bytes, so the body starts at byte 16. Callers check nlmsg_len first,
    // since nothing here shows whether a whole T follows.
    return reinterpret_cast<const T*>(reinterpret_cast<const char*>(header) + NLMSG_ALIGN(sizeof(nlmsghdr)));
}

struct LinkState {
    std::string name;
    unsigned int flags = 0;
    unsigned short hardwareType = 0;
};

struct AddressState {
    bool hasIPv4 = false;
    bool hasIPv6 = false;
};

struct DefaultRoute {
    int interfaceIndex = 0;
    std::uint32_t metric = 0;
    int family = 0;
};

// One reading of the kernel's state. The interface index ties the three parts together: address
// and route messages carry only that index, and the name comes from the link.
struct RoutingState {
    std::map<int, LinkState> links;
    std::map<int, AddressState> addresses;
    std::vector<DefaultRoute> defaultRoutes;
};

void parseLink(const nlmsghdr* header, RoutingState& state) {
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
        return;
    const auto* info = messageBody<ifinfomsg>(header);
    LinkState link;
    link.flags = info->ifi_flags;
    link.hardwareType = info->ifi_type;
    int length = static_cast<int>(IFLA_PAYLOAD(header));
    for (const rtattr* attribute = IFLA_RTA(info); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == IFLA_IFNAME) {
            const auto* text = static_cast<const char*>(RTA_DATA(attribute));
            // The length is bounded by the payload, so a name without a terminating zero is not
            // read past its attribute.
            link.name.assign(text, strnlen(text, RTA_PAYLOAD(attribute)));
        }
    }
    // A link without a name is not recorded, and buildPath then treats routes over its index as
    // unusable.
    if (!link.name.empty())
        state.links[info->ifi_index] = std::move(link);
}

void parseAddress(const nlmsghdr* header, RoutingState& state) {
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
        return;
    const auto* info = messageBody<ifaddrmsg>(header);
    // There is one message per address, so the flags add up over several messages. The entry is
    // created for other families as well, with both flags false, which is why buildPath tests the
    // flags and not just the entry's presence.
    AddressState& entry = state.addresses[static_cast<int>(info->ifa_index)];
    if (info->ifa_family == AF_INET)
        entry.hasIPv4 = true;
    if (info->ifa_family == AF_INET6)
        entry.hasIPv6 = true;
}

void parseRoute(const nlmsghdr* header, RoutingState& state) {
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
        return;
    const auto* info = messageBody<rtmsg>(header);
    // A destination length of 0 is what makes a route a default route; unreachable, blackhole and
    // similar types lead nowhere and are skipped.
    if (info->rtm_dst_len != 0 || info->rtm_type != RTN_UNICAST)
        return;
    if (info->rtm_family != AF_INET && info->rtm_family != AF_INET6)
        return;
    // The header's table field has only 8 bits. A table such as 1000 does not fit, and its real
    // number comes in RTA_TABLE, which overrides this value.
    std::uint32_t table = info->rtm_table;
    // A route without RTA_PRIORITY keeps metric 0 and so sorts ahead of those with a higher one.
    std::uint32_t metric = 0;
    std::vector<int> interfaces;
    int length = static_cast<int>(RTM_PAYLOAD(header));
    for (const rtattr* attribute = RTM_RTA(info); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        const std::size_t payload = RTA_PAYLOAD(attribute);
        if (attribute->rta_type == RTA_TABLE && payload >= sizeof(std::uint32_t)) {
            std::memcpy(&table, RTA_DATA(attribute), sizeof table);
        } else if (attribute->rta_type == RTA_PRIORITY && payload >= sizeof(std::uint32_t)) {
            std::memcpy(&metric, RTA_DATA(attribute), sizeof metric);
        } else if (attribute->rta_type == RTA_OIF && payload >= sizeof(int)) {
            int index = 0;
            std::memcpy(&index, RTA_DATA(attribute), sizeof index);
            interfaces.push_back(index);
        } else if (attribute->rta_type == RTA_MULTIPATH) {
            const auto* cursor = static_cast<const char*>(RTA_DATA(attribute));
            std::size_t left = payload;
            while (left >= sizeof(rtnexthop)) {
                rtnexthop hop{};
                std::memcpy(&hop, cursor, sizeof hop);
                // A hop shorter than its own header could keep the loop from advancing, and one
                // longer than what is left would reach past the attribute; either ends the walk
                // with the hops found so far.
                if (hop.rtnh_len < sizeof(rtnexthop) || hop.rtnh_len > left)
                    break;
                interfaces.push_back(hop.rtnh_ifindex);
                // rtnh_len covers the hop's nested attributes too. Two hops of 16 bytes in a
                // 32-byte payload are read at offsets 0 and 16; at the second, the step equals
                // what is left and the loop ends.
                const std::size_t step = RTNH_ALIGN(hop.rtnh_len);
                if (step >= left)
                    break;
                left -= step;
                cursor += step;
            }
        }
    }
    // Tested only after the attributes, as RTA_TABLE may have replaced the table. Routes of tables
    // other than the local one all count, not just those of the main table.
    if (table == RT_TABLE_LOCAL)
        return;
    for (const int index : interfaces)
        state.defaultRoutes.push_back({index, metric, info->rtm_family});
}

// What one receive of a dump takes at most.
constexpr std::size_t kReceiveBytes = 64 * 1024;

// Sends one dump request and hands each answer message to `parse`; `buffer` holds kReceiveBytes. False when the
// dump fails or was interrupted by a change (the caller then reads again).
template <typename Request, typename Parse>
bool dump(int fd, std::uint16_t type, std::uint32_t sequence, char* buffer, Parse parse) {
    struct {
        nlmsghdr header;
        Request body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(Request));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) <
        0) {
        return false;
    }
    bool interrupted = false;
    for (;;) {
        // One receive can carry many messages, and a dump can take many receives; only NLMSG_DONE
        // ends it normally. When the socket's receive timeout runs out, recv fails with EAGAIN and
        // the dump counts as failed.
        const ssize_t received = ::recv(fd, buffer, kReceiveBytes, 0);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (received == 0)
            return false;
        int length = static_cast<int>(received);
        for (const auto* header = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            // Answers left over from an earlier dump that was given up carry an older number and
            // must not mix with this one.
            if (header->nlmsg_seq != sequence)
                continue;
            // The rest is still read up to NLMSG_DONE, so that no remains of this dump wait in the
            // socket before the next request.
            if ((header->nlmsg_flags & NLM_F_DUMP_INTR) != 0)
                interrupted = true;
            if (header->nlmsg_type == NLMSG_DONE)
                return !interrupted;
            if (header->nlmsg_type == NLMSG_ERROR)
                return false;
            parse(header);
        }
    }
}

std::optional<RoutingState> readRoutingState(int fd, std::uint32_t& sequence) {
    // From the heap: a buffer of each thread's own would be cleared at the start of every thread of the process.
    const auto buffer = std::make_unique_for_overwrite<char[]>(kReceiveBytes);
    char* const receive = buffer.get();
    // Each attempt starts from an empty state, so nothing of a failed reading survives. The
    // sequence goes on rising across attempts and calls: from 0, if the second dump (number 2)
    // fails, the next attempt starts with 3.
    for (int attempt = 0; attempt < 3; ++attempt) {
        RoutingState state;
        const bool complete =
            dump<ifinfomsg>(fd, RTM_GETLINK, ++sequence, receive, [&](const nlmsghdr* h) { parseLink(h, state); }) &&
            dump<ifaddrmsg>(fd, RTM_GETADDR, ++sequence, receive, [&](const nlmsghdr* h) { parseAddress(h, state); }) &&
            dump<rtmsg>(fd, RTM_GETROUTE, ++sequence, receive, [&](const nlmsghdr* h) { parseRoute(h, state); });
        if (complete)
            return state;
    }
    return std::nullopt;
}

// Lists the usable interfaces with a default route first, best route first, then the other usable
// ones that have an address, by ascending index.
NetworkPath buildPath(const RoutingState& state, WifiInfoSource* wifi) {
    // Usable means up, running and not loopback. The pointer refers into `state.links` and is
    // valid as long as `state` is.
    const auto usable = [&](int index) -> const LinkState* {
        const auto found = state.links.find(index);
        if (found == state.links.end())
            return nullptr;
        const unsigned int flags = found->second.flags;
        if ((flags & IFF_UP) == 0 || (flags & IFF_RUNNING) == 0 || (flags & IFF_LOOPBACK) != 0)
            return nullptr;
        return &found->second;
    };
    const auto makeInterface = [&](int index, const LinkState& link, bool carriesDefault) {
        NetworkPathInterface item;
        item.name = link.name;
        item.type = classifyNetworkInterface(link.name, link.hardwareType);
        if (const auto address = state.addresses.find(index); address != state.addresses.end()) {
            item.hasIPv4 = address->second.hasIPv4;
            item.hasIPv6 = address->second.hasIPv6;
        }
        item.carriesDefaultRoute = carriesDefault;
        return item;
    };

    std::vector<DefaultRoute> routes;
    for (const DefaultRoute& route : state.defaultRoutes) {
        if (usable(route.interfaceIndex) != nullptr)
            routes.push_back(route);
    }
    // A wired route with metric 100 comes before a Wi-Fi route with metric 600. Routes equal in
    // metric and family keep the order in which the kernel listed them.
    std::stable_sort(routes.begin(), routes.end(), [](const DefaultRoute& a, const DefaultRoute& b) {
        // IPv4 before IPv6 at equal metric, as the kernel's metrics are per family.
        return std::tie(a.metric, a.family) < std::tie(b.metric, b.family);
    });

    NetworkPath path;
    std::vector<int> listed;
    for (const DefaultRoute& route : routes) {
        // An interface with both an IPv4 and an IPv6 default route is listed once, at the place of
        // its better route.
        if (std::find(listed.begin(), listed.end(), route.interfaceIndex) != listed.end())
            continue;
        listed.push_back(route.interfaceIndex);
        path.availableInterfaces.push_back(makeInterface(route.interfaceIndex, *usable(route.interfaceIndex), true));
    }
    // One usable interface with a default route is enough; whether it has an address is not asked
    // here.
    path.isSatisfied = !listed.empty();
    for (const auto& [index, link] : state.links) {
        if (usable(index) == nullptr || std::find(listed.begin(), listed.end(), index) != listed.end())
            continue;
        const auto address = state.addresses.find(index);
        if (address == state.addresses.end() || !(address->second.hasIPv4 || address->second.hasIPv6))
            continue;
        path.availableInterfaces.push_back(makeInterface(index, link, false));
    }

    const WifiStatus status = wifi != nullptr ? wifi->currentStatus() : WifiStatus{};
    path.wifiNetworkName = status.networkName;
    // Must come after the interfaces are filled in, as usesInterfaceType reads them. A cellular
    // default route makes the path expensive even when a wired one has the better metric.
    path.isExpensive = status.isMetered || path.usesInterfaceType(NetworkInterfaceType::cellular);
    path.isConstrained = false;
    return path;
}

// Everything the monitor's thread touches lives here, shared with the thread, so that a cancel() from inside the
// handler can let the thread finish on its own.
struct MonitorState {
    std::shared_ptr<WifiInfoSource> wifi;
    std::string threadName;
    NetworkPathMonitor::Handler handler;
    FileDescriptor events;
    // Kept apart from `events` so that change notifications do not arrive among the answers to a
    // dump.
    FileDescriptor queries;
    FileDescriptor wake;
    // Number of the last dump request; only the monitor's thread changes it.
    std::uint32_t sequence = 0;
    // Set by cancel(): no handler call starts after it, even before the thread sees the wake-up.
    std::atomic<bool> cancelled = false;
};

// Drains every pending change notification. Returns false when the socket failed for good.
bool drainEvents(int fd) {
    // The contents are never looked at, so it does no harm when a longer message is cut to this
    // size.
    alignas(nlmsghdr) char buffer[16 * 1024];
    for (;;) {
        const ssize_t received = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (received > 0)
            continue;
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (received < 0 && (errno == EINTR || errno == ENOBUFS))
            continue; // ENOBUFS: overflow, state is re-read
        return false;
    }
}

void runMonitor(const std::shared_ptr<MonitorState>& state) {
    // Linux allows 15 characters and a terminating zero; a longer name would be refused and the
    // thread left unnamed.
    pthread_setname_np(pthread_self(), state->threadName.substr(0, 15).c_str());
    // Empty until the first delivery, so the first state read successfully is passed on whatever
    // it is.
    std::optional<NetworkPath> delivered;
    const auto refresh = [&] {
        const auto routing = readRoutingState(state->queries.get(), state->sequence);
        // After three failed readings the last delivered path stands until the next change
        // triggers another try.
        if (!routing)
            return;
        NetworkPath path = buildPath(*routing, state->wifi.get());
        if (delivered && *delivered == path)
            return;
        if (state->cancelled)
            return;
        delivered = path;
        state->handler(path);
    };

    // Delivers the starting state without waiting for a change.
    refresh();
    WifiInfoSource* wifi = state->wifi.get();
    for (;;) {
        if (state->cancelled)
            return;
        // News from the Wi-Fi client (also what arrived while its status was read) is handled before waiting.
        if (wifi != nullptr && wifi->processChanges()) {
            refresh();
            continue;
        }
        const WifiChangeWatch watch = wifi != nullptr ? wifi->changeWatch() : WifiChangeWatch{};
        pollfd fds[3] = {
            {state->wake.get(), POLLIN, 0}, {state->events.get(), POLLIN, 0}, {watch.descriptor, watch.events, 0}};
        // Waits without a time limit, so cancel() needs the eventfd to end it. A negative Wi-Fi
        // descriptor leaves the third entry out.
        if (::poll(fds, watch.descriptor >= 0 ? 3 : 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if ((fds[0].revents & POLLIN) != 0)
            return;
        // Here only the Wi-Fi descriptor has news, and going round again lets processChanges()
        // handle it. POLLERR counts as a change because an overflow of the receive buffer shows up
        // that way; drainEvents then clears the error.
        if ((fds[1].revents & (POLLIN | POLLERR)) == 0)
            continue;
        // One change usually comes as several messages (link up, address, routes): gather the burst, waiting until
        // 50 ms pass without another message (at most 250 ms), then read the state once.
        const auto burstEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
        // Messages at 0, 30 and 60 ms lead to one reading at about 110 ms. If they keep coming
        // every 40 ms, the wait shrinks to what is left and the reading happens at about 250 ms.
        for (;;) {
            if (!drainEvents(state->events.get()))
                return;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(burstEnd - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            const int wait = static_cast<int>(std::min<long long>(50, left.count()));
            // The wake descriptor is polled here too, so cancel() does not have to sit out the
            // burst; Wi-Fi news waits until the refresh is done.
            const int ready = ::poll(fds, 2, wait);
            if (ready < 0 && errno != EINTR)
                return;
            if (ready > 0 && (fds[0].revents & POLLIN) != 0)
                return;
            if (ready == 0)
                break;
        }
        refresh();
    }
}

// Runs at most once: a second start() does nothing, nor does a start() after cancel().
class RtnetlinkPathMonitor final : public NetworkPathMonitor {
public:
    RtnetlinkPathMonitor(std::shared_ptr<WifiInfoSource> wifi, std::string threadName)
        : wifi_(std::move(wifi)), threadName_(std::move(threadName)) {}

    ~RtnetlinkPathMonitor() override { cancel(); }

    void start(Handler handler) override {
        std::lock_guard lock(mutex_);
        if (started_ || cancelled_)
            return;
        // Set before the sockets are opened, so a start that fails on them is not tried again by a
        // later call.
        started_ = true;
        auto state = std::make_shared<MonitorState>();
        state->wifi = wifi_;
        state->threadName = threadName_;
        state->handler = std::move(handler);
        // Subscribe before the first read of the state, so that no change slips between the two.
        const std::uint32_t groups =
            RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
        state->events.reset(openRouteSocket(groups));
        state->queries.reset(openRouteSocket(0));
        state->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        // Without sockets there is nothing to follow: no path update ever comes, as on a machine without networking.
        if (!state->events.valid() || !state->queries.valid() || !state->wake.valid())
            return;
        // Set together with the thread, so a joinable thread in cancel() implies a state that is
        // not null.
        state_ = state;
        thread_ = std::thread([state] { runMonitor(state); });
    }

    void cancel() override {
        std::thread thread;
        std::shared_ptr<MonitorState> state;
        {
            // The lock covers only taking the thread and state out. Held during the join, it would
            // deadlock with a handler that calls cancel() itself: the handler would wait for the
            // lock and the join for the handler.
            std::lock_guard lock(mutex_);
            if (cancelled_)
                return;
            cancelled_ = true;
            thread = std::move(thread_);
            state = std::move(state_);
        }
        if (!thread.joinable())
            return;
        // The flag goes before the write, so a thread woken by the eventfd finds it set. The
        // eventfd is never read and stays readable, so a wake-up written while the thread is busy
        // still ends its next poll.
        state->cancelled = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(state->wake.get(), &one, sizeof one);
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach(); // called from the handler: the thread ends when the handler returns
        } else {
            // Once this returns, no handler call is running and none will follow. A thread cannot
            // join itself, hence the detach above.
            thread.join();
        }
    }

private:
    std::shared_ptr<WifiInfoSource> wifi_;
    std::string threadName_;
    std::mutex mutex_;
    bool started_ = false;
    bool cancelled_ = false;
    std::shared_ptr<MonitorState> state_;
    std::thread thread_;
};

} // namespace

// The monitor comes back idle: sockets and thread are created in start(). `wifi` may be null; the
// path then has a default Wi-Fi status and only rtnetlink changes are followed.
std::unique_ptr<NetworkPathMonitor> makeRtnetlinkPathMonitor(std::shared_ptr<WifiInfoSource> wifi,
                                                             std::string threadName) {
    return std::make_unique<RtnetlinkPathMonitor>(std::move(wifi), std::move(threadName));
}
