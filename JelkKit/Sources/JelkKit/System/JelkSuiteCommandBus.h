#pragma once

#include "JelkKit/System/JelkSuiteCommand.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class JelkProcessRunning;

// Hands suite commands from one application to another: through the target's command-line tool, through the
// target's mailbox file announced by a notification on the session bus, or by starting the target with the
// command waiting in its mailbox.
//
// Trust boundary: any process of this user may write a mailbox file or post a notification; the mailbox folder is
// private to the user (0700, files 0600, never followed through a symbolic link; anything in a mailbox's place that
// is not a regular file of this user is never read) and the session bus is per user, so commands are accepted from
// the user's own programs only. Before each read the folder is checked: a folder of the user's that others may
// write to is set back to 0700, and one that belongs to anybody else is not read from (with a log line).
//
// The bus keeps no state beyond its folder; file work runs on the calling thread. Handlers registered with
// startListening and observeDataChanged run on the notification thread of JelkDistributedNotificationCenter.
class JelkSuiteCommandBus {
public:
    using Token = std::uint64_t;

    // With a base folder, mailboxes live in <base>/Commands; without one in
    // $XDG_DATA_HOME/Quillmoss/SuiteTelemetry/Commands (read when the bus is made).
    explicit JelkSuiteCommandBus(std::optional<std::filesystem::path> baseDirectory = std::nullopt);
    ~JelkSuiteCommandBus();

    static JelkSuiteCommandBus& shared();

    // "com.quillmoss.suite.command." + the target's lower-cased raw value.
    static std::string notificationName(JelkSuiteApp app);

    const std::filesystem::path& commandsDirectory() const { return commandsDirectory_; }
    std::filesystem::path mailboxURL(JelkSuiteApp app) const;

    // Writes the envelope into its target's mailbox (atomically; a newer command replaces an unread one).
    bool enqueue(const JelkSuiteCommandEnvelope& envelope);

    // Takes the application's waiting command: the file is removed before any check, then nothing is returned
    // for a file that is not a regular file of this user (a FIFO, a link, somebody else's), does not decode, is
    // addressed to another application or is further than maxAgeSeconds from `now` (either way).
    std::optional<JelkSuiteCommandEnvelope> consumePendingCommand(JelkSuiteApp app, jelk::TimePoint now,
                                                                  double maxAgeSeconds);
    // The same checks, leaving every file in place (a peek never deletes).
    std::optional<JelkSuiteCommandEnvelope> peekPendingCommand(JelkSuiteApp app, jelk::TimePoint now,
                                                               double maxAgeSeconds) const;

    // Calls `handler` with each fresh command (25 seconds) addressed to `app` when its notification arrives, and
    // once 0.35 seconds from now for a command written before anybody listened. Returns 0 without a session bus
    // (the delayed take still happens).
    Token startListening(JelkSuiteApp app, std::function<void(const JelkSuiteCommandEnvelope&)> handler);
    // Calls `handler` each time the application's data-changed notification arrives.
    Token observeDataChanged(JelkSuiteApp app, std::function<void()> handler);
    void stopObserving(Token token);

    // Fire and forget; true when delivery was started.
    bool send(JelkSuiteCommandKind kind, JelkSuiteApp source, JelkSuiteApp target,
              std::optional<std::int32_t> targetPID, std::optional<std::string> targetName,
              std::optional<std::string> payload, bool launchIfNeeded, bool bringToFront);

    // The same routing, waiting for the outcome (blocks while a tool runs).
    JelkSuiteCommandResult execute(JelkSuiteCommandKind kind, JelkSuiteApp source, JelkSuiteApp target,
                                   std::optional<std::int32_t> targetPID, std::optional<std::string> targetName,
                                   std::optional<std::string> payload, bool launchIfNeeded, bool bringToFront,
                                   const std::vector<std::string>& extraCLISearchDirectories, double timeoutSeconds);

    // Tests replace the process runner used for sibling tools.
    void setProcessRunner(JelkProcessRunning* runner) { runner_ = runner; }

private:
    std::optional<JelkSuiteCommandEnvelope> takeOrPeek(JelkSuiteApp app, jelk::TimePoint now, double maxAgeSeconds,
                                                       bool remove) const;
    JelkSuiteCommandEnvelope makeEnvelope(JelkSuiteCommandKind kind, JelkSuiteApp source, JelkSuiteApp target,
                                          std::optional<std::int32_t> targetPID, std::optional<std::string> targetName,
                                          std::optional<std::string> payload) const;

    std::filesystem::path commandsDirectory_;
    JelkProcessRunning* runner_ = nullptr;
    // Delayed work holds this weakly and does nothing once the bus is gone.
    std::shared_ptr<JelkSuiteCommandBus*> alive_;
};
