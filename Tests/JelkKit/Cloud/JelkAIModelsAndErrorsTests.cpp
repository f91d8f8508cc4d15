/*
 * Pins the contract of the AI client's value types and its two response readers by comparing them
 * with literal tables. The provider tests feed the config tests: a provider supplies the default
 * endpoint and model that a config record then stores. The error tests check the wording first and
 * then the mapping from HTTP status and body to an error. The billing test merges figures from a
 * JSON body and response headers. The credits endpoint depends on process-wide state, namely the
 * shared account services and an environment variable, so the tests that use it set that state
 * before asking and clear it afterwards.
 */
#include "JelkKit/Cloud/JelkAIClient.h"
#include "TestSupport/FakeCreditsAccountServices.h"
#include "TestSupport/TemporaryHome.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>

using nlohmann::json;

namespace {

// Held as a std::string so that it can be joined to literals with +; the expected texts below then
// follow the host constant if it changes.
const std::string portal(jelkCreditsPortalHost);

TEST(JelkAIProviderTests, CasesNamesDefaultsAndRawValues) {
    struct Case {
        JelkAIProvider provider;
        const char* raw;
        std::string english;
        std::string turkish;
        std::string endpoint;
        const char* model;
    };
    auto services = std::make_shared<TestSupport::FakeCreditsAccountServices>();
    services->gatewayURL = "https://gw.example.com";
    JelkCreditsAccountServices::setShared(services);
    const Case cases[] = {
        {JelkAIProvider::ollamaLocal, "ollamaLocal", "Local Ollama (100% Offline)", "Yerel Ollama (%100 Çevrimdışı)",
         "http://127.0.0.1:11434/api/chat", "llama3.2"},
        {JelkAIProvider::openAI, "openAI", "OpenAI-Compatible (BYO Key)", "OpenAI Uyumlu (Kendi Anahtarın)",
         "https://api.openai.com/v1/chat/completions", "gpt-4o-mini"},
        {JelkAIProvider::quillmossCredits, "quillmossCredits", "Quillmoss Credits (" + portal + ")",
         "Quillmoss Kredisi (" + portal + ")", "https://gw.example.com/v1/ai/chat/completions", "quillmoss-auto"},
    };
    // An assertion that ends the test, since the loop below indexes the returned list up to 2 and
    // would read past a shorter one.
    ASSERT_EQ(allCases<JelkAIProvider>().size(), 3U);
    for (size_t i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.raw);
        // The table order is part of the check: the list must give ollamaLocal, openAI and
        // quillmossCredits in this sequence.
        EXPECT_EQ(allCases<JelkAIProvider>()[i], c.provider);
        EXPECT_EQ(rawValue(c.provider), c.raw);
        EXPECT_EQ(fromRawValue<JelkAIProvider>(c.raw), c.provider);
        EXPECT_EQ(displayName(c.provider, JelkLanguage::en), c.english);
        EXPECT_EQ(displayName(c.provider, JelkLanguage::tr), c.turkish);
        EXPECT_EQ(defaultEndpoint(c.provider), c.endpoint);
        EXPECT_EQ(defaultModel(c.provider), c.model);
        // A provider is written to JSON as its raw text, so renaming a raw value would also change
        // the stored form of every config that uses it.
        EXPECT_EQ(json(c.provider), json(c.raw));
    }
    // Raw values match exactly, with no trimming and no case folding, so " openAI" and "openai"
    // both give no provider, as does the empty text.
    for (const char* text : {"OpenAI", "openai", " openAI", "openAI ", ""}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(fromRawValue<JelkAIProvider>(text), std::nullopt);
    }
    // The shared services outlive this test, so the fake is taken out again before other tests ask
    // for an endpoint.
    JelkCreditsAccountServices::setShared(nullptr);
}

