/*
 * Sends a system prompt and a user prompt to one of three chat providers and hands back the reply,
 * whole or piece by piece. Both ways start in buildRequest, which settles the endpoint and the
 * credential before anything is sent. A one-shot reply is then mapped from JSON to text. A
 * streamed one is read by a worker thread that splits it into lines and queues text pieces, which
 * the reader takes with next() from a state both sides share under one mutex. Failed replies
 * become typed errors with English and Turkish texts, and the credits provider's replies also
 * yield a balance that is passed on.
 */
#include "JelkKit/Cloud/JelkAIClient.h"

#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/Utilities/JelkDecimalNumber.h"
#include "JelkKit/Utilities/JelkJSONCoding.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>
#include <array>
#include <clocale>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <locale.h>
#include <mutex>

namespace {

// Named through a using-directive, which a `json` variable in another source of a unity batch does not shadow.
namespace JSONName {
using nlohmann::json;
}
using namespace JSONName;

// fromRawValue searches this list and allCases hands out a view of it, so a provider left out here
// could be written to JSON but not read back.
constexpr std::array<JelkAIProvider, 3> providerCases = {JelkAIProvider::ollamaLocal, JelkAIProvider::openAI,
                                                         JelkAIProvider::quillmossCredits};

// The public OpenAI API's chat-completions endpoint.
constexpr std::string_view openAIDefaultEndpoint = "https://api.openai.com/v1/chat/completions";
// Joined straight onto the gateway URL, so it brings its own leading slash.
constexpr std::string_view creditsChatPath = "/v1/ai/chat/completions";

// Returns a pointer into `object`, valid only while that JSON value lives. A null or non-object
// input gives null, so look-ups can be nested without a check at each level. A key that holds JSON
// null still gives a non-null pointer.
const json* member(const json* object, std::string_view key) {
    if (object == nullptr || !object->is_object()) {
        return nullptr;
    }
    const auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

// Treats a member of another type as missing, so callers fall through to the next reply shape
// instead of throwing.
const json* objectMember(const json* object, std::string_view key) {
    const json* value = member(object, key);
    return value != nullptr && value->is_object() ? value : nullptr;
}

// An empty string counts as present and is returned as such; only a missing key or another type
// gives nullopt. Callers that care about emptiness test for it themselves.
std::optional<std::string> stringMember(const json* object, std::string_view key) {
    const json* value = member(object, key);
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

// The first element of an array that holds only objects and at least one.
const json* firstOfObjectArray(const json* value) {
    if (value == nullptr || !value->is_array() || value->empty()) {
        return nullptr;
    }
    // One element of another type rejects the whole array, even if the first is usable: [{"a":1},
    // 3] gives null.
    for (const auto& element : *value) {
        if (!element.is_object()) {
            return nullptr;
        }
    }
    return &value->front();
}

// An empty array passes, since all_of is true for no elements, so callers must still check that
// they collected some text.
bool isArrayOfObjects(const json* value) {
    if (value == nullptr || !value->is_array()) {
        return false;
    }
    return std::all_of(value->begin(), value->end(), [](const json& element) { return element.is_object(); });
}

// A JSON number, or a text that reads whole as a decimal or exponent number once trimmed; only finite values.
std::optional<double> parseFiniteDouble(const json* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    double result = 0;
    if (value->is_number()) {
        result = value->get<double>();
    } else if (value->is_string()) {
        const std::string text = jelkTrimmed(value->get<std::string>());
        if (text.empty()) {
            return std::nullopt;
        }
        // Decimal only: strtod would also read "0x10" as 16.
        const auto parsed = jelkParseDecimalNumber(text);
        if (!parsed) {
            return std::nullopt;
        }
        result = *parsed;
    } else {
        return std::nullopt;
    }
    // A non-finite value counts as not reported, which lets the billing code try its next source.
    return std::isfinite(result) ? std::optional<double>(result) : std::nullopt;
}

// Wraps a header's text as a JSON string, so headers follow the same trimming and decimal rules as
// body fields. A missing header stays nullopt.
std::optional<double> parseFiniteDouble(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    const json value = *text;
    return parseFiniteDouble(&value);
}

// Tries choices[0].message.content, then message.content, then response, and takes the first that
// fits. A present but empty string is returned as an empty reply; nullopt means no known shape
// matched, which complete() turns into emptyResponse.
std::optional<std::string> extractNonStreamingContent(const json& object) {
    if (const json* choice = firstOfObjectArray(member(&object, "choices"))) {
        if (const json* message = objectMember(choice, "message")) {
            const json* content = member(message, "content");
            if (content != nullptr && content->is_string()) {
                return jelkTrimmed(content->get<std::string>());
            }
            if (isArrayOfObjects(content)) {
                std::string joined;
                // Set to false only once a part with text was seen, so parts without text leave no
                // blank line: "a", an image part and "b" give "a\nb".
                bool first = true;
                for (const auto& part : *content) {
                    if (const auto text = stringMember(&part, "text")) {
                        joined += (first ? "" : "\n") + *text;
                        first = false;
                    }
                }
                // An array without any text does not end the search; the other reply shapes below
                // are still tried.
                if (!joined.empty()) {
                    return jelkTrimmed(joined);
                }
            }
        }
    }
    if (const json* message = objectMember(&object, "message")) {
        if (const auto content = stringMember(message, "content")) {
            return jelkTrimmed(*content);
        }
    }
    if (const auto response = stringMember(&object, "response")) {
        return jelkTrimmed(*response);
    }
    return std::nullopt;
}

// Not trimmed, unlike a one-shot reply: spaces and line breaks at the edges of a piece belong to
// the text once the pieces are joined. An empty message content is returned as it is, without
// looking at "response".
std::optional<std::string> extractOllamaStreamDelta(const json& object) {
    if (const auto content = stringMember(objectMember(&object, "message"), "content")) {
        return content;
    }
    return stringMember(&object, "response");
}

// Looks in the choice for delta.content, then message.content, then text. The piece is left
// untrimmed because the reader joins it to its neighbours.
std::optional<std::string> extractOpenAIStreamDelta(const json& object) {
    const json* choice = firstOfObjectArray(member(&object, "choices"));
    if (choice == nullptr) {
        return std::nullopt;
    }
    if (const json* delta = objectMember(choice, "delta")) {
        const json* content = member(delta, "content");
        if (content != nullptr && content->is_string()) {
            return content->get<std::string>();
        }
        if (isArrayOfObjects(content)) {
            std::string joined;
            for (const auto& part : *content) {
                // Joined without a separator, since these are fragments of running text;
                // extractNonStreamingContent puts a line break between parts instead.
                joined += stringMember(&part, "text").value_or("");
            }
            // An array of parts settles the matter: with no text in it, the result is nullopt and
            // the fallbacks below are not tried.
            return joined.empty() ? std::nullopt : std::optional<std::string>(joined);
        }
    }
    if (const auto content = stringMember(objectMember(choice, "message"), "content")) {
        return content;
    }
    return stringMember(choice, "text");
}

// Adds the provider's own words in brackets: "Text." with the detail " low " becomes "Text.
// (low)". A missing or blank detail leaves the text alone.
std::string withDetail(std::string text, const std::optional<std::string>& detail) {
    if (detail) {
        const std::string trimmed = jelkTrimmed(*detail);
        if (!trimmed.empty()) {
            text += " (" + trimmed + ")";
        }
    }
    return text;
}

// The same message in both languages, so that one switch over the error kinds builds the two
// together and they cannot drift apart by case.
struct TextPair {
    std::string en;
    std::string tr;
};

// Builds the texts from the error's kind and fields, leaving out the detail, which callers add
// with withDetail. The fields a case reads (app, or statusCode and message) must be set before the
// call.
TextPair baseTexts(const JelkAIClientError& error) {
    const std::string host(jelkCreditsPortalHost);
    using Case = JelkAIClientError::Case;
    switch (error.kind) {
    case Case::appBudgetExceeded: {
        // A blank app name is treated like a missing one and gets the general subject "This app".
        // The shared remainder of each sentence starts with a space so that either subject can go
        // in front.
        const std::string app = error.app ? jelkTrimmed(*error.app) : std::string();
        const std::string en = " reached its Quillmoss credit spending limit. Increase or remove the limit from the "
                               "Credits menu or " +
                               host + "/en/usage, or switch to your own API key / local Ollama.";
        const std::string tr = " için belirlediğiniz Quillmoss kredi harcama limitine ulaşıldı. Üst çubuktaki Kredi "
                               "menüsünden veya " +
                               host +
                               "/kullanim sayfasından limiti artırabilir ya da kendi API anahtarınıza / yerel "
                               "Ollama'ya geçebilirsiniz.";
        if (app.empty()) {
            return {"This app" + en, "Bu uygulama" + tr};
        }
        return {app + en, app + tr};
    }
    case Case::insufficientCredits:
        return {"Insufficient Quillmoss Credits. Top up at " + host +
                    "/en/credits or switch to your own API key / local Ollama.",
                "Quillmoss Krediniz yetersiz. " + host +
                    "/kredi üzerinden kredi yükleyebilir veya kendi API anahtarınıza / yerel Ollama'ya "
                    "geçebilirsiniz."};
    case Case::httpError: {
        const std::string text = "HTTP " + std::to_string(error.statusCode) + ": " + error.message;
        return {text, text};
    }
    case Case::invalidEndpoint:
        return {"Invalid AI endpoint URL.", "Geçersiz AI uç noktası adresi."};
    case Case::missingAPIKey:
        return {"API key or Quillmoss credit token is required for this provider.",
                "Bu sağlayıcı için API anahtarı veya Quillmoss kredi jetonu gereklidir."};
    // Leaves the switch for the return below it, so that a value outside the listed cases also
    // gets a text.
    case Case::emptyResponse:
        break;
    }
    return {"Provider returned an empty response.", "Sağlayıcı boş yanıt döndürdü."};
}

} // namespace

// Providers and configuration

std::string rawValue(JelkAIProvider value) {
    // These strings are the JSON form of a provider. Changing one would make from_json reject
    // configurations written with the old text.
    switch (value) {
    case JelkAIProvider::ollamaLocal:
        return "ollamaLocal";
    case JelkAIProvider::openAI:
        return "openAI";
    case JelkAIProvider::quillmossCredits:
        break;
    }
    return "quillmossCredits";
}

// The match is exact, including upper and lower case; "openai" gives nullopt.
template <> std::optional<JelkAIProvider> fromRawValue<JelkAIProvider>(std::string_view text) {
    for (const auto value : providerCases) {
        if (rawValue(value) == text) {
            return value;
        }
    }
    return std::nullopt;
}

// The view points at a constant with static storage, so it may be kept for the life of the
// program.
template <> std::span<const JelkAIProvider> allCases<JelkAIProvider>() {
    return providerCases;
}

std::string displayName(JelkAIProvider value) {
    return displayName(value, JelkLanguage::current());
}

std::string displayName(JelkAIProvider value, JelkLanguage language) {
    switch (value) {
    case JelkAIProvider::ollamaLocal:
        return jelkText("Local Ollama (100% Offline)", "Yerel Ollama (%100 Çevrimdışı)", language);
    case JelkAIProvider::openAI:
        return jelkText("OpenAI-Compatible (BYO Key)", "OpenAI Uyumlu (Kendi Anahtarın)", language);
    case JelkAIProvider::quillmossCredits:
        break;
    }
    const std::string host(jelkCreditsPortalHost);
    return jelkText("Quillmoss Credits (" + host + ")", "Quillmoss Kredisi (" + host + ")", language);
}

// The credits endpoint is worked out at the time of the call from the shared account services,
// while the other two are fixed. JelkAIConfig::make stores the result, so a stored endpoint does
// not follow a later change of gateway; buildRequest then refuses to send the saved token to it.
std::string defaultEndpoint(JelkAIProvider value) {
    switch (value) {
    case JelkAIProvider::ollamaLocal:
        return "http://127.0.0.1:11434/api/chat";
    case JelkAIProvider::openAI:
        return std::string(openAIDefaultEndpoint);
    case JelkAIProvider::quillmossCredits:
        break;
    }
    return JelkCreditsAccountServices::shared()->resolvedGatewayURL() + std::string(creditsChatPath);
}

std::string defaultModel(JelkAIProvider value) {
    switch (value) {
    case JelkAIProvider::ollamaLocal:
        return "llama3.2";
    case JelkAIProvider::openAI:
        return "gpt-4o-mini";
    case JelkAIProvider::quillmossCredits:
        break;
    }
    return "quillmoss-auto";
}

void to_json(json& out, JelkAIProvider value) {
    out = rawValue(value);
}

// Throws for a value that is not text and for an unknown name. The target is assigned last, so a
// failed read leaves it as it was.
void from_json(const json& in, JelkAIProvider& value) {
    if (!in.is_string()) {
        throw json::type_error::create(302, "The AI provider must be text.", &in);
    }
    const auto parsed = fromRawValue<JelkAIProvider>(in.get_ref<const std::string&>());
    if (!parsed) {
        throw json::other_error::create(
            501, "Cannot initialize JelkAIProvider from invalid String value " + in.get<std::string>(), &in);
    }
    value = *parsed;
}

// Defaults replace only arguments that are absent. An empty string counts as given and is kept.
JelkAIConfig JelkAIConfig::make(JelkAIProvider provider, std::optional<std::string> endpointURL,
                                std::optional<std::string> model) {
    return JelkAIConfig{provider, endpointURL ? std::move(*endpointURL) : defaultEndpoint(provider),
                        model ? std::move(*model) : defaultModel(provider)};
}

void to_json(json& out, const JelkAIConfig& config) {
    out = json{{"provider", config.provider}, {"endpointURL", config.endpointURL}, {"model", config.model}};
}

void from_json(const json& in, JelkAIConfig& config) {
    // Read into a local first, so that a missing key or a wrong type throws without leaving
    // `config` half changed. All three keys are required.
    JelkAIConfig read;
    in.at("provider").get_to(read.provider);
    const auto text = [&](const char* key) {
        const json& value = in.at(key);
        if (!value.is_string()) {
            throw json::type_error::create(302, std::string("The value of \"") + key + "\" must be text.", &value);
        }
        return value.get<std::string>();
    };
    read.endpointURL = text("endpointURL");
    read.model = text("model");
    config = std::move(read);
}

// Errors

JelkAIClientError::JelkAIClientError(Case kind_, std::string english, std::string turkish)
    : JelkError(std::move(english), std::move(turkish), "JelkKit.JelkAIClientError", static_cast<int>(kind_)),
      kind(kind_) {}

JelkAIClientError JelkAIClientError::appBudgetExceeded(std::optional<std::string> app,
                                                       std::optional<std::string> detail) {
    // baseTexts reads the app name from an error object, but the base class wants its texts at
    // construction. So a probe with empty texts carries the fields first, and the real error is
    // built from the result.
    JelkAIClientError probe(Case::appBudgetExceeded, "", "");
    probe.app = std::move(app);
    probe.detail = std::move(detail);
    const TextPair texts = baseTexts(probe);
    JelkAIClientError error(Case::appBudgetExceeded, withDetail(texts.en, probe.detail),
                            withDetail(texts.tr, probe.detail));
    // Moved only now, since the texts above were still reading them. The error keeps both fields
    // because localizedDescription builds its text from them again.
    error.app = std::move(probe.app);
    error.detail = std::move(probe.detail);
    return error;
}

JelkAIClientError JelkAIClientError::insufficientCredits(std::optional<std::string> detail) {
    const TextPair texts = baseTexts(JelkAIClientError(Case::insufficientCredits, "", ""));
    JelkAIClientError error(Case::insufficientCredits, withDetail(texts.en, detail), withDetail(texts.tr, detail));
    error.detail = std::move(detail);
    return error;
}

// Status 500 with the message "busy" gives "HTTP 500: busy" in both languages. The message is
// moved into the error only after the text was made from it.
JelkAIClientError JelkAIClientError::httpError(std::int64_t statusCode, std::string message) {
    const std::string text = "HTTP " + std::to_string(statusCode) + ": " + message;
    JelkAIClientError error(Case::httpError, text, text);
    error.statusCode = statusCode;
    error.message = std::move(message);
    return error;
}

JelkAIClientError JelkAIClientError::invalidEndpoint() {
    const TextPair texts = baseTexts(JelkAIClientError(Case::invalidEndpoint, "", ""));
    return JelkAIClientError(Case::invalidEndpoint, texts.en, texts.tr);
}

JelkAIClientError JelkAIClientError::missingAPIKey() {
    const TextPair texts = baseTexts(JelkAIClientError(Case::missingAPIKey, "", ""));
    return JelkAIClientError(Case::missingAPIKey, texts.en, texts.tr);
}

JelkAIClientError JelkAIClientError::emptyResponse() {
    const TextPair texts = baseTexts(JelkAIClientError(Case::emptyResponse, "", ""));
    return JelkAIClientError(Case::emptyResponse, texts.en, texts.tr);
}

// Rebuilds the text from the stored fields in the language asked for, put together the same way as
// in the factories. An HTTP error reads the same in both languages, so its stored English text
// serves for either.
std::string JelkAIClientError::localizedDescription(JelkLanguage language) const {
    if (kind == Case::httpError) {
        return englishDescription();
    }
    const TextPair texts = baseTexts(*this);
    std::string resolved = jelkText(texts.en, texts.tr, language);
    // Only these two kinds carry a detail from the provider; the factories must append it for the
    // same kinds, or the two texts would differ.
    if (kind == Case::appBudgetExceeded || kind == Case::insufficientCredits) {
        resolved = withDetail(std::move(resolved), detail);
    }
    return resolved;
}

// Uses the language in force at the time of the call, not the one when the error was made.
std::string JelkAIClientError::errorDescription() const {
    return localizedDescription(JelkLanguage::current());
}

// Reply mapping

JelkAIClientError JelkAIClient::parseHTTPError(std::int64_t statusCode, std::string_view data) {
    // A body that is not valid UTF-8 gives an empty text here, so no broken bytes reach an error
    // message.
    const std::string raw = jelkIsValidUTF8(data) ? jelkTrimmed(data) : std::string();
    std::optional<std::string> code;
    std::optional<std::string> message;
    std::optional<std::string> app;
    // Parsing without exceptions gives a discarded value for a body that is not JSON. It fails the
    // is_object test, and `raw` remains as the only source of text.
    const json parsed = json::parse(data.begin(), data.end(), nullptr, false);
    if (parsed.is_object()) {
        const json* errorObject = objectMember(&parsed, "error");
        // Picks the first candidate that is present, even if it is empty; emptiness is judged
        // further down, where the text is chosen.
        const auto firstOf = [](std::initializer_list<std::optional<std::string>> candidates) {
            for (const auto& candidate : candidates) {
                if (candidate) {
                    return candidate;
                }
            }
            return std::optional<std::string>();
        };
        // "error" may be the code itself or an object holding it. For {"error":{"code":"x"}} the
        // first look-up finds no string and the second gives "x".
        code = firstOf({stringMember(&parsed, "error"), stringMember(errorObject, "code"),
                        stringMember(errorObject, "type"), stringMember(&parsed, "code")});
        message = firstOf({stringMember(&parsed, "message"), stringMember(errorObject, "message")});
        app = firstOf({stringMember(&parsed, "app"), stringMember(errorObject, "app")});
    }
    // Only status 402 leads to the credit errors. Any other one becomes an httpError whose text is
    // the message, else the code, else the raw body, with empty ones passed over.
    if (statusCode != 402) {
        std::string text = message && !message->empty() ? *message : code && !code->empty() ? *code : raw;
        const auto boundaries = jelkCharacterBoundaries(text);
        // Shortens a long text, such as an HTML error page, by characters and not by bytes, so
        // that the cut does not fall inside a multi-byte character.
        if (boundaries.size() > 301) {
            text.resize(boundaries[300]);
        }
        return JelkAIClientError::httpError(statusCode, std::move(text));
    }
    constexpr std::string_view budgetCode = "app_budget_exceeded";
    // The raw body is searched as well, so the budget case is recognised when the code stands in a
    // field not read above or in a reply that is not JSON. Both sides are compared in lower case.
    if (jelkLowercased(code.value_or("")) == budgetCode || jelkLowercased(raw).find(budgetCode) != std::string::npos) {
        return JelkAIClientError::appBudgetExceeded(std::move(app), std::move(message));
    }
    return JelkAIClientError::insufficientCredits(std::move(message));
}

// Each of the two values is filled on its own, the body first and the headers only for what is
// still missing. Either argument may be null: a stream passes only the head or only one event's
// JSON.
JelkAIBillingBalance JelkAIClient::extractBillingBalance(const JelkHttpResponseHead* http, const json* jsonObject) {
    JelkAIBillingBalance balance;
    if (const json* billing = objectMember(jsonObject, "quillmoss_billing")) {
        balance.availableUSD = parseFiniteDouble(member(billing, "available_usd"));
        if (!balance.availableUSD) {
            // Used only when no dollar amount could be read: 2500000 micros give 2.5 dollars.
            if (const auto micros = parseFiniteDouble(member(billing, "available_micros"))) {
                balance.availableUSD = *micros / 1'000'000.0;
            }
        }
        balance.creditsAvailable = parseFiniteDouble(member(billing, "credits_available"));
    }
    if (http == nullptr) {
        return balance;
    }
    if (!balance.availableUSD) {
        balance.availableUSD = parseFiniteDouble(http->header("X-Wrenmoor-Available-Usd"));
    }
    if (!balance.creditsAvailable) {
        balance.creditsAvailable = parseFiniteDouble(http->header("X-Wrenmoor-Credits-Available"));
    }
    return balance;
}

// Requests

JelkAIClient::JelkAIClient(std::shared_ptr<const JelkHttpClient> session,
                           std::shared_ptr<JelkCreditsAccountServices> accountManager,
                           JelkAIBillingCallback onBillingUpdate)
    : session_(std::move(session)), accountManager_(std::move(accountManager)),
      onBillingUpdate_(std::move(onBillingUpdate)) {}

// Makes every check before a request exists and throws invalidEndpoint or missingAPIKey, so
// nothing is sent with a bad address or without a needed credential. Both complete() and the
// streaming worker go through here.
JelkHttpRequest JelkAIClient::buildRequest(const std::string& systemPrompt, const std::string& userPrompt,
                                           const JelkAIConfig& config, const std::optional<std::string>& apiKey,
                                           bool stream) const {
    const auto endpoint = JelkHttpClient::parseURL(config.endpointURL);
    if (!endpoint) {
        throw JelkAIClientError::invalidEndpoint();
    }
    // Trimmed first, so a key of blanks counts as none. For Ollama the key is ignored: no token is
    // set, the credential checks below are skipped and no Authorization header is added.
    const std::optional<std::string> key = apiKey ? std::optional<std::string>(jelkTrimmed(*apiKey)) : std::nullopt;
    std::optional<std::string> token;
    bool usesSavedToken = false;
    switch (config.provider) {
    case JelkAIProvider::ollamaLocal:
        break;
    case JelkAIProvider::openAI:
        if (!key || key->empty()) {
            throw JelkAIClientError::missingAPIKey();
        }
        token = key;
        break;
    case JelkAIProvider::quillmossCredits:
        if (key && !key->empty()) {
            token = key;
        } else {
            // The account's token is only a fallback; a key passed by the caller wins.
            token = accountManager_->savedToken();
            if (!token || token->empty()) {
                throw JelkAIClientError::missingAPIKey();
            }
            // Remembered because only the saved token is tied to the gateway. A key the caller
            // passed may go to another endpoint that may carry credentials.
            usesSavedToken = true;
        }
        break;
    }
    // A credential never travels in the clear to another machine, and the account's own token goes to no one
    // but the gateway it was issued by.
    if (token) {
        if (!JelkHttpClient::mayCarryCredentials(config.endpointURL)) {
            throw JelkAIClientError::invalidEndpoint();
        }
        if (usesSavedToken) {
            const auto gateway = JelkHttpClient::parseURL(accountManager_->resolvedGatewayURL());
            // Compares origins and not whole URLs, so the configured endpoint may have a path of
            // its own on the gateway. A gateway address that cannot be parsed is refused too.
            if (!gateway || gateway->origin() != endpoint->origin()) {
                throw JelkAIClientError::invalidEndpoint();
            }
        }
    }

    JelkHttpRequest request;
    request.method = "POST";
    request.url = config.endpointURL;
    request.idleTimeout = stream ? streamingIdleTimeout : oneShotIdleTimeout;
    request.maxResponseBytes = oneShotReplyLimit;
    request.headers.emplace_back("Content-Type", "application/json");
    // Ollama streams one JSON object per line instead of server-sent events, so it is not asked
    // for an event stream; runStream reads the two formats differently.
    if (stream && config.provider != JelkAIProvider::ollamaLocal) {
        request.headers.emplace_back("Accept", "text/event-stream");
    }
    if (token) {
        request.headers.emplace_back("Authorization", "Bearer " + *token);
    }
    if (config.provider == JelkAIProvider::quillmossCredits) {
        request.headers.emplace_back("X-Wrenmoor-App", accountManager_->currentAppHeader());
    }
    json body = {{"model", config.model},
                 {"messages", json::array({json{{"role", "system"}, {"content", systemPrompt}},
                                           json{{"role", "user"}, {"content", userPrompt}}})}};
    // Ollama's chat API streams unless told not to, so a one-shot request must say false outright.
    // For the other providers the field is left out, as not streaming is their default.
    if (stream) {
        body["stream"] = true;
    } else if (config.provider == JelkAIProvider::ollamaLocal) {
        body["stream"] = false;
    }
    // The prompts and the model name must be valid UTF-8, since dump() throws json::type_error
    // otherwise.
    request.body = body.dump();
    return request;
}

// A callback given to the constructor replaces the account manager's update; it does not run
// beside it. For a streamed reply this is called on the worker thread, so the callback must be
// able to run there.
void JelkAIClient::notifyBillingUpdate(const JelkAIBillingBalance& balance) const {
    if (onBillingUpdate_) {
        onBillingUpdate_(balance.availableUSD, balance.creditsAvailable);
        return;
    }
    accountManager_->applyLiveBillingBalance(balance.availableUSD, balance.creditsAvailable);
}

// Blocks until the whole reply is in. Text is returned trimmed, and each way a reply can fail
// leaves as an exception: transport errors from the session, HTTP errors through parseHTTPError,
// and a reply without usable text as emptyResponse.
std::string JelkAIClient::complete(const std::string& systemPrompt, const std::string& userPrompt,
                                   const JelkAIConfig& config, const std::optional<std::string>& apiKey,
                                   std::shared_ptr<const JelkHttpCancellation> cancellation) const {
    JelkHttpRequest request = buildRequest(systemPrompt, userPrompt, config, apiKey, false);
    request.cancellation = std::move(cancellation);
    const JelkHttpResponse response = session_->send(request);
    // Status 0 stands for no HTTP status at all. It is tested first, or it would be reported as
    // "HTTP 0".
    if (response.statusCode == 0) {
        throw JelkAIClientError::emptyResponse();
    }
    if (!response.isSuccess()) {
        throw parseHTTPError(response.statusCode, response.body);
    }
    json parsed = json::parse(response.body, nullptr, false);
    const json* object = parsed.is_object() ? &parsed : nullptr;
    if (config.provider == JelkAIProvider::quillmossCredits) {
        // The balance is passed on before the text is looked for, so it is updated even when the
        // reply turns out to hold no usable text.
        const JelkAIBillingBalance balance = extractBillingBalance(&response, object);
        if (balance.hasValue()) {
            notifyBillingUpdate(balance);
        }
    }
    if (object != nullptr) {
        if (auto text = extractNonStreamingContent(*object)) {
            return std::move(*text);
        }
    }
    throw JelkAIClientError::emptyResponse();
}

// Streaming

struct JelkAIChatStream::State {
    // Guards pieces, queuedBytes, finished and error, which the worker and the reader both touch.
    // The cancellation is tested outside the lock as well.
    std::mutex mutex;
    // Shared by both sides: the worker waits on it for room, the reader for a piece or the end.
    // That is why each change is announced with notify_all.
    std::condition_variable changed;
    std::deque<std::string> pieces;
    // The sum of the sizes of the queued pieces. yield() adds and next() subtracts, and both must
    // count the same bytes, or the worker would stop too early or too late.
    std::size_t queuedBytes = 0;
    bool finished = false;
    // Why the stream ended, or null for a normal end. next() throws it once the queued pieces are
    // used up, and clears it.
    std::exception_ptr error;
    // Also handed to the HTTP request, so one cancel() reaches the transfer as well as a worker
    // waiting for room.
    const std::shared_ptr<JelkHttpCancellation> cancellation = std::make_shared<JelkHttpCancellation>();

    // Waits while the buffer is full, so a slow reader holds the network back instead of letting the buffer grow;
    // a cancellation wakes it (the piece is then dropped).
    void yield(std::string piece) {
        {
            std::unique_lock lock(mutex);
            // Room is judged before the piece is added, so the limit can be passed by one piece:
            // with a limit of 100 bytes, a queue of 90 still takes a piece of 50 and stands at
            // 140. A piece larger than the limit therefore gets through instead of waiting for
            // ever.
            changed.wait(lock, [&] {
                return queuedBytes < JelkAIClient::streamingQueueLimitBytes || cancellation->isCancelled();
            });
            if (cancellation->isCancelled()) {
                return;
            }
            queuedBytes += piece.size();
            pieces.push_back(std::move(piece));
        }
        changed.notify_all();
    }
    // Marks the end but keeps the queued pieces, which next() still hands out before it reports
    // the end or the failure. The worker must reach this on every path, or a reader would wait for
    // ever.
    void finish(std::exception_ptr failure = nullptr) {
        {
            std::lock_guard lock(mutex);
            finished = true;
            error = std::move(failure);
        }
        changed.notify_all();
    }
};

namespace {

// Splits arriving bytes into lines ended by LF, CR or CR LF; a CR at the end of one chunk and an LF at the start
// of the next make one line end. A line longer than the limit is refused as soon as it passes it, so a line that
// never ends cannot grow without bound.
class LineSplitter {
public:
    // Calls `onLine` for every completed line until it returns false; returns false then. Throws JelkDecodingError
    // once a line passes JelkAIClient::streamingLineLimit bytes.
    template <typename OnLine> bool feed(std::string_view bytes, OnLine&& onLine) {
        for (const char c : bytes) {
            // Swallows the LF of a CR LF pair, whose CR has already ended the line. For "a\r\nb"
            // the CR delivers "a", the LF is skipped and "b" stays pending.
            if (c == '\n' && afterCR_) {
                afterCR_ = false;
                continue;
            }
            afterCR_ = c == '\r';
            if (c == '\n' || c == '\r') {
                std::string line;
                // Empties the pending text before the callback runs, so the splitter is ready for
                // the next line whatever the callback does.
                line.swap(pending_);
                if (!onLine(line)) {
                    // The rest of the chunk is dropped, so a false from the callback must mean
                    // that no further line is wanted.
                    return false;
                }
                continue;
            }
            // Tested before the byte is added, so a line of exactly the limit is still accepted.
            if (pending_.size() >= JelkAIClient::streamingLineLimit) {
                throw JelkDecodingError("A line of the streamed reply is longer than " +
                                        std::to_string(JelkAIClient::streamingLineLimit) + " bytes.");
            }
            pending_.push_back(c);
        }
        return true;
    }
    // The last line when the body ended without a line break.
    template <typename OnLine> void finish(OnLine&& onLine) {
        // To be called once after the last chunk. The callback's result is not needed, as no line
        // can follow.
        if (!pending_.empty()) {
            std::string line;
            line.swap(pending_);
            onLine(line);
        }
    }

private:
    // The unfinished line, kept between calls because a chunk may end anywhere, even inside a
    // character.
    std::string pending_;
    // Whether the last byte seen was a CR; kept between calls for a CR LF split over two chunks.
    bool afterCR_ = false;
};

} // namespace

JelkAIChatStream::JelkAIChatStream(std::shared_ptr<State> state, std::thread worker)
    : state_(std::move(state)), worker_(std::move(worker)) {}

JelkAIChatStream& JelkAIChatStream::operator=(JelkAIChatStream&& other) noexcept {
    if (this != &other) {
        // The old worker must be stopped and joined before it is replaced: assigning to a
        // std::thread that is still joinable ends the program. The assignment therefore blocks
        // until that worker has finished.
        cancel();
        if (worker_.joinable()) {
            worker_.join();
        }
        // Leaves the other stream with a null state, which is why cancel() and next() test for
        // one.
        state_ = std::move(other.state_);
        worker_ = std::move(other.worker_);
    }
    return *this;
}

JelkAIChatStream::~JelkAIChatStream() {
    // Cancels before joining. A worker waiting for room in a full buffer would otherwise never
    // wake, since no reader is left, and the join would not return.
    cancel();
    if (worker_.joinable()) {
        worker_.join();
    }
}

void JelkAIChatStream::cancel() {
    if (state_) {
        // The flag is set before the lock is taken and the wake-up sent, so the worker sees it
        // whenever it tests its condition again. Pieces already queued stay readable; the end
        // itself comes from the worker's finish().
        state_->cancellation->cancel();
        // Wakes a worker that waits for room in the buffer; taking the lock first means it cannot miss the call.
        { std::lock_guard lock(state_->mutex); }
        state_->changed.notify_all();
    }
}

// Blocks until there is a piece or the stream has ended. Queued pieces come first, then a failure
// is thrown, and nullopt means the end. A moved-from stream reports the end at once.
std::optional<std::string> JelkAIChatStream::next() {
    if (!state_) {
        return std::nullopt;
    }
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return !state_->pieces.empty() || state_->finished; });
    if (!state_->pieces.empty()) {
        std::string piece = std::move(state_->pieces.front());
        state_->pieces.pop_front();
        state_->queuedBytes -= piece.size();
        // Released before the wake-up, so a worker waiting for room can take the lock straight
        // away.
        lock.unlock();
        state_->changed.notify_all();
        return piece;
    }
    if (state_->error) {
        // Taken out before it is thrown, so the failure is reported once and later calls return
        // nullopt.
        std::exception_ptr error = std::exchange(state_->error, nullptr);
        std::rethrow_exception(error);
    }
    return std::nullopt;
}

