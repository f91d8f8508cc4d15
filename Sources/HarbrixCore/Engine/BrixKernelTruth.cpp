/*
 * Compares the verdict shown for a connection with what two parsed anchor texts would drop. The
 * constructor parses the generated and the loaded ruleset of one status, and forFlow() asks them
 * for each connection, falling back to the bare table state where they settle nothing.
 * ruleKernelReach() works apart from that state, by compiling a single rule.
 */
#include "HarbrixCore/Engine/BrixKernelTruth.h"

BrixKernelTruth::BrixKernelTruth(const PFAnchorStatus& status) : tableState_(kernelTableState(status)) {
    if (!status.generatedRuleset.empty()) {
        compiled_.emplace(status.generatedRuleset);
    }
    if (tableState_ == BrixKernelTableState::enforced && compiled_) {
        // Enforced with an empty generated text takes the next branch instead, so the loaded text
        // is still read and forFlow() can consult it.
        loadedIsCompiled_ = true; // the same text: read once
    } else if (tableState_ == BrixKernelTableState::enforced || tableState_ == BrixKernelTableState::outdated) {
        loaded_.emplace(status.loadedRuleset);
    }
}

BrixFlowKernelEnforcement BrixKernelTruth::forFlow(const BrixConnectionFlow& flow) const {
    const bool blocked = flow.verdict.isBlocked();
    // Chosen afresh on each call: a stored pointer to compiled_ would still point into the old
    // object after this one is copied or moved.
    const PFAnchorDrops* loaded = loadedIsCompiled_ ? &*compiled_ : loaded_ ? &*loaded_ : nullptr;
    if (loaded) {
        if (loaded->drops(flow)) {
            return blocked ? BrixFlowKernelEnforcement::enforced : BrixFlowKernelEnforcement::droppedByKernel;
        }
        if (!blocked) {
            return flowKernelEnforcement(tableState_);
        }
        if (tableState_ == BrixKernelTableState::outdated && compiled_ && compiled_->drops(flow)) {
            return BrixFlowKernelEnforcement::outdated;
        }
        return BrixFlowKernelEnforcement::notInAnchor;
    }
    // Without any table of ours the first reason a blocked connection passes is that none is applied.
    if (blocked && tableState_ != BrixKernelTableState::notApplied && compiled_ && !compiled_->drops(flow)) {
        return BrixFlowKernelEnforcement::notInAnchor;
    }
    return flowKernelEnforcement(tableState_);
}

BrixRuleKernelReach ruleKernelReach(const BrixRule& rule, const PFAnchorGenerator::ResolvedIPsByHost& resolvedIPsByHost,
                                    jelk::TimePoint now) {
    if (!rule.isEnabled || rule.action != BrixRuleAction::deny) {
        return BrixRuleKernelReach::none;
    }
    // One block rule in the output is enough, so a rule that the anchor can hold only in part
    // counts as reaching it.
    const bool reachesAnchor =
        PFAnchorGenerator::compile({rule}, FirewallOperationMode::alert, resolvedIPsByHost, now).blockRuleCount > 0;
    if (rule.isProcessSpecific()) {
        return reachesAnchor ? BrixRuleKernelReach::everyProgram : BrixRuleKernelReach::programOnly;
    }
    return reachesAnchor ? BrixRuleKernelReach::inAnchor : BrixRuleKernelReach::notInAnchor;
}
