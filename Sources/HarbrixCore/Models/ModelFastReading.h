#pragma once

// Reading large JSON documents (the policy file, imported rule groups) in one pass with simdjson On-Demand, straight
// into the records, without a tree of the whole document.
//
// A fast reader covers the common shapes only. Whenever it meets anything else (a fault, an escaped member name, a
// key given twice, a value of an unexpected type) it hands over: it throws HandOver, and its caller reads the same
// bytes through the reference reader (the JSON library's tree and the model's decoders), so that every decision and
// every message stays the reference reader's own. A fast reader must therefore never accept what the reference
// reader refuses: it reads every value it passes, or checks it with the JSON library (validJSONValue).
//
// Only for the core's sources: simdjson is a private dependency of the core.

#include <nlohmann/json.hpp>
#include <optional>
#include <simdjson.h>
#include <string>
#include <string_view>

namespace BrixFastReading {

struct HandOver {};

[[noreturn]] inline void handOver() {
    throw HandOver{};
}

template <typename T> T take(simdjson::simdjson_result<T>&& result) {
    T value{};
    if (std::move(result).get(value) != simdjson::SUCCESS) {
        handOver();
    }
    return value;
}

// The bytes as simdjson reads them: in place when the buffer has the padding simdjson reads past the end in wide
// steps (JelkFileIO::readFile leaves it), else as one padded copy.
class PaddedInput {
public:
    explicit PaddedInput(const std::string& bytes) {
        if (bytes.capacity() - bytes.size() >= simdjson::SIMDJSON_PADDING) {
            view_ = simdjson::padded_string_view(bytes.data(), bytes.size(), bytes.capacity());
        } else {
            copy(bytes);
        }
    }
    explicit PaddedInput(std::string_view bytes) { copy(bytes); }
    PaddedInput(const PaddedInput&) = delete;
    PaddedInput& operator=(const PaddedInput&) = delete;

    simdjson::padded_string_view view() const { return view_; }

private:
    void copy(std::string_view bytes) {
        copy_.emplace(bytes.data(), bytes.size());
        view_ = *copy_;
    }

    std::optional<simdjson::padded_string> copy_;
    simdjson::padded_string_view view_;
};

// Text as written between its quotes when it holds no escape (most text): no copy into the parser's own buffer,
// which would otherwise grow by the size of every text in the document. A control byte inside the quotes is not
// JSON. Text with an escape is unescaped into the parser's buffer (simdjson refuses what the JSON library refuses
// there: bad escapes, lone surrogates, control bytes); its view holds until the document is read again from the
// start.
inline std::string_view readString(simdjson::ondemand::value value) {
    const std::string_view raw = value.raw_json_token();
    if (raw.empty() || raw.front() != '"') {
        handOver();
    }
    bool escaped = false;
    for (std::size_t i = 1; i < raw.size(); ++i) {
        const auto c = static_cast<unsigned char>(raw[i]);
        if (c == '"') {
            return escaped ? take(value.get_string()) : raw.substr(1, i - 1);
        }
        if (c < 0x20) {
            handOver();
        }
        if (c == '\\') {
            escaped = true;
            ++i;
        }
    }
    handOver();
}

inline bool isNull(simdjson::ondemand::value value) {
    return take(value.is_null());
}

// A member's name as written, without unescaping it: the names a reader knows have nothing to unescape, so a name
// with an escape (which might unescape to a known one) hands over, as does a control byte.
inline std::string_view rawKey(simdjson::ondemand::field& field) {
    const char* start = field.key().raw();
    const char* end = start;
    while (*end != '"') {
        if (*end == '\\' || static_cast<unsigned char>(*end) < 0x20) {
            handOver();
        }
        ++end;
    }
    return {start, static_cast<std::size_t>(end - start)};
}

// Checks a value the reader does not use with the JSON library itself, so that a document passes exactly when the
// reference reader would parse it. The value is consumed.
inline void validJSONValue(simdjson::ondemand::value value) {
    std::string_view raw;
    switch (take(value.type())) {
    case simdjson::ondemand::json_type::array:
        raw = take(take(value.get_array()).raw_json());
        break;
    case simdjson::ondemand::json_type::object:
        raw = take(take(value.get_object()).raw_json());
        break;
    default:
        raw = value.raw_json_token();
        break;
    }
    if (!nlohmann::json::accept(raw)) {
        handOver();
    }
}

// Nothing may follow the top-level value: the iterator then stands past the end of the document.
inline void requireEnd(simdjson::ondemand::document& document) {
    const char* trailing = nullptr;
    if (document.current_location().get(trailing) == simdjson::SUCCESS) {
        handOver();
    }
}

} // namespace BrixFastReading