TEST(JelkAIProviderTests, CreditsEndpointFollowsTheGatewayOverrideUntilARecordIsMade) {
    TestSupport::TemporaryHome home;
    // With no shared services installed, the gateway comes from the environment variable set
    // below.
    JelkCreditsAccountServices::setShared(nullptr);
    ::setenv("QUILLMOSS_API_URL", "  https://staging.example.com/ \n", 1);
    const JelkAIConfig made = JelkAIConfig::make(JelkAIProvider::quillmossCredits);
    // The extra parentheses keep the preprocessor from splitting the braced value at its commas
    // into several macro arguments.
    EXPECT_EQ(made, (JelkAIConfig{JelkAIProvider::quillmossCredits,
                                  "https://staging.example.com/v1/ai/chat/completions", "quillmoss-auto"}));

    ::setenv("QUILLMOSS_API_URL", "https://other.example.com", 1);
    // The default is worked out anew on each call and so sees the changed variable, while the
    // record made earlier keeps the address it was given.
    EXPECT_EQ(defaultEndpoint(JelkAIProvider::quillmossCredits), "https://other.example.com/v1/ai/chat/completions");
    EXPECT_EQ(made.endpointURL, "https://staging.example.com/v1/ai/chat/completions");

    // A blank override is passed over for the built-in gateway.
    ::setenv("QUILLMOSS_API_URL", "   ", 1);
    EXPECT_EQ(defaultEndpoint(JelkAIProvider::quillmossCredits), "https://api.quillmoss.com/v1/ai/chat/completions");
    ::unsetenv("QUILLMOSS_API_URL");
}

