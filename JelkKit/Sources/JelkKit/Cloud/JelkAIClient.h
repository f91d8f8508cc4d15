#pragma once

#include "JelkKit/Cloud/JelkCreditsAccountServices.h"
#include "JelkKit/Cloud/JelkHttpClient.h"
#include "JelkKit/Localization/JelkLanguage.h"
#include "JelkKit/Utilities/JelkAppVersion.h"
#include "JelkKit/Utilities/JelkError.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

// The kit's AI chat client: one chat turn (a system and a user prompt) sent to a local Ollama server, to an
// OpenAI-compatible chat-completions endpoint with the user's own key, or to the maker's credits gateway, in one
// piece or streamed. Balances the credits gateway reports go to the host's callback, else to the credits account
// services.

enum class JelkAIProvider { ollamaLocal, openAI, quillmossCredits };

std::string rawValue(JelkAIProvider value);
template <> std::optional<JelkAIProvider> fromRawValue<JelkAIProvider>(std::string_view text);
template <> std::span<const JelkAIProvider> allCases<JelkAIProvider>();
// "Local Ollama (100% Offline)", "OpenAI-Compatible (BYO Key)", "Quillmoss Credits (<portal host>)" and their
// Turkish forms; resolved in JelkLanguage::current() at every call unless a language is given.
std::string displayName(JelkAIProvider value);
std::string displayName(JelkAIProvider value, JelkLanguage language);
// Worked out at every call; for the credits gateway from the credits account services' gateway address.
std::string defaultEndpoint(JelkAIProvider value);
std::string defaultModel(JelkAIProvider value);
// The raw value as a JSON string; reading accepts exactly the three raw values and throws nlohmann's
// exceptions otherwise.
void to_json(nlohmann::json& json, JelkAIProvider value);
void from_json(const nlohmann::json& json, JelkAIProvider& value);

// The credits provider's title and the payment errors name the account portal by jelkCreditsPortalHost
// (JelkCreditsAccountServices.h).

// Which back end, which endpoint (used exactly as stored) and which model a chat call uses.
struct JelkAIConfig {
    JelkAIProvider provider = JelkAIProvider::ollamaLocal;
    std::string endpointURL;
    std::string model;

    // An absent endpoint or model takes the provider's default at this moment; given texts are kept unchanged,
    // even when empty.
    static JelkAIConfig make(JelkAIProvider provider, std::optional<std::string> endpointURL = std::nullopt,
                             std::optional<std::string> model = std::nullopt);

    friend bool operator==(const JelkAIConfig&, const JelkAIConfig&) = default;
};

// {"provider", "endpointURL", "model"}, all required when reading; other keys are ignored.
void to_json(nlohmann::json& json, const JelkAIConfig& config);
void from_json(const nlohmann::json& json, JelkAIConfig& config);

// Every failure of a chat call that is not a transport failure or a cancellation (those arrive as
// JelkHttpError, unchanged).
class JelkAIClientError : public JelkError {
public:
    enum class Case {
        appBudgetExceeded,
        insufficientCredits,
        httpError,
        invalidEndpoint,
        missingAPIKey,
        emptyResponse
    };

    static JelkAIClientError appBudgetExceeded(std::optional<std::string> app, std::optional<std::string> detail);
    static JelkAIClientError insufficientCredits(std::optional<std::string> detail);
    static JelkAIClientError httpError(std::int64_t statusCode, std::string message);
    static JelkAIClientError invalidEndpoint();
    static JelkAIClientError missingAPIKey();
    static JelkAIClientError emptyResponse();

    std::string localizedDescription(JelkLanguage language) const;
    // localizedDescription in JelkLanguage::current().
    std::string errorDescription() const;

    Case kind;
    std::optional<std::string> app;    // appBudgetExceeded
    std::optional<std::string> detail; // appBudgetExceeded, insufficientCredits
    std::int64_t statusCode = 0;       // httpError
    std::string message;               // httpError

    bool operator==(const JelkAIClientError& other) const {
        return kind == other.kind && app == other.app && detail == other.detail && statusCode == other.statusCode &&
               message == other.message;
    }

private:
    JelkAIClientError(Case kind, std::string english, std::string turkish);
};

struct JelkAIBillingBalance {
    std::optional<double> availableUSD;
    std::optional<double> creditsAvailable;

    bool hasValue() const { return availableUSD.has_value() || creditsAvailable.has_value(); }
    friend bool operator==(const JelkAIBillingBalance&, const JelkAIBillingBalance&) = default;
};

