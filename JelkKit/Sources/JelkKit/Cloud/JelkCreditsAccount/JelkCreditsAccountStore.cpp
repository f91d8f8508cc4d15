/*
 * Holds the account state that observers watch and moves the manager's blocking gateway and file
 * calls off the main thread. A public method marks itself busy, starts a worker that holds only a
 * weak reference to the store, and the worker posts its outcome back through onMain, where the
 * fields are published. No lock guards these fields, so they may be touched only on the main
 * thread. Sign-ins run as numbered flows, and a result carrying an outdated number is dropped.
 * Successful sign-ins and budget changes end in refresh, which loads the profile again.
 */
#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsAccountStore.h"

#include "JelkKit/Cloud/JelkFeedbackService.h"
#include "JelkKit/Cloud/JelkURLOpener.h"
#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/System/JelkMainThreadDispatcher.h"
#include "JelkKit/Utilities/JelkBundle.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>
#include <cmath>

namespace {

using Store = JelkCreditsAccountStore;

// Cancellation of the work itself (the flow's token, or a request the token cut short) is passed over silently.
bool isCancellation(const std::exception_ptr& error) {
    // Rethrowing is how the type behind an exception_ptr is recovered. The pointer must not be
    // null, because rethrowing a null one is undefined.
    try {
        std::rethrow_exception(error);
    } catch (const JelkCreditsError& e) {
        return e.kind == JelkCreditsError::Case::signInCancelled;
    } catch (const JelkHttpError& e) {
        return e.kind == JelkHttpError::Case::cancelled;
    } catch (...) {
        return false;
    }
}

// True only for the gateway's own refusal of the token. Transport errors give false, which lets
// refresh keep the user signed in while the network is down.
bool isUnauthorized(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const JelkCreditsError& e) {
        return e.kind == JelkCreditsError::Case::unauthorized;
    } catch (...) {
        return false;
    }
}

std::string runningAppName() {
    return JelkFeedbackService::resolvedCurrentAppName(JelkBundle::main(), "Quillmoss");
}

// Seconds from the gateway, kept within what the clocks can add without overflow (a century).
std::chrono::seconds boundedSeconds(std::int64_t seconds) {
    // Negative values become 0 and very large ones 3,153,600,000. The int64_t{100} factor comes
    // first so that the product is computed in 64 bits; it does not fit a 32-bit int.
    return std::chrono::seconds(std::clamp<std::int64_t>(seconds, 0, std::int64_t{100} * 365 * 24 * 3600));
}

// Runs work on the main thread with the store locked for its whole length, so a callback that
// releases the last other owner cannot destroy the store under it. When the store is already gone,
// work is dropped together with any completion inside it.
template <typename Function> void onMain(std::weak_ptr<Store> weak, Function work) {
    jelkDispatchToMain([weak = std::move(weak), work = std::move(work)]() mutable {
        if (auto store = weak.lock()) {
            work(*store);
        }
    });
}

} // namespace

// Workers reach the store through weak references, so it must be owned by a shared_ptr from the
// start. The manager must not be null: workers call it without a check.
std::shared_ptr<JelkCreditsAccountStore>
JelkCreditsAccountStore::create(std::shared_ptr<JelkCreditsAccountManager> manager,
                                std::shared_ptr<const JelkCreditsClock> clock) {
    return std::shared_ptr<Store>(new Store(std::move(manager), std::move(clock)));
}

// The static local is built once, on first use, even when several threads arrive together.
std::shared_ptr<JelkCreditsAccountStore> JelkCreditsAccountStore::shared() {
    static const auto store = create(JelkCreditsAccountManager::shared());
    return store;
}

JelkCreditsAccountStore::JelkCreditsAccountStore(std::shared_ptr<JelkCreditsAccountManager> manager,
                                                 std::shared_ptr<const JelkCreditsClock> clock)
    : manager_(std::move(manager)), clock_(clock ? std::move(clock) : JelkCreditsClock::system()) {}

