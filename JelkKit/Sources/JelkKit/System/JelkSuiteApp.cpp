/*
 * Answers questions about the suite's applications: their names, whether they are installed or
 * running, and where their command-line tools are. A constant table indexed by the enum value
 * supplies the raw name and symbol; the lower-cased name, the bundle identifier and most tool
 * names are then computed from the raw name. Those derived names feed the desktop entry, session
 * bus and process lookups, on which launching is built. The JSON functions at the end store an
 * application as its raw name.
 */
#include "JelkKit/System/JelkSuiteApp.h"

#include "JelkKit/Platform/JelkBinaryLocator.h"
#include "JelkKit/Platform/JelkDesktopApplications.h"
#include "JelkKit/Utilities/JelkPaths.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct SuiteAppRow {
    JelkSuiteApp app;
    const char* rawValue;
    const char* symbolName;
};

// Rows must stay in the order of the enum, because suiteAppRow uses the enum value as an index:
// gallowin has the value 11 and must be the twelfth row. A row out of place would give one
// application another's raw name, and with it the wrong bundle identifier, desktop entry and tool
// names.
constexpr SuiteAppRow suiteAppRows[] = {
    {JelkSuiteApp::morvash, "Morvash", "xmark.octagon.fill"},
    {JelkSuiteApp::vellamy, "Vellamy", "memorychip.fill"},
    {JelkSuiteApp::thrennic, "Thrennic", "waveform.path.ecg"},
    {JelkSuiteApp::bramwise, "Bramwise", "antenna.radiowaves.left.and.right"},
    {JelkSuiteApp::scourby, "Scourby", "sparkles"},
    {JelkSuiteApp::wembric, "Wembric", "cup.and.saucer.fill"},
    {JelkSuiteApp::lirrow, "Lirrow", "timer"},
    {JelkSuiteApp::tavrel, "Tavrel", "checklist.checked"},
    {JelkSuiteApp::pitterel, "Pitterel", "paperplane.fill"},
    {JelkSuiteApp::radlow, "Radlow", "arrow.left.arrow.right.circle.fill"},
    {JelkSuiteApp::brookmere, "Brookmere", "arrow.down.circle.fill"},
    {JelkSuiteApp::gallowin, "Gallowin", "arrow.down.to.line.circle.fill"},
    {JelkSuiteApp::tindrel, "Tindrel", "camera.aperture"},
    {JelkSuiteApp::zandrel, "Zandrel", "bolt.batteryblock.fill"},
    {JelkSuiteApp::nettamor, "Nettamor", "rectangle.topthird.inset.filled"},
    {JelkSuiteApp::glissom, "Glissom", "slider.horizontal.2.square.on.square"},
    {JelkSuiteApp::sorrin, "Sorrin", "waveform.and.mic"},
    {JelkSuiteApp::purrel, "Purrel", "play.rectangle.on.rectangle.fill"},
    {JelkSuiteApp::wendal, "Wendal", "network.badge.shield.half.filled"},
    {JelkSuiteApp::quellin, "Quellin", "terminal.fill"},
    {JelkSuiteApp::onnick, "Onnick", "shield.lefthalf.filled"},
    {JelkSuiteApp::quarrin, "Quarrin", "lock.shield.fill"},
    {JelkSuiteApp::menthra, "Menthra", "point.3.connected.trianglepath.dotted"},
    {JelkSuiteApp::dravik, "Dravik", "magnifyingglass.circle.fill"},
    {JelkSuiteApp::lumbrey, "Lumbrey", "book.pages.fill"},
    {JelkSuiteApp::hollin, "Hollin", "waveform.path"},
    {JelkSuiteApp::brassel, "Brassel", "scribble.variable"},
    {JelkSuiteApp::ardmere, "Ardmere", "ruler.fill"},
    {JelkSuiteApp::velloran, "Velloran", "music.note.list"},
    {JelkSuiteApp::lirrel, "Lirrel", "iphone.and.arrow.forward"},
    {JelkSuiteApp::faddock, "Faddock", "slider.horizontal.3"},
    {JelkSuiteApp::ruvenna, "Ruvenna", "brain.head.profile"},
    {JelkSuiteApp::kestrin, "Kestrin", "envelope.badge.shield.half.filled.fill"},
    {JelkSuiteApp::kormath, "Kormath", "cylinder.split.1x2.fill"},
    {JelkSuiteApp::abbrel, "Abbrel", "server.rack"},
    {JelkSuiteApp::vaulmer, "Vaulmer", "key.viewfinder"},
    {JelkSuiteApp::stowren, "Stowren", "shippingbox.fill"},
    {JelkSuiteApp::commelin, "Commelin", "arrow.triangle.branch"},
    {JelkSuiteApp::ferrand, "Ferrand", "externaldrive.fill.badge.checkmark"},
    {JelkSuiteApp::folvane, "Folvane", "tablecells.fill"},
    {JelkSuiteApp::harbrix, "Harbrix", "checkerboard.shield"},
    {JelkSuiteApp::lathem, "Lathem", "desktopcomputer.and.macbook"},
    {JelkSuiteApp::pellucy, "Pellucy", "camera.filters"},
    {JelkSuiteApp::callowen, "Callowen", "iphone.gen3.radiowaves.left.and.right"},
    {JelkSuiteApp::mendrick, "Mendrick", "externaldrive.badge.timemachine"},
    {JelkSuiteApp::crestel, "Crestel", "stethoscope"},
    {JelkSuiteApp::burrowen, "Burrowen", "checkmark.shield.fill"},
    {JelkSuiteApp::drummet, "Drummet", "folder.fill.badge.gearshape"},
    {JelkSuiteApp::arkwell, "Arkwell", "externaldrive.badge.checkmark"},
};