TEST(JelkAIConfigTests, GivenTextsAreKeptAndTheJsonFormRoundTrips) {
    // An empty text counts as given and is stored as it is; it is std::nullopt that asks for the
    // provider's default, as the endpoint of the next record shows.
    const JelkAIConfig empty = JelkAIConfig::make(JelkAIProvider::ollamaLocal, "", "");
    EXPECT_EQ(empty.endpointURL, "");
    EXPECT_EQ(empty.model, "");
    const JelkAIConfig ollama = JelkAIConfig::make(JelkAIProvider::ollamaLocal, std::nullopt, "qwen2.5");
    EXPECT_EQ(ollama.endpointURL, "http://127.0.0.1:11434/api/chat");

    // The blanks around the address must survive both make and the JSON round trip, so neither
    // step may trim.
    const JelkAIConfig config = JelkAIConfig::make(JelkAIProvider::openAI, " https://x.example/v1 ", "m");
    const json encoded = config;
    EXPECT_EQ(encoded, json::parse(R"({"provider":"openAI","endpointURL":" https://x.example/v1 ","model":"m"})"));
    EXPECT_EQ(encoded.get<JelkAIConfig>(), config);
    // Members the record doesn't know are ignored when reading, so JSON carrying additional
    // members still loads.
    EXPECT_EQ(json::parse(R"({"provider":"openAI","endpointURL":"e","model":"m","extra":1})").get<JelkAIConfig>(),
              (JelkAIConfig{JelkAIProvider::openAI, "e", "m"}));

    // In turn: a raw value in the wrong case, a missing model, a number as the address, a number
    // as the provider, and an array in place of the object. All five are valid JSON, so the
    // exception comes from the conversion and not from the parser.
    for (const char* text : {
             R"({"provider":"openai","endpointURL":"e","model":"m"})",
             R"({"provider":"openAI","endpointURL":"e"})",
             R"({"provider":"openAI","endpointURL":7,"model":"m"})",
             R"({"provider":1,"endpointURL":"e","model":"m"})",
             R"(["openAI","e","m"])",
         }) {
        SCOPED_TRACE(text);
        EXPECT_THROW(json::parse(text).get<JelkAIConfig>(), json::exception);
    }
}

TEST(JelkAIClientErrorTests, TextsInBothLanguages) {
    // Starts with a blank because the app name, or "This app" when that is blank, is put directly
    // in front. The portal path differs by language: /en/usage here, /kullanim in the Turkish
    // text.
    const std::string capEn =
        " reached its Quillmoss credit spending limit. Increase or remove the limit from the Credits "
        "menu or " +
        portal + "/en/usage, or switch to your own API key / local Ollama.";
    const std::string capTr = " için belirlediğiniz Quillmoss kredi harcama limitine ulaşıldı. Üst çubuktaki Kredi "
                              "menüsünden veya " +
                              portal +
                              "/kullanim sayfasından limiti artırabilir ya da kendi API "
                              "anahtarınıza / yerel Ollama'ya geçebilirsiniz.";
    const std::string creditsEn = "Insufficient Quillmoss Credits. Top up at " + portal +
                                  "/en/credits or switch to your own API key / local Ollama.";
    const std::string creditsTr = "Quillmoss Krediniz yetersiz. " + portal +
                                  "/kredi üzerinden kredi yükleyebilir veya kendi API anahtarınıza / yerel Ollama'ya "
                                  "geçebilirsiniz.";
    struct Case {
        const char* name;
        JelkAIClientError error;
        std::string english;
        std::string turkish;
    };
    // App and detail are trimmed when the text is built, so " Lirrow\n" and "  daily cap 5 " give
    // "Lirrow ... (daily cap 5)". A blank detail drops the parentheses altogether. The HTTP text
    // has no such rule: an empty message still leaves "HTTP 503: " with its closing blank.
    const Case cases[] = {
        {"cap with app", JelkAIClientError::appBudgetExceeded(" Lirrow\n", "  daily cap 5 "),
         "Lirrow" + capEn + " (daily cap 5)", "Lirrow" + capTr + " (daily cap 5)"},
        {"cap, blank app", JelkAIClientError::appBudgetExceeded("  ", std::nullopt), "This app" + capEn,
         "Bu uygulama" + capTr},
        {"credits, blank detail", JelkAIClientError::insufficientCredits(" \n "), creditsEn, creditsTr},
        {"credits with detail", JelkAIClientError::insufficientCredits("balance 0"), creditsEn + " (balance 0)",
         creditsTr + " (balance 0)"},
        {"http", JelkAIClientError::httpError(503, ""), "HTTP 503: ", "HTTP 503: "},
        {"endpoint", JelkAIClientError::invalidEndpoint(), "Invalid AI endpoint URL.",
         "Geçersiz AI uç noktası adresi."},
        {"key", JelkAIClientError::missingAPIKey(), "API key or Quillmoss credit token is required for this provider.",
         "Bu sağlayıcı için API anahtarı veya Quillmoss kredi jetonu gereklidir."},
        {"empty", JelkAIClientError::emptyResponse(), "Provider returned an empty response.",
         "Sağlayıcı boş yanıt döndürdü."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.localizedDescription(JelkLanguage::en), c.english);
        EXPECT_EQ(c.error.localizedDescription(JelkLanguage::tr), c.turkish);
        // German stands for a language without its own wording here and must fall back to English.
        EXPECT_EQ(c.error.localizedDescription(JelkLanguage::de), c.english);
        EXPECT_EQ(std::string(c.error.what()), c.english);
    }
    EXPECT_EQ(JelkAIClientError::appBudgetExceeded(std::nullopt, std::nullopt),
              JelkAIClientError::appBudgetExceeded(std::nullopt, std::nullopt));
    // Equality looks at the stored values and keeps an absent app apart from an empty one.
    EXPECT_FALSE(JelkAIClientError::appBudgetExceeded(std::nullopt, std::nullopt) ==
                 JelkAIClientError::appBudgetExceeded("", std::nullopt));
}

TEST(JelkAIClientErrorTests, HttpErrorMapping) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        JelkAIClientError expected;
    };
    const std::string longText(1000, 'z');
    // Status 402 gives one of two errors: the budget code, in any case and even inside plain text,
    // means the app's cap; anything else means missing credits, with just a message as detail.
    // Other statuses take the top-level message, then the one inside the error object, then codes
    // or types. Raw text is trimmed and cut to 300 characters: 299 letters plus "é" is 300
    // characters but 301 bytes, so a cut by bytes would split the "é".
    const Case cases[] = {
        {"402 budget code in capitals inside the error object", 402,
         R"({"error":{"code":"APP_BUDGET_EXCEEDED","message":" cap hit ","app":"Faddock"}})",
         JelkAIClientError::appBudgetExceeded("Faddock", " cap hit ")},
        {"402 not JSON, code in mixed case", 402, "Denied: App_Budget_Exceeded for today",
         JelkAIClientError::appBudgetExceeded(std::nullopt, std::nullopt)},
        {"402 other error string, no message", 402, R"({"error":"payment_required"})",
         JelkAIClientError::insufficientCredits(std::nullopt)},
        {"402 top-level app and message", 402, R"({"code":"x","message":"m","app":"A","error":{"message":"inner"}})",
         JelkAIClientError::insufficientCredits("m")},
        {"500 message beats type", 500, R"({"error":{"message":"boom","type":"server_error"}})",
         JelkAIClientError::httpError(500, "boom")},
        {"404 only a type", 404, R"({"error":{"type":"not_found"}})", JelkAIClientError::httpError(404, "not_found")},
        {"503 empty body", 503, "", JelkAIClientError::httpError(503, "")},
        {"400 long plain text", 400, "  " + longText + "\n",
         JelkAIClientError::httpError(400, longText.substr(0, 300))},
        {"top-level message wins", 400, R"({"message":"top","error":{"message":"inner"}})",
         JelkAIClientError::httpError(400, "top")},
        {"top-level error string is the code", 429, R"({"error":"rate_limited","code":"other"})",
         JelkAIClientError::httpError(429, "rate_limited")},
        {"non-string members count as absent", 418, R"({"message":5,"error":{"code":7,"type":"teapot"}})",
         JelkAIClientError::httpError(418, "teapot")},
        {"invalid UTF-8 gives an empty raw text", 502, "\xff\xfe bad", JelkAIClientError::httpError(502, "")},
        {"cut at characters, not bytes", 400, std::string(299, 'a') + "é" + "tail",
         JelkAIClientError::httpError(400, std::string(299, 'a') + "é")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JelkAIClient::parseHTTPError(c.status, c.body), c.expected);
    }
    // Ties mapping and wording together: the parsed error keeps " cap hit " with its blanks, and
    // they are removed when the text is built.
    EXPECT_EQ(JelkAIClient::parseHTTPError(
                  402, R"({"error":{"code":"APP_BUDGET_EXCEEDED","message":" cap hit ","app":"Faddock"}})")
                  .localizedDescription(JelkLanguage::en),
              "Faddock reached its Quillmoss credit spending limit. Increase or remove the limit from the Credits menu "
              "or " +
                  portal + "/en/usage, or switch to your own API key / local Ollama. (cap hit)");
}