// Both tokens are cancelled before any join, so that requests and waits that listen to them end
// early instead of holding up destruction until their time-outs. Sign-out takes no token, so a
// join waits until it has finished.
JelkCreditsAccountStore::~JelkCreditsAccountStore() {
    if (activeFlow_) {
        activeFlow_->cancellation->cancel();
    }
    lifetime_->cancel();
    for (auto& worker : workers_) {
        // A thread that joins itself gets an exception, and destroying a thread that is still
        // joinable ends the process, so detaching is the way out here.
        if (worker.thread.get_id() == std::this_thread::get_id()) {
            worker.thread.detach(); // the last owner let go on this worker: it ends by itself
        } else if (worker.thread.joinable()) {
            worker.thread.join();
        }
    }
}

// The returned handle is the key just used. The counter only rises, so a removed observer's handle
// does not come to mean a later one.
std::size_t JelkCreditsAccountStore::addObserver(std::function<void()> observer) {
    observers_[nextObserver_] = std::move(observer);
    return nextObserver_++;
}

void JelkCreditsAccountStore::removeObserver(std::size_t handle) {
    observers_.erase(handle);
}

// Calls a snapshot of the list: an observer removed during the round is still called once more,
// and one added during it waits for the next round.
void JelkCreditsAccountStore::notify() {
    const auto observers = observers_; // an observer may remove itself
    for (const auto& [handle, observer] : observers) {
        observer();
    }
}

// Work must not let an exception out, since that would end the process. Finished threads are
// collected first, so the list does not grow with each operation.
void JelkCreditsAccountStore::startWorker(std::function<void()> work) {
    reapWorkers();
    // The flag is shared because a detached worker can outlive its list entry and still has to
    // write it.
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([work = std::move(work), done] {
                            work();
                            done->store(true, std::memory_order_release);
                        }),
                        done});
}

// Removes the workers whose flag is set and leaves the others running, so it does not wait for
// unfinished work.
void JelkCreditsAccountStore::reapWorkers() {
    std::erase_if(workers_, [](Worker& worker) {
        if (!worker.done->load(std::memory_order_acquire)) {
            return false;
        }
        // Setting the flag was the thread's last step, so this join returns almost at once. It is
        // still required before the thread object is destroyed.
        worker.thread.join();
        return true;
    });
}

std::size_t JelkCreditsAccountStore::runningWorkerCount() {
    reapWorkers();
    return workers_.size();
}

// Derived values

std::string JelkCreditsAccountStore::currentAppName() const {
    // The name the gateway filed the budget under wins over the local one, so that a change made
    // with this name reaches the same budget.
    if (profile_ && profile_->currentAppBudget && !profile_->currentAppBudget->app.empty()) {
        return profile_->currentAppBudget->app;
    }
    return runningAppName();
}

std::optional<JelkAppBudgetStatus> JelkCreditsAccountStore::currentAppBudget() const {
    if (!profile_) {
        return std::nullopt;
    }
    if (profile_->currentAppBudget) {
        return profile_->currentAppBudget;
    }
    // Without a budget marked as current, the list is searched by name, ignoring case; the first
    // match is taken.
    if (profile_->appBudgets) {
        const std::string name = jelkLowercased(runningAppName());
        for (const auto& budget : *profile_->appBudgets) {
            if (jelkLowercased(budget.app) == name) {
                return budget;
            }
        }
    }
    return std::nullopt;
}

std::vector<JelkBudgetWarning> JelkCreditsAccountStore::budgetWarnings() const {
    // No profile and a profile without a warning list both give an empty vector.
    return profile_ && profile_->budgetWarnings ? *profile_->budgetWarnings : std::vector<JelkBudgetWarning>{};
}

