#include "JelkKit/Vision/JelkVisionServices.h"
#include "TestSupport/TemporaryHome.h"

#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <stdexcept>

namespace {

JelkImage fixture() {
    return JelkImage::fromFile(TestSupport::fixturePath("Vision/printed-text.png"));
}

// Every byte is 255, so the picture is white and fully opaque. The byte count is worked out in int
// before the cast, so width * height * 4 must fit in an int.
JelkImage blank(int width, int height) {
    return {width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height * 4), 255)};
}

// A picture with structure at several scales: random grey blocks of 8 and 3 pixels, plus a gradient.
JelkImage textured(int width, int height, unsigned seed) {
    // A fixed seed repeats the same picture on every run with the same standard library, and
    // different seeds give unrelated pictures.
    std::mt19937 engine(seed);
    std::uniform_int_distribution<int> value(0, 255);
    // The extra column and row hold the partial block at the edge: 160 / 3 is 53, yet x = 159
    // falls in block 53, which needs 54 columns.
    const int coarseColumns = width / 8 + 1;
    const int fineColumns = width / 3 + 1;
    std::vector<int> coarse(static_cast<std::size_t>(coarseColumns * (height / 8 + 1)));
    std::vector<int> fine(static_cast<std::size_t>(fineColumns * (height / 3 + 1)));
    for (auto& v : coarse) {
        v = value(engine);
    }
    for (auto& v : fine) {
        v = value(engine);
    }
    JelkImage image = blank(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The weights 2 + 1 + 1 match the division by 4, so the result stays within a byte:
            // (255 * 2 + 255 + 255) / 4 = 255.
            const int grey = (coarse[static_cast<std::size_t>((y / 8) * coarseColumns + x / 8)] * 2 +
                              fine[static_cast<std::size_t>((y / 3) * fineColumns + x / 3)] + (x + y) % 256) /
                             4;
            // Only the three colour bytes are written; alpha keeps the 255 set by blank.
            for (int c = 0; c < 3; ++c) {
                image.rgba[static_cast<std::size_t>((y * width + x) * 4 + c)] = static_cast<std::uint8_t>(grey);
            }
        }
    }
    return image;
}

// Copies a window whose origin is the top left corner. The window must lie inside the image, as
// the indexes are not checked.
JelkImage crop(const JelkImage& image, int left, int top, int width, int height) {
    JelkImage result = blank(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 4; ++c) {
                result.rgba[static_cast<std::size_t>((y * width + x) * 4 + c)] =
                    image.rgba[static_cast<std::size_t>(((top + y) * image.width + left + x) * 4 + c)];
            }
        }
    }
    return result;
}

// Plays back a list of failures: attempt n throws if entry n is true, and attempts past the end of
// the list succeed. An empty list therefore succeeds at once.
class ScriptedRecognizer final : public JelkTextRecognizer {
public:
    explicit ScriptedRecognizer(std::vector<bool> failures) : failures_(std::move(failures)) {}
    JelkOCRResult recognize(const JelkImage&, const std::vector<std::string>&,
                            const JelkTextRecognitionAttempt& attempt) override {
        const std::size_t number = attempts.size();
        // Recorded before the throw, so failed attempts appear in the list as well.
        attempts.push_back(attempt);
        if (number < failures_.size() && failures_[number]) {
            throw std::runtime_error("attempt " + std::to_string(number + 1) + " failed");
        }
        // The text carries the attempt's number, counted from 1, which lets a test see which
        // attempt produced the result.
        return {{{"attempt " + std::to_string(number + 1), {}, 1.0f}}};
    }
    std::vector<JelkTextRecognitionAttempt> attempts;

private:
    std::vector<bool> failures_;
};

} // namespace

