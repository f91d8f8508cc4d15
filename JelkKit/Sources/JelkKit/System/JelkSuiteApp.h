#pragma once

#include "JelkKit/Utilities/JelkBundle.h"

#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The suite's applications that take part in the command bus. Everything the bus needs about an application is
// derived from its raw value (its display-cased name).
enum class JelkSuiteApp {
    morvash,
    vellamy,
    thrennic,
    bramwise,
    scourby,
    wembric,
    lirrow,
    tavrel,
    pitterel,
    radlow,
    brookmere,
    gallowin,
    tindrel,
    zandrel,
    nettamor,
    glissom,
    sorrin,
    purrel,
    wendal,
    quellin,
    onnick,
    quarrin,
    menthra,
    dravik,
    lumbrey,
    hollin,
    brassel,
    ardmere,
    velloran,
    lirrel,
    faddock,
    ruvenna,
    kestrin,
    kormath,
    abbrel,
    vaulmer,
    stowren,
    commelin,
    ferrand,
    folvane,
    harbrix,
    lathem,
    pellucy,
    callowen,
    mendrick,
    crestel,
    burrowen,
    drummet,
    arkwell,
};

namespace JelkSuiteApps {

// Every application in table order.
const std::array<JelkSuiteApp, 49>& allCases();

std::string rawValue(JelkSuiteApp app);
// Exact, case-sensitive match against the raw values ("Harbrix", not "harbrix").
std::optional<JelkSuiteApp> fromRawValue(std::string_view text);
// The raw value lower-cased ("harbrix"): used in file, notification and tool names.
std::string lowerName(JelkSuiteApp app);
std::string id(JelkSuiteApp app);
// "com.quillmoss." + the lower-cased raw value.
std::string bundleIdentifier(JelkSuiteApp app);
std::string symbolName(JelkSuiteApp app);
// The command-line tool's names in search order.
std::vector<std::string> cliBinaryNames(JelkSuiteApp app);

// On Linux an application is installed when its desktop entry "com.quillmoss.<lower>.desktop" exists in one of
// the XDG application folders ($XDG_DATA_HOME/applications first, then each of $XDG_DATA_DIRS). The path of the
// first entry found stands in for the installed bundle.
std::optional<std::filesystem::path> installedURL(JelkSuiteApp app);
bool isInstalled(JelkSuiteApp app);

// Running means its well-known name "com.quillmoss.<lower>" is owned on the session bus, or a process of the user
// runs whose name (comm) or executable's file name equals the raw value ignoring case.
bool isRunning(JelkSuiteApp app);

// Activates the running instance (org.freedesktop.Application.Activate on its bus name when it owns one) and
// returns true; otherwise starts the installed desktop entry's Exec line (parsed without a shell, detached) and
// returns true without waiting for it; false when the application is neither running nor installed.
bool launch(JelkSuiteApp app);

// The application's command-line tool: each extra folder with each name, then ~/.local/bin with each name, then
// the kit's executable locator for each name, which searches `bundle`'s resource folder first (bin/<name>, then
// <name>): a tool shipped beside the running program is found there. An installed application's own folders are
// not searched: a Linux desktop entry names no bundle folder.
std::optional<std::filesystem::path> cliExecutableURL(JelkSuiteApp app,
                                                      const std::vector<std::string>& extraSearchDirectories = {},
                                                      const JelkBundle& bundle = JelkBundle::main());
bool isCLIAvailable(JelkSuiteApp app);

} // namespace JelkSuiteApps

// JSON form: the raw value text; any other text fails to decode.
void to_json(nlohmann::json& json, JelkSuiteApp app);
void from_json(const nlohmann::json& json, JelkSuiteApp& app);