// The first matching check decides, so the severe ones come first. A daily ratio of 0.85 with
// credit left gives warning, but with availableMicros at 0 the result is critical before the ratio
// is looked at.
JelkCreditsHealthStatus JelkCreditsAccountStore::healthStatus() const {
    using Health = JelkCreditsHealthStatus;
    if (!isSignedIn_ || !profile_) {
        return Health::disconnected;
    }
    if (profile_->availableMicros <= 0) {
        return Health::critical;
    }
    const auto budget = currentAppBudget();
    if (budget && budget->exceeded) {
        return Health::critical;
    }
    const auto warnings = budgetWarnings();
    if (std::any_of(warnings.begin(), warnings.end(), [](const auto& w) { return w.isCritical(); })) {
        return Health::critical;
    }
    if (budget) {
        // An absent ratio, as for a budget without that limit, does not count as reached. Exactly
        // 0.8 does.
        const auto atLeast = [](std::optional<double> ratio) { return ratio && *ratio >= 0.8; };
        if (atLeast(budget->effectiveDailyRatio()) || budget->nearLimit || profile_->lowBalance ||
            atLeast(budget->effectiveMonthlyRatio())) {
            return Health::warning;
        }
    } else if (profile_->lowBalance) {
        return Health::warning;
    }
    // Critical warnings have returned above, so whatever is left in the list is of the milder
    // sort.
    return warnings.empty() ? Health::healthy : Health::warning;
}

bool JelkCreditsAccountStore::hasWarningOrAlert() const {
    const auto health = healthStatus();
    return health == JelkCreditsHealthStatus::warning || health == JelkCreditsHealthStatus::critical;
}

// Refresh

void JelkCreditsAccountStore::refresh(Completion done) {
    // A second caller does not wait for the running refresh: its completion is called at once,
    // possibly before new data has arrived.
    if (isRefreshing_) {
        if (done) {
            done();
        }
        return;
    }
    publish(isRefreshing_, true);
    // Each path of the worker must end in exactly one finish. Without it isRefreshing_ would stay
    // true and turn away every later refresh. The flag is cleared before done, so done may start
    // another refresh.
    const auto finish = [done](Store& store) {
        store.publish(store.isRefreshing_, false);
        if (done) {
            done();
        }
    };
    startWorker([weak = weak(), manager = manager_, lifetime = lifetime_, finish] {
        // Having no token is a valid result, not an error: the time of the sync is recorded and
        // the old error cleared, without asking the gateway.
        if (!manager->savedToken()) {
            onMain(weak, [finish](Store& store) {
                store.publish(store.isSignedIn_, false);
                store.publish(store.profile_, std::optional<JelkCreditAccountProfile>());
                store.publish(store.activeAIProviders_, std::vector<JelkGatewayAIProvider>());
                store.publish(store.lastSyncedAt_, std::optional(store.clock_->now()));
                store.publish(store.lastError_, std::optional<std::string>());
                finish(store);
            });
            return;
        }
        try {
            auto profile = manager->fetchProfile(std::nullopt, lifetime.get());
            // The profile is posted before the provider list is requested, so the balance need not
            // wait for the second answer. isRefreshing_ stays true until both requests are over.
            onMain(weak, [profile = std::move(profile)](Store& store) mutable {
                store.publish(store.profile_, std::optional(std::move(profile)));
                store.publish(store.isSignedIn_, true);
                store.publish(store.lastSyncedAt_, std::optional(store.clock_->now()));
                store.publish(store.lastError_, std::optional<std::string>());
            });
        } catch (...) {
            const auto error = std::current_exception();
            onMain(weak, [finish, unauthorized = isUnauthorized(error),
                          text = jelkCreditsErrorDescription(error)](Store& store) {
                // Only a refused token signs the store out. After other failures the last profile
                // stays, and lastSyncedAt_ is not moved, so refreshIfStale goes on measuring from
                // the last success.
                if (unauthorized) {
                    store.publish(store.isSignedIn_, false);
                    store.publish(store.profile_, std::optional<JelkCreditAccountProfile>());
                }
                store.publish(store.lastError_, std::optional(text));
                finish(store);
            });
            return;
        }
        try {
            auto providers = manager->fetchAvailableAIProviders(std::nullopt, lifetime.get()).providers;
            onMain(weak, [providers = std::move(providers)](Store& store) mutable {
                store.publish(store.activeAIProviders_, std::move(providers));
            });
        } catch (...) {
            // A failed provider list keeps the previous one and reports nothing.
        }
        onMain(weak, finish);
    });
}

