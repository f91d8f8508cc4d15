/*
 * Runs two number readers over tables of text: one takes plain decimals only, the other also takes
 * hexadecimal and a leading blank. Whole optionals are compared, so a wrong refusal and a wrong
 * number both fail. Infinity and NaN are tested apart from the tables, since NaN equals nothing,
 * not even itself.
 */
#include "JelkKit/Utilities/JelkDecimalNumber.h"

#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

TEST(JelkDecimalNumberTests, ReadsPlainDecimalsOnly) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"12", 12},
        {"-0.5", -0.5},
        {".5", 0.5},
        {"3.", 3},
        {"1e3", 1000},
        {"+2.5E-2", 0.025},
        {"0x10", std::nullopt},
        {"0X1p4", std::nullopt},
        {"1,5", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"1e", std::nullopt},
        {"e3", std::nullopt},
        {"1.2.3", std::nullopt},
        {"--1", std::nullopt},
        {"１", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(jelkParseDecimalNumber(c.text), c.value);
    }
    EXPECT_TRUE(std::isinf(*jelkParseDecimalNumber("-inf")));
    EXPECT_TRUE(std::isinf(*jelkParseDecimalNumber("Infinity")));
    EXPECT_TRUE(std::isnan(*jelkParseDecimalNumber("NaN")));
    // The text is too large for a double, whose limit is near 1.8e308, and reads as infinity
    // rather than nullopt.
    EXPECT_TRUE(std::isinf(*jelkParseDecimalNumber("1e999")));
}

TEST(JelkDecimalNumberTests, ReadsWhatTheCLocaleReads) {
    struct Case {
        std::string text;
        std::optional<double> value;
    };
    // In the last row the length 3 keeps the NUL and the 2 behind it, so a reader that stopped at
    // the NUL would return 1. The literal is split because \02 would be one octal escape.
    const Case cases[] = {
        {"12.5", 12.5},
        {" 7", 7},
        {"0x10", 16},
        {"-0x1.8p1", -3},
        {"1e3", 1000},
        {"1,5", std::nullopt}, // a decimal comma is never read, whatever the process locale
        {"12.5 ", std::nullopt},
        {"", std::nullopt},
        {"x", std::nullopt},
        {std::string("1\0"
                     "2",
                     3),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(jelkParseCLocaleNumber(c.text), c.value);
    }
    EXPECT_TRUE(std::isinf(*jelkParseCLocaleNumber("INFINITY")));
    EXPECT_TRUE(std::isnan(*jelkParseCLocaleNumber("nan(7)")));
}

} // namespace
