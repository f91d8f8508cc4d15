#pragma once

#include "HarbrixCore/Platform/DesktopApplications.h"
#include "HarbrixCore/Services/LiveSocketMonitorService.h"
#include "Support/TableResolver.h"

#include <filesystem>
#include <memory>
#include <vector>

// A live socket monitor's options for a benchmark: the sockets `sampler` lists, names from the table resolver (no
// name server asked), no desktop entries.
inline LiveSocketMonitorOptions offlineMonitorOptions(std::shared_ptr<SocketSampling> sampler) {
    LiveSocketMonitorOptions options;
    options.samplers = {std::move(sampler)};
    options.resolver = std::make_shared<TableResolver>();
    options.applications = std::make_shared<DesktopApplicationIndex>(std::vector<std::filesystem::path>{});
    return options;
}