// Refreshes when nothing was synced yet, when the data is too old, or when the saved token
// disagrees with the state. Otherwise only the completion is called.
void JelkCreditsAccountStore::refreshIfStale(double maxAgeSeconds, Completion done) {
    const auto complete = [done] {
        if (done) {
            done();
        }
    };
    if (isRefreshing_) {
        return complete();
    }
    if (!lastSyncedAt_) {
        return refresh(done);
    }
    const double age = std::chrono::duration<double>(clock_->now() - *lastSyncedAt_).count();
    // With a limit of 60, an age of 59 is fresh and 60 is stale. The negated form also makes a NaN
    // limit count as stale.
    if (!(age < maxAgeSeconds)) {
        return refresh(done);
    }
    // Another application of the suite may have signed in or out in the shared account file.
    startWorker([weak = weak(), manager = manager_, done] {
        // Reading the token touches files, hence the worker. Only its presence is compared: a
        // token while signed out, or none while signed in, leads to a refresh.
        const bool hasToken = manager->savedToken().has_value();
        onMain(weak, [hasToken, done](Store& store) {
            if (hasToken == store.isSignedIn_) {
                if (done) {
                    done();
                }
                return;
            }
            store.refresh(done);
        });
    });
}

// Budgets

void JelkCreditsAccountStore::finishBudgetChange(std::exception_ptr failure, BoolCompletion done) {
    // On failure the busy flag is cleared before done(false), so the callback may try again
    // straight away.
    if (failure) {
        publish(lastError_, std::optional(jelkCreditsErrorDescription(failure)));
        publish(isSavingBudget_, false);
        if (done) {
            done(false);
        }
        return;
    }
    publish(lastError_, std::optional<std::string>());
    // The limits shown come from the gateway, not from the values sent, so saving lasts until the
    // refresh completes. done(true) means the change was accepted, even if this refresh fails.
    refresh([weak = weak(), done] {
        if (auto store = weak.lock()) {
            store->publish(store->isSavingBudget_, false);
        }
        if (done) {
            done(true);
        }
    });
}

// The common frame of saving and deleting: one change at a time, run on a worker and finished on
// the main thread by finishBudgetChange.
void JelkCreditsAccountStore::changeBudget(
    const std::optional<std::string>& app, BoolCompletion done,
    std::function<void(const std::string& name, const JelkCreditsCancellation* lifetime)> change) {
    // A call during another change is refused with done(false), and lastError_ is left as it was.
    if (isSavingBudget_) {
        if (done) {
            done(false);
        }
        return;
    }
    publish(isSavingBudget_, true);
    // The name is settled before the worker starts because currentAppName reads profile_. An
    // absent name and one of blanks only both mean the running application.
    std::string name = app ? jelkTrimmed(*app) : std::string();
    if (name.empty()) {
        name = currentAppName();
    }
    startWorker([weak = weak(), lifetime = lifetime_, name, change = std::move(change), done] {
        // Carries an exception over to the main thread; null stands for success.
        std::exception_ptr failure;
        try {
            change(name, lifetime.get());
        } catch (...) {
            failure = std::current_exception();
        }
        onMain(weak, [failure, done](Store& store) { store.finishBudgetChange(failure, done); });
    });
}

