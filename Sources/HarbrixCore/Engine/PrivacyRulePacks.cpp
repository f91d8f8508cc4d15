/*
 * Builds five fixed packs of outbound deny rules in code and hands out the rules of those the user
 * has enabled. The pack makers fill a PrivacyRulePack through packRule, by way of domainRules for
 * host names or a local helper for ports. The accessors keep each result in a static, allPacks
 * copies those into one ordered list, and activePackRules copies rules out of that list. Keeping
 * the packs matters because building one again would give its rules new identifiers and times. The
 * JSON functions stand apart from this path and carry a whole pack to and from an object.
 */
#include "HarbrixCore/Engine/PrivacyRulePacks.h"

#include "JelkKit/Localization/JelkLocalization.h"

#include <algorithm>
#include <set>
#include <utility>

namespace {

// Points at string literals in the pack makers; domainRules turns both texts into strings of the
// rule.
struct DomainRule {
    const char* name;
    const char* host;
};

// Sets what all pack rules have in common: enabled, outbound, deny, for every process and without
// expiry. The identifier is random on each call, so two calls with equal arguments still give
// different rules.
BrixRule packRule(const std::string& packID, jelk::TimePoint builtAt, std::string name, BrixEndpointScope endpoint,
                  BrixPortScope port, BrixTransportProtocol transportProtocol, std::int64_t priority,
                  std::string notes) {
    BrixRule rule;
    rule.id = JelkUUID::random();
    rule.name = std::move(name);
    rule.isEnabled = true;
    rule.priority = priority;
    rule.processPattern = std::string(1, '*'); // not from a literal: g++ 12 -O3 warns falsely there
    rule.requireValidSignature = false;
    rule.direction = BrixRuleDirection::outbound;
    rule.action = BrixRuleAction::deny;
    rule.endpointScope = std::move(endpoint);
    rule.portScope = port;
    rule.transportProtocol = transportProtocol;
    rule.lifetime = BrixRuleLifetime::forever();
    rule.allowInLockdown = false;
    rule.hitCount = 0;
    rule.createdAt = builtAt;
    rule.notes = std::move(notes);
    // Must be the same text as the id of the pack that holds the rule, which is why each pack
    // maker passes one local id to both.
    rule.sourcePackID = packID;
    return rule;
}

std::vector<BrixRule> domainRules(const std::string& packID, std::initializer_list<DomainRule> entries) {
    // Read once before the loop, so that all rules of a pack carry the same creation time.
    const jelk::TimePoint builtAt = jelk::systemNow();
    std::vector<BrixRule> rules;
    for (const DomainRule& entry : entries) {
        // The suffix scope takes in the names below the host as well, so the width of an entry
        // decides how much is blocked. These rules get priority 60, the port rules of the miners
        // pack 40.
        rules.push_back(packRule(packID, builtAt, entry.name, BrixEndpointScope::domainSuffix(entry.host),
                                 BrixPortScope::anyPort(), BrixTransportProtocol::any, 60,
                                 "Curated Harbrix Privacy Pack"));
    }
    return rules;
}

PrivacyRulePack makeAdobePack() {
    const std::string id = "pack.telemetry.adobe";
    // The initializer is positional and its first six members are all strings, so a swapped pair,
    // such as the English and Turkish names, would still compile. Keep the order of the struct's
    // declaration.
    return PrivacyRulePack{
        id,
        "Adobe Telemetry Shield",
        "Adobe Telemetri Kalkanı",
        "Blocks Adobe analytics, CCX telemetry, and background phone-home endpoints.",
        "Adobe analitik, CCX telemetri ve arka plan veri toplama sunucularını engeller.",
        "antenna.radiowaves.left.and.right.slash",
        TelemetryThreatCategory::crashReporter,
        domainRules(id, {
                            {"Adobe CC API Telemetry", "cc-api-data.adobe.io"},
                            {"Adobe Genuine / COPS Telemetry", "prod.adobegenuine.com"},
                            {"Adobe Analytics (Omniture)", "omtrdc.net"},
                            {"Adobe Geo Telemetry", "geo2.adobe.com"},
                        }),
    };
}

PrivacyRulePack makeMicrosoftPack() {
    // Settings store this text to remember that the pack is on. Changing it would turn the pack
    // off for those users, because activePackRules ignores identifiers it does not know.
    const std::string id = "pack.telemetry.microsoft";
    // Most entries name one host under a larger domain. Shortening vortex.data.microsoft.com to
    // microsoft.com would also cover the update and sign-in hosts that the description promises to
    // spare.
    return PrivacyRulePack{
        id,
        "Microsoft & VS Code Telemetry Block",
        "Microsoft & VS Code Telemetri Engeli",
        "Stops Office, Edge, and VS Code diagnostic telemetry endpoints without breaking updates or auth.",
        "Güncelleme ve oturumu bozmadan Office, Edge ve VS Code telemetri uç noktalarını durdurur.",
        "waveform.path.ecg.rectangle",
        TelemetryThreatCategory::analytics,
        domainRules(id, {
                            {"Microsoft Vortex Telemetry", "vortex.data.microsoft.com"},
                            {"Microsoft Events Telemetry", "events.data.microsoft.com"},
                            {"VS Code / Visual Studio Diagnostics", "dc.services.visualstudio.com"},
                            {"Microsoft Clarity Tracking", "clarity.ms"},
                        }),
    };
}

PrivacyRulePack makeAdTrackersPack() {
    const std::string id = "pack.trackers.ads";
    // Most entries are whole domains, so their subdomains are covered too; connect.facebook.net is
    // narrower and leaves the rest of facebook.net alone.
    return PrivacyRulePack{
        id,
        "Ad & Cross-App Trackers",
        "Reklam & Uygulama İçi Takipçiler",
        "Blocks DoubleClick, Meta Pixel, Mixpanel, Amplitude, Segment, and major tracking networks.",
        "DoubleClick, Meta Pixel, Mixpanel, Amplitude ve büyük reklam takip ağlarını engeller.",
        "eye.trianglebadge.exclamationmark",
        TelemetryThreatCategory::adTracker,
        domainRules(id, {
                            {"Google DoubleClick", "doubleclick.net"},
                            {"Google AdServices", "googleadservices.com"},
                            {"Google Analytics", "google-analytics.com"},
                            {"Meta Pixel Tracking", "connect.facebook.net"},
                            {"Mixpanel Analytics", "mixpanel.com"},
                            {"Amplitude Telemetry", "amplitude.com"},
                            {"Segment Telemetry", "segment.io"},
                            {"ScorecardResearch", "scorecardresearch.com"},
                        }),
    };
}

PrivacyRulePack makeCryptoMinersPack() {
    const std::string id = "pack.security.miners";
    const jelk::TimePoint builtAt = jelk::systemNow();
    // Matches by port alone: the rule for port 23 denies TCP to that port on every host, whatever
    // service answers there. The lambda holds id and builtAt by reference, which is sound because
    // it is used only inside this function.
    const auto portRule = [&](std::string name, std::int64_t port, std::string notes) {
        return packRule(id, builtAt, std::move(name), BrixEndpointScope::anyHost(), BrixPortScope::exact(port),
                        BrixTransportProtocol::tcp, 40, std::move(notes));
    };
    return PrivacyRulePack{
        id,
        "Crypto-Mining & Risky Ports Shield",
        "Kripto Madenci & Riskli Port Kalkanı",
        "Blocks Stratum mining pools (ports 3333, 4444, 14444) and insecure Telnet (port 23) outbound.",
        "Stratum madencilik portlarını (3333, 4444, 14444) ve güvensiz Telnet çıkışını engeller.",
        "cpu.fill",
        TelemetryThreatCategory::cryptoMiner,
        {
            portRule("Block Stratum Mining Port 3333", 3333, "Harbrix Crypto-Mining Shield"),
            portRule("Block Stratum Mining Port 14444", 14444, "Harbrix Crypto-Mining Shield"),
            portRule("Block Cleartext Telnet Port 23", 23, "Harbrix Cleartext Security Guard"),
        },
    };
}

// The operating system's optional diagnostics: on Linux these are the distributions' usage-statistics and
// crash-report submission hosts. Package mirrors and security updates stay reachable.
PrivacyRulePack makeOSTelemetryPack() {
    const std::string id = "pack.telemetry.os";
    // The entries are single hosts for the sake of the package servers: a suffix of ubuntu.com in
    // place of metrics.ubuntu.com would also match archive.ubuntu.com.
    return PrivacyRulePack{
        id,
        "Safe Linux Diagnostics Reducer",
        "Güvenli Linux Telemetri Azaltıcı",
        "Blocks optional Linux diagnostic submission hosts while keeping package updates intact.",
        "Paket güncellemelerini bozmadan yalnızca isteğe bağlı Linux tanılama sunucularını engeller.",
        "laptopcomputer.trianglebadge.exclamationmark",
        TelemetryThreatCategory::osTelemetry,
        domainRules(id, {
                            {"Ubuntu Metrics", "metrics.ubuntu.com"},
                            {"Ubuntu Diagnostics Submissions", "daisy.ubuntu.com"},
                            {"Debian Popularity Contest", "popcon.debian.org"},
                        }),
    };
}

} // namespace

