/*
 * Shared helpers for the model tests: they load JSON fixtures, parse dates and identifiers from
 * text, and turn a decoding exception into a string that can be compared. Bad input to the parsing
 * helpers is recorded as a non-fatal test failure.
 */
#pragma once

#include "HarbrixCore/Models/ModelCoding.h"
#include "JelkKit/Utilities/JelkDate.h"
#include "TestSupport/TemporaryHome.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace ModelTests {

inline nlohmann::json loadFixture(const std::string& name) {
    std::ifstream stream(TestSupport::fixturePath("Model/" + name));
    // EXPECT doesn't stop here, so with a missing file the empty text reaches parse(), which
    // throws.
    EXPECT_TRUE(stream.good()) << "missing fixture " << name;
    std::stringstream text;
    text << stream.rdbuf();
    return nlohmann::json::parse(text.str());
}

inline jelk::TimePoint date(const char* text) {
    const auto parsed = jelkParseISO8601(text, false);
    EXPECT_TRUE(parsed.has_value()) << text;
    // value_or lets the test carry on with a default after the recorded failure, where value()
    // would throw.
    return parsed.value_or(jelk::TimePoint{});
}

inline JelkUUID uuid(const char* text) {
    const auto parsed = JelkUUID::fromString(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(JelkUUID{});
}

// Runs the decoding and returns the message of the BrixDecodingError it throws, or "<no error>".
inline std::string decodingFailure(const std::function<void()>& decode) {
    try {
        decode();
    } catch (const BrixDecodingError& error) {
        return error.englishDescription();
    } catch (const std::exception& error) {
        return std::string("<foreign exception> ") + error.what();
    }
    return "<no error>";
}

} // namespace ModelTests
