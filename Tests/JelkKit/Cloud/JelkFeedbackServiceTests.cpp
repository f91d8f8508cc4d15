/*
 * Checks how feedback is labelled and how the address of the feedback web page is put together.
 * The base address is chosen from an override, the environment, the stored defaults and a built-in
 * value, in that order; language, kind, operating system, app slug and version are then added to
 * it. Environment and defaults are shared by the whole process, so the tests set them through a
 * scoped guard or remove them again. The helpers for slug, system description and app name are
 * also tested alone with fixed input.
 */
#include "JelkKit/Cloud/JelkFeedbackService.h"
#include "JelkKit/Utilities/JelkBundle.h"
#include "JelkKit/Utilities/JelkUserDefaults.h"
#include "TestSupport/TemporaryHome.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// Sets or clears the environment's base address for one test and puts the old value back.
class ScopedBaseEnvironment {
public:
    // Copies the old value before changing anything, because the pointer from getenv may no longer
    // be valid after setenv. A null value removes the variable, which differs from setting it to
    // an empty or blank text.
    explicit ScopedBaseEnvironment(const char* value) {
        if (const char* old = std::getenv(name)) {
            saved_ = old;
        }
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // A variable that was absent before is removed again, not left behind as an empty one.
    ~ScopedBaseEnvironment() { saved_ ? ::setenv(name, saved_->c_str(), 1) : ::unsetenv(name); }

private:
    static constexpr const char* name = "QUILLMOSS_FEEDBACK_BASE_URL";
    std::optional<std::string> saved_;
};

// Builds the expected os item from the machine's real description. Just blanks are escaped, so
// "Linux (aarch64)" becomes "Linux%20(aarch64)"; parentheses and slashes are expected to appear
// unescaped in the address.
std::string encodedOS() {
    std::string text;
    for (const char c : JelkFeedbackService::currentOSDescription()) {
        text += c == ' ' ? std::string("%20") : std::string(1, c);
    }
    return text;
}

} // namespace

TEST(JelkFeedbackKind, RawValuesSymbolsAndTitles) {
    EXPECT_EQ(rawValue(JelkFeedbackKind::newApp), "new_app");
    EXPECT_EQ(fromRawValue<JelkFeedbackKind>("new_app"), JelkFeedbackKind::newApp);
    // The raw value is spelled with an underscore, so the enumerator's own name is no match; nor
    // is a capitalised one.
    EXPECT_EQ(fromRawValue<JelkFeedbackKind>("newApp"), std::nullopt);
    EXPECT_EQ(fromRawValue<JelkFeedbackKind>("Bug"), std::nullopt);
    EXPECT_EQ(allCases<JelkFeedbackKind>().size(), 4u);
    EXPECT_EQ(symbolName(JelkFeedbackKind::general), "bubble.left.and.bubble.right.fill");
    EXPECT_EQ(title(JelkFeedbackKind::feature, JelkLanguage::tr), "Özellik & İyileştirme");
    EXPECT_EQ(title(JelkFeedbackKind::bug, JelkLanguage::en), "Bug Report");
}

TEST(JelkFeedbackError, TextsInsertPlainNumbersAndTheHostUsed) {
    EXPECT_EQ(JelkFeedbackError::tooManyScreenshots(5).englishDescription(), "You can attach up to 5 screenshots.");
    EXPECT_EQ(JelkFeedbackError::screenshotTooLarge(5).turkishDescription(),
              "Her ekran görüntüsü en fazla 5 MB olabilir.");
    // A server's message is passed through unchanged in either language, markup included, so
    // whoever displays it has to treat it as plain text.
    EXPECT_EQ(JelkFeedbackError::serverRejected("Nope <b>").turkishDescription(), "Nope <b>");
    EXPECT_EQ(JelkFeedbackError::networkFailure("timed out").englishDescription(),
              "Could not reach quillmoss.com (timed out). You can open the feedback page in your browser instead.");
    // The second argument replaces quillmoss.com in the text, so that the message names the host
    // that was really contacted.
    EXPECT_EQ(JelkFeedbackError::networkFailure("refused", "127.0.0.1").turkishDescription(),
              "127.0.0.1 adresine ulaşılamadı (refused). Dilerseniz tarayıcıdan göndermeyi deneyebilirsiniz.");
}

