/*
 * Reads text from pictures through Tesseract, reduces a picture to a small fingerprint for
 * comparison, and measures how far one picture is shifted against another. Leptonica decodes files
 * into RGBA bytes, and all three tasks work on a grey version of these in which transparency
 * counts as white. They share one area-averaging resampler: recognition enlarges small pictures
 * with it, the fingerprint shrinks to a fixed square, and the shift search builds its
 * coarse-to-fine levels. Failures are thrown as JelkError, and recognizeText tries again with
 * other settings before it passes one on.
 */
#include "JelkKit/Vision/JelkVisionServices.h"

#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <leptonica/allheaders.h>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

namespace fs = std::filesystem;

namespace {

const std::string visionDomain = "JelkVisionServices";

// Codes in use: 1 no fingerprint, 2 languages not available, 3 unreadable file, 4 no pixels, 5
// recognition failed. The first is thrown directly by featurePrint.
JelkError visionError(int code, const std::string& english, const std::string& turkish) {
    return JelkError(english, turkish, visionDomain, code);
}

// A grey image with float samples, rows top to bottom.
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<float> pixels;
    // No bounds check: callers keep x below width and y below height.
    float at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    }
};

GreyImage greyOf(const JelkImage& image) {
    const auto bytes = image.grey();
    return {image.width, image.height, std::vector<float>(bytes.begin(), bytes.end())};
}

// For each output sample, the source samples it covers and their shares, so that resampling averages areas when
// shrinking and spreads samples when enlarging.
std::vector<std::vector<std::pair<int, float>>> coverage(int source, int target) {
    std::vector<std::vector<std::pair<int, float>>> result(static_cast<std::size_t>(target));
    // Shrinking 3 samples to 2 gives a scale of 1.5: output 0 covers 0 to 1.5, so sample 0 has
    // share 1 and sample 1 has 0.5, which become 2/3 and 1/3. Enlarging 2 to 4 gives 0.5, and each
    // source sample simply fills two outputs.
    const double scale = static_cast<double>(source) / target;
    for (int i = 0; i < target; ++i) {
        const double begin = i * scale;
        const double end = (i + 1) * scale;
        double total = 0;
        auto& weights = result[static_cast<std::size_t>(i)];
        // The check against source matters at the last output, where rounding can push end
        // slightly past the final sample.
        for (int s = static_cast<int>(std::floor(begin)); s < static_cast<int>(std::ceil(end)) && s < source; ++s) {
            const double share = std::min<double>(end, s + 1) - std::max<double>(begin, s);
            if (share > 0) {
                weights.emplace_back(s, static_cast<float>(share));
                total += share;
            }
        }
        // Shares are scaled to add up to 1, so resampling keeps the overall brightness.
        for (auto& weight : weights) {
            weight.second = static_cast<float>(weight.second / total);
        }
    }
    return result;
}

// Works in two passes, first along the rows into a buffer of the new width and old height, then
// down the columns. The area weights are a product of a horizontal and a vertical share, so this
// equals the full two-dimensional average at far less cost.
GreyImage resampled(const GreyImage& image, int width, int height) {
    const auto columns = coverage(image.width, width);
    const auto rows = coverage(image.height, height);
    std::vector<float> horizontal(static_cast<std::size_t>(width) * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < width; ++x) {
            float sum = 0;
            for (const auto& [s, w] : columns[static_cast<std::size_t>(x)]) {
                sum += image.at(s, y) * w;
            }
            horizontal[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                sum;
        }
    }
    GreyImage result{width, height,
                     std::vector<float>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height))};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float sum = 0;
            for (const auto& [s, w] : rows[static_cast<std::size_t>(y)]) {
                sum += horizontal[static_cast<std::size_t>(s) * static_cast<std::size_t>(width) +
                                  static_cast<std::size_t>(x)] *
                       w;
            }
            result.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                sum;
        }
    }
    return result;
}

