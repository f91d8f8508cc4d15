/*
 * Turns GNOME's title-bar preference into one of three actions by running the gsettings tool and
 * parsing what it prints. The overload without a path looks the tool up and passes the result on;
 * the other runs it and hands the output of a successful run to the parser. A missing tool, a
 * failed run or an unknown value ends in maximize, so callers need no error path of their own.
 */
#include "JelkKit/Platform/JelkTitlebarDoubleClickSetting.h"

#include "JelkKit/Platform/JelkBinaryLocator.h"
#include "JelkKit/Platform/JelkProcessRunner.h"

#include <chrono>
#include <exception>
#include <string_view>

namespace {

// Narrows the view instead of copying, so the result points into the caller's text and must not
// outlive it. Text made only of blanks and quotes comes out empty, which the parser below maps to
// maximize.
std::string_view trimmedValue(std::string_view text) {
    const auto isSpaceOrQuote = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\''; };
    while (!text.empty() && isSpaceOrQuote(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpaceOrQuote(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

JelkTitlebarDoubleClickAction jelkTitlebarDoubleClickActionFromGSettings(const std::string& output) {
    const std::string_view value = trimmedValue(output);
    if (value == "minimize") {
        return JelkTitlebarDoubleClickAction::minimize;
    }
    if (value == "none") {
        return JelkTitlebarDoubleClickAction::none;
    }
    return JelkTitlebarDoubleClickAction::maximize;
}

JelkTitlebarDoubleClickAction jelkTitlebarDoubleClickAction(JelkProcessRunning& runner,
                                                            const std::optional<std::filesystem::path>& tool) {
    if (!tool) {
        return JelkTitlebarDoubleClickAction::maximize;
    }
    try {
        const JelkProcessResult result =
            runner.run({.executable = *tool,
                        .arguments = {"get", "org.gnome.desktop.wm.preferences", "action-double-click-titlebar"},
                        .timeLimit = std::chrono::milliseconds(2000)});
        // Checked before the output is looked at, so that whatever a failed run printed is not
        // taken for a value.
        if (result.exitCode != 0) {
            return JelkTitlebarDoubleClickAction::maximize;
        }
        return jelkTitlebarDoubleClickActionFromGSettings(result.stdoutString());
    } catch (const std::exception&) {
        return JelkTitlebarDoubleClickAction::maximize;
    }
}

JelkTitlebarDoubleClickAction jelkTitlebarDoubleClickAction(JelkProcessRunning& runner) {
    return jelkTitlebarDoubleClickAction(runner, JelkBinaryLocator::locate("gsettings"));
}
