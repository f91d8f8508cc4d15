#pragma once

#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsAccountManager.h"
#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsModels.h"
#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsTask.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The main-thread face of the credits account: the state the credits views show, its derived values, and the
// operations the views call. Every gateway and file operation goes through the manager on a worker thread of the
// store; results come back through the kit's main-thread dispatcher (jelkDispatchToMain) and are published there.
//
// Threads: every member must be called on the main thread. Operations return at once; the optional completion
// runs on the main thread when the operation is over. Failures never escape: they end up in `lastError()`.
// Observers run on the main thread after every assignment of a published property, equal value or not.
// Re-entry is refused, not queued: a refresh while one runs returns at once; a budget save or delete while one
// runs completes with false; a new sign-in flow cancels the running one.
class JelkCreditsAccountStore : public std::enable_shared_from_this<JelkCreditsAccountStore> {
public:
    using Completion = std::function<void()>;
    using BoolCompletion = std::function<void(bool)>;
    using TimePoint = JelkCreditsClock::TimePoint;

    static std::shared_ptr<JelkCreditsAccountStore>
    create(std::shared_ptr<JelkCreditsAccountManager> manager,
           std::shared_ptr<const JelkCreditsClock> clock = JelkCreditsClock::system());
    // The process-wide store over the shared manager, made on first use.
    static std::shared_ptr<JelkCreditsAccountStore> shared();

    // Cancels what runs and waits for the store's workers to end.
    ~JelkCreditsAccountStore();
    JelkCreditsAccountStore(const JelkCreditsAccountStore&) = delete;
    JelkCreditsAccountStore& operator=(const JelkCreditsAccountStore&) = delete;

    // Published state.
    bool isSignedIn() const { return isSignedIn_; }
    const std::optional<JelkCreditAccountProfile>& profile() const { return profile_; }
    const std::vector<JelkGatewayAIProvider>& activeAIProviders() const { return activeAIProviders_; }
    bool isRefreshing() const { return isRefreshing_; }
    bool isSigningIn() const { return isSigningIn_; }
    bool isSavingBudget() const { return isSavingBudget_; }
    const std::optional<std::string>& pendingConnectURL() const { return pendingConnectURL_; }
    const std::optional<JelkDeviceSignInStart>& pendingDeviceSignIn() const { return pendingDeviceSignIn_; }
    const std::optional<TimePoint>& lastSyncedAt() const { return lastSyncedAt_; }
    const std::optional<std::string>& lastError() const { return lastError_; }

    // Observers of every published assignment. Returns a handle for removeObserver.
    std::size_t addObserver(std::function<void()> observer);
    void removeObserver(std::size_t handle);

    // Derived values, computed at every read.
    std::string currentAppName() const;
    std::optional<JelkAppBudgetStatus> currentAppBudget() const;
    std::vector<JelkBudgetWarning> budgetWarnings() const;
    JelkCreditsHealthStatus healthStatus() const;
    bool hasWarningOrAlert() const;

    void refresh(Completion done = {});
    void refreshIfStale(double maxAgeSeconds, Completion done = {});
    void saveAppBudget(const std::optional<std::string>& app, std::optional<double> dailyLimitCredits,
                       std::optional<double> monthlyLimitCredits, std::optional<double> lowBalanceThresholdCredits,
                       BoolCompletion done = {});
    void deleteAppBudget(const std::optional<std::string>& app, BoolCompletion done = {});
    void applyLiveBillingBalance(std::optional<double> availableUSD, std::optional<double> creditsAvailable);
    void openTopUpPage(JelkLanguage language);
    void openBudgetsPage(JelkLanguage language);
    void signOut(Completion done = {});
    void cancelPendingSignIn();

    // Sign-in flows.
    void startOneClickSignIn();
    void startDeviceSignIn();
    // Checks the trimmed token with the gateway: saved and refreshed when accepted (completes with isSignedIn());
    // not saved when the gateway rejects it (401) or it is no token at all (completes with false); saved without a
    // refresh when the gateway could not judge it, with lastError saying so (completes with true).
    void saveManualToken(const std::string& token, BoolCompletion done = {});

    // Workers still running (finished ones are reaped). For shutdown and tests.
    std::size_t runningWorkerCount();

    static constexpr double oneClickTimeoutSeconds = 180;
    static constexpr std::int64_t shortestDeviceCodeLifeSeconds = 60;
    static constexpr std::int64_t shortestPollIntervalSeconds = 3;
    static constexpr std::int64_t slowDownStepSeconds = 3;
    static constexpr std::int64_t longestSlowDownIntervalSeconds = 20;

private:
    JelkCreditsAccountStore(std::shared_ptr<JelkCreditsAccountManager> manager,
                            std::shared_ptr<const JelkCreditsClock> clock);

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    struct Flow {
        std::uint64_t generation = 0;
        std::shared_ptr<JelkCreditsCancellation> cancellation;
    };
    enum class FlowKind { browser, device };

    template <typename T> void publish(T& field, T value) {
        field = std::move(value);
        notify();
    }
    void notify();
    void startWorker(std::function<void()> work);
    void reapWorkers();
    std::weak_ptr<JelkCreditsAccountStore> weak() { return weak_from_this(); }

    // Starts a flow: cancels the running one, marks the store as signing in, and returns the new flow.
    Flow beginFlow();
    bool isCurrentFlow(std::uint64_t generation) const { return activeFlow_ && activeFlow_->generation == generation; }
    // The end step of a flow; touches the sign-in state only while it still belongs to that flow.
    void endFlow(std::uint64_t generation, FlowKind kind);
    // A budget save or delete: the shared guard, the application name, `change` on a worker, then a refresh.
    void changeBudget(const std::optional<std::string>& app, BoolCompletion done,
                      std::function<void(const std::string& name, const JelkCreditsCancellation* lifetime)> change);
    void finishBudgetChange(std::exception_ptr failure, BoolCompletion done);

    std::shared_ptr<JelkCreditsAccountManager> manager_;
    std::shared_ptr<const JelkCreditsClock> clock_;

    bool isSignedIn_ = false;
    std::optional<JelkCreditAccountProfile> profile_;
    std::vector<JelkGatewayAIProvider> activeAIProviders_;
    bool isRefreshing_ = false;
    bool isSigningIn_ = false;
    bool isSavingBudget_ = false;
    std::optional<std::string> pendingConnectURL_;
    std::optional<JelkDeviceSignInStart> pendingDeviceSignIn_;
    std::optional<TimePoint> lastSyncedAt_;
    std::optional<std::string> lastError_;

    std::optional<Flow> activeFlow_;
    std::uint64_t flowGenerations_ = 0;
    // Cancelled when the store goes away, so that its workers' requests end.
    std::shared_ptr<JelkCreditsCancellation> lifetime_ = std::make_shared<JelkCreditsCancellation>();
    std::vector<Worker> workers_;
    std::map<std::size_t, std::function<void()>> observers_;
    std::size_t nextObserver_ = 0;
};