// Maps a language tag to Tesseract's name for it by the part before the first "-" or "_": "tr-TR"
// gives "tur". Whatever the table does not know, such as "eng", passes through unchanged, so
// Tesseract's own names can be given as well.
std::string tesseractLanguageCode(const std::string& code) {
    static const std::map<std::string, std::string> twoLetter = {
        {"en", "eng"},     {"tr", "tur"}, {"de", "deu"}, {"fr", "fra"}, {"es", "spa"}, {"it", "ita"},
        {"pt", "por"},     {"nl", "nld"}, {"ru", "rus"}, {"uk", "ukr"}, {"pl", "pol"}, {"sv", "swe"},
        {"da", "dan"},     {"fi", "fin"}, {"nb", "nor"}, {"no", "nor"}, {"cs", "ces"}, {"el", "ell"},
        {"hu", "hun"},     {"ro", "ron"}, {"ar", "ara"}, {"he", "heb"}, {"ja", "jpn"}, {"ko", "kor"},
        {"zh", "chi_sim"}, {"vi", "vie"}, {"th", "tha"}, {"id", "ind"}, {"hi", "hin"}, {"fa", "fas"},
    };
    const std::string base = code.substr(0, code.find_first_of("-_"));
    if (const auto found = twoLetter.find(base); base.size() == 2 && found != twoLetter.end()) {
        // Has to come before the table's answer, because the base "zh" alone would give "chi_sim".
        if (code == "zh-Hant" || code.rfind("zh-TW", 0) == 0 || code.rfind("zh_TW", 0) == 0) {
            return "chi_tra";
        }
        return found->second;
    }
    return code;
}

// Joins the codes with "+", as Tesseract expects, in the caller's order. Duplicates are dropped
// after mapping: "en-US", "en-GB", "tr" becomes "eng+tur". An empty list falls back to "eng".
std::string tesseractLanguages(const std::vector<std::string>& languages) {
    std::string joined;
    std::vector<std::string> seen;
    for (const auto& language : languages) {
        const std::string code = tesseractLanguageCode(language);
        if (code.empty() || std::find(seen.begin(), seen.end(), code) != seen.end()) {
            continue;
        }
        seen.push_back(code);
        joined += (joined.empty() ? "" : "+") + code;
    }
    return joined.empty() ? "eng" : joined;
}

// Two-dimensional DCT-II of a square block.
std::vector<double> dct(const GreyImage& image) {
    // The width serves for both directions, so the image must be square. The transform runs over
    // rows, then columns, without the usual scale factors; result[v * n + u] holds horizontal
    // frequency u and vertical frequency v, and the first entry is the plain sum of all samples.
    const int n = image.width;
    std::vector<double> cosines(static_cast<std::size_t>(n * n));
    for (int k = 0; k < n; ++k) {
        for (int i = 0; i < n; ++i) {
            cosines[static_cast<std::size_t>(k * n + i)] = std::cos(std::numbers::pi * (2 * i + 1) * k / (2.0 * n));
        }
    }
    std::vector<double> rows(static_cast<std::size_t>(n * n));
    for (int y = 0; y < n; ++y) {
        for (int u = 0; u < n; ++u) {
            double sum = 0;
            for (int x = 0; x < n; ++x) {
                sum += image.at(x, y) * cosines[static_cast<std::size_t>(u * n + x)];
            }
            rows[static_cast<std::size_t>(y * n + u)] = sum;
        }
    }
    std::vector<double> result(static_cast<std::size_t>(n * n));
    for (int v = 0; v < n; ++v) {
        for (int u = 0; u < n; ++u) {
            double sum = 0;
            for (int y = 0; y < n; ++y) {
                sum += rows[static_cast<std::size_t>(y * n + u)] * cosines[static_cast<std::size_t>(v * n + y)];
            }
            result[static_cast<std::size_t>(v * n + u)] = sum;
        }
    }
    return result;
}

