#pragma once

#include "JelkKit/Utilities/JelkError.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Text recognition (Tesseract, on this machine, with no network), an image feature print (a perceptual hash) and
// the translation between two images. Everything runs synchronously on the caller's thread.

// An image in memory: 8-bit RGBA, rows top to bottom.
struct JelkImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    // Reads PNG, JPEG, TIFF, BMP, GIF or PNM. Throws a JelkError (domain "JelkVisionServices", code 3) when the
    // file cannot be read as an image.
    static JelkImage fromFile(const std::filesystem::path& path);
    // Each pixel's luminance, 0 to 255, row by row.
    std::vector<std::uint8_t> grey() const;
};

// Normalised to the image (0 to 1) with the origin at the lower left.
struct JelkNormalizedRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const JelkNormalizedRect&) const = default;
};

struct JelkOCRLine {
    std::string text;
    JelkNormalizedRect boundingBox;
    float confidence = 0; // 0 to 1
    bool operator==(const JelkOCRLine&) const = default;
};

struct JelkOCRResult {
    std::vector<JelkOCRLine> lines; // in the order the recogniser reported them
    // The lines' texts joined by line feeds, none after the last.
    std::string fullText() const;
    bool operator==(const JelkOCRResult&) const = default;
};

enum class JelkTextRecognitionLevel { accurate, fast };

// One recognition attempt. On this platform every attempt runs on the CPU, so the CPU-only attempt repeats the
// default one; the order of attempts is kept for recognisers that have other devices.
struct JelkTextRecognitionAttempt {
    JelkTextRecognitionLevel level = JelkTextRecognitionLevel::accurate;
    bool cpuOnly = false;
    bool operator==(const JelkTextRecognitionAttempt&) const = default;
};

// The engine behind recognizeText; tests put a fake in its place.
class JelkTextRecognizer {
public:
    virtual ~JelkTextRecognizer() = default;
    // Throws on failure.
    virtual JelkOCRResult recognize(const JelkImage& image, const std::vector<std::string>& languages,
                                    const JelkTextRecognitionAttempt& attempt) = 0;
};

// Tesseract with the language data installed on the system. Language codes are taken as they are when they name
// installed data ("eng"); two-letter codes, alone or with a region ("en", "en-US", "tr_TR"), are mapped to theirs.
// No languages means English. Accurate uses the LSTM engine on the image enlarged to a readable text size; fast
// uses the same engine on the image as it is.
class JelkTesseractRecognizer final : public JelkTextRecognizer {
public:
    JelkOCRResult recognize(const JelkImage& image, const std::vector<std::string>& languages,
                            const JelkTextRecognitionAttempt& attempt) override;
    static JelkTesseractRecognizer& shared();
};

// A compact description of an image's look: a 64-bit DCT hash of the image in grey at 32 × 32, and the 63 low
// frequencies it is built from, scaled to unit length. Nearby images have nearby prints.
struct JelkFeaturePrint {
    std::uint64_t hash = 0;
    std::vector<float> elements;

    // Euclidean distance of the elements: 0 for the same look, up to 2.
    float distance(const JelkFeaturePrint& other) const;
    // Differing hash bits, 0 to 64.
    int hashDistance(const JelkFeaturePrint& other) const;
    bool operator==(const JelkFeaturePrint&) const = default;
};

// In pixels of the first image, x to the right and y upward (the orientation of the OCR boxes): content at a place
// in the first image is found at that place plus (dx, dy) in the second.
struct JelkTranslation {
    double dx = 0;
    double dy = 0;
    bool operator==(const JelkTranslation&) const = default;
};

namespace JelkVisionServices {

// Tries (the chosen level, default device), (the chosen level, CPU only), (fast, CPU only) until one succeeds, and
// throws the last attempt's error when none does.
JelkOCRResult recognizeText(const JelkImage& image, const std::vector<std::string>& languages, bool accurate,
                            JelkTextRecognizer& recognizer = JelkTesseractRecognizer::shared());

// Throws JelkError("Could not compute image feature print.", domain "JelkVisionServices", code 1) for an image
// without pixels.
JelkFeaturePrint featurePrint(const JelkImage& image);

// The translation found by comparing the two images in grey at a reduced size, refined at finer sizes. Images
// without pixels give (0, 0).
JelkTranslation translationalOffset(const JelkImage& from, const JelkImage& to);

} // namespace JelkVisionServices