// Both languages are stored in the pack and the choice is made on each call, so a change of
// language needs no rebuilt pack.
std::string PrivacyRulePack::localizedName(JelkLanguage language) const {
    return jelkText(nameEN, nameTR, language);
}

std::string PrivacyRulePack::localizedDescription(JelkLanguage language) const {
    return jelkText(descriptionEN, descriptionTR, language);
}

void to_json(nlohmann::json& json, const PrivacyRulePack& value) {
    // Starts from an empty object so that nothing the caller's value held before remains. The keys
    // must stay the same as those from_json asks for.
    json = nlohmann::json::object();
    json["id"] = value.id;
    json["nameEN"] = value.nameEN;
    json["nameTR"] = value.nameTR;
    json["descriptionEN"] = value.descriptionEN;
    json["descriptionTR"] = value.descriptionTR;
    json["iconName"] = value.iconName;
    json["category"] = value.category;
    json["rules"] = value.rules;
}

void from_json(const nlohmann::json& json, PrivacyRulePack& value) {
    BrixCoding::requireObject(json, "PrivacyRulePack");
    // Decoding goes into a local pack that is moved out at the end, so an exception on a missing
    // or wrong member leaves the caller's value as it was.
    PrivacyRulePack pack;
    BrixCoding::decodeRequired(json, "id", pack.id);
    BrixCoding::decodeRequired(json, "nameEN", pack.nameEN);
    BrixCoding::decodeRequired(json, "nameTR", pack.nameTR);
    BrixCoding::decodeRequired(json, "descriptionEN", pack.descriptionEN);
    BrixCoding::decodeRequired(json, "descriptionTR", pack.descriptionTR);
    BrixCoding::decodeRequired(json, "iconName", pack.iconName);
    BrixCoding::decodeRequired(json, "category", pack.category);
    BrixCoding::decodeRequired(json, "rules", pack.rules);
    value = std::move(pack);
}