// Normalised cross-correlation of `from` shifted by (dx, dy) against `to` over their overlap; nothing when the
// overlap is smaller than a quarter of the smaller image or flat.
std::optional<double> correlation(const GreyImage& from, const GreyImage& to, int dx, int dy) {
    // Sample (x, y) of `from` meets (x + dx, y + dy) of `to`, and these bounds keep both inside.
    // With two widths of 10, dx = 3 leaves x from 0 to 6 and dx = -3 leaves 3 to 9.
    const int x0 = std::max(0, -dx);
    const int x1 = std::min(from.width, to.width - dx);
    const int y0 = std::max(0, -dy);
    const int y1 = std::min(from.height, to.height - dy);
    if (x1 <= x0 || y1 <= y0) {
        return std::nullopt;
    }
    const long long area = static_cast<long long>(x1 - x0) * (y1 - y0);
    const long long smaller =
        std::min(static_cast<long long>(from.width) * from.height, static_cast<long long>(to.width) * to.height);
    // A thin strip of overlap can match well by chance and would beat the true shift.
    if (area * 4 < smaller) {
        return std::nullopt;
    }
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const double a = from.at(x, y);
            const double b = to.at(x + dx, y + dy);
            sa += a;
            sb += b;
            saa += a * a;
            sbb += b * b;
            sab += a * b;
        }
    }
    const double count = static_cast<double>(area);
    // The sums of squared deviations from the mean, obtained from running totals so that one pass
    // over the overlap is enough.
    const double va = saa - sa * sa / count;
    const double vb = sbb - sb * sb / count;
    // The limit grows with the number of samples, so it bounds the variance per sample; below it
    // the division would magnify rounding noise.
    if (va <= 1e-6 * count || vb <= 1e-6 * count) {
        return std::nullopt;
    }
    // Lies between -1 and 1 up to rounding. Means and variances are divided out, so a uniform
    // change in brightness or contrast between the pictures does not alter the score.
    return (sab - sa * sb / count) / std::sqrt(va * vb);
}

// Tries every shift in the window, both ends included: radii of 2 and 2 mean 25 correlations. If
// no shift can be scored, the centre comes back, so a coarser estimate survives a level without
// usable detail.
std::pair<int, int> bestOffset(const GreyImage& from, const GreyImage& to, int centreX, int centreY, int radiusX,
                               int radiusY) {
    double best = -std::numeric_limits<double>::infinity();
    std::pair<int, int> bestOffset{centreX, centreY};
    for (int dy = centreY - radiusY; dy <= centreY + radiusY; ++dy) {
        for (int dx = centreX - radiusX; dx <= centreX + radiusX; ++dx) {
            const auto score = correlation(from, to, dx, dy);
            // Ties go to the smaller shift, so a flat or repeating picture does not wander.
            if (score && (*score > best + 1e-9 ||
                          (std::abs(*score - best) <= 1e-9 &&
                           std::abs(dx) + std::abs(dy) < std::abs(bestOffset.first) + std::abs(bestOffset.second)))) {
                best = *score;
                bestOffset = {dx, dy};
            }
        }
    }
    return bestOffset;
}

// Tesseract spreads its work over OpenMP threads that spin while they wait for each other. On a busy machine that
// turns a one-second recognition into minutes of spinning, so recognition runs on the caller's thread alone: no
// nested parallel region may become active. Looked up at run time, because only the recogniser's library brings
// the OpenMP runtime along.
void keepRecognitionOnOneThread() {
    static std::once_flag once;
    std::call_once(once, [] {
        void* symbol = ::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels");
        // Without an OpenMP runtime in the process the lookup gives null and there is nothing to
        // limit.
        if (symbol != nullptr) {
            void (*setMaxActiveLevels)(int) = nullptr;
            // Copies the pointer's bytes, since C++ does not guarantee a cast from an object
            // pointer to a function pointer.
            std::memcpy(&setMaxActiveLevels, &symbol, sizeof symbol);
            setMaxActiveLevels(0);
        }
    });
}

} // namespace

