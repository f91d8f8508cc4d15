#pragma once

#include "HarbrixCore/Models/ConnectionAndAlertModels.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

// Where a capture's flows go when the capture handed back before it asked to keep its order (see
// LiveSocketMonitorService::recycleFlows): planned over the handed-back flows before any is overwritten, then asked
// record by record.
class KeptOrder {
public:
    bool active() const { return active_; }

    // `flowHashes` holds the identity hash of each handed-back flow by place, `recordHashes` each record's;
    // `pidAt(place)` gives the handed-back flow's process. A record takes the place of the flow whose hash is its own:
    // the flow is not read to compare the two, since a place is only where a flow is written (two identities that
    // share all 64 bits of a hash would at worst swap places).
    template <typename PidAt>
    void plan(const std::vector<std::size_t>& flowHashes, const std::vector<std::size_t>& recordHashes, PidAt&& pidAt) {
        active_ = true;
        kept_ = flowHashes.size();
        std::size_t size = 16;
        while (size < kept_ * 2) {
            size *= 2;
        }
        const std::size_t mask = size - 1;
        std::vector<std::uint32_t> table(size, 0); // place + 1; 0 is free
        for (std::size_t place = 0; place < kept_; ++place) {
            std::size_t at = flowHashes[place] & mask;
            while (table[at] != 0) {
                at = (at + 1) & mask;
            }
            table[at] = static_cast<std::uint32_t>(place + 1);
        }
        std::vector<bool> claimed(kept_, false);
        placeOf_.assign(recordHashes.size(), none);
        for (std::size_t record = 0; record < recordHashes.size(); ++record) {
            const std::size_t hash = recordHashes[record];
            for (std::size_t at = hash & mask; table[at] != 0; at = (at + 1) & mask) {
                const std::size_t place = table[at] - 1;
                if (flowHashes[place] == hash && !claimed[place]) {
                    claimed[place] = true;
                    placeOf_[record] = place;
                    break;
                }
            }
        }
        for (std::size_t place = 0; place < kept_; ++place) {
            if (!claimed[place]) {
                freeByProcess_.emplace_back(pidAt(place), place);
                freeInOrder_.push_back(place);
            }
        }
        std::sort(freeByProcess_.begin(), freeByProcess_.end());
        taken_.assign(kept_, false);
    }

    // The place of the record with this index, kept as a flow of `pid`; `size` is the list's length now (a place
    // there means: append).
    std::size_t take(std::size_t record, std::int32_t pid, std::size_t size) {
        std::size_t place = placeOf_[record];
        if (place == none) {
            place = freePlaceOf(pid);
        }
        if (place == none) {
            for (; anyCursor_ < freeInOrder_.size() && taken_[freeInOrder_[anyCursor_]]; ++anyCursor_) {
            }
            place = anyCursor_ < freeInOrder_.size() ? freeInOrder_[anyCursor_] : none;
        }
        if (place == none) {
            return size;
        }
        taken_[place] = true;
        return place;
    }

    // Closes up the handed-back places that no record took; the flows written are then the list's first ones.
    void closeUp(std::vector<BrixConnectionFlow>& flows) const {
        std::size_t next = 0;
        for (std::size_t place = 0; place < flows.size(); ++place) {
            if (place < kept_ && !taken_[place]) {
                continue;
            }
            if (next != place) {
                flows[next] = std::move(flows[place]);
            }
            ++next;
        }
    }

private:
    static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

    // The first free place of the process's not taken yet; each process's places are walked once.
    std::size_t freePlaceOf(std::int32_t pid) {
        auto [cursor, fresh] = processCursors_.try_emplace(pid, 0);
        if (fresh) {
            cursor->second = static_cast<std::size_t>(
                std::lower_bound(freeByProcess_.begin(), freeByProcess_.end(), std::make_pair(pid, std::size_t{0})) -
                freeByProcess_.begin());
        }
        std::size_t& at = cursor->second;
        for (; at < freeByProcess_.size() && freeByProcess_[at].first == pid; ++at) {
            if (!taken_[freeByProcess_[at].second]) {
                return freeByProcess_[at].second;
            }
        }
        return none;
    }

    bool active_ = false;
    std::size_t kept_ = 0;                                            // places handed back
    std::vector<std::size_t> placeOf_;                                // by record: its socket's place, or none
    std::vector<std::pair<std::int32_t, std::size_t>> freeByProcess_; // places no record kept, by process
    std::vector<std::size_t> freeInOrder_;                            // the same places in order
    std::unordered_map<std::int32_t, std::size_t> processCursors_;    // into freeByProcess_
    std::size_t anyCursor_ = 0;                                       // into freeInOrder_
    std::vector<bool> taken_;                                         // by place: written by this capture
};
