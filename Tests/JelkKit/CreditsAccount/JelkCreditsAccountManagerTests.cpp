/*
 * Checks the credits account manager from how it picks its gateway and folders, through how it
 * keeps the token on disk, to what it sends and how it reads the answers. Address and file tests
 * run in a temporary home with the overriding environment variables cleared. Gateway tests add a
 * fake HTTP server: a reply is registered for a route, the operation runs, and the recorded
 * request is compared along with the result or error. Both fixtures compare the number of open
 * descriptors before and after, so whatever a test opens must be released before the base teardown
 * runs.
 */
#include "CreditsTestSupport.h"
#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsAccountManager.h"
#include "JelkKit/Utilities/JelkBundle.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "JelkKit/Utilities/JelkUserDefaults.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

using nlohmann::json;
using namespace CreditsTest;

namespace {

// Sets or unsets environment variables for the lifetime of the object.
class ScopedEnvironment {
public:
    // Changes a variable but keeps the value it had before the first change. Setting a name to "1"
    // and later to "2" still restores what stood there before "1", which lets table tests call
    // this once per row.
    void set(const char* name, std::optional<std::string> value) {
        if (!saved_.count(name)) {
            // getenv returns a pointer into the environment, so the text is copied before the
            // setenv below can replace it. A null pointer means unset and is kept as nullopt.
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        // The last argument of setenv, 1, lets it replace an existing value; with 0 a variable
        // that is already set would stay unchanged.
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    // Restores in both directions: a variable that did not exist before is removed again, not left
    // behind as an empty text.
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        }
    }

private:
    // Original values by variable name; nullopt records that the variable was not set.
    std::map<std::string, std::optional<std::string>> saved_;
};

// Base for tests that need no server. GoogleTest builds a new fixture object for each test, so the
// home, the environment guard and the opener are made afresh and go away with it.
class CreditsManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A value from the shell that runs the tests would otherwise decide the folder or the
        // gateway. The variables stay unset until a test sets them, and env_ puts them back on
        // destruction.
        env_.set("QUILLMOSS_ACCOUNT_DIR", std::nullopt);
        env_.set("ROOKFALL_ACCOUNT_DIR", std::nullopt);
        env_.set("QUILLMOSS_API_URL", std::nullopt);
        // Taken before the test body or a derived fixture opens anything, since this number is
        // what TearDown() expects to find again.
        descriptorsAtStart_ = openDescriptorCount();
    }
    // Locals of the test body are already destroyed here. A derived fixture that holds sockets or
    // managers has to reset them before calling this, or they are counted as left open.
    void TearDown() override { EXPECT_EQ(openDescriptorCount(), descriptorsAtStart_); }

    // Passes both folders, so neither the variables nor the default locations take part. Managers
    // made here for different gateways share the same two account files, which is what lets a test
    // show that their tokens stay apart.
    std::shared_ptr<JelkCreditsAccountManager> managerFor(const std::string& gateway) {
        return std::make_shared<JelkCreditsAccountManager>(home_.home() / "acct", home_.home() / "legacy", gateway,
                                                           nullptr, opener_);
    }

    TestSupport::TemporaryHome home_;
    ScopedEnvironment env_;
    std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
    int descriptorsAtStart_ = 0;
};