TEST(JelkVisionServices, ReadsThePrintedLinesOfTheFixture) {
    const JelkImage image = fixture();
    // The horizontal position below is worked out from this width, so another size stops the test
    // here.
    ASSERT_EQ(image.width, 640);
    for (const bool accurate : {true, false}) {
        SCOPED_TRACE(accurate ? "accurate" : "fast");
        const auto result = JelkVisionServices::recognizeText(image, {"en-US"}, accurate);
        EXPECT_EQ(result.fullText(), "Harbrix blocked outbound traffic\nQuiet mode since 2026");
        ASSERT_EQ(result.lines.size(), 2u);
        const auto& first = result.lines[0].boundingBox;
        const auto& second = result.lines[1].boundingBox;
        // Lower-left origin: the first line sits higher, so its box starts further up.
        EXPECT_GT(first.y, second.y + 0.2);
        // The text starts about 20 pixels in: 20 / 640 is 0.031, and the tolerance of 0.02 allows
        // roughly 13 pixels either way.
        EXPECT_NEAR(first.x, 20.0 / 640, 0.02);
        EXPECT_GT(first.width, second.width);
        for (const auto& line : result.lines) {
            EXPECT_GE(line.boundingBox.y, 0.0);
            EXPECT_LE(line.boundingBox.y + line.boundingBox.height, 1.0);
            EXPECT_GT(line.confidence, 0.5f);
            EXPECT_LE(line.confidence, 1.0f);
        }
    }
}

TEST(JelkVisionServices, AnImageWithoutTextHasNoLines) {
    // Finding no text is an ordinary empty result and not an error, even with an empty language
    // list.
    const auto result = JelkVisionServices::recognizeText(blank(200, 80), {}, true);
    EXPECT_TRUE(result.lines.empty());
    EXPECT_EQ(result.fullText(), "");
}

TEST(JelkVisionServices, ALanguageWithoutInstalledDataFailsWithTheRecognizersError) {
    try {
        JelkVisionServices::recognizeText(fixture(), {"xx-YY"}, true);
        FAIL() << "expected an error";
    } catch (const JelkError& error) {
        EXPECT_EQ(error.domain(), "JelkVisionServices");
        EXPECT_EQ(error.code(), 2);
        EXPECT_EQ(error.englishDescription(), "Text recognition is not available for 'xx-YY'.");
    }
}

TEST(JelkVisionServices, RetriesAtTheChosenLevelOnTheCPUThenFastAndThrowsTheLastError) {
    using Level = JelkTextRecognitionLevel;
    struct Case {
        const char* name;
        bool accurate;
        std::vector<bool> failures;
        std::vector<JelkTextRecognitionAttempt> expectedAttempts;
        std::string expectedText; // empty: the last error is thrown
    };
    // The second field of an attempt is the CPU flag. With two failures, accurate runs on the
    // default device, then on the CPU, and fast on the CPU gives "attempt 3". When fast was chosen
    // from the start, the last two attempts are identical, and both still run.
    const std::vector<Case> cases = {
        {"first attempt succeeds", true, {}, {{Level::accurate, false}}, "attempt 1"},
        {"default device fails", true, {true}, {{Level::accurate, false}, {Level::accurate, true}}, "attempt 2"},
        {"chosen level fails twice",
         true,
         {true, true},
         {{Level::accurate, false}, {Level::accurate, true}, {Level::fast, true}},
         "attempt 3"},
        {"all fail",
         true,
         {true, true, true},
         {{Level::accurate, false}, {Level::accurate, true}, {Level::fast, true}},
         ""},
        {"fast repeats its CPU attempt",
         false,
         {true, true, true},
         {{Level::fast, false}, {Level::fast, true}, {Level::fast, true}},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRecognizer recognizer(c.failures);
        if (c.expectedText.empty()) {
            try {
                JelkVisionServices::recognizeText(blank(4, 4), {"en"}, c.accurate, recognizer);
                // ADD_FAILURE does not leave the test, so the recorded attempts are still compared
                // and the remaining cases still run.
                ADD_FAILURE() << "expected the last error";
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "attempt 3 failed");
            }
        } else {
            const auto result = JelkVisionServices::recognizeText(blank(4, 4), {"en"}, c.accurate, recognizer);
            EXPECT_EQ(result.fullText(), c.expectedText);
        }
        EXPECT_EQ(recognizer.attempts, c.expectedAttempts);
    }
}

