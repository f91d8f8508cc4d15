#include "JelkKit/Utilities/JelkDecimalNumber.h"

#include <cmath>
#include <gtest/gtest.h>
#include <optional>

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
    EXPECT_TRUE(std::isinf(*jelkParseDecimalNumber("1e999")));
}

} // namespace