// Returns at once; the request is built and sent on the worker thread. Failures found before
// sending, such as a missing key or a bad endpoint, therefore come out of next() too, not out of
// this call.
JelkAIChatStream JelkAIClient::completeStreaming(const std::string& systemPrompt, const std::string& userPrompt,
                                                 const JelkAIConfig& config,
                                                 const std::optional<std::string>& apiKey) const {
    auto state = std::make_shared<JelkAIChatStream::State>();
    // The worker holds its own copies of the client, the prompts and the configuration, so the
    // caller's may go away while the stream runs. Only the state is shared with the returned
    // stream.
    std::thread worker([client = *this, systemPrompt, userPrompt, config, apiKey, state] {
        // No exception may leave a thread's function, as that would end the program. Each handler
        // passes it to finish(), from where next() throws it on the reader's side.
        try {
            JelkHttpRequest request = client.buildRequest(systemPrompt, userPrompt, config, apiKey, true);
            request.cancellation = state->cancellation;
            client.runStream(request, config.provider, *state);
        } catch (const JelkHttpError& error) {
            // Cancelling this stream is a normal end, not a failure. A cancelled transfer without
            // this stream's flag set is still reported as an error.
            if (error.kind == JelkHttpError::Case::cancelled && state->cancellation->isCancelled()) {
                state->finish();
            } else {
                state->finish(std::current_exception());
            }
        } catch (...) {
            state->finish(std::current_exception());
        }
    });
    return JelkAIChatStream(std::move(state), std::move(worker));
}