void JelkCreditsAccountStore::saveAppBudget(const std::optional<std::string>& app,
                                            std::optional<double> dailyLimitCredits,
                                            std::optional<double> monthlyLimitCredits,
                                            std::optional<double> lowBalanceThresholdCredits, BoolCompletion done) {
    // The lambda shares ownership of the manager, which therefore outlives the request even if the
    // store goes first. The returned budget status is not used, since the refresh afterwards loads
    // it.
    changeBudget(app, std::move(done),
                 [manager = manager_, dailyLimitCredits, monthlyLimitCredits,
                  lowBalanceThresholdCredits](const std::string& name, const JelkCreditsCancellation* lifetime) {
                     manager->saveAppBudget(name, dailyLimitCredits, monthlyLimitCredits, lowBalanceThresholdCredits,
                                            std::nullopt, lifetime);
                 });
}

void JelkCreditsAccountStore::deleteAppBudget(const std::optional<std::string>& app, BoolCompletion done) {
    changeBudget(app, std::move(done),
                 [manager = manager_](const std::string& name, const JelkCreditsCancellation* lifetime) {
                     manager->deleteAppBudget(name, std::nullopt, lifetime);
                 });
}

// Live balance, portal pages, sign-out

void JelkCreditsAccountStore::applyLiveBillingBalance(std::optional<double> availableUSD,
                                                      std::optional<double> creditsAvailable) {
    // NaN and infinities count as absent. If neither value is usable, nothing changes, not even
    // the sync time.
    if (availableUSD && !std::isfinite(*availableUSD)) {
        availableUSD.reset();
    }
    if (creditsAvailable && !std::isfinite(*creditsAvailable)) {
        creditsAvailable.reset();
    }
    if (!availableUSD && !creditsAvailable) {
        return;
    }
    JelkCreditAccountProfile next;
    if (profile_) {
        next = profile_->updatingBalance(availableUSD, creditsAvailable);
    } else {
        // Without a profile a minimal one is built. The dollar value wins when both are given: 3.5
        // dollars become 3,500,000 micros, as do 3,500 credits at 1,000 micros each. Negative
        // balances become 0.
        const std::int64_t micros =
            std::max<std::int64_t>(availableUSD ? jelkCreditsRoundedMicros(*availableUSD * 1'000'000.0)
                                                : jelkCreditsRoundedMicros(*creditsAvailable * 1000.0),
                                   0);
        next.balanceMicros = micros;
        next.availableMicros = micros;
        next.heldMicros = 0;
        next.creditUnitMicros = 1000;
        // The limit is 2 dollars: 1,990,000 micros are low, exactly 2,000,000 are not.
        next.lowBalance = micros < 2'000'000;
        next.portalUrl = std::string(JelkCreditsAccountManager::defaultPortalURL);
    }
    publish(profile_, std::optional(std::move(next)));
    // A live balance counts as a sync and as being signed in, so refreshIfStale measures the age
    // from here.
    publish(isSignedIn_, true);
    publish(lastSyncedAt_, std::optional(clock_->now()));
}

void JelkCreditsAccountStore::openTopUpPage(JelkLanguage language) {
    // The profile's own portal address is preferred. topUpURL returns none for an address that is
    // not http or https, and then no page opens.
    const std::string base = profile_ ? profile_->portalUrl : std::string(JelkCreditsAccountManager::defaultPortalURL);
    if (const auto url = JelkCreditsAccountManager::topUpURL(base, language)) {
        manager_->opener()->open(*url);
    }
}

void JelkCreditsAccountStore::openBudgetsPage(JelkLanguage language) {
    const std::string base = profile_ ? profile_->portalUrl : std::string(JelkCreditsAccountManager::defaultPortalURL);
    if (const auto url = JelkCreditsAccountManager::budgetsURL(base, language)) {
        manager_->opener()->open(*url);
    }
}

// A pending sign-in is cancelled first, so that it is told to stop before the token is cleared.
void JelkCreditsAccountStore::signOut(Completion done) {
    cancelPendingSignIn();
    startWorker([weak = weak(), manager = manager_, done] {
        std::optional<std::string> failure;
        try {
            manager->signOut();
        } catch (...) {
            failure = jelkCreditsErrorDescription(std::current_exception());
        }
        // The local state is emptied whether or not an error was caught. Without one, the empty
        // failure also clears an older error text.
        onMain(weak, [done, failure](Store& store) {
            store.publish(store.isSignedIn_, false);
            store.publish(store.profile_, std::optional<JelkCreditAccountProfile>());
            store.publish(store.activeAIProviders_, std::vector<JelkGatewayAIProvider>());
            store.publish(store.lastSyncedAt_, std::optional(store.clock_->now()));
            store.publish(store.lastError_, failure);
            if (done) {
                done();
            }
        });
    });
}

