/*
 * Copies the list getifaddrs allocates into entries that own their strings, so that it can be
 * freed before returning.
 */
#include "HarbrixCore/Platform/InterfaceAddressList.h"

#include <ifaddrs.h>

std::optional<std::vector<InterfaceAddressEntry>> readInterfaceAddressList() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::nullopt;
    std::vector<InterfaceAddressEntry> entries;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        InterfaceAddressEntry item;
        item.name = entry->ifa_name != nullptr ? entry->ifa_name : "";
        item.flags = entry->ifa_flags;
        // ifa_addr may be null; the family then stays empty instead of reading through it.
        if (entry->ifa_addr != nullptr)
            item.family = entry->ifa_addr->sa_family;
        entries.push_back(std::move(item));
    }
    freeifaddrs(list);
    return entries;
}