TEST(JelkFeedbackService, WebPageAddressPerLanguageWithItemsLeftOutWhenEmpty) {
    TestSupport::TemporaryHome home;
    // Removes any address set on the machine, which would otherwise replace the built-in one in
    // the expected results.
    ScopedBaseEnvironment environment(nullptr);
    const std::string os = encodedOS();
    // " -- " and "..." contain no letter or digit, so their slug is empty and the app item
    // disappears; an empty version disappears too. Turkish has its own page name, while the other
    // languages here share "feedback" below their language code.
    const struct {
        JelkLanguage language;
        std::string appName;
        std::string version;
        JelkFeedbackKind kind;
        std::string expected;
    } cases[] = {
        {JelkLanguage::tr, "Harbrix", "1.4.2", JelkFeedbackKind::feature,
         "https://quillmoss.com/tr/geri-bildirim?type=feature&source=desktop_app&os=" + os +
             "&app=harbrix&version=1.4.2"},
        {JelkLanguage::en, "Harbrix", "1.4.2", JelkFeedbackKind::newApp,
         "https://quillmoss.com/en/feedback?type=new_app&source=desktop_app&os=" + os + "&app=harbrix&version=1.4.2"},
        {JelkLanguage::ptBR, " -- ", "", JelkFeedbackKind::bug,
         "https://quillmoss.com/pt-BR/feedback?type=bug&source=desktop_app&os=" + os},
        {JelkLanguage::de, "...", "2.0 beta", JelkFeedbackKind::general,
         "https://quillmoss.com/de/feedback?type=general&source=desktop_app&os=" + os + "&version=2.0%20beta"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.expected);
        // The second version value, 57, must not show up in the address.
        EXPECT_EQ(JelkFeedbackService::webFeedbackURL(testCase.appName, {testCase.version, "57"}, testCase.kind,
                                                      testCase.language),
                  testCase.expected);
    }
    // A base address that is no URL gives no address.
    EXPECT_EQ(JelkFeedbackService::webFeedbackURL("Harbrix", {"1.0.0", "100"}, JelkFeedbackKind::bug, JelkLanguage::en,
                                                  std::string("not a url")),
              std::nullopt);
}