// Does not wait for the flow's worker. That worker ends later and calls endFlow with its old
// generation, which no longer matches. Calling this without a flow is harmless.
void JelkCreditsAccountStore::cancelPendingSignIn() {
    if (activeFlow_) {
        activeFlow_->cancellation->cancel();
    }
    activeFlow_.reset();
    publish(isSigningIn_, false);
    publish(pendingConnectURL_, std::optional<std::string>());
    publish(pendingDeviceSignIn_, std::optional<JelkDeviceSignInStart>());
}

// Sign-in flows

JelkCreditsAccountStore::Flow JelkCreditsAccountStore::beginFlow() {
    // At most one flow is current. If flow 7 is waiting when flow 8 begins, 7's token is cancelled
    // here and its late results find 8 as the current generation. The returned copy shares the
    // token, so the worker can use it after activeFlow_ is reset.
    cancelPendingSignIn();
    publish(isSigningIn_, true);
    publish(lastError_, std::optional<std::string>());
    activeFlow_ = Flow{++flowGenerations_, std::make_shared<JelkCreditsCancellation>()};
    return *activeFlow_;
}

void JelkCreditsAccountStore::endFlow(std::uint64_t generation, FlowKind kind) {
    // A flow cancelled by a newer one ends later than the newer one began: it must leave the newer one's state.
    if (!isCurrentFlow(generation)) {
        return;
    }
    activeFlow_.reset();
    publish(isSigningIn_, false);
    if (kind == FlowKind::browser) {
        publish(pendingConnectURL_, std::optional<std::string>());
    } else {
        publish(pendingDeviceSignIn_, std::optional<JelkDeviceSignInStart>());
    }
}

void JelkCreditsAccountStore::startOneClickSignIn() {
    const std::string portal =
        profile_ ? profile_->portalUrl : std::string(JelkCreditsAccountManager::defaultPortalURL);
    const Flow flow = beginFlow();
    startWorker([weak = weak(), manager = manager_, flow, portal] {
        const auto generation = flow.generation;
        try {
            // The returned token is not needed: redeeming the code has already saved it, and the
            // refresh below reads it from there.
            manager->startOneClickSignIn(
                portal, oneClickTimeoutSeconds, true, false,
                [weak, generation](const std::string& url) {
                    // This callback runs on the worker, so the address is posted. The flow may be
                    // cancelled before the post runs, hence the check of the generation.
                    onMain(weak, [generation, url](Store& store) {
                        if (store.isCurrentFlow(generation)) {
                            store.publish(store.pendingConnectURL_, std::optional(url));
                        }
                    });
                },
                flow.cancellation.get());
            onMain(weak, [generation](Store& store) {
                // The flow ends only when the refresh does, so isSigningIn_ stays true until the
                // profile has been loaded or has failed to load.
                store.refresh([weak = store.weak(), generation] {
                    if (auto alive = weak.lock()) {
                        alive->endFlow(generation, FlowKind::browser);
                    }
                });
            });
        } catch (...) {
            const auto error = std::current_exception();
            std::optional<std::string> text;
            // The token is asked as well as the error, because a cancelled request may surface as
            // some other failure that the user should not see.
            if (!flow.cancellation->isCancelled() && !isCancellation(error)) {
                text = jelkCreditsErrorDescription(error);
            }
            onMain(weak, [generation, text](Store& store) {
                if (text) {
                    store.publish(store.lastError_, text);
                }
                store.endFlow(generation, FlowKind::browser);
            });
        }
    });
}

