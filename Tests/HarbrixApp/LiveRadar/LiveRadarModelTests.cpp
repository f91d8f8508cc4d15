// The live list's model: what its rows show, and that a capture touches only the rows it changed.

#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"
#include "HarbrixApp/Views/LiveShieldRadarTabView.h"
#include "LiveRadarTestSupport.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

using V = ConnectionVerdict;

using LiveRadarTest::flow;

// The flows are applied once per language to the same model, so the second pass also proves that
// rows already filled take on the new language although no flow changed.
TEST(LiveRadarModel, RowsShowTheirMarksInTheLanguage) {
    // The two rates add up to 64.5 and 64, one just above the limit and one on it. No single
    // direction reaches 64, so only the sum can decide whether the rates are shown. The outgoing
    // 24.5 is shown rounded, as 25.
    const std::vector<BrixConnectionFlow> flows = {
        flow({.displayName = "Spotify",
              .host = "api.segment.io",
              .verdict = V::pendingPrompt(),
              .threatCategory = TelemetryThreatCategory::adTracker,
              .signature = SignatureTrustStatus::unsigned_,
              .bytesInPerSecond = 40,
              .bytesOutPerSecond = 24.5}),
        flow({.displayName = "Quiet",
              .host = "quiet.example",
              .localPort = 50001,
              .verdict = V::lockdownBlocked(),
              .bytesInPerSecond = 40,
              .bytesOutPerSecond = 24}),
    };
    struct Case {
        JelkLanguage language;
        const char* threat;
        const char* pending;
        const char* lockdown;
        const char* unsignedLabel;
    };
    const Case cases[] = {
        {JelkLanguage::en, "Ad Tracker", "Awaiting Decision", "Lockdown", "Unsigned Binary"},
        {JelkLanguage::tr, "Reklam Takipçisi", "Onay Bekliyor", "Tam Kilit", "İmzasız İkili"},
    };
    // Kept across both passes on purpose: a model made anew for each language could not show that
    // old texts are replaced.
    LiveRadarListModel model;
    for (const Case& c : cases) {
        model.setLanguage(c.language);
        model.applyFlows(flows);
        ASSERT_EQ(model.rowCount(), 2);
        const LiveRadarRow& tracker = model.rowAt(0);
        const LiveRadarRow& quiet = model.rowAt(1);
        EXPECT_EQ(tracker.threat, c.threat);
        EXPECT_TRUE(quiet.threat.isEmpty()); // no badge and nothing in its place
        EXPECT_EQ(tracker.verdictBadge, c.pending);
        EXPECT_EQ(quiet.verdictBadge, c.lockdown);
        EXPECT_EQ(tracker.trustLabel, c.unsignedLabel);
        EXPECT_EQ(tracker.rates, "↓40 B/s ↑25 B/s"); // 64.5 B/s: shown
        EXPECT_TRUE(quiet.rates.isEmpty());          // exactly 64 B/s: not shown
        // Neither flow sets a pid or a socket state, so both values here come from the defaults of
        // flow().
        EXPECT_EQ(tracker.processLine, "PID 4242 · ESTABLISHED");
    }
}

