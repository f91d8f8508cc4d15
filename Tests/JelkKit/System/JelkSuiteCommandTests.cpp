/*
 * Checks the table of suite applications, the table of command kinds and the JSON form of the
 * envelope that carries a command. Tool names and bundle identifiers come from an application, and
 * the lookups use them to find desktop entries and executables, which the tests create in
 * temporary folders. The envelope tests compare exact JSON text, read it back and then spoil one
 * field at a time, so a change in spelling or strictness shows up here.
 */
#include "JelkKit/System/JelkSuiteApp.h"
#include "JelkKit/System/JelkSuiteCommand.h"
#include "TestSupport/TemporaryHome.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace std::chrono;

namespace {

// Gives mode 0755 to whatever it writes, desktop entries included. The default body is a script
// that does nothing and succeeds.
void writeExecutable(const std::filesystem::path& path, const std::string& body = "#!/bin/sh\nexit 0\n") {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << body;
    ::chmod(path.c_str(), 0755);
}

} // namespace

TEST(JelkSuiteApp, DerivesNamesFromTheRawValue) {
    // Adding or removing an application changes this count.
    EXPECT_EQ(JelkSuiteApps::allCases().size(), 49u);
    EXPECT_EQ(JelkSuiteApps::rawValue(JelkSuiteApp::harbrix), "Harbrix");
    EXPECT_EQ(JelkSuiteApps::bundleIdentifier(JelkSuiteApp::harbrix), "com.quillmoss.harbrix");
    EXPECT_EQ(JelkSuiteApps::cliBinaryNames(JelkSuiteApp::harbrix),
              (std::vector<std::string>{"harbrix-cli", "harbrix"}));
    EXPECT_EQ(JelkSuiteApps::symbolName(JelkSuiteApp::harbrix), "checkerboard.shield");
    // Harbrix shows the usual order, the "-cli" name and then the plain one. Gallowin has a short
    // name in front of these, and Lathem has the two swapped.
    EXPECT_EQ(JelkSuiteApps::cliBinaryNames(JelkSuiteApp::gallowin),
              (std::vector<std::string>{"gallo", "gallowin-cli", "gallowin"}));
    EXPECT_EQ(JelkSuiteApps::cliBinaryNames(JelkSuiteApp::lathem), (std::vector<std::string>{"lathem", "lathem-cli"}));
    EXPECT_EQ(JelkSuiteApps::fromRawValue("Harbrix"), JelkSuiteApp::harbrix);
    // Raw values are case-sensitive. This lookup reports an unknown spelling as nullopt, while
    // JSON decoding throws for the same text.
    EXPECT_FALSE(JelkSuiteApps::fromRawValue("harbrix"));

    EXPECT_EQ(nlohmann::json(JelkSuiteApp::harbrix).dump(), "\"Harbrix\"");
    EXPECT_THROW(nlohmann::json("harbrix").get<JelkSuiteApp>(), nlohmann::json::exception);
}