JelkImage JelkImage::fromFile(const fs::path& path) {
    PIX* raw = pixRead(path.c_str());
    if (raw == nullptr) {
        throw visionError(3, "Could not read the image '" + path.string() + "'.",
                          "'" + path.string() + "' görüntüsü okunamadı.");
    }
    // Has to be read before the conversion, after which raw is destroyed.
    const bool hasAlpha = pixGetSpp(raw) == 4;
    PIX* colour = pixConvertTo32(raw);
    pixDestroy(&raw);
    if (colour == nullptr) {
        throw visionError(3, "Could not read the image '" + path.string() + "'.",
                          "'" + path.string() + "' görüntüsü okunamadı.");
    }
    JelkImage image;
    image.width = static_cast<int>(pixGetWidth(colour));
    image.height = static_cast<int>(pixGetHeight(colour));
    image.rgba.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4);
    const l_uint32* data = pixGetData(colour);
    const int wordsPerLine = static_cast<int>(pixGetWpl(colour));
    std::size_t out = 0;
    for (int y = 0; y < image.height; ++y) {
        // Lines are stepped by Leptonica's words per line; at 32 bits, one word is one pixel.
        const l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wordsPerLine;
        for (int x = 0; x < image.width; ++x) {
            l_int32 r = 0, g = 0, b = 0, a = 0;
            extractRGBAValues(line[x], &r, &g, &b, &a);
            image.rgba[out++] = static_cast<std::uint8_t>(r);
            image.rgba[out++] = static_cast<std::uint8_t>(g);
            image.rgba[out++] = static_cast<std::uint8_t>(b);
            // Without an alpha channel the fourth byte carries no opacity. Taking it as it is
            // could make grey() treat the picture as transparent and turn it white.
            image.rgba[out++] = static_cast<std::uint8_t>(hasAlpha ? a : 255);
        }
    }
    pixDestroy(&colour);
    return image;
}

std::vector<std::uint8_t> JelkImage::grey() const {
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> result(count);
    // If rgba is shorter than the size promises, the loop ends early and the remaining samples
    // stay 0.
    for (std::size_t i = 0; i < count && i * 4 + 3 < rgba.size(); ++i) {
        // The usual luma weights for red, green and blue; they add up to 1, so white stays 255.
        // Black at alpha 128 becomes 127 after blending with white.
        const double luminance = 0.299 * rgba[i * 4] + 0.587 * rgba[i * 4 + 1] + 0.114 * rgba[i * 4 + 2];
        const double alpha = rgba[i * 4 + 3] / 255.0;
        // Transparent parts read as white paper.
        result[i] = static_cast<std::uint8_t>(std::lround(luminance * alpha + 255.0 * (1 - alpha)));
    }
    return result;
}

std::string JelkOCRResult::fullText() const {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            text += "\n";
        }
        text += lines[i].text;
    }
    return text;
}

// Created on first use. recognize() sets up its own Tesseract engine for each call, so no engine
// state carries over between calls.
JelkTesseractRecognizer& JelkTesseractRecognizer::shared() {
    static JelkTesseractRecognizer recognizer;
    return recognizer;
}