// A row names the remote end; a connection made to this machine also the local port it arrived on, which a new
// capture may change while the rest of the row stays (another connection from the same client port).
TEST(LiveRadarModel, AnAcceptedConnectionsRowShowsTheLocalPortItArrivedOn) {
    // The host is left empty so that the endpoint has to fall back on the remote address. An empty
    // localPort stands for a connection whose local port is not known.
    const auto inbound = [](std::string client, std::int64_t clientPort, std::optional<std::int64_t> localPort,
                            std::string state) {
        return flow({.pid = 812,
                     .host = "",
                     .remoteIP = std::move(client),
                     .remotePort = clientPort,
                     .localPort = localPort,
                     .direction = BrixRuleDirection::inbound,
                     .socketState = std::move(state)});
    };
    struct Case {
        const char* name;
        BrixConnectionFlow flow;
        const char* endpoint;
    };
    // The arrow needs an inbound connection that is not listening and has a known local port. The
    // outbound case has local port 50000 and the listening one 22, yet neither shows it. An IPv6
    // address gets brackets, which keep its own colons apart from the one before the port.
    const Case cases[] = {
        {"outbound", flow({.host = "api.segment.io", .remotePort = 443, .localPort = 50000}), "api.segment.io:443"},
        {"listening port", inbound("0.0.0.0", 22, 22, "LISTEN"), "0.0.0.0:22"},
        {"accepted", inbound("192.168.1.34", 51476, 22, "ESTABLISHED"), "192.168.1.34:51476 → :22"},
        {"accepted over IPv6", inbound("2001:db8::5", 51476, 8443, "ESTABLISHED"), "[2001:db8::5]:51476 → :8443"},
        {"accepted, local port unknown", inbound("192.168.1.34", 51476, std::nullopt, "ESTABLISHED"),
         "192.168.1.34:51476"},
    };
    LiveRadarListModel model;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.applyFlows(std::vector<BrixConnectionFlow>{c.flow});
        ASSERT_EQ(model.rowCount(), 1);
        EXPECT_EQ(model.rowAt(0).endpoint.toStdString(), c.endpoint);
    }
    // A copy of the accepted case, so its id stays the same while only localPort goes from 22 to
    // 2222. A model that took an equal id for an unchanged row would keep showing the old port.
    BrixConnectionFlow moved = cases[2].flow;
    model.applyFlows(std::vector<BrixConnectionFlow>{moved});
    moved.localPort = 2222;
    model.applyFlows(std::vector<BrixConnectionFlow>{moved});
    EXPECT_EQ(model.rowAt(0).endpoint.toStdString(), "192.168.1.34:51476 → :2222");
}

TEST(LiveRadarModel, ACaptureTouchesOnlyTheRowsItChanged) {
    std::vector<BrixConnectionFlow> flows;
    // Pids and names repeat every four flows, while host and local port are unique: flow 5 is app1
    // with pid 101, h5.example and port 40005.
    for (int i = 0; i < 40; ++i) {
        flows.push_back(flow({.pid = 100 + i % 4,
                              .processName = "app" + std::to_string(i % 4),
                              .host = "h" + std::to_string(i) + ".example",
                              .localPort = 40000 + i}));
    }
    LiveRadarListModel model;
    model.applyFlows(flows);
    // The spies are attached after the first fill, so its signals are not counted. They then live
    // through all the steps below and their counts add up until cleared.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy relaid(&model, &QAbstractItemModel::layoutChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    // The same flows again, with a later last-seen time: nothing the rows show changed.
    for (auto& each : flows) {
        // lastSeenAt differs here for all 40 flows, so a model that compared it would report every
        // row.
        each.lastSeenAt += std::chrono::seconds(2);
    }
    model.applyFlows(flows);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(relaid.count(), 0);

    // New rates for two flows and a new verdict for a third: those three rows change, in place, and show what
    // rows built from nothing show.
    flows[3].bytesInPerSecond = 5000;
    flows[9].bytesOutPerSecond = 70000;
    flows[17].verdict = V::silentDenied();
    model.applyFlows(flows);
    // One signal for each changed row, in rising row order, rather than one range from 3 to 17.
    // Argument 0 of dataChanged is the top left index, which gives the row.
    ASSERT_EQ(changed.count(), 3);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 3);
    EXPECT_EQ(changed.at(1).at(0).toModelIndex().row(), 9);
    EXPECT_EQ(changed.at(2).at(0).toModelIndex().row(), 17);
    EXPECT_EQ(relaid.count(), 0);
    // rebuildFlows fills a fresh model and serves as the reference: a row updated in place must
    // end up equal to one made from scratch.
    LiveRadarListModel rebuilt;
    rebuilt.rebuildFlows(flows);
    for (const int row : {3, 9, 17}) {
        SCOPED_TRACE(row);
        // Row 17 got a new verdict only, so no rate text is demanded of it.
        if (row != 17) {
            EXPECT_FALSE(model.rowAt(row).rates.isEmpty());
        }
        EXPECT_EQ(model.rowAt(row).rates, rebuilt.rowAt(row).rates);
        EXPECT_EQ(model.rowAt(row).verdictBadge, rebuilt.rowAt(row).verdictBadge);
        // The row's stored flow must carry the new numbers too, not only the texts made from them.
        EXPECT_EQ(model.rowAt(row).source.bytesInPerSecond, flows[static_cast<std::size_t>(row)].bytesInPerSecond);
        EXPECT_EQ(model.rowAt(row).source.bytesOutPerSecond, flows[static_cast<std::size_t>(row)].bytesOutPerSecond);
    }
    // Rates back where they were: the rows follow again.
    flows[3].bytesInPerSecond = flows[4].bytesInPerSecond;
    // Flow 4 was never altered, so its row shows what row 3 has to return to.
    model.applyFlows(flows);
    EXPECT_EQ(model.rowAt(3).rates, model.rowAt(4).rates);

    // A socket closes and another opens: one layout change, rows keep their keys, persistent indexes follow.
    const QPersistentModelIndex tenth = model.index(10);
    const std::string tenthKey = model.rowAt(10).key;
    const QPersistentModelIndex closing = model.index(2);
    // Erasing row 2 moves the tenth row's flow to 9, and inserting at the front moves it back to
    // 10, while the flows at 0 and 1 end up at 1 and 2. The persistent index is therefore checked
    // by key and not by number.
    flows.erase(flows.begin() + 2);
    flows.insert(flows.begin(), flow({.pid = 900, .processName = "new", .host = "new.example"}));
    model.applyFlows(flows);
    EXPECT_EQ(relaid.count(), 1);
    // A reset would invalidate every persistent index, and views would lose their selection with
    // it.
    EXPECT_EQ(reset.count(), 0);
    EXPECT_FALSE(closing.isValid());
    ASSERT_TRUE(tenth.isValid());
    EXPECT_EQ(model.rowAt(tenth.row()).key, tenthKey);
    for (int row = 0; row < model.rowCount(); ++row) {
        // A flow's row key is "f" and the flow's id. rowOfKey has to be the inverse of rowAt after
        // the move, or lookups by key would reach the wrong row.
        EXPECT_EQ(model.rowAt(row).key, "f" + flows[static_cast<std::size_t>(row)].id);
        EXPECT_EQ(model.rowOfKey(model.rowAt(row).key), row);
    }

    // Another language: every row is rebuilt, still in place.
    changed.clear();
    model.setLanguage(JelkLanguage::tr);
    model.applyFlows(flows);
    // One signal per row, 40 in all, since one flow left and one came. The spy was cleared first
    // because the earlier steps had left signals in it.
    EXPECT_EQ(changed.count(), model.rowCount());
    EXPECT_EQ(model.rowAt(0).verdictBadge, "Onay Bekliyor");
}