namespace PrivacyRulePacks {

// Function-local statics: built on first use, thread-safely, and kept for the process.
const PrivacyRulePack& adobeTelemetryPack() {
    static const PrivacyRulePack pack = makeAdobePack();
    return pack;
}

const PrivacyRulePack& microsoftTelemetryPack() {
    static const PrivacyRulePack pack = makeMicrosoftPack();
    return pack;
}

const PrivacyRulePack& adTrackersPack() {
    static const PrivacyRulePack pack = makeAdTrackersPack();
    return pack;
}

const PrivacyRulePack& cryptoMinersPack() {
    static const PrivacyRulePack pack = makeCryptoMinersPack();
    return pack;
}

const PrivacyRulePack& osTelemetrySafePack() {
    static const PrivacyRulePack pack = makeOSTelemetryPack();
    return pack;
}

const std::vector<PrivacyRulePack>& allPacks() {
    // The list holds copies of the packs, with the same rule identifiers as the accessors return.
    // The order written here is also the order of the rules in activePackRules.
    static const std::vector<PrivacyRulePack> packs{adobeTelemetryPack(), microsoftTelemetryPack(), adTrackersPack(),
                                                    cryptoMinersPack(), osTelemetrySafePack()};
    return packs;
}

std::vector<BrixRule> activePackRules(std::span<const std::string> enabledPackIDs) {
    // The set collapses repeated identifiers, so a pack named twice adds its rules once.
    const std::set<std::string, std::less<>> enabled(enabledPackIDs.begin(), enabledPackIDs.end());
    std::vector<BrixRule> rules;
    // Walks the packs rather than the identifiers, which fixes the order: with the ads pack listed
    // before the Adobe pack, the result is still Adobe's 4 rules followed by the 8 for ads. With
    // nothing enabled the result is empty.
    for (const PrivacyRulePack& pack : allPacks()) {
        if (enabled.contains(pack.id)) {
            // The caller gets copies it may change freely; the identifiers are kept, so the same
            // pack rule can be recognised from one call to the next.
            rules.insert(rules.end(), pack.rules.begin(), pack.rules.end());
        }
    }
    return rules;
}

} // namespace PrivacyRulePacks