TEST(JelkFeedbackService, OverrideEnvironmentAndDefaultsWithOnlySafeSettingsTaken) {
    TestSupport::TemporaryHome home;
    auto& defaults = JelkUserDefaults::standard();
    const std::string key(JelkFeedbackService::baseURLDefaultsKey);
    const struct {
        const char* name;
        std::optional<std::string> override;
        const char* environment;
        std::optional<std::string> stored;
        std::string expected;
    } cases[] = {
        {"built-in when all are missing", std::nullopt, nullptr, std::nullopt, "https://quillmoss.com"},
        {"blank everywhere", std::string("  \n"), " ", std::string("\t"), "https://quillmoss.com"},
        {"override trimmed of blanks and slashes", std::string("  https://example.test/x//  "), "https://env.test",
         std::string("https://stored.test"), "https://example.test/x"},
        {"environment after a blank override", std::string(" "), "https://env.test/", std::string("https://s.test"),
         "https://env.test"},
        {"stored after a blank environment", std::nullopt, "  ", std::string("https://stored.test//"),
         "https://stored.test"},
        {"plain http elsewhere is refused", std::nullopt, "http://evil.test", std::string("http://evil2.test"),
         "https://quillmoss.com"},
        {"plain http to this computer", std::nullopt, "http://127.0.0.1:8080/", std::nullopt, "http://127.0.0.1:8080"},
        {"IPv6 loopback", std::nullopt, nullptr, std::string("http://[::1]:9/"), "http://[::1]:9"},
        {"localhost", std::nullopt, "http://LOCALHOST", std::nullopt, "http://LOCALHOST"},
        {"user part cannot disguise a stranger", std::nullopt, "http://localhost@evil.test", std::nullopt,
         "https://quillmoss.com"},
        {"other schemes are refused", std::nullopt, "file:///etc", std::string("javascript://x"),
         "https://quillmoss.com"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Declared inside the loop so that the old value is back before the next case sets its
        // own.
        ScopedBaseEnvironment environment(testCase.environment);
        // Removing the key when a case stores nothing keeps the previous case's value from
        // answering for it.
        testCase.stored ? defaults.set(key, *testCase.stored) : defaults.remove(key);
        EXPECT_EQ(JelkFeedbackService::resolvedBaseURL(testCase.override), testCase.expected);
    }
    defaults.remove(key);
    ScopedBaseEnvironment environment(nullptr);
    // The first 32 characters end exactly after "feedback", which leaves out the query with its
    // machine-dependent os item.
    EXPECT_EQ(JelkFeedbackService::webFeedbackURL("Harbrix", {"1.0.0", "100"}, JelkFeedbackKind::feature,
                                                  JelkLanguage::en, std::string(" https://example.test// "))
                  ->substr(0, 32),
              "https://example.test/en/feedback");
}

TEST(JelkFeedbackService, SlugOSDescriptionAndAppName) {
    // Letters and digits are kept in lower case and everything else is dropped. Letters outside
    // ASCII stay, and the capital dotted İ becomes two code points, i and a combining dot,
    // whatever the language in use.
    const struct {
        const char* name;
        const char* slug;
    } slugs[] = {{"Harbrix", "harbrix"},
                 {"My App 2!", "myapp2"},
                 {"  .-_ ", ""},
                 {"Çalışkan Arı", "çalışkanarı"},
                 {"İstanbul", "i̇stanbul"}};
    for (const auto& slug : slugs) {
        SCOPED_TRACE(slug.name);
        EXPECT_EQ(JelkFeedbackService::normalizedAppSlug(slug.name), slug.slug);
    }

    // The pretty name is used without its quotes, followed by the architecture in parentheses.
    // Without that line the name is plain "Linux", not the ID, and an empty architecture adds no
    // parentheses.
    EXPECT_EQ(JelkFeedbackService::osDescription("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 "
                                                 "(bookworm)\"\nID=debian\n",
                                                 "x86_64"),
              "Debian GNU/Linux 12 (bookworm) (x86_64)");
    EXPECT_EQ(JelkFeedbackService::osDescription("ID=arch\n", "aarch64"), "Linux (aarch64)");
    EXPECT_EQ(JelkFeedbackService::osDescription("PRETTY_NAME=Plain\n", ""), "Plain");

    // Names are tried in the order display name, bundle name, process name (third argument),
    // fallback (second argument). Blank or non-text entries such as 7 are passed over. The chosen
    // name is trimmed, except the fallback, which comes back exactly as given.
    const JelkBundle blankDisplay(std::nullopt, {{"CFBundleDisplayName", "  "}, {"CFBundleName", " Harbrix\n"}});
    EXPECT_EQ(JelkFeedbackService::resolvedCurrentAppName(blankDisplay, "fb", "proc"), "Harbrix");
    const JelkBundle numeric(std::nullopt, {{"CFBundleDisplayName", 7}});
    EXPECT_EQ(JelkFeedbackService::resolvedCurrentAppName(numeric, "fb", " Harbrix \n"), "Harbrix");
    EXPECT_EQ(JelkFeedbackService::resolvedCurrentAppName(numeric, " fallback ", "  "), " fallback ");
}