TEST(JelkSuiteApp, FindsDesktopEntriesAndToolsInSearchOrder) {
    TestSupport::TemporaryHome home;
    // The system data folders are redirected into the temporary home, so that entries installed on
    // the machine cannot affect the result.
    const auto systemData = home.home() / "system-share";
    ::setenv("XDG_DATA_DIRS", systemData.c_str(), 1);
    EXPECT_FALSE(JelkSuiteApps::isInstalled(JelkSuiteApp::morvash));
    writeExecutable(systemData / "applications" / "com.quillmoss.morvash.desktop", "[Desktop Entry]\n");
    EXPECT_EQ(JelkSuiteApps::installedURL(JelkSuiteApp::morvash),
              systemData / "applications" / "com.quillmoss.morvash.desktop");
    // The user's data home is searched before the system folders, so this entry hides the one
    // created above.
    writeExecutable(home.dataHome() / "applications" / "com.quillmoss.morvash.desktop", "[Desktop Entry]\n");
    EXPECT_EQ(JelkSuiteApps::installedURL(JelkSuiteApp::morvash),
              home.dataHome() / "applications" / "com.quillmoss.morvash.desktop");

    // An extra folder comes before ~/.local/bin; within one folder the "-cli" name wins.
    const auto extra = home.home() / "extra";
    const auto local = home.home() / ".local" / "bin";
    writeExecutable(local / "morvash-cli");
    // The extra folder does not exist yet; the search passes over it and goes on to ~/.local/bin.
    EXPECT_EQ(JelkSuiteApps::cliExecutableURL(JelkSuiteApp::morvash, {extra.string()}), local / "morvash-cli");
    writeExecutable(extra / "morvash");
    // Folder order beats name order: the plain name in the extra folder wins over "morvash-cli" in
    // ~/.local/bin.
    EXPECT_EQ(JelkSuiteApps::cliExecutableURL(JelkSuiteApp::morvash, {extra.string()}), extra / "morvash");
    writeExecutable(extra / "morvash-cli");
    EXPECT_EQ(JelkSuiteApps::cliExecutableURL(JelkSuiteApp::morvash, {extra.string()}), extra / "morvash-cli");

    // A file without the executable bit is not a tool.
    std::ofstream(extra / "gallowin-cli") << "#!/bin/sh\n";
    writeExecutable(extra / "gallo");
    EXPECT_EQ(JelkSuiteApps::cliExecutableURL(JelkSuiteApp::gallowin, {extra.string()}), extra / "gallo");

    // A tool shipped in the running program's resource folder: bin/<name> first, then <name>.
    const auto resources = home.home() / "share" / "harbrix";
    // The bundle is built over a folder that does not exist yet. Lookups read the disk anew, so
    // the files added below are found through the same bundle object.
    const JelkBundle bundle(resources);
    EXPECT_EQ(JelkSuiteApps::cliExecutableURL(JelkSuiteApp::thrennic, {}, bundle), std::nullopt);
    writeExecutable(resources / "thrennic");
    EXPECT_EQ(JelkSuiteApps::cliExecutableURL(JelkSuiteApp::thrennic, {}, bundle), resources / "thrennic");
    writeExecutable(resources / "bin" / "thrennic");
    EXPECT_EQ(JelkSuiteApps::cliExecutableURL(JelkSuiteApp::thrennic, {}, bundle), resources / "bin" / "thrennic");
    ::unsetenv("XDG_DATA_DIRS");
}

TEST(JelkSuiteCommandKind, TableAndExecutionStyles) {
    const auto& kinds = JelkSuiteCommandKinds::allCases();
    ASSERT_EQ(kinds.size(), 139u);
    const auto setMode = JelkSuiteCommandKinds::fromRawValue("brixSetMode");
    ASSERT_TRUE(setMode);
    // The kind's numeric value is fixed here, so a kind inserted before it or a reordering makes
    // this fail.
    EXPECT_EQ(static_cast<int>(*setMode), 81);
    EXPECT_FALSE(JelkSuiteCommandKinds::fromRawValue("BrixSetMode"));
    std::map<JelkSuiteCommandExecutionStyle, int> counts;
    for (const auto kind : kinds) {
        ++counts[JelkSuiteCommandKinds::executionStyle(kind)];
    }
    // The three counts add up to all the kinds, 50 + 14 + 75 = 139, so no kind has another style.
    // A new kind changes one of them and the total above.
    EXPECT_EQ(counts[JelkSuiteCommandExecutionStyle::openUI], 50);
    EXPECT_EQ(counts[JelkSuiteCommandExecutionStyle::overlayOrMiniUI], 14);
    EXPECT_EQ(counts[JelkSuiteCommandExecutionStyle::headlessFeature], 75);
    EXPECT_EQ(JelkSuiteCommandKinds::executionStyle(JelkSuiteCommandKind::brixOpenAudit),
              JelkSuiteCommandExecutionStyle::openUI);
    EXPECT_TRUE(JelkSuiteCommandKinds::isHeadlessFeature(JelkSuiteCommandKind::brixToggleLockdown));
    EXPECT_EQ(JelkSuiteCommandKinds::executionStyle(JelkSuiteCommandKind::lirrowStartTaskSession),
              JelkSuiteCommandExecutionStyle::overlayOrMiniUI);
}

