#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// Where kit services that live below the user interface publish their results: on the application's main thread.
// The kit itself has no event loop, so the desktop app installs a dispatcher that queues work onto its toolkit's
// main thread at start-up; tests install a JelkManualMainThreadDispatcher and pump it by hand. With no dispatcher
// installed (the command-line tool), work runs at once on the calling thread.
class JelkMainThreadDispatcher {
public:
    virtual ~JelkMainThreadDispatcher() = default;

    // Queues `work` to run later on the main thread. May be called from any thread; never runs `work` inline.
    virtual void post(std::function<void()> work) = 0;
};

// Installs the process-wide dispatcher (nullptr removes it). The caller keeps ownership and must uninstall it
// before destroying it.
void jelkInstallMainThreadDispatcher(JelkMainThreadDispatcher* dispatcher);

// Runs `work` on the main thread through the installed dispatcher, or at once when none is installed.
void jelkDispatchToMain(std::function<void()> work);

// A dispatcher for tests: work waits in a queue until the test calls pump().
class JelkManualMainThreadDispatcher final : public JelkMainThreadDispatcher {
public:
    void post(std::function<void()> work) override;

    // Runs everything queued so far, including work queued by that work, and returns how many items ran.
    std::size_t pump();
    std::size_t pendingCount() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
};

// Installs a dispatcher for its lifetime and restores the previous one afterwards.
class JelkScopedMainThreadDispatcher {
public:
    explicit JelkScopedMainThreadDispatcher(JelkMainThreadDispatcher* dispatcher);
    ~JelkScopedMainThreadDispatcher();
    JelkScopedMainThreadDispatcher(const JelkScopedMainThreadDispatcher&) = delete;
    JelkScopedMainThreadDispatcher& operator=(const JelkScopedMainThreadDispatcher&) = delete;

private:
    JelkMainThreadDispatcher* previous_;
};
