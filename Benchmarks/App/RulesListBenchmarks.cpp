// How long the rules list holds the main thread at 100,000 rules (a blocklist import) when the search text, the
// profile filter or the rules change, or hit counts change, with the list on screen and drawn. Work the list hands to a
// worker thread is not the main thread's: the figure is the longest main-thread stretch of each change (the change
// itself with its events, then, separately, taking the worker's rows into the list), the median of several rounds.
// Figures only. Built only with the desktop app (it needs Qt). Runs on the offscreen platform unless another one is
// set.

#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"
#include "HarbrixApp/Views/RulesAndProfilesTabView.h"
#include "HarbrixCore/Services/BrixStoreService.h"
#include "Support/BlocklistRules.h"
#include "Support/Measuring.h"
#include "Support/ScratchFolder.h"

#include <QApplication>
#include <QListView>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t ruleCount = 100'000;

// Seconds of the main thread's two stretches of one change.
struct Stretches {
    double asked = 0;
    double applied = 0;
    // The worker's time in between: how long the rows shown lag behind.
    double worker = 0;
};

struct Bench {
    BrixStudioFixture fixture;
    RulesListCard card;

    static BrixStudioFixture::Options options() {
        BrixStudioFixture::Options options;
        options.policy = BrixStoreService::defaultSnapshot();
        for (std::size_t i = 0; i < ruleCount; ++i) {
            options.policy->rules.push_back(blocklistRule(i));
        }
        return options;
    }

    Bench() : fixture(options()), card(fixture.viewModel(), QColor(40, 200, 160)) {
        card.resize(800, 860);
        card.show();
        settle();
    }

    void settle() {
        fixture.settle();
        QApplication::processEvents();
    }

    // The two main-thread stretches of `change`: the change and the events it posts, then the rows a
    // worker made taken into the list and drawn. The worker's own time (run here in between) is not counted.
    Stretches mainThreadSeconds(const std::function<void()>& change) {
        const double asked = secondsOf([&] {
            change();
            QApplication::processEvents();
        });
        const double worker = secondsOf([&] { fixture.backgroundQueue().runAll(); });
        const double applied = secondsOf([&] {
            QApplication::sendPostedEvents();
            QApplication::processEvents();
        });
        settle();
        return {asked, applied, worker};
    }
};

void report(const char* what, const std::vector<Stretches>& changes, int rows) {
    std::vector<double> longest;
    std::vector<double> asked;
    std::vector<double> applied;
    std::vector<double> worker;
    for (const Stretches& change : changes) {
        worker.push_back(change.worker);
        longest.push_back(std::max(change.asked, change.applied));
        asked.push_back(change.asked);
        applied.push_back(change.applied);
    }
    std::printf("rules list at %zu rules, %s: main thread %.1f ms (the change %.1f ms, the rows taken %.1f ms), worker "
                "%.1f ms; medians of %zu; %d rows\n",
                ruleCount, what, median(longest) * 1000, median(asked) * 1000, median(applied) * 1000,
                median(worker) * 1000, changes.size(), rows);
    std::fflush(stdout);
}

void measure() {
    Bench bench;
    BrixStudioViewModel& vm = bench.fixture.viewModel();
    const int rounds = 7;
    const auto rows = [&] { return bench.card.model()->rowCount(); };

    std::vector<Stretches> narrow;
    std::vector<Stretches> widen;
    std::vector<Stretches> cleared;
    for (int i = 0; i < rounds; ++i) {
        // A key typed into the search field, another, then the field emptied.
        narrow.push_back(bench.mainThreadSeconds([&] { vm.setRuleSearchText("tracker4242" + std::to_string(i)); }));
        widen.push_back(bench.mainThreadSeconds([&] { vm.setRuleSearchText("tracker424"); }));
        cleared.push_back(bench.mainThreadSeconds([&] { vm.setRuleSearchText(""); }));
    }
    const int all = rows();
    vm.setRuleSearchText("tracker42420");
    bench.settle();
    report("search typed (from all rows)", narrow, rows());
    vm.setRuleSearchText("tracker424");
    bench.settle();
    report("search widened by a key", widen, rows());
    report("search cleared (back to all rows)", cleared, all);
    vm.setRuleSearchText("");
    bench.settle();

    std::vector<Stretches> filtered;
    std::vector<Stretches> unfiltered;
    const JelkUUID profile = vm.profiles().front().id;
    int filteredRows = 0;
    for (int i = 0; i < rounds; ++i) {
        filtered.push_back(bench.mainThreadSeconds([&] { vm.setSelectedRuleProfileFilter(profile); }));
        filteredRows = rows();
        unfiltered.push_back(bench.mainThreadSeconds([&] { vm.setSelectedRuleProfileFilter(std::nullopt); }));
    }
    report("profile filter on", filtered, filteredRows);
    const int unfilteredRows = rows();
    report("profile filter off", unfiltered, unfilteredRows);

    // New hit counts for twenty rules on screen: their rows drawn again, the list otherwise left as it is.
    std::vector<Stretches> hits;
    std::vector<JelkUUID> hitIDs;
    for (int row = 0; row < 20; ++row) {
        hitIDs.push_back(bench.card.model()->ruleAt(row)->id);
    }
    for (int i = 0; i < rounds; ++i) {
        hits.push_back(bench.mainThreadSeconds([&] { bench.card.model()->rulesChangedInPlace(hitIDs); }));
    }
    report("new hit counts for 20 rows on screen", hits, rows());

    // One rule edited: a new shared list, as a store write publishes it; without and with a search in force.
    std::vector<Stretches> edited;
    std::vector<Stretches> editedSearching;
    for (int i = 0; i < rounds; ++i) {
        std::vector<BrixRule> rules = vm.rules();
        rules[static_cast<std::size_t>(i) * 1000].isEnabled = !rules[static_cast<std::size_t>(i) * 1000].isEnabled;
        edited.push_back(bench.mainThreadSeconds([&] { vm.setRules(std::move(rules)); }));
    }
    const int editedRows = rows();
    report("one rule edited (new rule list)", edited, editedRows);
    vm.setRuleSearchText("tracker9");
    bench.settle();
    for (int i = 0; i < rounds; ++i) {
        std::vector<BrixRule> rules = vm.rules();
        rules[9].isEnabled = !rules[9].isEnabled;
        editedSearching.push_back(bench.mainThreadSeconds([&] { vm.setRules(std::move(rules)); }));
    }
    const int searchedRows = rows();
    report("one rule edited with search \"tracker9\"", editedSearching, searchedRows);
}

} // namespace

int main(int argc, char** argv) {
    // A home of its own: nothing read from or written to the user's.
    const ScratchHome home;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    measure();
    return 0;
}