void JelkCreditsAccountStore::startDeviceSignIn() {
    const Flow flow = beginFlow();
    const std::string clientName = runningAppName();
    startWorker([weak = weak(), manager = manager_, clock = clock_, flow, clientName] {
        const auto generation = flow.generation;
        // Refers into the flow copy held by this lambda, not into the store, so it stays valid for
        // the worker's whole run.
        const auto& cancellation = *flow.cancellation;
        // Ends the flow from the worker; an empty text ends it without reporting an error.
        const auto end = [weak, generation](std::optional<std::string> text) {
            onMain(weak, [generation, text](Store& store) {
                if (text) {
                    store.publish(store.lastError_, text);
                }
                store.endFlow(generation, FlowKind::device);
            });
        };
        const auto expiredText = [] {
            return jelkText("Device approval code expired.", "Onay kodunun süresi doldu.", JelkLanguage::current());
        };
        try {
            const JelkDeviceSignInStart start = manager->startDeviceSignIn(clientName, &cancellation);
            onMain(weak, [generation, start](Store& store) {
                if (store.isCurrentFlow(generation)) {
                    store.publish(store.pendingDeviceSignIn_, std::optional(start));
                }
            });
            // Addresses from the server open only as http or https.
            if (JelkHttpClient::parseURL(start.verificationURIComplete)) {
                // The complete address already carries the user code, so it is tried before the
                // plain one, where the user types the code. If neither can be opened, polling
                // still goes on.
                manager->opener()->open(start.verificationURIComplete);
            } else if (JelkHttpClient::parseURL(start.verificationURI)) {
                manager->opener()->open(start.verificationURI);
            }
            // The lower bounds keep a zero or negative value from the gateway from expiring the
            // code at once or polling without a pause.
            const auto deadline =
                clock->now() + boundedSeconds(std::max(start.expiresIn, shortestDeviceCodeLifeSeconds));
            auto interval = boundedSeconds(std::max(start.interval, shortestPollIntervalSeconds));
            for (;;) {
                // Checked before the sleep, so one last poll may fall after the deadline: with 2
                // seconds left and an interval of 5, it comes 3 seconds late.
                if (!(clock->now() < deadline)) {
                    return end(expiredText());
                }
                // The wait comes before the poll, so the first question is asked one interval
                // after the start. Cancellation is checked on both sides of the sleep to avoid a
                // needless request.
                if (cancellation.isCancelled() || clock->sleep(interval, cancellation) || cancellation.isCancelled()) {
                    return end(std::nullopt);
                }
                const JelkDevicePollResult result = manager->pollDeviceSignIn(start.deviceCode, &cancellation);
                switch (result.kind) {
                case JelkDevicePollResult::Case::pending:
                    break;
                case JelkDevicePollResult::Case::slowDown:
                    // The longer interval holds for all later polls and grows with each further
                    // request to slow down, up to the cap.
                    interval = std::min(interval + std::chrono::seconds(slowDownStepSeconds),
                                        std::chrono::seconds(longestSlowDownIntervalSeconds));
                    break;
                case JelkDevicePollResult::Case::denied:
                    return end(jelkText("Device connection was denied.", "Cihaz bağlantısı reddedildi.",
                                        JelkLanguage::current()));
                case JelkDevicePollResult::Case::expired:
                    return end(expiredText());
                case JelkDevicePollResult::Case::approved:
                    // The poll has already saved the token. The device code is taken down at once,
                    // while the flow itself stays open until the refresh completes.
                    onMain(weak, [generation](Store& store) {
                        if (store.isCurrentFlow(generation)) {
                            store.publish(store.pendingDeviceSignIn_, std::optional<JelkDeviceSignInStart>());
                        }
                        store.refresh([weak = store.weak(), generation] {
                            if (auto alive = weak.lock()) {
                                alive->endFlow(generation, FlowKind::device);
                            }
                        });
                    });
                    // Returns without calling end, which would close the flow before the refresh
                    // is done.
                    return;
                }
            }
        } catch (...) {
            // A failed poll is not retried: anything but a cancellation ends the flow with its
            // error text.
            const auto error = std::current_exception();
            if (cancellation.isCancelled() || isCancellation(error)) {
                return end(std::nullopt);
            }
            end(jelkCreditsErrorDescription(error));
        }
    });
}