const SuiteAppRow& suiteAppRow(JelkSuiteApp app) {
    return suiteAppRows[static_cast<size_t>(app)];
}

} // namespace

namespace JelkSuiteApps {

// The array is built once, on the first call, and returned by reference. Its size is written out
// here and in the header, so a new application needs its enum value, its row and these sizes
// changed together; with fewer rows than the size, the loop would read past the table.
const std::array<JelkSuiteApp, 49>& allCases() {
    static const std::array<JelkSuiteApp, 49> cases = [] {
        std::array<JelkSuiteApp, 49> result{};
        for (size_t i = 0; i < result.size(); ++i) {
            result[i] = suiteAppRows[i].app;
        }
        return result;
    }();
    return cases;
}

std::string rawValue(JelkSuiteApp app) {
    return suiteAppRow(app).rawValue;
}

// Searches the table row by row. The raw names are all different, so text obtained from rawValue
// leads back to the same application.
std::optional<JelkSuiteApp> fromRawValue(std::string_view text) {
    for (const auto& entry : suiteAppRows) {
        if (text == entry.rawValue) {
            return entry.app;
        }
    }
    return std::nullopt;
}

// Changes just the ASCII letters A to Z, so the result does not depend on the locale. Changing the
// rule would also change the bundle identifiers and tool names built from it.
std::string lowerName(JelkSuiteApp app) {
    std::string name = rawValue(app);
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return name;
}

std::string id(JelkSuiteApp app) {
    return rawValue(app);
}

std::string bundleIdentifier(JelkSuiteApp app) {
    return "com.quillmoss." + lowerName(app);
}

std::string symbolName(JelkSuiteApp app) {
    return suiteAppRow(app).symbolName;
}

std::vector<std::string> cliBinaryNames(JelkSuiteApp app) {
    switch (app) {
    case JelkSuiteApp::gallowin:
        return {"gallo", "gallowin-cli", "gallowin"};
    case JelkSuiteApp::lathem:
        return {"lathem", "lathem-cli"};
    default:
        // For Dravik this gives "dravik-cli", then "dravik". Order matters, since the search takes
        // the first name that fits within a folder.
        return {lowerName(app) + "-cli", lowerName(app)};
    }
}

std::optional<std::filesystem::path> installedURL(JelkSuiteApp app) {
    return JelkDesktopApplications::findDesktopEntry(bundleIdentifier(app) + ".desktop");
}

bool isInstalled(JelkSuiteApp app) {
    return installedURL(app).has_value();
}

// The bus is asked first, by bundle identifier; the process search, by raw name, runs just when
// the bus name is not owned.
bool isRunning(JelkSuiteApp app) {
    return JelkDesktopApplications::isBusNameOwned(bundleIdentifier(app)) ||
           JelkDesktopApplications::isProcessRunning(rawValue(app));
}

bool launch(JelkSuiteApp app) {
    // Checked before the desktop entry, so a program that runs without being installed still
    // counts as launched. The true returned here means an instance was found, not that its window
    // came forward.
    if (isRunning(app)) {
        JelkDesktopApplications::activate(bundleIdentifier(app));
        return true;
    }
    const auto entry = installedURL(app);
    if (!entry) {
        return false;
    }
    JelkDesktopApplications::launchDesktopEntry(*entry);
    return true;
}

std::optional<std::filesystem::path>
cliExecutableURL(JelkSuiteApp app, const std::vector<std::string>& extraSearchDirectories, const JelkBundle& bundle) {
    const auto names = cliBinaryNames(app);
    std::vector<std::filesystem::path> candidates;
    // Folders outrank names: with the extra folders /a and /b, Dravik is looked for as
    // /a/dravik-cli, /a/dravik, /b/dravik-cli and /b/dravik.
    for (const auto& folder : extraSearchDirectories) {
        for (const auto& name : names) {
            candidates.push_back(std::filesystem::path(folder) / name);
        }
    }
    for (const auto& name : names) {
        candidates.push_back(JelkPaths::homeDirectory() / ".local" / "bin" / name);
    }
    for (const auto& candidate : candidates) {
        if (JelkBinaryLocator::isExecutableFile(candidate)) {
            return candidate;
        }
    }
    for (const auto& name : names) {
        if (auto found = JelkBinaryLocator::locate(name, bundle.resourceDirectory())) {
            return found;
        }
    }
    return std::nullopt;
}

// Repeats the whole search on each call, without extra folders and with the main bundle, so a tool
// that exists solely in a caller's extra folder counts as missing here.
bool isCLIAvailable(JelkSuiteApp app) {
    return cliExecutableURL(app).has_value();
}

} // namespace JelkSuiteApps

// The JSON library finds this pair by argument-dependent lookup, so both must stay in the enum's
// own namespace, the global one, rather than in JelkSuiteApps.
void to_json(nlohmann::json& json, JelkSuiteApp app) {
    json = JelkSuiteApps::rawValue(app);
}

// Both failures are thrown as the JSON library's own exception types, so code that already catches
// its decoding errors catches these too. The target is assigned last and keeps its old value when
// decoding fails.
void from_json(const nlohmann::json& json, JelkSuiteApp& app) {
    if (!json.is_string()) {
        throw nlohmann::json::type_error::create(302, "The application name must be text.", &json);
    }
    const auto parsed = JelkSuiteApps::fromRawValue(json.get_ref<const std::string&>());
    if (!parsed) {
        throw nlohmann::json::other_error::create(
            501, "Cannot initialize JelkSuiteApp from invalid String value " + json.get<std::string>(), &json);
    }
    app = *parsed;
}