TEST(JelkAIClientBillingTests, BodyValuesWinAndEachQuantityFallsBackOnItsHeader) {
    JelkHttpResponseHead head;
    // Header names are matched without regard to case, hence the two spellings, and values may
    // carry blanks: " 900 " counts as 900.
    head.headers = {{"x-wrenmoor-available-usd", "9"}, {"X-WRENMOOR-CREDITS-AVAILABLE", " 900 "}};
    JelkHttpResponseHead badHeaders;
    // "inf" is a text that common number parsers accept, so the result has to be tested for being
    // finite as well.
    badHeaders.headers = {{"X-Wrenmoor-Available-Usd", "inf"}, {"X-Wrenmoor-Credits-Available", "lots"}};
    struct Case {
        const char* name;
        const char* body; // null: no JSON object
        const JelkHttpResponseHead* http;
        JelkAIBillingBalance expected;
    };
    // Dollars and credits are settled separately. In the first case 1500000 micros give 1.5
    // dollars, so the header's 9 is passed over, while the credits missing from the body come from
    // the header as 900. Within the body, dollars go before micros.
    const Case cases[] = {
        {"micros only, credits from the header",
         R"({"quillmoss_billing":{"available_micros":1500000}})",
         &head,
         {1.5, 900}},
        {"usd beats micros",
         R"({"quillmoss_billing":{"available_usd":2,"available_micros":1500000}})",
         nullptr,
         {2, std::nullopt}},
        {"numeric texts with blanks",
         R"({"quillmoss_billing":{"available_usd":" 12.5 ","credits_available":"1e3"}})",
         nullptr,
         {12.5, 1000}},
        {"texts that are no finite number",
         R"({"quillmoss_billing":{"available_usd":"abc","credits_available":"NaN"}})",
         nullptr,
         {}},
        {"headers only", nullptr, &head, {9, 900}},
        {"headers that are no finite number", nullptr, &badHeaders, {}},
        {"billing member that is no object", R"({"quillmoss_billing":[1]})", nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Kept in a local variable because its address is passed on; without a body the call gets
        // a null pointer, not a pointer to a JSON null.
        const json object = c.body ? json::parse(c.body) : json();
        EXPECT_EQ(JelkAIClient::extractBillingBalance(c.http, c.body ? &object : nullptr), c.expected);
    }
}

} // namespace
