/*
 * Checks how the desktop's setting for a double click on the title bar becomes an action. The
 * first test feeds text straight to the parser; the second goes through a scripted process runner,
 * so gsettings itself is not started, and looks at both the request made and the action chosen.
 * Minimise and none need an exact value, and the other outcomes tried here end in maximise.
 */
#include "JelkKit/Platform/JelkProcessRunner.h"
#include "JelkKit/Platform/JelkTitlebarDoubleClickSetting.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

using Action = JelkTitlebarDoubleClickAction;

// Stands in for the real process runner. The request is stored before the reply is called, so it
// is on record even when the reply throws.
class ScriptedRunner final : public JelkProcessRunning {
public:
    explicit ScriptedRunner(std::function<JelkProcessResult()> reply) : reply_(std::move(reply)) {}
    JelkProcessResult run(const JelkProcessRequest& request) override {
        requests.push_back(request);
        return reply_();
    }
    std::vector<JelkProcessRequest> requests;

private:
    std::function<JelkProcessResult()> reply_;
};

} // namespace

TEST(JelkTitlebarDoubleClickSetting, MapsGnomeValuesAndTreatsTheRestAsMaximise) {
    const struct {
        const char* output;
        Action expected;
    } cases[] = {
        {"'minimize'\n", Action::minimize},
        {"'none'\n", Action::none},
        {"'toggle-maximize'\n", Action::maximize},
        {"'toggle-maximize-horizontally'\n", Action::maximize},
        {"'lower'\n", Action::maximize},
        {"'menu'\n", Action::maximize},
        {"", Action::maximize},
        {"'Minimize'\n", Action::maximize}, // values are case-exact
        {"minimize", Action::minimize},     // without the quotes gsettings adds
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.output);
        EXPECT_EQ(jelkTitlebarDoubleClickActionFromGSettings(testCase.output), testCase.expected);
    }
}

TEST(JelkTitlebarDoubleClickSetting, AsksGSettingsForTheWindowManagerKeyAndFallsBackToMaximise) {
    ScriptedRunner minimises([] { return JelkProcessResult{.exitCode = 0, .stdout = "'minimize'\n", .stderr = ""}; });
    EXPECT_EQ(jelkTitlebarDoubleClickAction(minimises, "/usr/bin/gsettings"), Action::minimize);
    ASSERT_EQ(minimises.requests.size(), 1u);
    EXPECT_EQ(minimises.requests[0].executable, "/usr/bin/gsettings");
    EXPECT_EQ(minimises.requests[0].arguments,
              (std::vector<std::string>{"get", "org.gnome.desktop.wm.preferences", "action-double-click-titlebar"}));
    EXPECT_TRUE(minimises.requests[0].timeLimit.has_value());

    // No schema: gsettings fails even though it printed something.
    ScriptedRunner noSchema(
        [] { return JelkProcessResult{.exitCode = 1, .stdout = "'none'\n", .stderr = "No such schema"}; });
    EXPECT_EQ(jelkTitlebarDoubleClickAction(noSchema, "/usr/bin/gsettings"), Action::maximize);

    // The reply throws instead of returning a result; the error has to be caught inside the call
    // and turned into maximise.
    ScriptedRunner hangs([]() -> JelkProcessResult { throw JelkProcessError::cancelled(); });
    EXPECT_EQ(jelkTitlebarDoubleClickAction(hangs, "/usr/bin/gsettings"), Action::maximize);

    // The reply would give none, so maximise and the empty request list together show that without
    // a path to gsettings no process is started.
    ScriptedRunner neverRun([] { return JelkProcessResult{.exitCode = 0, .stdout = "'none'\n", .stderr = ""}; });
    EXPECT_EQ(jelkTitlebarDoubleClickAction(neverRun, std::nullopt), Action::maximize);
    EXPECT_TRUE(neverRun.requests.empty());
}