// Receives a balance instead of the credits account services. Runs on the thread of the chat call (a stream's
// worker thread for streams); the call goes on only after it returns.
using JelkAIBillingCallback =
    std::function<void(std::optional<double> availableUSD, std::optional<double> creditsAvailable)>;

// The pieces of one streamed reply. Created by JelkAIClient::completeStreaming, which has already started the
// request on a worker thread of the stream's own; pieces wait in a buffer until read. The buffer holds at most
// JelkAIClient::streamingQueueLimitBytes: past that the worker stops reading the network until the reader takes
// pieces (a reader that stays away past the idle limit ends the stream with a time-out). Destroying the stream
// (or calling cancel) stops the worker, which ends the stream without an error and hands on no balance. Read it
// from one thread at a time.
class JelkAIChatStream {
public:
    JelkAIChatStream(JelkAIChatStream&&) noexcept = default;
    JelkAIChatStream& operator=(JelkAIChatStream&&) noexcept;
    ~JelkAIChatStream();

    // Waits for the next non-empty piece. Gives nothing once the stream has ended normally; throws the error
    // that ended it (JelkAIClientError, JelkHttpError, ...) once, and then gives nothing.
    std::optional<std::string> next();
    // Stops the worker within about a tenth of a second; safe from any thread.
    void cancel();

    struct State;

private:
    friend class JelkAIClient;
    JelkAIChatStream(std::shared_ptr<State> state, std::thread worker);

    std::shared_ptr<State> state_;
    std::thread worker_;
};

class JelkAIClient {
public:
    // `session` carries every request; `accountManager` gives the saved credits token, the gateway's app header
    // and, when `onBillingUpdate` is empty, takes the balances.
    JelkAIClient(std::shared_ptr<const JelkHttpClient> session,
                 std::shared_ptr<JelkCreditsAccountServices> accountManager, JelkAIBillingCallback onBillingUpdate);

    // One chat turn in one piece; returns the reply text (possibly empty). Throws JelkAIClientError, or
    // JelkHttpError unchanged for transport failures, time-outs and cancellation through `cancellation`.
    std::string complete(const std::string& systemPrompt, const std::string& userPrompt, const JelkAIConfig& config,
                         const std::optional<std::string>& apiKey,
                         std::shared_ptr<const JelkHttpCancellation> cancellation = nullptr) const;

    // One chat turn streamed; returns at once with the request under way. Every failure arrives through the
    // stream.
    JelkAIChatStream completeStreaming(const std::string& systemPrompt, const std::string& userPrompt,
                                       const JelkAIConfig& config, const std::optional<std::string>& apiKey) const;

    // The error for a reply outside 200 to 299. Never fails.
    static JelkAIClientError parseHTTPError(std::int64_t statusCode, std::string_view data);
    // The balance in a credits reply: the "quillmoss_billing" object of `jsonObject`, each quantity falling back
    // on its reply header in `http`. Either may be absent.
    static JelkAIBillingBalance extractBillingBalance(const JelkHttpResponseHead* http,
                                                      const nlohmann::json* jsonObject);

    // Idle limits of the two kinds of request (the time a silent connection is given before it fails).
    static constexpr std::chrono::seconds oneShotIdleTimeout{90};
    static constexpr std::chrono::seconds streamingIdleTimeout{180};
    // How much of a failed stream's body is read for its error.
    static constexpr std::size_t streamingErrorBodyLimit = 8192;
    // The longest line a stream may send (its line break not counted); a longer one ends the stream with a
    // JelkDecodingError.
    static constexpr std::size_t streamingLineLimit = 8192;
    // How many bytes of text pieces may wait for the reader before the worker waits for it.
    static constexpr std::size_t streamingQueueLimitBytes = 1u << 20;
    // The largest one-shot reply read; a larger one fails with JelkHttpError's responseTooLarge.
    static constexpr std::size_t oneShotReplyLimit = 16u << 20;

private:
    JelkHttpRequest buildRequest(const std::string& systemPrompt, const std::string& userPrompt,
                                 const JelkAIConfig& config, const std::optional<std::string>& apiKey,
                                 bool stream) const;
    void notifyBillingUpdate(const JelkAIBillingBalance& balance) const;
    void runStream(const JelkHttpRequest& request, JelkAIProvider provider, JelkAIChatStream::State& state) const;

    std::shared_ptr<const JelkHttpClient> session_;
    std::shared_ptr<JelkCreditsAccountServices> accountManager_;
    JelkAIBillingCallback onBillingUpdate_;
};
