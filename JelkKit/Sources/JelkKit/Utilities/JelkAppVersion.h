#pragma once

#include "JelkKit/Utilities/JelkError.h"

#include <compare>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class JelkBundle;

// The raw-value functions every payload-less enumeration specialises (the firewall model declares the same two).
template <typename T> std::optional<T> fromRawValue(std::string_view text);
template <typename T> std::span<const T> allCases();

// One release step: the version stays (build), or PATCH, MINOR or MAJOR rises by one.
enum class JelkVersionBumpKind { build, patch, minor, major };

std::string rawValue(JelkVersionBumpKind kind);
template <> std::optional<JelkVersionBumpKind> fromRawValue<JelkVersionBumpKind>(std::string_view text);
template <> std::span<const JelkVersionBumpKind> allCases<JelkVersionBumpKind>();
void to_json(nlohmann::json& json, JelkVersionBumpKind kind);
void from_json(const nlohmann::json& json, JelkVersionBumpKind& kind); // throws JelkError for an unknown value

// A malformed version or a release step that breaks the policy. The descriptions are English only.
class JelkSemVerError : public JelkError {
public:
    enum class Case { invalidFormat, downgradeNotAllowed, multiStepJumpBlocked, unexpectedBumpKind };

    static JelkSemVerError invalidFormat(std::string text);
    static JelkSemVerError downgradeNotAllowed(std::string from, std::string to);
    static JelkSemVerError multiStepJumpBlocked(std::string from, std::string to);
    static JelkSemVerError unexpectedBumpKind(JelkVersionBumpKind expected, std::string from, std::string to);

    Case kind;
    std::string text;                                          // invalidFormat
    std::string from;                                          // the three transition errors
    std::string to;                                            // the three transition errors
    JelkVersionBumpKind expected = JelkVersionBumpKind::build; // unexpectedBumpKind

    friend bool operator==(const JelkSemVerError& a, const JelkSemVerError& b) {
        return a.kind == b.kind && a.text == b.text && a.from == b.from && a.to == b.to && a.expected == b.expected;
    }

private:
    JelkSemVerError(Case kind, std::string description);
};

// MAJOR.MINOR.PATCH, ordered numerically component by component.
struct JelkSemVer {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;

    JelkSemVer() = default;
    // A negative component becomes 0.
    JelkSemVer(std::int64_t majorValue, std::int64_t minorValue, std::int64_t patchValue);

    // Trims, drops one leading v or V, and reads exactly three non-negative 64-bit decimal numbers (an optional
    // sign is accepted: +1.2.3 and -0.2.3 read); pre-release and build suffixes are not accepted.
    static std::optional<JelkSemVer> parsing(std::string_view text);
    // The same, throwing invalidFormat with the text as passed.
    static JelkSemVer parse(std::string_view text);

    JelkSemVer bumped(JelkVersionBumpKind kind) const;
    // Returns when `to` is exactly `from.bumped(kind)`; else throws downgradeNotAllowed, multiStepJumpBlocked or
    // unexpectedBumpKind, in that order of checks.
    static void validateTransition(const JelkSemVer& from, const JelkSemVer& to, JelkVersionBumpKind kind);

    std::string description() const;

    friend bool operator==(const JelkSemVer&, const JelkSemVer&) = default;
    friend auto operator<=>(const JelkSemVer&, const JelkSemVer&) = default;
};

// {"major": 1, "minor": 2, "patch": 3}; all three keys required (decoding throws JelkError otherwise) and taken as
// they are read.
void to_json(nlohmann::json& json, const JelkSemVer& version);
void from_json(const nlohmann::json& json, JelkSemVer& version);

template <> struct std::hash<JelkSemVer> {
    std::size_t operator()(const JelkSemVer& v) const noexcept {
        std::size_t h = std::hash<std::int64_t>{}(v.major);
        h = h * 31 + std::hash<std::int64_t>{}(v.minor);
        return h * 31 + std::hash<std::int64_t>{}(v.patch);
    }
};

// The running build's marketing version and build number.
struct JelkAppVersion {
    std::string shortVersion;
    std::string buildNumber;

    // "v1.0.0"
    std::string tag() const;
    // "v1.0.0 (100)"
    std::string detailedDisplay() const;
    std::optional<JelkSemVer> semVer() const;

    // Reads "CFBundleShortVersionString" and "CFBundleVersion" from the bundle's information dictionary (for the
    // main bundle: the version and build number the program was built with). A value is used trimmed when it is
    // text and not empty after trimming; otherwise the fallback, unchanged.
    static JelkAppVersion current(const JelkBundle& bundle, const std::string& fallbackVersion = "1.0.0",
                                  const std::string& fallbackBuild = "100");

    friend bool operator==(const JelkAppVersion&, const JelkAppVersion&) = default;
};
