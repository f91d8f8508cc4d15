#pragma once

#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"
#include "TestSupport/TemporaryHome.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <memory>

// Every studio test runs in a home of its own (language preference, logs) on a fixture view model.
class StudioTest : public ::testing::Test {
protected:
    using Fields = BrixStudioFixture::FlowFields;

    BrixStudioFixture& makeFixture(BrixStudioFixture::Options options = {}) {
        fixture_ = std::make_unique<BrixStudioFixture>(std::move(options));
        return *fixture_;
    }
    BrixStudioFixture& fixture() {
        if (!fixture_) {
            makeFixture();
        }
        return *fixture_;
    }
    BrixStudioViewModel& vm() { return fixture().viewModel(); }
    static BrixConnectionFlow flow(Fields fields) { return BrixStudioFixture::flow(std::move(fields)); }

    // Changes the published settings in memory only (what a reload or another action would have published).
    void withSettings(const std::function<void(BrixSettings&)>& change) {
        BrixSettings settings = vm().settings();
        change(settings);
        vm().setSettings(settings);
    }

    // A capture that reaches the studio while the store's queue waits: what the store does next (a rule stored, hits
    // counted) has not happened yet.
    void captureBeforeTheStore() {
        vm().refreshLiveSnapshot();
        do {
            fixture().backgroundQueue().runAll();
            QCoreApplication::sendPostedEvents();
        } while (fixture().backgroundQueue().pendingCount() > 0);
    }

    TestSupport::TemporaryHome home_;
    std::unique_ptr<BrixStudioFixture> fixture_;
};