TEST(JelkSuiteCommandEnvelope, JsonFormAndStrictDecoding) {
    JelkSuiteCommandEnvelope envelope{*JelkUUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"),
                                      sys_days{2026y / March / 1} + 8h + 15min,
                                      JelkSuiteApp::morvash,
                                      JelkSuiteApp::harbrix,
                                      JelkSuiteCommandKind::brixSetMode,
                                      std::nullopt,
                                      std::nullopt,
                                      std::nullopt};
    const nlohmann::json json = envelope;
    // The keys come out sorted, because the library's default object type is an ordered map.
    // Optional fields without a value are left out rather than written as null, and the UUID is
    // written in capitals although it was parsed from small letters.
    EXPECT_EQ(json.dump(), R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","kind":"brixSetMode",)"
                           R"("sourceApp":"Morvash","targetApp":"Harbrix","timestamp":"2026-03-01T08:15:00Z"})");
    EXPECT_EQ(json.get<JelkSuiteCommandEnvelope>(), envelope);

    // With the optional fields filled in, the broken cases below start from a complete envelope.
    envelope.targetPID = 42;
    envelope.targetName = "Safari";
    envelope.payload = "silentDeny";
    EXPECT_EQ(nlohmann::json(envelope).get<JelkSuiteCommandEnvelope>(), envelope);

    struct Case {
        const char* why;
        const char* key;
        nlohmann::json value;
    };
    // Decoding converts nothing: "42" is not read as a number and 3.7 is not cut to 3. The value 1
    // << 40 is 1099511627776, far above the 32-bit maximum of 2147483647, and must be refused
    // rather than wrapped.
    const Case broken[] = {
        {"unknown kind", "kind", "brixDance"},
        {"unknown application", "targetApp", "harbrix"},
        {"fractional timestamp", "timestamp", "2026-03-01T08:15:00.5Z"},
        {"pid as text", "targetPID", "42"},
        {"fractional pid", "targetPID", 3.7},
        {"pid out of range", "targetPID", 1LL << 40},
        {"name as number", "targetName", 7},
        {"bad uuid", "id", "not-a-uuid"},
    };
    for (const auto& c : broken) {
        SCOPED_TRACE(c.why);
        // A fresh copy for each case, so that exactly one field is wrong at a time.
        auto copy = nlohmann::json(envelope);
        copy[c.key] = c.value;
        // A bad UUID or timestamp also surfaces as a JSON library exception, so a caller can catch
        // one family of errors for all of these.
        EXPECT_THROW(copy.get<JelkSuiteCommandEnvelope>(), nlohmann::json::exception);
    }
    auto missing = nlohmann::json(envelope);
    // The source application is required, unlike the pid, name and payload, which may be absent.
    missing.erase("sourceApp");
    EXPECT_THROW(missing.get<JelkSuiteCommandEnvelope>(), nlohmann::json::exception);
}

TEST(JelkSuiteCommandResult, ComparesTransportPayload) {
    JelkSuiteCommandResult a{true, 0, "", "", JelkSuiteCommandTransport::cli("harbrix"), "ok"};
    auto b = a;
    EXPECT_EQ(a, b);
    // Both transports are of the cli sort and differ only in the tool name, so equality has to
    // look at the name as well.
    b.transport = JelkSuiteCommandTransport::cli("harbrix-cli");
    EXPECT_NE(a, b);
}