void JelkCreditsAccountStore::saveManualToken(const std::string& token, BoolCompletion done) {
    const std::string trimmed = jelkTrimmed(token);
    // Text that does not have the form of a token is refused here, without a request and without
    // disturbing a sign-in under way.
    if (trimmed.empty() || !jelkIsAccountToken(trimmed)) {
        publish(lastError_,
                std::optional(jelkText("Please paste a valid Quillmoss token.",
                                       "Lütfen geçerli bir Quillmoss jetonu yapıştırın.", JelkLanguage::current())));
        if (done) {
            done(false);
        }
        return;
    }
    // A sign-in still waiting could otherwise finish later and replace the pasted token.
    cancelPendingSignIn();
    startWorker([weak = weak(), manager = manager_, lifetime = lifetime_, trimmed, done] {
        // The gateway judges the token before it replaces the saved one: a code it rejects (401) must not sign
        // every application of the suite out. A code it could not judge (unreachable, failing) is kept, since the
        // user pasted it on purpose, and the store says so.
        std::exception_ptr failure;
        // Three outcomes leave the worker: failure set means nothing was confirmed as saved, this
        // text set means saved but unchecked, and neither means accepted and saved.
        std::optional<std::string> uncheckedBecause;
        try {
            try {
                // The pasted token is passed as the override, so the saved one plays no part in
                // the check. The profile is discarded; the refresh loads it again.
                manager->fetchProfile(trimmed, lifetime.get());
            } catch (const JelkCreditsError& error) {
                if (error.kind == JelkCreditsError::Case::unauthorized) {
                    // Goes to the outer handler and so skips saveToken.
                    throw;
                }
                uncheckedBecause = jelkCreditsErrorDescription(std::current_exception());
            } catch (const JelkHttpError& error) {
                if (error.kind == JelkHttpError::Case::cancelled) {
                    throw; // the store is going away: nothing was judged and nothing is saved
                }
                uncheckedBecause = jelkCreditsErrorDescription(std::current_exception());
            } catch (...) {
                uncheckedBecause = jelkCreditsErrorDescription(std::current_exception());
            }
            manager->saveToken(trimmed);
        } catch (...) {
            failure = std::current_exception();
        }
        onMain(weak, [failure, uncheckedBecause, done](Store& store) {
            if (failure) {
                const bool rejected = isUnauthorized(failure);
                store.publish(store.lastError_,
                              std::optional(rejected ? jelkText("The credits gateway rejected this connection code; "
                                                                "it was not saved.",
                                                                "Kredi ağ geçidi bu bağlantı kodunu reddetti; "
                                                                "kaydedilmedi.",
                                                                JelkLanguage::current())
                                                     : jelkCreditsErrorDescription(failure)));
                if (done) {
                    done(false);
                }
                return;
            }
            // No refresh is started here, because its outcome would overwrite this message in
            // lastError_. done(true) says only that the token was saved.
            if (uncheckedBecause) {
                store.publish(store.lastError_,
                              std::optional(jelkText("The connection code was saved, but the credits gateway could "
                                                     "not check it: " +
                                                         *uncheckedBecause,
                                                     "Bağlantı kodu kaydedildi, ancak kredi ağ geçidi onu "
                                                     "doğrulayamadı: " +
                                                         *uncheckedBecause,
                                                     JelkLanguage::current())));
                if (done) {
                    done(true);
                }
                return;
            }
            store.refresh([weak = store.weak(), done] {
                const auto alive = weak.lock();
                if (done) {
                    // After an accepted token, success is judged by whether the store is signed in
                    // once the refresh has ended.
                    done(alive && alive->isSignedIn());
                }
            });
        });
    });
}