// A source that is blank after trimming counts as absent and the next one is asked. The chosen
// address also loses outer white space and closing slashes.
TEST_F(CreditsManagerTest, GatewayAddressComesFromOverrideEnvironmentDefaultsThenBuiltIn) {
    struct Case {
        const char* what;
        std::optional<std::string> override;
        std::optional<std::string> environment;
        std::optional<std::string> userDefault;
        std::string expected;
    };
    // In the second row the override " \n" trims to nothing, so the environment value is taken and
    // comes out without its outer blanks and without either closing slash; the user default is not
    // reached.
    const Case cases[] = {
        {"override wins", "https://o.example/", "https://e.example", "https://d.example", "https://o.example"},
        {"blank override passed over", " \n", "  https://e.example//  ", "https://d.example", "https://e.example"},
        {"blank environment passed over", std::nullopt, "\t", "https://d.example/", "https://d.example"},
        {"nothing left", " ", " ", " ", std::string(JelkCreditsAccountManager::defaultGatewayURL)},
        {"none at all", std::nullopt, std::nullopt, std::nullopt,
         std::string(JelkCreditsAccountManager::defaultGatewayURL)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        env_.set("QUILLMOSS_API_URL", c.environment);
        if (c.userDefault) {
            JelkUserDefaults::standard().set(std::string(JelkCreditsAccountManager::gatewayURLDefaultsKey),
                                             *c.userDefault);
        } else {
            // The defaults store is shared by the rows, so a row without a user default has to
            // overwrite what the row before stored. The last row would otherwise run with the
            // single space left by "nothing left".
            JelkUserDefaults::standard().set(std::string(JelkCreditsAccountManager::gatewayURLDefaultsKey), nullptr);
        }
        EXPECT_EQ(JelkCreditsAccountManager::resolvedGatewayURL(c.override), c.expected);
    }
}

// The folder comes from the first variable, then the second, then the default location, and the
// file name is appended to it. A legacy file exists only beside the default location in these
// rows.
TEST_F(CreditsManagerTest, AccountFoldersFromArgumentsAndEnvironment) {
    const auto data = home_.dataHome();
    struct Case {
        const char* what;
        std::optional<std::string> quillmoss;
        std::optional<std::string> rookfall;
        std::filesystem::path primary;
        std::optional<std::filesystem::path> legacy;
    };
    // Blankness and absence differ here: a first variable of " " leads straight to the defaults
    // although the second names a folder, while an unset one lets the second decide. A path that
    // is not blank is used as it stands, so "/tmp/q " keeps its closing space.
    const Case cases[] = {
        {"defaults", std::nullopt, std::nullopt, data / "Quillmoss/account.json",
         data / "com.rookfall.rookfall/account.json"},
        {"blank first variable does not lead to the second", " ", "/tmp/rook", data / "Quillmoss/account.json",
         data / "com.rookfall.rookfall/account.json"},
        {"second variable alone", std::nullopt, "/tmp/rook", "/tmp/rook/account.json", std::nullopt},
        {"first variable, untrimmed", "/tmp/q ", "/tmp/rook", "/tmp/q /account.json", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        env_.set("QUILLMOSS_ACCOUNT_DIR", c.quillmoss);
        env_.set("ROOKFALL_ACCOUNT_DIR", c.rookfall);
        const JelkCreditsAccountManager manager(std::nullopt, std::nullopt, std::nullopt, nullptr, opener_);
        EXPECT_EQ(manager.primaryAccountFile(), c.primary);
        EXPECT_EQ(manager.legacyRookAccountFile(), c.legacy);
    }
    // The variables of the last row are still set at this point, so this also shows that a folder
    // given as argument wins over them. Without a legacy argument there is then no legacy file.
    const JelkCreditsAccountManager explicitFolders("/a", std::nullopt, std::nullopt, nullptr, opener_);
    EXPECT_EQ(explicitFolders.primaryAccountFile(), "/a/account.json");
    EXPECT_FALSE(explicitFolders.legacyRookAccountFile());
}

TEST_F(CreditsManagerTest, TokenFileIsPrivateSharedFormatAndLeavesNoTemporaryFile) {
    // Defaults: the first save creates both folders, 0700, each with a 0600 file, under any umask.
    const mode_t previousMask = ::umask(0);
    // The address ends in a slash here, but the key in the file is built from the address without
    // it, as the exact text below shows.
    JelkCreditsAccountManager manager(std::nullopt, std::nullopt, "https://gw.example/", nullptr, opener_);
    manager.saveToken("  tok/en\n");
    ::umask(previousMask);
    const auto data = home_.dataHome();
    for (const auto* folder : {"Quillmoss", "com.rookfall.rookfall"}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(modeOf(data / folder), 0700u);
        EXPECT_EQ(modeOf(data / folder / "account.json"), 0600u);
        // The exact list matters more than the presence of the file: a temporary file left over
        // from the atomic write would show up as a second name.
        EXPECT_EQ(fileNames(data / folder), std::vector<std::string>{"account.json"});
    }
    // Compared byte by byte, not as parsed JSON, because the layout is part of the format: two
    // spaces of indent, a space on both sides of the colon, and slashes written as \/. The token
    // was trimmed from "  tok/en\n" to "tok/en" first.
    EXPECT_EQ(*JelkFileIO::readFile(data / "Quillmoss/account.json"),
              "{\n  \"account-token https:\\/\\/gw.example\" : \"tok\\/en\"\n}");
    EXPECT_EQ(manager.savedToken(), "tok/en");

    // Clearing keeps the other keys; a map left empty is an empty object, never a deleted file.
    json other = json::parse(*JelkFileIO::readFile(data / "Quillmoss/account.json"));
    // A key the manager knows nothing about, put only into the primary file. Clearing has to carry
    // it over there, while the legacy file ends up with no keys.
    other["theme"] = "dark";
    JelkFileIO::writeAtomically(data / "Quillmoss/account.json", other.dump(), {.fileMode = 0600});
    manager.clearLocalToken();
    // The line above the clearing wrote the compact form that dump() gives, so the indented text
    // here shows that the file was rewritten in the manager's own layout.
    EXPECT_EQ(*JelkFileIO::readFile(data / "Quillmoss/account.json"), "{\n  \"theme\" : \"dark\"\n}");
    EXPECT_EQ(*JelkFileIO::readFile(data / "com.rookfall.rookfall/account.json"), "{\n\n}");
    EXPECT_FALSE(manager.savedToken());
}

TEST_F(CreditsManagerTest, ExistingFolderKeepsItsModeAndFailedWriteLeavesNothing) {
    const auto folder = home_.home() / "acct";
    const auto legacy = home_.home() / "legacy";
    // Made by hand with a mode other than 0700, so that a save which tightened or reset an
    // existing folder would be noticed. The usual mask of 022 takes nothing away from 0750.
    ASSERT_EQ(::mkdir(folder.c_str(), 0750), 0);
    auto manager = managerFor("https://gw.example");
    manager->saveToken("a");
    EXPECT_EQ(modeOf(folder), 0750u);
    EXPECT_EQ(modeOf(folder / "account.json"), 0600u);
    // The legacy folder did not exist, so it gets the private mode, unlike the primary one that
    // was already there.
    EXPECT_EQ(modeOf(legacy), 0700u);

    // The primary file cannot be replaced (a folder stands in its place): nothing is left behind there, and the
    // legacy copy is still written.
    std::filesystem::remove(folder / "account.json");
    // A rename cannot put a regular file over a folder, which makes the last step of an atomic
    // write fail while the folder itself stays writable.
    std::filesystem::create_directory(folder / "account.json");
    manager->saveToken("b");
    EXPECT_EQ(fileNames(folder), std::vector<std::string>{"account.json"});
    EXPECT_TRUE(std::filesystem::is_directory(folder / "account.json"));
    EXPECT_EQ(fileNames(legacy), std::vector<std::string>{"account.json"});
    // The primary path is a folder and yields no token, so this "b" is read from the legacy copy.
    EXPECT_EQ(manager->savedToken(), "b");
}

// Reading asks the primary file first and the legacy file after it. A blank token, here two
// spaces, counts as none and lets the legacy file answer.
TEST_F(CreditsManagerTest, TokenReadingFallsBackAndRepairsDamagedFiles) {
    auto manager = managerFor("https://gw.example");
    const auto primary = home_.home() / "acct/account.json";
    const auto legacy = home_.home() / "legacy/account.json";
    JelkFileIO::createDirectories(primary.parent_path(), 0700);
    JelkFileIO::createDirectories(legacy.parent_path(), 0700);
    JelkFileIO::writeAtomically(primary, R"({"account-token https://gw.example":"  "})", {.fileMode = 0600});
    // The slashes are escaped here and plain in the primary file. Both spellings parse to the same
    // JSON key, so lookup must work on the parsed text and not on the raw bytes.
    JelkFileIO::writeAtomically(legacy, R"({"account-token https:\/\/gw.example":"legacy"})", {.fileMode = 0600});
    EXPECT_EQ(manager->savedToken(), "legacy");
    // Another gateway neither sees nor disturbs this one's token.
    EXPECT_FALSE(managerFor("https://other.example")->savedToken());

    // Text that is no JSON at all cannot be merged with the new token, so saving starts from an
    // empty map and the file holds just the new entry afterwards.
    JelkFileIO::writeAtomically(primary, "{not json", {.fileMode = 0600});
    manager->saveToken("fresh");
    EXPECT_EQ(json::parse(*JelkFileIO::readFile(primary)), json({{"account-token https://gw.example", "fresh"}}));
    // A file whose values are not all texts is no map of texts: it reads as holding no token.
    JelkFileIO::writeAtomically(primary, R"({"account-token https://gw.example":"x","n":1})", {.fileMode = 0600});
    // The save of "fresh" also wrote the legacy file. Unless that copy is emptied, the fallback
    // would supply a token and hide how the primary file was read.
    JelkFileIO::writeAtomically(legacy, "{}", {.fileMode = 0600});
    EXPECT_FALSE(manager->savedToken());
}

// Turkish has page paths of its own and the other languages tried here get the English ones,
// German included. A closing slash on the portal address must not lead to a double slash.
TEST_F(CreditsManagerTest, PortalPagesAndAppHeader) {
    EXPECT_EQ(JelkCreditsAccountManager::topUpURL("https://portal.example/", JelkLanguage::tr),
              "https://portal.example/kredi");
    EXPECT_EQ(JelkCreditsAccountManager::topUpURL("https://portal.example", JelkLanguage::de),
              "https://portal.example/en/credits");
    EXPECT_EQ(JelkCreditsAccountManager::budgetsURL("https://portal.example", JelkLanguage::tr),
              "https://portal.example/kullanim");
    EXPECT_EQ(JelkCreditsAccountManager::budgetsURL("https://portal.example", JelkLanguage::en),
              "https://portal.example/en/usage");
    // The scheme is checked before a page address is formed, so text that is no web address gives
    // no result instead of something the opener would be handed.
    EXPECT_FALSE(JelkCreditsAccountManager::topUpURL("javascript:alert(1)", JelkLanguage::en));

    const std::string header = JelkCreditsAccountManager::currentAppHeader();
    // " Linux" is six characters long, so a size above six requires some application name in front
    // of it.
    EXPECT_TRUE(header.size() > 6 && header.substr(header.size() - 6) == " Linux") << header;
}

// Gateway operations

class CreditsGatewayTest : public CreditsManagerTest {
protected:
    // The base comes first because it counts the descriptors and clears the address variable; a
    // server started earlier would be part of the count and its closing would then upset the
    // comparison.
    void SetUp() override {
        CreditsManagerTest::SetUp();
        gateway_ = std::make_unique<FakeGateway>();
        manager_ = managerFor(gateway_->url());
    }
    // Runs in the opposite order of SetUp(): the manager goes before the server it talks to, and
    // both are gone when the base counts descriptors.
    void TearDown() override {
        manager_.reset();
        gateway_.reset();
        CreditsManagerTest::TearDown();
    }

    std::unique_ptr<FakeGateway> gateway_; // made after the descriptors are counted
    std::shared_ptr<JelkCreditsAccountManager> manager_;
};

// What an operation ended with, as one comparable text.
template <typename Operation> std::string outcome(Operation operation) {
    // Turns the thrown type into text so that a table can hold the expected ending of an
    // operation. An exception of a type not caught here leaves the function and fails the test
    // under GoogleTest.
    try {
        operation();
        return "ok";
    } catch (const JelkCreditsError& e) {
        switch (e.kind) {
        case JelkCreditsError::Case::serverError:
            // Status and message are both part of the text; an empty message therefore leaves a
            // closing space, as in "serverError 500 ".
            return "serverError " + std::to_string(e.status) + " " + e.message;
        case JelkCreditsError::Case::unauthorized:
            return "unauthorized";
        case JelkCreditsError::Case::notSignedIn:
            return "notSignedIn";
        case JelkCreditsError::Case::invalidGatewayURL:
            return "invalidGatewayURL";
        default:
            return "other credits error";
        }
    } catch (const JelkDecodingError&) {
        return "decoding";
    } catch (const JelkHttpError& e) {
        return "transport";
    }
}

// Runs one operation against one canned reply per row and checks the ending and the request
// headers together. The lines below cover the difference between operations that use the saved
// token and those that obtain one.
TEST_F(CreditsGatewayTest, OperationByStatusTable) {
    manager_->saveToken("T");
    const std::string profile = R"({"available_micros":5})";
    const std::string providers = R"({"credit_unit_micros":1000,"providers":[],"aliases":[]})";
    const std::string device = R"({"device_code":"d","user_code":"u","verification_uri":"https://v",
        "verification_uri_complete":"https://v?c=u","expires_in":600,"interval":5})";
    // The flag `authenticated` says whether the saved token and the application header are
    // expected on the request; it does not say whether the operation succeeds.
    struct Case {
        const char* route;
        int status;
        std::string body;
        std::function<void()> operation;
        std::string expected;
        bool authenticated;
    };
    auto& m = *manager_;
    // A 401 becomes "unauthorized" where the token was sent, and stays a plain server error on the
    // sign-in routes, where none was. The bytes \xff\xfe are not valid UTF-8 and give an empty
    // message. An empty access_token is an error although the status is 200, and the body of a
    // successful delete is not parsed.
    const std::vector<Case> cases = {
        {"POST /v1/device/code", 200, device, [&] { m.startDeviceSignIn("Harbrix"); }, "ok", false},
        {"POST /v1/device/code", 401, "nope", [&] { m.startDeviceSignIn("Harbrix"); }, "serverError 401 nope", false},
        {"POST /v1/device/code", 200, "{}", [&] { m.startDeviceSignIn("Harbrix"); }, "decoding", false},
        {"GET /v1/me", 200, profile, [&] { m.fetchProfile(); }, "ok", true},
        {"GET /v1/me", 401, "", [&] { m.fetchProfile(); }, "unauthorized", true},
        {"GET /v1/me", 503, "down", [&] { m.fetchProfile(); }, "serverError 503 down", true},
        {"GET /v1/me", 200, "[1]", [&] { m.fetchProfile(); }, "decoding", true},
        {"GET /v1/me", 500, "\xff\xfe", [&] { m.fetchProfile(); }, "serverError 500 ", true},
        {"GET /v1/ai/models", 200, providers, [&] { m.fetchAvailableAIProviders(); }, "ok", true},
        {"GET /v1/ai/models", 401, "", [&] { m.fetchAvailableAIProviders(); }, "unauthorized", true},
        {"PUT /v1/app-budgets", 204, "", [&] { m.saveAppBudget("A", 1, 2, std::nullopt); }, "ok", true},
        {"PUT /v1/app-budgets", 401, "", [&] { m.saveAppBudget("A", 1, 2, std::nullopt); }, "unauthorized", true},
        {"PUT /v1/app-budgets", 409, "busy", [&] { m.saveAppBudget("A", 1, 2, 3); }, "serverError 409 busy", true},
        {"DELETE /v1/app-budgets/A", 200, "ignored", [&] { m.deleteAppBudget(" A "); }, "ok", true},
        {"DELETE /v1/app-budgets/A", 401, "", [&] { m.deleteAppBudget("A"); }, "unauthorized", true},
        {"DELETE /v1/app-budgets/A", 404, "gone", [&] { m.deleteAppBudget("A"); }, "serverError 404 gone", true},
        {"POST /v1/connect/token", 200, R"({"access_token":""})", [&] { m.redeemConnectCode("c", "v"); },
         R"(serverError 200 {"access_token":""})", false},
        {"POST /v1/connect/token", 401, "bad", [&] { m.redeemConnectCode("c", "v"); }, "serverError 401 bad", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.route) + " " + std::to_string(c.status));
        // Drops the requests of the row before, so that the count of one below speaks for this row
        // alone.
        gateway_->clear();
        gateway_->on(c.route, c.status, c.body);
        EXPECT_EQ(outcome(c.operation), c.expected);
        const auto requests = gateway_->requests();
        // One request also for the failing rows: the manager does not try again by itself. The
        // assertion is fatal because the lines below index the first request.
        ASSERT_EQ(requests.size(), 1u);
        // The token "T" is saved during the whole table, so an empty header on the sign-in routes
        // shows that it was held back, not that it was missing.
        EXPECT_EQ(requests[0].header("authorization"), c.authenticated ? "Bearer T" : "");
        EXPECT_EQ(requests[0].has("x-wrenmoor-app"), c.authenticated);
        // Compares two conditions: a request has the JSON content type exactly when it carries a
        // body, so the GET and DELETE rows must go without it.
        EXPECT_EQ(requests[0].header("content-type") == "application/json", !requests[0].body.empty());
    }
    // A failing operation leaves the account file as it was.
    EXPECT_EQ(manager_->savedToken(), "T");
}

// Shows how optional amounts reach the wire. A limit that is missing, zero or negative is sent as
// null, whereas the threshold is left out when missing and sent as null when zero.
TEST_F(CreditsGatewayTest, RequestBodies) {
    manager_->saveToken("T");
    gateway_->on("PUT /v1/app-budgets", 200, "{}");
    gateway_->on("POST /v1/device/code", 500, "");
    // The name is trimmed to "Harbrix", the daily limit 0 becomes null and 25.5 is sent unrounded.
    // With no threshold given, its key must not appear at all.
    manager_->saveAppBudget("  Harbrix \n", 0, 25.5, std::nullopt);
    // A threshold of 0 was given, so its key is sent, with null as the value; compare the first
    // body, where the key is absent.
    manager_->saveAppBudget("Harbrix", std::nullopt, -1, 0);
    EXPECT_EQ(outcome([&] { manager_->startDeviceSignIn("Harbrix"); }), "serverError 500 ");
    const auto requests = gateway_->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(json::parse(requests[0].body),
              json::parse(R"({"app":"Harbrix","daily_limit_credits":null,"monthly_limit_credits":25.5})"));
    EXPECT_EQ(json::parse(requests[1].body), json::parse(R"({"app":"Harbrix","daily_limit_credits":null,
        "monthly_limit_credits":null,"low_balance_threshold_credits":null})"));
    EXPECT_EQ(json::parse(requests[2].body), json::parse(R"({"client":"Harbrix Linux"})"));
    // A blank application name fails before anything is sent.
    EXPECT_EQ(outcome([&] { manager_->saveAppBudget(" ", 1, 1, 1); }), "serverError 400 Missing app identifier.");
    EXPECT_EQ(outcome([&] { manager_->deleteAppBudget("\n"); }), "serverError 400 Missing app identifier.");
    // Still the three requests from above: the name is checked after trimming and before a
    // connection is made.
    EXPECT_EQ(gateway_->requests().size(), 3u);
}

TEST_F(CreditsGatewayTest, BudgetSaveReadsTheStatusWhereverTheGatewayPutIt) {
    manager_->saveToken("T");
    struct Case {
        const char* body;
        std::optional<std::string> app;
    };
    // The status is looked for at the top level, then under "budget", then under "app_budget". A
    // "budget" that is present but no object ends the search, so "Skipped" is not found. Bodies
    // without a status, even ones that are not JSON, give an empty result and no error, since the
    // save itself succeeded.
    const Case cases[] = {
        {R"({"app":"Top"})", "Top"},
        {R"({"budget":{"app":"Nested"}})", "Nested"},
        {R"({"app_budget":{"app":"Other"}})", "Other"},
        {R"({"budget":"text","app_budget":{"app":"Skipped"}})", std::nullopt},
        {"{}", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        gateway_->on("PUT /v1/app-budgets", 200, c.body);
        const auto status = manager_->saveAppBudget("A", 1, 1, std::nullopt);
        EXPECT_EQ(status ? std::optional(status->app) : std::nullopt, c.app);
    }
}

// The error word decides before the status does: "slow_down" counts even with status 200.
// Approval, in turn, needs status 200 and a token that is not empty.
TEST_F(CreditsGatewayTest, DevicePollAnswers) {
    using Case_ = JelkDevicePollResult::Case;
    struct Case {
        int status;
        const char* body;
        std::optional<Case_> result;
        std::string failure;
    };
    // Error words are compared with their exact letter case, so "Authorization_Pending" falls
    // through to a server error that carries the whole body. Status 500 is refused even though a
    // token is present.
    const Case cases[] = {
        {400, R"({"error":"authorization_pending"})", Case_::pending, ""},
        {200, R"({"error":"slow_down"})", Case_::slowDown, ""},
        {403, R"({"error":"access_denied"})", Case_::denied, ""},
        {400, R"({"error":"expired_token"})", Case_::expired, ""},
        {400, R"({"error":"invalid_grant"})", Case_::expired, ""},
        {400, R"({"error":"Authorization_Pending"})", std::nullopt,
         R"(serverError 400 {"error":"Authorization_Pending"})"},
        {200, R"({"access_token":""})", std::nullopt, R"(serverError 200 {"access_token":""})"},
        {200, "[]", std::nullopt, "serverError 200 []"},
        {500, R"({"access_token":"t"})", std::nullopt, R"(serverError 500 {"access_token":"t"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        gateway_->on("POST /v1/device/token", c.status, c.body);
        if (c.result) {
            EXPECT_EQ(manager_->pollDeviceSignIn("d").kind, *c.result);
        } else {
            EXPECT_EQ(outcome([&] { manager_->pollDeviceSignIn("d"); }), c.failure);
        }
    }
    // None of the answers so far may have stored anything, in particular not the token that came
    // with status 500.
    EXPECT_FALSE(manager_->savedToken());
    // Approved: returned as received, saved trimmed.
    gateway_->on("POST /v1/device/token", 200, R"({"access_token":"tok\n"})");
    // \n is a JSON escape inside the raw string, so the parsed token really ends in a line break.
    // The caller gets it unchanged, while the file receives "tok".
    EXPECT_EQ(manager_->pollDeviceSignIn("d"), JelkDevicePollResult::approved("tok\n"));
    EXPECT_EQ(manager_->savedToken(), "tok");
    EXPECT_EQ(json::parse(gateway_->requests().back().body), json({{"device_code", "d"}}));
}

TEST_F(CreditsGatewayTest, TokenStepComesFirstAndOverridesAreSentAsGiven) {
    // No token: notSignedIn even with a malformed address, and nothing is sent.
    auto broken = managerFor("not a url");
    EXPECT_EQ(outcome([&] { broken->fetchProfile(); }), "notSignedIn");
    // The same broken address, but with a token passed in: the token step is now satisfied and the
    // address check is reached.
    EXPECT_EQ(outcome([&] { broken->fetchProfile("t"); }), "invalidGatewayURL");
    gateway_->on("GET /v1/me", 200, "{}");
    // An empty override still counts as given. It is neither replaced by a saved token nor
    // reported as notSignedIn, and the request goes out with nothing after "Bearer".
    manager_->fetchProfile("");
    EXPECT_EQ(gateway_->requests().back().header("authorization"), "Bearer");
    EXPECT_TRUE(gateway_->requests().back().has("authorization"));
    EXPECT_FALSE(manager_->savedToken()); // an override is never saved
}

TEST_F(CreditsGatewayTest, GatewayMustBeHttpsExceptOnLoopbackAndRedirectsCarryNoToken) {
    // The last address lies in a private network but is not loopback, so plain http is refused
    // there too. The fake server and the refused port used in these tests are the loopback
    // exception.
    for (const char* address : {"http://gateway.example", "ftp://gateway.example", "http://10.0.0.1:8080"}) {
        SCOPED_TRACE(address);
        auto manager = managerFor(address);
        EXPECT_EQ(outcome([&] { manager->fetchProfile("secret"); }), "invalidGatewayURL");
        // This operation sends no token, yet the address rule holds for it as well.
        EXPECT_EQ(outcome([&] { manager->startDeviceSignIn("A"); }), "invalidGatewayURL");
    }
    // An address from the environment passes through the same check as one given to the
    // constructor, which gets nullopt below so that the variable decides.
    env_.set("QUILLMOSS_API_URL", "http://gateway.example/");
    auto fromEnvironment =
        std::make_shared<JelkCreditsAccountManager>(home_.home() / "e", std::nullopt, std::nullopt, nullptr, opener_);
    EXPECT_EQ(outcome([&] { fromEnvironment->fetchProfile("secret"); }), "invalidGatewayURL");

    // A redirect is an answer, not a road: the token is sent to the gateway only.
    gateway_->on("GET /v1/me", [](const RecordedRequest&) {
        return FakeGateway::Reply{302, "", {{"Location", "/elsewhere"}}};
    });
    // Registered so that following the redirect would succeed; the 302 below is then proof that it
    // was not followed, and the request count confirms it.
    gateway_->on("GET /elsewhere", 200, "{}");
    EXPECT_EQ(outcome([&] { manager_->fetchProfile("secret"); }), "serverError 302 ");
    EXPECT_EQ(gateway_->count("GET", "/elsewhere"), 0u);
}

TEST_F(CreditsGatewayTest, DeletePathIsOneEncodedSegment) {
    struct Case {
        const char* app;
        const char* target;
    };
    // "/", "?" and "#" would end or split the segment and are escaped. Other text is escaped by
    // UTF-8 byte, so "Ç" gives %C3%87. "." and ".." are escaped because URL handling treats them
    // as steps in the path; "..." has no such meaning and stays, as do ":", "@" and "+", which a
    // segment may contain.
    const Case cases[] = {
        {"a/b?c#d", "/v1/app-budgets/a%2Fb%3Fc%23d"},
        {"Çalışma Alanı", "/v1/app-budgets/%C3%87al%C4%B1%C5%9Fma%20Alan%C4%B1"},
        {".", "/v1/app-budgets/%2E"},
        {"..", "/v1/app-budgets/%2E%2E"},
        {"...", "/v1/app-budgets/..."},
        {"a:b@c+d", "/v1/app-budgets/a:b@c+d"},
    };
    manager_->saveToken("T");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app);
        EXPECT_EQ(JelkCreditsAccountManager::appBudgetPath(c.app), c.target);
        gateway_->clear();
        outcome([&] { manager_->deleteAppBudget(c.app); }); // the fake answers 404: only the target matters here
        ASSERT_EQ(gateway_->requests().size(), 1u);
        // Repeats the comparison on the recorded target because the HTTP layer could still
        // normalise or escape the path after appBudgetPath() built it.
        EXPECT_EQ(gateway_->requests()[0].target, c.target);
    }
}

TEST_F(CreditsGatewayTest, SignOutAlwaysClearsTheLocalToken) {
    manager_->saveToken("T");
    gateway_->on("POST /v1/logout", 500, "");
    manager_->signOut();
    EXPECT_FALSE(manager_->savedToken());
    // The header still carries "T", so the token is read for the request before the local copy is
    // cleared.
    EXPECT_EQ(gateway_->requests().back().header("authorization"), "Bearer T");

    // A port that refuses connections makes the logout request fail without any answer, the other
    // way a sign-out can go wrong at the gateway.
    auto unreachable = managerFor("http://127.0.0.1:" + std::to_string(TestSupport::refusedLoopbackPort()));
    unreachable->saveToken("T");
    unreachable->signOut();
    EXPECT_FALSE(unreachable->savedToken());

    gateway_->clear();
    manager_->signOut(); // without a token nothing is sent
    EXPECT_TRUE(gateway_->requests().empty());
}

// Private folders, linked account files and token alphabet

TEST_F(CreditsManagerTest, OurFoldersArePrivateWhoeverCreatesThemFirst) {
    // The model catalog's cache (written with the file helper's defaults) comes first and creates the suite's
    // folder; the account file then lands in a private folder all the same.
    const mode_t previousMask = ::umask(022);
    // With the mask at 022 an ordinary mkdir would give 0755, so the 0700 expected below has to
    // come from the code that creates the folders.
    const auto data = home_.dataHome();
    ASSERT_FALSE(JelkFileIO::writeAtomically(data / "Quillmoss" / "AI" / "models.json", "{}"));
    JelkCreditsAccountManager manager(std::nullopt, std::nullopt, "https://gw.example", nullptr, opener_);
    manager.saveToken("tok");
    ::umask(previousMask);
    EXPECT_EQ(modeOf(data / "Quillmoss"), 0700u);
    // The inner folder counts as well: privacy has to hold for each level that was created, not
    // just for the one that contains the account file.
    EXPECT_EQ(modeOf(data / "Quillmoss" / "AI"), 0700u);
    EXPECT_EQ(modeOf(data / "Quillmoss" / "account.json"), 0600u);
}

TEST_F(CreditsManagerTest, LinkedAccountFileIsUsedOnlyWhenItPointsAtOurOwnRegularFile) {
    const auto folder = home_.home() / "acct";
    const auto file = folder / "account.json";
    const auto dotfiles = home_.home() / "dotfiles";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(dotfiles);
    const auto ownFile = dotfiles / "account.json";
    JelkFileIO::writeAtomically(ownFile, R"({"theme":"dark"})", {.fileMode = 0600});
    const auto othersFile = dotfiles / "others.json";
    JelkFileIO::writeAtomically(othersFile, "{}", {.fileMode = 0600});
    const bool canChown = ::chown(othersFile.c_str(), 65534, 65534) == 0; // as root, as the tests run in CI

    struct Case {
        const char* what;
        std::filesystem::path target;
        bool usable;
    };
    const Case cases[] = {
        {"own regular file", ownFile, true},
        {"folder", dotfiles, false},
        {"device", "/dev/null", false},
        {"nothing", dotfiles / "missing.json", false},
        {"another user's file", othersFile, !canChown},
    };
    // Each row puts a new link in place of the account file. A usable target is written through
    // the link and keeps its other keys; for an unusable one, saving and clearing both throw and
    // the link stays as it was.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // remove() deletes the link itself and does not follow it, so the target of the previous
        // row survives.
        std::filesystem::remove(file);
        std::filesystem::create_symlink(c.target, file);
        // No legacy folder is given, so savedToken() has nothing but the link to read and no
        // second copy can answer for it.
        JelkCreditsAccountManager manager(folder, std::nullopt, "https://gw.example", nullptr, opener_);
        if (c.usable) {
            manager.saveToken("tok");
            EXPECT_TRUE(std::filesystem::is_symlink(file)) << "the link stays where the user put it";
            // Reads the target directly and not by way of the link, to see that the token arrived
            // in the file the user keeps elsewhere.
            EXPECT_EQ(json::parse(*JelkFileIO::readFile(c.target)),
                      json({{"theme", "dark"}, {"account-token https://gw.example", "tok"}}));
            EXPECT_EQ(manager.savedToken(), "tok");
            manager.clearLocalToken();
            EXPECT_EQ(json::parse(*JelkFileIO::readFile(c.target)), json({{"theme", "dark"}}));
            continue;
        }
        // Caught by hand because the kind and the text of the error are both checked; EXPECT_THROW
        // would tell only the type.
        try {
            manager.saveToken("tok");
            ADD_FAILURE() << "expected signInFailed";
        } catch (const JelkCreditsError& error) {
            EXPECT_EQ(error.kind, JelkCreditsError::Case::signInFailed);
            EXPECT_NE(error.message.find("is a symbolic link to"), std::string::npos) << error.message;
        }
        EXPECT_THROW(manager.clearLocalToken(), JelkCreditsError);
        EXPECT_TRUE(std::filesystem::is_symlink(file)) << "left as it is";
        EXPECT_EQ(std::filesystem::read_symlink(file), c.target);
        EXPECT_FALSE(manager.savedToken());
        // The refusal must come without leftovers: the link is the one entry in the folder.
        EXPECT_EQ(fileNames(folder), std::vector<std::string>{"account.json"});
    }
    EXPECT_EQ(*JelkFileIO::readFile(othersFile), "{}");
}