void JelkAIClient::runStream(const JelkHttpRequest& request, JelkAIProvider provider,
                             JelkAIChatStream::State& state) const {
    const bool credits = provider == JelkAIProvider::quillmossCredits;
    // Stays 0 until a response head arrives, which is how a connection without a reply is told
    // apart after the transfer.
    long status = 0;
    std::string errorBody;
    // Collects the latest balance during the stream, so that one update goes out at the end
    // instead of one for each event.
    JelkAIBillingBalance pending;
    LineSplitter splitter;
    bool ended = false;     // "[DONE]" or Ollama's done flag
    bool cancelled = false; // noticed before a line

    // Handles one line and returns false to stop: the splitter then drops the rest of the chunk,
    // and onData passes the false on to the transfer. `ended` and `cancelled` record which of the
    // two reasons it was.
    const auto onLine = [&](const std::string& bytes) {
        if (state.cancellation->isCancelled()) {
            cancelled = true;
            return false;
        }
        // Bad bytes are replaced so that they spoil a character and not the whole line, which the
        // JSON parser would reject. This works on whole lines, so a character split over two
        // chunks is complete again by now.
        const std::string line = jelkTrimmed(jelkReplacingInvalidUTF8(bytes));
        if (line.empty()) {
            return true;
        }
        if (provider == JelkAIProvider::ollamaLocal) {
            const json object = json::parse(line, nullptr, false);
            if (!object.is_object()) {
                return true;
            }
            // Sent on before the done flag is read, since the object that ends the reply may carry
            // text as well.
            if (auto piece = extractOllamaStreamDelta(object); piece && !piece->empty()) {
                state.yield(std::move(*piece));
            }
            const auto done = object.find("done");
            if (done != object.end() && done->is_boolean() && done->get<bool>()) {
                ended = true;
                return false;
            }
            return true;
        }
        std::string payload;
        // Comments and the other fields of a server-sent event carry no reply text, so they are
        // skipped.
        if (line.starts_with(':') || line.starts_with("event:") || line.starts_with("id:") ||
            line.starts_with("retry:")) {
            return true;
        }
        if (line.starts_with("data:")) {
            // The 5 is the length of "data:". Trimming makes the space after the colon optional,
            // so "data:{}" and "data: {}" read the same.
            payload = jelkTrimmed(std::string_view(line).substr(5));
        } else if (line.starts_with('{')) {
            // Also accepts a bare JSON object without the "data:" prefix.
            payload = line;
        } else {
            return true;
        }
        // Tested before parsing, because the end mark is not a JSON object and would be skipped
        // like any unusable line.
        if (payload == "[DONE]") {
            ended = true;
            return false;
        }
        const json object = json::parse(payload, nullptr, false);
        if (!object.is_object()) {
            return true;
        }
        if (credits) {
            const JelkAIBillingBalance report = extractBillingBalance(nullptr, &object);
            // The two values are merged separately, so an event that reports one does not erase
            // the other. After a head with 5 dollars and an event with only 40 credits, both are
            // kept.
            if (report.availableUSD) {
                pending.availableUSD = report.availableUSD;
            }
            if (report.creditsAvailable) {
                pending.creditsAvailable = report.creditsAvailable;
            }
        }
        // Comes after the balance is read, so an event without text can still report one. yield()
        // may block here while the reader is behind, and that holds the transfer back.
        if (auto piece = extractOpenAIStreamDelta(object); piece && !piece->empty()) {
            state.yield(std::move(*piece));
        }
        return true;
    };

    JelkHttpStreamHandlers handlers;
    handlers.onResponse = [&](const JelkHttpResponseHead& head) {
        status = head.statusCode;
        if (credits && head.isSuccess()) {
            // The headers give the starting balance, and events in the body overwrite it later.
            // This replaces the whole of `pending`, which relies on the head arriving before the
            // data.
            pending = extractBillingBalance(&head, nullptr);
        }
    };
    handlers.onData = [&](std::string_view chunk) {
        if (status < 200 || status > 299) {
            // Keeps only the start of an error body. With a limit of 100 bytes and 80 held, a
            // chunk of 50 adds 20 and the transfer is stopped. Because it stops at the limit, the
            // subtraction cannot go below zero.
            errorBody.append(chunk.substr(0, streamingErrorBodyLimit - errorBody.size()));
            return errorBody.size() < streamingErrorBodyLimit;
        }
        return splitter.feed(chunk, onLine);
    };
    // The handlers refer to this function's local variables, so they must not be called after
    // stream() has returned.
    session_->stream(request, handlers);

    if (status == 0) {
        throw JelkAIClientError::emptyResponse();
    }
    if (status < 200 || status > 299) {
        throw parseHTTPError(status, errorBody);
    }
    if (!ended && !cancelled) {
        // A last line without a line break is read only if the stream ran out by itself; whatever
        // follows an end mark is ignored. This may still set `cancelled`, so the test for it comes
        // afterwards.
        splitter.finish(onLine);
    }
    // A cancelled stream ends without an error and without a balance update.
    if (cancelled || state.cancellation->isCancelled()) {
        state.finish();
        return;
    }
    // Done before finish(), so a reader that has seen the end can count on the update having been
    // made, and an exception from the callback still reaches next() through the worker's handlers.
    if (credits && pending.hasValue()) {
        notifyBillingUpdate(pending);
    }
    state.finish();
}