TEST(LiveRadarModel, GroupedRowsFollowExpansion) {
    const std::vector<BrixConnectionFlow> flows = {
        flow({.pid = 1, .processName = "a", .host = "one.example", .verdict = V::denied(std::nullopt, "")}),
        flow({.pid = 1, .processName = "a", .host = "two.example"}),
        flow({.pid = 2, .processName = "b", .host = "three.example"}),
    };
    // Without a bundle identifier or a path the process name is the key, giving the buckets "a"
    // and "b". The denied flow puts "a" first.
    const auto buckets = LiveRadar::groupedAppBuckets(flows);
    LiveRadarListModel model;
    model.applyBuckets(buckets, {});
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.rowAt(0).countText, "2 flows");
    EXPECT_EQ(model.rowAt(0).blockedBadge, "1 blocked");
    EXPECT_TRUE(model.rowAt(1).blockedBadge.isEmpty());
    EXPECT_TRUE(model.rowAt(0).dividerBelow);

    // The set holds bare bucket ids. The rows become the header of "a", its two connections and
    // the header of "b", which is why the kinds are checked at 1 and 3.
    model.applyBuckets(buckets, {"a"});
    ASSERT_EQ(model.rowCount(), 4);
    EXPECT_TRUE(model.rowAt(0).expanded);
    EXPECT_FALSE(model.rowAt(0).dividerBelow); // the divider follows the connections, not the header
    EXPECT_EQ(model.rowAt(1).kind, LiveRadarRow::Kind::appFlow);
    EXPECT_FALSE(model.rowAt(1).dividerBelow);
    EXPECT_TRUE(model.rowAt(2).dividerBelow);
    EXPECT_EQ(model.rowAt(3).kind, LiveRadarRow::Kind::app);
}

} // namespace