TEST(JelkVisionServices, FeaturePrintsOfTheSameLookAreCloserThanOfAnotherPicture) {
    const JelkImage picture = textured(160, 120, 1);
    JelkImage brighter = picture;
    for (std::size_t i = 0; i < brighter.rgba.size(); ++i) {
        // Every fourth byte is alpha and stays as it is. Capping at 255 keeps bright pixels from
        // wrapping round to dark ones.
        if (i % 4 != 3) {
            brighter.rgba[i] = static_cast<std::uint8_t>(std::min(255, brighter.rgba[i] + 20));
        }
    }
    // Each source pixel becomes a block of 2 by 2, so the picture doubles in size and its content
    // stays the same.
    const JelkImage enlarged = [&] {
        JelkImage image = blank(320, 240);
        for (int y = 0; y < 240; ++y) {
            for (int x = 0; x < 320; ++x) {
                for (int c = 0; c < 4; ++c) {
                    image.rgba[static_cast<std::size_t>((y * 320 + x) * 4 + c)] =
                        picture.rgba[static_cast<std::size_t>(((y / 2) * 160 + x / 2) * 4 + c)];
                }
            }
        }
        return image;
    }();
    const auto original = JelkVisionServices::featurePrint(picture);
    const auto other = JelkVisionServices::featurePrint(textured(160, 120, 2));
    EXPECT_EQ(original.elements.size(), 63u);
    EXPECT_EQ(JelkVisionServices::featurePrint(picture), original);
    EXPECT_FLOAT_EQ(original.distance(original), 0.0f);
    for (const auto& similar : {brighter, enlarged}) {
        const auto print = JelkVisionServices::featurePrint(similar);
        // The factor 3 demands a clear margin: a brighter or larger copy must be less than a third
        // as far from the original as the unrelated picture is.
        EXPECT_LT(print.distance(original) * 3, other.distance(original));
        EXPECT_LT(print.hashDistance(original) * 3, other.hashDistance(original));
    }

    try {
        // An image without content makes the print fail, whereas the shift test below expects a
        // zero offset for it.
        JelkVisionServices::featurePrint(JelkImage{});
        FAIL() << "expected an error";
    } catch (const JelkError& error) {
        EXPECT_EQ(error.domain(), "JelkVisionServices");
        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(error.englishDescription(), "Could not compute image feature print.");
    }
}

TEST(JelkVisionServices, TranslationalOffsetFindsTheShiftBetweenTwoViews) {
    const JelkImage scene = textured(400, 300, 7);
    struct Case {
        int fromLeft, fromTop, toLeft, toTop;
    };
    // The origins keep each 240 by 180 window inside the 400 by 300 scene; the furthest, 100 and
    // 60, ends at 340 and 240. Moving from (40, 40) to (28, 33) gives dx 12 and 7 rows down, so dy
    // is expected as -7, because dy counts upwards.
    const Case cases[] = {{40, 40, 40, 40}, {40, 40, 28, 33}, {10, 50, 30, 45}, {60, 20, 57, 35}, {0, 0, 100, 60}};
    for (const auto& c : cases) {
        // Content at scene point P is at P - fromOrigin in the first view and P - toOrigin in the second.
        const double dx = c.fromLeft - c.toLeft;
        const double dyDown = c.fromTop - c.toTop;
        SCOPED_TRACE(testing::Message() << "expected dx " << dx << " dy " << -dyDown);
        const auto offset = JelkVisionServices::translationalOffset(crop(scene, c.fromLeft, c.fromTop, 240, 180),
                                                                    crop(scene, c.toLeft, c.toTop, 240, 180));
        EXPECT_NEAR(offset.dx, dx, 1.0);
        EXPECT_NEAR(offset.dy, -dyDown, 1.0);
    }
    const auto text = fixture();
    const auto same = JelkVisionServices::translationalOffset(text, text);
    // Identical pictures must give exactly zero, without the one-pixel tolerance used above.
    EXPECT_EQ(same, (JelkTranslation{0, 0}));
    EXPECT_EQ(JelkVisionServices::translationalOffset(JelkImage{}, text), (JelkTranslation{0, 0}));
}

TEST(JelkImage, AFileThatIsNotAnImageThrows) {
    TestSupport::TemporaryDirectory directory;
    const auto path = directory.path() / "not-an-image.png";
    std::ofstream(path) << "plain text";
    // Unreadable content and a missing file are reported with the same code.
    for (const auto& candidate : {path, directory.path() / "missing.png"}) {
        SCOPED_TRACE(candidate.string());
        try {
            JelkImage::fromFile(candidate);
            FAIL() << "expected an error";
        } catch (const JelkError& error) {
            EXPECT_EQ(error.domain(), "JelkVisionServices");
            EXPECT_EQ(error.code(), 3);
        }
    }
}