JelkOCRResult JelkTesseractRecognizer::recognize(const JelkImage& image, const std::vector<std::string>& languages,
                                                 const JelkTextRecognitionAttempt& attempt) {
    // Guards the pixel access as well as the later divisions by width and height.
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() < static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
        throw visionError(4, "The image has no pixels to read.", "Görüntüde okunacak piksel yok.");
    }
    keepRecognitionOnOneThread();
    const std::string codes = tesseractLanguages(languages);
    tesseract::TessBaseAPI api;
    // Sends Tesseract's diagnostic messages away from the program's error output.
    api.SetVariable("debug_file", "/dev/null");
    // A null data path leaves Tesseract to find its language files in its default place. A result
    // other than 0 means that it could not start with these languages.
    if (api.Init(nullptr, codes.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
        throw visionError(2, "Text recognition is not available for '" + codes + "'.",
                          "'" + codes + "' için metin tanıma kullanılamıyor.");
    }
    api.SetPageSegMode(tesseract::PSM_AUTO);

    // The accurate level enlarges small pictures: the recogniser reads text best at a few dozen pixels high.
    GreyImage grey = greyOf(image);
    // A picture of 800 by 600 is read at 1600 by 1200; one whose longer side is already 1600 stays
    // as it is.
    const int longest = std::max(image.width, image.height);
    const int factor = attempt.level == JelkTextRecognitionLevel::accurate && longest < 1600 ? 2 : 1;
    if (factor > 1) {
        grey = resampled(grey, image.width * factor, image.height * factor);
    }
    std::vector<unsigned char> bytes(grey.pixels.size());
    std::transform(grey.pixels.begin(), grey.pixels.end(), bytes.begin(),
                   [](float v) { return static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L)); });
    // One byte per pixel and no padding, so a line takes grey.width bytes.
    api.SetImage(bytes.data(), grey.width, grey.height, 1, grey.width);
    // Raw bytes carry no resolution, so one is stated; Tesseract wants this after SetImage.
    api.SetSourceResolution(300);
    if (api.Recognize(nullptr) != 0) {
        throw visionError(5, "Text recognition failed.", "Metin tanıma başarısız oldu.");
    }

    JelkOCRResult result;
    std::unique_ptr<tesseract::ResultIterator> iterator(api.GetIterator());
    if (!iterator) {
        return result;
    }
    // Boxes are measured in the picture Tesseract saw, possibly enlarged. Dividing by that
    // picture's size gives fractions that hold for the original too.
    const double width = grey.width;
    const double height = grey.height;
    do {
        std::unique_ptr<char[]> text(iterator->GetUTF8Text(tesseract::RIL_TEXTLINE));
        // In a do-while loop, continue jumps to the condition, so a skipped line still moves the
        // iterator on.
        if (!text) {
            continue;
        }
        const std::string line = jelkTrimmed(text.get());
        if (line.empty()) {
            continue;
        }
        int left = 0, top = 0, right = 0, bottom = 0;
        iterator->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom);
        // Tesseract counts y downward from the top, while the stored box starts at its lower edge,
        // measured upward. In a picture 1000 high, top 100 and bottom 150 give y = 0.85 and height
        // 0.05. Confidence goes from 0–100 to 0–1.
        result.lines.push_back({line,
                                {left / width, 1.0 - bottom / height, (right - left) / width, (bottom - top) / height},
                                std::clamp(iterator->Confidence(tesseract::RIL_TEXTLINE) / 100.0f, 0.0f, 1.0f)});
    } while (iterator->Next(tesseract::RIL_TEXTLINE));
    api.End();
    return result;
}

// Euclidean distance over the elements both prints have; extra ones in the longer print are
// ignored. Prints from featurePrint have length 1 or are all zero, so it runs from 0 for equal
// prints to 2 for opposite ones.
float JelkFeaturePrint::distance(const JelkFeaturePrint& other) const {
    double sum = 0;
    const std::size_t count = std::min(elements.size(), other.elements.size());
    for (std::size_t i = 0; i < count; ++i) {
        const double d = elements[i] - other.elements[i];
        sum += d * d;
    }
    return static_cast<float>(std::sqrt(sum));
}

// Counts the differing bits: at most 63 for prints from featurePrint, which leaves the top bit
// unset.
int JelkFeaturePrint::hashDistance(const JelkFeaturePrint& other) const {
    return std::popcount(hash ^ other.hash);
}

