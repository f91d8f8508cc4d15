#pragma once

#include "../../JelkKit/CreditsAccount/CreditsTestSupport.h"
#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsAccountStore.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QTest>
#include <QWidget>
#include <chrono>
#include <gtest/gtest.h>

namespace CreditsViewTest {

// Runs the event loop (which carries the store's results to the main thread) until `done` holds; false after a
// minute.
inline bool waitFor(const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// A credits store over a fake gateway on loopback and an account folder in a temporary home.
class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        gateway_ = std::make_unique<CreditsTest::FakeGateway>();
        manager_ = std::make_shared<JelkCreditsAccountManager>(home_.home() / "acct", std::nullopt, gateway_->url(),
                                                               nullptr, opener_);
        store_ = JelkCreditsAccountStore::create(manager_);
        gateway_->on("GET /v1/ai/models", 200, R"({"credit_unit_micros":1000,"providers":[],"aliases":[]})");
    }
    void TearDown() override {
        store_.reset();
        QCoreApplication::processEvents();
        manager_.reset();
        gateway_.reset();
    }

    // Saves a token and refreshes until the store shows `profile` (a gateway profile's JSON).
    void signIn(const std::string& profile) {
        manager_->saveToken("T");
        gateway_->on("GET /v1/me", 200, profile);
        refreshAndWait();
        ASSERT_TRUE(store_->isSignedIn());
    }
    void refreshAndWait() {
        bool done = false;
        store_->refresh([&] { done = true; });
        ASSERT_TRUE(waitFor([&] { return done; }));
    }
    void settle() {
        ASSERT_TRUE(waitFor([&] { return store_->runningWorkerCount() == 0; }));
        QCoreApplication::processEvents();
    }

    TestSupport::TemporaryHome home_;
    std::unique_ptr<CreditsTest::FakeGateway> gateway_;
    std::shared_ptr<CreditsTest::RecordingOpener> opener_ = std::make_shared<CreditsTest::RecordingOpener>();
    std::shared_ptr<JelkCreditsAccountManager> manager_;
    std::shared_ptr<JelkCreditsAccountStore> store_;
};

template <typename T = QWidget> T* child(QWidget* parent, const char* name) {
    T* found = parent->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

inline void click(QWidget* parent, const char* name) {
    auto* button = child<QAbstractButton>(parent, name);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisibleTo(parent)) << name;
    ASSERT_TRUE(button->isEnabled()) << name;
    button->click();
}

} // namespace CreditsViewTest
