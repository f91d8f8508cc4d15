/*
 * Pins down the exact text and numbers that the credits views show: amounts, byte sizes, typed
 * limits, bar widths and the budget summary. The tests of pure functions run tables of inputs
 * against fixed strings, so they give the same result under a Turkish or an English process
 * locale. The budget helper builds the statuses that the summary tests turn into display rows. The
 * language state test instead goes through the shared notification center and needs the event loop
 * to run before it looks at a count. The last test feeds a budget to a real widget and inspects
 * its labels and bars.
 */
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkCreditsBlocks.h"
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkCreditsViewSupport.h"
#include "JelkKit/Utilities/JelkNotificationCenter.h"

#include <QCoreApplication>
#include <QLabel>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <string>

namespace {

using JelkCreditsUIFormatter::LimitInput;
constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::nan("");

// These tests also run with LANG=tr_TR.UTF-8 (see Tests/CMakeLists.txt), where the C library's own number
// functions read and write a decimal comma: the results must not change.
TEST(JelkCreditsUIFormatterTests, ProcessLocaleOfTheTurkishRun) {
    const char* lang = std::getenv("LANG");
    // With a start position of 0, rfind can match only at the front, so this is a prefix test. The
    // null check comes first because a std::string must not be built from a null pointer.
    if (lang == nullptr || std::string(lang).rfind("tr_TR", 0) != 0) {
        GTEST_SKIP() << "only in the run under LANG=tr_TR.UTF-8";
    }
    // LANG may name a locale that is not installed, so the separator really in effect is asked for
    // as well. Without this skip the strtod check below would fail for a reason that has nothing
    // to do with the formatter.
    if (std::string(std::localeconv()->decimal_point) != ",") {
        GTEST_SKIP() << "the tr_TR.UTF-8 locale is not generated here; scripts/setup.sh generates it";
    }
    // With a decimal comma, strtod stops at the dot and returns 1.0. That proves the other tests
    // of this run really meet a locale that could spoil their results.
    EXPECT_EQ(std::strtod("1.5", nullptr), 1.0) << "the process locale should read a decimal comma";
}

TEST(JelkCreditsUIFormatterTests, FormatCredits) {
    struct Case {
        double amount;
        JelkLanguage language;
        const char* expected;
    };
    // Small amounts keep up to two decimals and lose trailing zeros: 12.004 rounds to 12.00 and
    // shows as 12. Amounts in the thousands show grouped whole numbers, and ties go to the even
    // digit, so 1234.5 gives 1,234. Negative and non-finite amounts read as 0. The separators come
    // from the language argument, not from the process locale.
    const Case cases[] = {
        {12.5, JelkLanguage::en, "12.5"},    {12.5, JelkLanguage::tr, "12,5"},    {12.004, JelkLanguage::en, "12"},
        {99.999, JelkLanguage::en, "100"},   {99.4, JelkLanguage::en, "99.4"},    {5.05, JelkLanguage::en, "5.05"},
        {0.125, JelkLanguage::en, "0.12"}, // a tie rounds to even
        {12.994, JelkLanguage::en, "12.99"}, {12.996, JelkLanguage::en, "13"},    {1234.4, JelkLanguage::en, "1,234"},
        {1234.4, JelkLanguage::tr, "1.234"}, {1234.5, JelkLanguage::en, "1,234"}, {12345, JelkLanguage::tr, "12.345"},
        {2500, JelkLanguage::ptBR, "2.500"}, {12.5, JelkLanguage::de, "12,5"},    {-5, JelkLanguage::en, "0"},
        {inf, JelkLanguage::en, "0"},        {nan, JelkLanguage::tr, "0"},
    };
    for (const auto& c : cases) {
        // Every row fails on the same line, so the trace names the amount and language at fault.
        SCOPED_TRACE(std::to_string(c.amount) + " " + c.language.rawValue());
        EXPECT_EQ(JelkCreditsUIFormatter::formatCredits(c.amount, c.language).toStdString(), c.expected);
    }
}

// Units are binary: 1,610,612,736 / 1024³ is 1.5 GB and 524,288,000 / 1024² is 500 MB. A size of
// zero or less gives an empty text, while a tiny positive one still shows as 0 MB.
TEST(JelkCreditsUIFormatterTests, FormatBytes) {
    EXPECT_EQ(JelkCreditsUIFormatter::formatBytes(0), "");
    EXPECT_EQ(JelkCreditsUIFormatter::formatBytes(-1), "");
    EXPECT_EQ(JelkCreditsUIFormatter::formatBytes(1'073'741'824), "1.0 GB");
    EXPECT_EQ(JelkCreditsUIFormatter::formatBytes(1'610'612'736), "1.5 GB");
    EXPECT_EQ(JelkCreditsUIFormatter::formatBytes(524'288'000), "500 MB");
    EXPECT_EQ(JelkCreditsUIFormatter::formatBytes(1'000), "0 MB");
}

TEST(JelkCreditsUIFormatterTests, ParseLimitInput) {
    struct Case {
        const char* text;
        // The first member tells whether the text is acceptable, the second holds the cap. {true,
        // nullopt} therefore means a valid entry without a cap, which must stay distinct from the
        // refused {false, nullopt}.
        LimitInput expected;
    };
    // A comma is a decimal mark here and never groups thousands, so "1,500" is 1.5, while "1
    // 500,5" loses its space and becomes 1500.5. Empty text and any form of zero mean no cap. Text
    // left over after the number refuses the entry, as in "12kr", and so does a number too large
    // for a double, such as "1e999". Hexadecimal is accepted: "0X1p4" is 1 × 2⁴ = 16.
    const Case cases[] = {
        {"", {true, std::nullopt}},
        {"   \n", {true, std::nullopt}},
        {"0", {true, std::nullopt}},
        {"-0", {true, std::nullopt}},
        {"0,0", {true, std::nullopt}},
        {"1 500,5", {true, 1500.5}},
        {"1,500", {true, 1.5}},
        {"12.5 ", {true, 12.5}},
        {"\t25\n", {true, 25}},
        {"1e3", {true, 1000}},
        {"-3", {false, std::nullopt}},
        {"abc", {false, std::nullopt}},
        {"inf", {false, std::nullopt}},
        {"nan", {false, std::nullopt}},
        {"1e999", {false, std::nullopt}},
        {"0x10", {true, 16}}, // read as the C library reads numbers
        {"0X1p4", {true, 16}},
        {"0x", {false, std::nullopt}},
        {"-0x10", {false, std::nullopt}},
        {"1,5e1", {true, 15}},
        {"1.2.3", {false, std::nullopt}},
        {"12kr", {false, std::nullopt}},
        {"1\u00a0500", {false, std::nullopt}}, // only the ordinary space is ignored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(JelkCreditsUIFormatter::parseLimitInput(c.text), c.expected);
    }
}

TEST(JelkCreditsUIFormatterTests, EditableNumberText) {
    struct Case {
        std::optional<double> value;
        const char* expected;
    };
    // The text goes into an input field, so it has no grouping and uses a point, which
    // parseLimitInput reads back. A fraction that rounds away at two decimals is dropped (25.004
    // gives 25), otherwise both decimals stay (12.50). Missing, non-positive and non-finite values
    // leave the field empty. 1e20 is beyond the range of a 64-bit integer, so the conversion
    // cannot go through one.
    const Case cases[] = {
        {std::nullopt, ""},
        {0.0, ""},
        {-1.0, ""},
        {inf, ""},
        {nan, ""},
        {25.0, "25"},
        {25.004, "25"},
        {12.5, "12.50"},
        {1500.5, "1500.50"},
        {0.001, "0"},
        {1e20, "100000000000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? std::to_string(*c.value) : "none");
        EXPECT_EQ(JelkCreditsUIFormatter::editableNumberText(c.value), c.expected);
    }
    // What is written back reads back as the same cap.
    EXPECT_EQ(JelkCreditsUIFormatter::parseLimitInput(JelkCreditsUIFormatter::editableNumberText(12.5)).value, 12.5);
}

// The width is ratio times track width, held between a minimum and the full track. 0.001 × 200 is
// 0.2 and is raised to 4 so that a small spend remains visible, and 1.7 stops at 200. The minimum
// must not apply to zero, negative or NaN ratios, which draw nothing.
TEST(JelkCompactProgressBarTests, FillWidth) {
    EXPECT_DOUBLE_EQ(JelkCompactProgressBar::fillWidth(0.001, 200), 4);
    EXPECT_DOUBLE_EQ(JelkCompactProgressBar::fillWidth(0.5, 200), 100);
    EXPECT_DOUBLE_EQ(JelkCompactProgressBar::fillWidth(1.7, 200), 200);
    EXPECT_DOUBLE_EQ(JelkCompactProgressBar::fillWidth(0, 200), 0);
    EXPECT_DOUBLE_EQ(JelkCompactProgressBar::fillWidth(-1, 200), 0);
    EXPECT_DOUBLE_EQ(JelkCompactProgressBar::fillWidth(nan, 200), 0);
}

TEST(JelkLanguageAwareUIStateTests, CountsEachChangeAfterTheHandlerReturns) {
    auto first = std::make_unique<JelkLanguageAwareUIState>();
    auto second = std::make_unique<JelkLanguageAwareUIState>();
    auto gone = std::make_unique<JelkLanguageAwareUIState>();
    // This state is destroyed before the first post. Had it stayed subscribed, the post would call
    // into freed memory.
    gone.reset();
    const std::string name(JelkLanguage::jelkLanguageDidChange);
    JelkNotificationCenter::shared().post(name);
    EXPECT_EQ(first->languageRevision(), 0) << "the count moves only once the notification is handled";
    QCoreApplication::processEvents();
    EXPECT_EQ(first->languageRevision(), 1);
    EXPECT_EQ(second->languageRevision(), 1);

    // A change posted while a state is alive but handled after it is gone is dropped.
    JelkNotificationCenter::shared().post(name);
    // The change is already posted but not yet handled at this point, so the pending work must
    // cope with its target being gone. Nothing can be asserted on a dead object; the test shows it
    // by running through, with the surviving state still counting to 2.
    second.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(first->languageRevision(), 2);
    // Another notification name must leave the count alone.
    JelkNotificationCenter::shared().post("com.quillmoss.somethingElse");
    QCoreApplication::processEvents();
    EXPECT_EQ(first->languageRevision(), 2);
}

// Fills in the daily side only. The monthly fields and the exceeded and nearLimit flags keep their
// defaults, so a test that needs a flag sets it on the result. Without dailyRatio the display has
// to work the ratio out from spend and cap.
JelkAppBudgetStatus budget(std::optional<double> dailyCap, double spentToday, std::optional<double> dailyRatio = {}) {
    JelkAppBudgetStatus status;
    status.app = "Harbrix";
    status.dailyLimitCredits = dailyCap;
    status.spentTodayCredits = spentToday;
    status.dailyRatio = dailyRatio;
    return status;
}

TEST(JelkBudgetSummaryDisplayTests, SpendRows) {
    using Tone = JelkCreditsTone;
    struct Case {
        const char* name;
        JelkAppBudgetStatus budget;
        JelkLanguage language;
        const char* text;
        bool bar;
        double ratio;
        Tone barTone;
    };
    JelkAppBudgetStatus overCap = budget(100, 150, 1.5);
    overCap.exceeded = true;
    // The flag contradicts the ratio on purpose: the bar's tone must follow the ratio of 0.5, not
    // the flag.
    JelkAppBudgetStatus exceededBelowOne = budget(100, 50, 0.5);
    exceededBelowOne.exceeded = true;
    // Without a reported ratio it is spend over cap, 12.5 / 50 = 0.25; a reported 0.9 wins over
    // the 0.1 that 10 / 100 would give. The tone turns to warning at 0.8 and to danger at 1.0,
    // both inclusive. The percentage stops at 999 while the ratio keeps its value of 12.345. A cap
    // of 0 counts as no cap, so there is no bar.
    const Case cases[] = {
        {"computed ratio", budget(50, 12.5), JelkLanguage::en, "12.5 / 50 cr (25%)", true, 0.25, Tone::success},
        {"reported ratio wins", budget(100, 10, 0.9), JelkLanguage::en, "10 / 100 cr (90%)", true, 0.9, Tone::warning},
        {"at 0.8", budget(100, 80, 0.8), JelkLanguage::en, "80 / 100 cr (80%)", true, 0.8, Tone::warning},
        {"at 1.0", budget(100, 100, 1.0), JelkLanguage::en, "100 / 100 cr (100%)", true, 1.0, Tone::danger},
        {"far over", budget(100, 1234.5, 12.345), JelkLanguage::en, "1,234 / 100 cr (999%)", true, 12.345,
         Tone::danger},
        {"halves away from zero", budget(800, 100, 0.125), JelkLanguage::en, "100 / 800 cr (13%)", true, 0.125,
         Tone::success},
        {"over the cap", overCap, JelkLanguage::tr, "150 / 100 kr (150%)", true, 1.5, Tone::danger},
        {"exceeded below the cap", exceededBelowOne, JelkLanguage::en, "50 / 100 cr (50%)", true, 0.5, Tone::success},
        {"cap of 0", budget(0, 12.5), JelkLanguage::tr, "12,5 kr · Limitsiz", false, 0, Tone::success},
        {"no cap", budget(std::nullopt, 12.5), JelkLanguage::en, "12.5 cr · No cap", false, 0, Tone::success},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto display = jelkBudgetSummaryDisplay("Harbrix", c.budget, {}, c.language);
        // An ASSERT, because rows[0] is read next and would be out of range if the display came
        // back empty.
        ASSERT_EQ(display.rows.size(), 2u);
        const auto& today = display.rows[0];
        EXPECT_EQ(today.amountText.toStdString(), c.text);
        EXPECT_EQ(today.showsBar, c.bar);
        EXPECT_DOUBLE_EQ(today.ratio, c.ratio);
        // Without a bar its tone has no meaning, so it is not compared.
        if (c.bar) {
            EXPECT_EQ(today.barTone, c.barTone);
        }
        EXPECT_EQ(today.amountTone, c.bar ? Tone::primary : Tone::secondary);
        EXPECT_FALSE(display.noBudgetText);
    }
}

TEST(JelkBudgetSummaryDisplayTests, TitleBadgeAndTexts) {
    // Both flags are set to show their precedence: a reached cap hides the near-limit badge.
    JelkAppBudgetStatus both = budget(10, 1);
    both.exceeded = true;
    both.nearLimit = true;
    auto display = jelkBudgetSummaryDisplay("Harbrix", both, {}, JelkLanguage::en);
    EXPECT_EQ(display.title.toStdString(), "Harbrix Spending");
    EXPECT_EQ(display.badge->toStdString(), "Cap Reached");
    EXPECT_EQ(display.badgeTone, JelkCreditsTone::danger);

    JelkAppBudgetStatus near = budget(10, 1);
    near.nearLimit = true;
    display = jelkBudgetSummaryDisplay("Harbrix", near, {}, JelkLanguage::tr);
    EXPECT_EQ(display.title.toStdString(), "Harbrix Harcaması");
    EXPECT_EQ(display.badge->toStdString(), "Limite Yakın");
    EXPECT_EQ(display.badgeTone, JelkCreditsTone::warning);
    EXPECT_EQ(display.rows[0].label.toStdString(), "Bugün");
    EXPECT_EQ(display.rows[1].label.toStdString(), "Bu Ay");

    EXPECT_FALSE(jelkBudgetSummaryDisplay("Harbrix", budget(10, 1), {}, JelkLanguage::en).badge);
}

TEST(JelkBudgetSummaryDisplayTests, NoBudgetWithWarnings) {
    const std::vector<JelkBudgetWarning> warnings = {
        {"cap", "Critical", std::nullopt, "Daily cap reached"},
        {"low", "high", std::string("Harbrix"), "Balance \u202Eexe.txt low"},
    };
    // A missing budget replaces the rows with a sentence, but the warnings are still shown.
    auto display = jelkBudgetSummaryDisplay("Harbrix", std::nullopt, warnings, JelkLanguage::en);
    EXPECT_TRUE(display.rows.empty());
    EXPECT_FALSE(display.badge);
    EXPECT_EQ(display.noBudgetText->toStdString(), "No spending cap configured for Harbrix yet.");
    ASSERT_EQ(display.warnings.size(), 2u);
    EXPECT_TRUE(display.warnings[0].isCritical);
    EXPECT_EQ(display.warnings[0].symbolName, "exclamationmark.octagon.fill");
    EXPECT_EQ(display.warnings[0].tone, JelkCreditsTone::danger);
    EXPECT_FALSE(display.warnings[1].isCritical);
    EXPECT_EQ(display.warnings[1].symbolName, "exclamationmark.triangle.fill");
    EXPECT_EQ(display.warnings[1].tone, JelkCreditsTone::warning);
    EXPECT_FALSE(display.warnings[1].message.contains(QChar(0x202E))) << "a gateway text cannot turn itself round";

    display = jelkBudgetSummaryDisplay("Harbrix", std::nullopt, {}, JelkLanguage::tr);
    EXPECT_EQ(display.noBudgetText->toStdString(), "Harbrix için henüz harcama limiti tanımlanmadı.");
}

// Halves round away from zero here (12.5 to 13, -12.5 to -13), unlike formatCredits, which rounds
// ties to even. The cap of 999 works upward only: minus infinity ends at the smallest long long.
// Infinities and NaN need handling of their own, since converting them straight to an integer is
// undefined in C++.
TEST(JelkBudgetSummaryDisplayTests, Percent) {
    EXPECT_EQ(jelkBudgetPercent(0.125), 13);
    EXPECT_EQ(jelkBudgetPercent(-0.125), -13);
    EXPECT_EQ(jelkBudgetPercent(9.99), 999);
    EXPECT_EQ(jelkBudgetPercent(inf), 999);
    EXPECT_EQ(jelkBudgetPercent(-inf), std::numeric_limits<long long>::min());
    EXPECT_EQ(jelkBudgetPercent(nan), 0);
}

TEST(JelkAppBudgetSummaryBlockTests, WarningsWrapAsPlainText) {
    JelkAppBudgetSummaryBlock block(JelkLanguage::en);
    block.setContent("Harbrix", budget(50, 12.5),
                     {{"cap", "warning", std::nullopt, "<b>Over</b> a long limit that has to wrap onto lines"}});
    block.resize(300, 200);
    const auto messages = block.findChildren<QLabel*>("message");
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0]->wordWrap());
    // QLabel's default format guesses whether a text is rich and would render the <b> tag. Plain
    // text keeps the message exactly as received.
    EXPECT_EQ(messages[0]->textFormat(), Qt::PlainText);
    EXPECT_EQ(messages[0]->text().toStdString(), "<b>Over</b> a long limit that has to wrap onto lines");
    // The helper sets no monthly cap, so the month row has no bar and one remains.
    EXPECT_EQ(block.findChildren<JelkCompactProgressBar*>("bar").size(), 1) << "only the capped row has a bar";
}

} // namespace