TEST(JelkAccountTokenTests, Alphabet) {
    // Letters, digits and the marks shown may appear, with "=" as padding at the end only and
    // after at least one other character; "abc==" is fine while "=" and "a=b" are not.
    for (const char* good : {"tok", "qm_ABC-123.x~y+z/w", "abc==", "a="}) {
        EXPECT_TRUE(jelkIsAccountToken(good)) << good;
    }
    // A token is sent inside a header line, where a line break would end the line early; blanks,
    // quotes, control characters and letters outside ASCII are turned down as well.
    for (const char* bad : {"", "=", "to\nken", "tok en", "tok\r", "a=b", "tök", "tok\"", "\ttok"}) {
        EXPECT_FALSE(jelkIsAccountToken(bad)) << bad;
    }
}

TEST_F(CreditsGatewayTest, GatewayTokensOutsideTheAlphabetAreRefused) {
    for (const char* route : {"POST /v1/device/token", "POST /v1/connect/token"}) {
        SCOPED_TRACE(route);
        // Once the JSON is parsed the \n is a real line break, and the text after it would read as
        // a header of its own in later requests.
        gateway_->on(route, 200, R"({"access_token":"tok\nX-Injected: 1"})");
        try {
            // Both branches are cast to void because the two calls return different types, which a
            // conditional expression could not combine.
            std::string(route).find("device") != std::string::npos ? (void)manager_->pollDeviceSignIn("d")
                                                                   : (void)manager_->redeemConnectCode("c", "v");
            ADD_FAILURE() << "expected signInFailed";
        } catch (const JelkCreditsError& error) {
            EXPECT_EQ(error.kind, JelkCreditsError::Case::signInFailed);
        }
        EXPECT_FALSE(manager_->savedToken());
    }
    // Saving a token outside the alphabet does not throw, it just writes nothing; the blank is
    // what disqualifies this one.
    manager_->saveToken("two words"); // the last guard: never written
    EXPECT_FALSE(manager_->savedToken());
}

} // namespace
