#pragma once

// What the kernel does with the connections and rules Harbrix shows, told from the packet-filter anchor it holds:
// the anchor drops packets by address, port and protocol for every program, never by program, so a connection
// Harbrix shows blocked may pass the kernel (a rule for one program, a host whose addresses the anchor lacks), and
// one it shows allowed may be dropped (another program's address rule). Pure: built from texts and a status, no
// input or output.

#include "HarbrixCore/Engine/PFAnchorDrops.h"
#include "HarbrixCore/Engine/PFAnchorGenerator.h"
#include "HarbrixCore/Models/BrixRuleModels.h"
#include "HarbrixCore/Models/ConnectionAndAlertModels.h"
#include "JelkKit/Utilities/JelkDate.h"

#include <optional>

// The kernel's truth for connections, from one status of the packet filter: the table it holds (when it holds
// what its anchor loaded), and the anchor the current rules compile to. Built once per status; each connection is
// then told by look-ups.
class BrixKernelTruth {
public:
    // Nothing read: every connection is unknown.
    BrixKernelTruth() = default;
    explicit BrixKernelTruth(const PFAnchorStatus& status);

    // The status's own table state (kernelTableState(status)).
    BrixKernelTableState tableState() const { return tableState_; }
    // For one connection:
    // - while the table stands as its anchor loaded it (enforced or outdated): enforced when the table drops a
    //   blocked connection, droppedByKernel when it drops one that is not blocked; a blocked one it lets through is
    //   notInAnchor, unless only the older anchor lacks it (outdated: applying the current one would drop it);
    // - with no table of ours in the kernel: notApplied, for every connection (nothing is dropped);
    // - otherwise (an altered table, or none read): a blocked connection that even the current anchor would not drop
    //   is notInAnchor, since applying it would not help; anything else has the table's state.
    BrixFlowKernelEnforcement forFlow(const BrixConnectionFlow& flow) const;

private:
    BrixKernelTableState tableState_ = BrixKernelTableState::unknown;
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
