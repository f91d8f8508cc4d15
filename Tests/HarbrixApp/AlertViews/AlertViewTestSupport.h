#pragma once

#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"
#include "TestSupport/TemporaryHome.h"

#include <QLabel>
#include <QTest>
#include <QWidget>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>

// A fixture view model in a home of its own, with a hand-driven clock for the views.
class AlertViewTest : public ::testing::Test {
protected:
    using Fields = BrixStudioFixture::FlowFields;

    BrixStudioFixture& fixture() {
        if (!fixture_) {
            fixture_ = std::make_unique<BrixStudioFixture>();
        }
        return *fixture_;
    }
    BrixStudioViewModel& vm() { return fixture().viewModel(); }
    static BrixConnectionFlow flow(Fields fields) { return BrixStudioFixture::flow(std::move(fields)); }
    static PendingConnectionPrompt prompt(BrixConnectionFlow flow, std::int64_t batched = 1) {
        return PendingConnectionPrompt::make(JelkUUID::random(), std::move(flow), batched, BrixFixtureClock::now(),
                                             false);
    }

    std::chrono::steady_clock::time_point now_{std::chrono::seconds(1000)};
    std::function<std::chrono::steady_clock::time_point()> clock() {
        return [this] { return now_; };
    }

    template <typename T = QWidget> static T* child(QWidget& view, const char* name) {
        T* found = view.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static QString text(QWidget& view, const char* name) {
        QLabel* label = child<QLabel>(view, name);
        return label ? label->text() : QString();
    }
    static bool shown(QWidget& view, const char* name) {
        QWidget* widget = child(view, name);
        return widget && widget->isVisibleTo(&view);
    }

    // Publishes what a status read of the packet filter found: whether the kernel holds the anchor's table, and
    // whether it was loaded from the anchor the current rules compile to.
    void readKernel(PFKernelStateRead read, bool loaded = false, bool current = true) {
        PFAnchorStatus status = vm().pfStatus();
        status.kernelStateRead = read;
        status.isPFEnabled = loaded;
        status.loadedRulesMatchAnchor = loaded; // the table holds what its anchor loaded
        status.loadedRuleset = !loaded ? std::string() : current ? status.generatedRuleset : "# older\n";
        vm().setPfStatus(status);
    }

    TestSupport::TemporaryHome home_;
    std::unique_ptr<BrixStudioFixture> fixture_;
};