namespace JelkVisionServices {

// Returns the first attempt that does not throw. A result without lines counts as success and is
// not tried again.
JelkOCRResult recognizeText(const JelkImage& image, const std::vector<std::string>& languages, bool accurate,
                            JelkTextRecognizer& recognizer) {
    const auto level = accurate ? JelkTextRecognitionLevel::accurate : JelkTextRecognitionLevel::fast;
    const JelkTextRecognitionAttempt attempts[] = {
        {level, false},
        {level, true},
        {JelkTextRecognitionLevel::fast, true},
    };
    std::exception_ptr lastError;
    for (const auto& attempt : attempts) {
        try {
            return recognizer.recognize(image, languages, attempt);
        } catch (...) {
            lastError = std::current_exception();
        }
    }
    // Reached only after every attempt has thrown, so lastError is set; the caller sees the last
    // failure, not the first.
    std::rethrow_exception(lastError);
}

JelkFeaturePrint featurePrint(const JelkImage& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() < static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
        throw JelkError("Could not compute image feature print.", "Could not compute image feature print.",
                        visionDomain, 1);
    }
    constexpr int size = 32;
    constexpr int kept = 8;
    // Every picture is squeezed into the same square whatever its proportions, so prints of
    // different sizes can be compared.
    const auto coefficients = dct(resampled(greyOf(image), size, size));
    std::vector<double> low;
    for (int v = 0; v < kept; ++v) {
        for (int u = 0; u < kept; ++u) {
            // Leaves out the sum of all samples, which reflects overall brightness only; 63 of the
            // 64 lowest frequencies remain.
            if (u != 0 || v != 0) {
                low.push_back(coefficients[static_cast<std::size_t>(v * size + u)]);
            }
        }
    }
    // Sorted as a copy, because the order in `low` decides which bit each coefficient gets.
    std::vector<double> sorted = low;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    double norm = 0;
    for (const double value : low) {
        norm += value * value;
    }
    norm = std::sqrt(norm);
    JelkFeaturePrint print;
    for (std::size_t i = 0; i < low.size(); ++i) {
        // Bit v * 8 + u - 1 belongs to frequency (u, v): (1, 0) is bit 0 and (0, 1) is bit 7. Only
        // values strictly above the median set a bit, so at most 31 of 63 are set.
        if (low[i] > median) {
            print.hash |= std::uint64_t{1} << i;
        }
        // Dividing by the norm removes the effect of contrast; a norm close to zero gives zeros
        // instead of magnified noise.
        print.elements.push_back(norm > 1e-9 ? static_cast<float>(low[i] / norm) : 0.0f);
    }
    return print;
}

// Finds the shift that carries content of `from` to its place in `to`: positive x is to the right,
// positive y up. An empty image gives a default-constructed result.
JelkTranslation translationalOffset(const JelkImage& from, const JelkImage& to) {
    if (from.width <= 0 || from.height <= 0 || to.width <= 0 || to.height <= 0) {
        return {};
    }
    const GreyImage first = greyOf(from);
    const GreyImage second = greyOf(to);
    const int longest = std::max(from.width, from.height);
    // Sizes of the longer side, coarse to fine; the finest is the image itself, up to 512.
    std::vector<int> levels;
    // Each size goes to the front, so the coarsest comes first. A longer side of 300 gives 37, 75,
    // 150, 300; the halving stops at the first size of 64 or less. A side below 16 gives no level
    // here and is used as it is.
    for (int side = std::min(longest, 512); side >= 16; side /= 2) {
        levels.insert(levels.begin(), side);
        if (side <= 64) {
            break;
        }
    }
    if (levels.empty()) {
        levels.push_back(longest);
    }

    std::pair<int, int> offset{0, 0};
    double previousScale = 0;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        // Both pictures are scaled by the longer side of `from`, so that one shift means the same
        // distance in each.
        const double scale = static_cast<double>(levels[i]) / longest;
        const auto size = [scale](int length) { return std::max(1, static_cast<int>(std::lround(length * scale))); };
        const GreyImage a = resampled(first, size(first.width), size(first.height));
        const GreyImage b = resampled(second, size(second.width), size(second.height));
        if (i == 0) {
            // Only the coarsest level searches widely, up to half the larger size each way, where
            // samples are few.
            offset = bestOffset(a, b, 0, 0, std::max(a.width, b.width) / 2, std::max(a.height, b.height) / 2);
        } else {
            // Carries the estimate to the next size and corrects it by at most 2 samples. From 37
            // to 75 a shift of 5 becomes 10, and 8 to 12 are tried.
            const double growth = scale / previousScale;
            offset = bestOffset(a, b, static_cast<int>(std::lround(offset.first * growth)),
                                static_cast<int>(std::lround(offset.second * growth)), 2, 2);
        }
        // Updated after growth has used the old value. After the loop it holds the finest scale,
        // which turns samples back into pixels: with a longer side of 1000 the scale is 0.512, so
        // a shift of 10 samples is about 19.5 pixels.
        previousScale = scale;
    }
    // Back to pixels of the first image, with y upward.
    return {offset.first / previousScale, -offset.second / previousScale};
}

} // namespace JelkVisionServices
