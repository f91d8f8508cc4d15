// The packet-filter anchor verbs: validate, apply, flush and state. The rule text arrives on standard input and is
// translated once; the bytes nft checked are the bytes nft loads, and the anchor file holds the text as received.

#include "HelperSupport.h"
#include "JelkKit/Platform/JelkNFTablesTranslator.h"
#include "JelkKit/Utilities/JelkFileIO.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <unistd.h>

namespace HarbrixHelper {
namespace {

// Far above any anchor the generator writes for a real policy.
constexpr std::size_t maxRuleTextBytes = 1 << 20;

struct Prepared {
    std::string ruleText;
    std::string script;
    int blockRuleCount = 0;
};

// Reads, translates and checks the rule text. On failure prints why and returns none.
std::optional<Prepared> readTranslateAndCheck() {
    auto text = readStandardInput(maxRuleTextBytes);
    if (!text) {
        std::cerr << "the rule text on standard input is unreadable or larger than " << maxRuleTextBytes << " bytes\n";
        return std::nullopt;
    }
    auto translation = JelkNFTablesTranslator::translateAnchor(*text, anchorTableName);
    if (!translation.script) {
        std::cerr << translation.errorMessage << "\n";
        return std::nullopt;
    }
    const auto check = runNFTables(*translation.script, true);
    if (!check.succeeded) {
        std::cerr << check.message << "\n";
        return std::nullopt;
    }
    return Prepared{std::move(*text), std::move(*translation.script), translation.blockRuleCount};
}

std::string removeFile(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return "cannot remove " + path.string() + ": " + std::strerror(errno);
    }
    return {};
}

int validate() {
    if (!readTranslateAndCheck()) {
        return exitFailure;
    }
    std::cout << "nft -c syntax validation passed cleanly.\n";
    return exitSuccess;
}

int apply(const Paths& paths) {
    const auto prepared = readTranslateAndCheck();
    if (!prepared) {
        return exitFailure;
    }
    // From writing the file to loading the table: another apply in between would leave the file saying one thing
    // and the kernel enforcing another.
    const VerbLock lock(paths.lockFile);
    if (!lock.error().empty()) {
        std::cerr << lock.error() << "\n";
        return exitFailure;
    }
    // The file first, so that a loaded table always has its text on disk; put back on a failed load.
    const auto previous = JelkFileIO::readFile(paths.anchorFile, true);
    if (const auto error = writeSystemFile(paths.anchorFile, prepared->ruleText); !error.empty()) {
        std::cerr << error << "\n";
        return exitFailure;
    }
    const auto load = runNFTables(prepared->script, false);
    if (!load.succeeded) {
        const auto restoreError =
            previous ? writeSystemFile(paths.anchorFile, *previous) : removeFile(paths.anchorFile);
        std::cerr << load.message << "\n";
        if (!restoreError.empty()) {
            std::cerr << restoreError << "\n";
        }
        return exitFailure;
    }
    std::cout << "Anchor " << anchorName << " loaded with " << prepared->blockRuleCount << " block rules.\n";
    return exitSuccess;
}

int flush(const Paths& paths) {
    const VerbLock lock(paths.lockFile);
    if (!lock.error().empty()) {
        std::cerr << lock.error() << "\n";
        return exitFailure;
    }
    const auto removal = runNFTables(JelkNFTablesTranslator::deleteTableScript(anchorTableName), false);
    if (!removal.succeeded) {
        // The file stays: it still describes what the kernel enforces.
        std::cerr << removal.message << "\n";
        return exitFailure;
    }
    if (const auto error = removeFile(paths.anchorFile); !error.empty()) {
        std::cerr << error << "\n";
        return exitFailure;
    }
    std::cout << "Anchor " << anchorName << " flushed.\n";
    return exitSuccess;
}

// What the anchor's kernel table holds now, whatever the file says: its drop rules, and the digest of the whole
// table as nft lists it (chains, accepts and drops alike), which the caller compares with the anchor's.
struct LoadedTable {
    long long dropRuleCount = 0;
    std::string digest;
};

std::optional<LoadedTable> loadedTable(std::string& error) {
    const auto listing = runNFTablesCommand({"-j", "list", "table", "inet", std::string(anchorTableName)});
    if (!listing.succeeded) {
        error = listing.message;
        return std::nullopt;
    }
    if (const auto listed = JelkNFTablesTranslator::canonicalListing(listing.output, anchorTableName)) {
        return LoadedTable{listed->dropRuleCount, JelkNFTablesTranslator::tableDigest(listed->canonicalText)};
    }
    // nft 1.0.6 writes a table's flags into the JSON listing from freed memory, at times cutting the listing short.
    // The text listing names them right; a table with flags (dormant: it drops nothing) is none an anchor loads, so
    // its digest is that of its flags alone.
    const auto text = runNFTablesCommand({"list", "table", "inet", std::string(anchorTableName)});
    if (text.succeeded) {
        const auto flags = JelkNFTablesTranslator::listedTableFlags(text.output, anchorTableName);
        if (flags && !flags->empty()) {
            return LoadedTable{0, JelkNFTablesTranslator::tableDigest(JelkNFTablesTranslator::tableFlagsLine(*flags))};
        }
    }
    error = "nft printed no table listing";
    return std::nullopt;
}

int state() {
    const auto listing = runNFTablesCommand({"list", "tables", "inet"});
    if (!listing.succeeded) {
        std::cerr << listing.message << "\n";
        return exitFailure;
    }
    const std::string wanted = "table inet " + std::string(anchorTableName);
    bool loaded = false;
    std::size_t start = 0;
    while (start <= listing.output.size() && !loaded) {
        std::size_t end = listing.output.find('\n', start);
        if (end == std::string::npos) {
            end = listing.output.size();
        }
        loaded = listing.output.compare(start, end - start, wanted) == 0;
        start = end + 1;
    }
    if (!loaded) {
        std::cout << "not loaded\n";
        return exitSuccess;
    }
    std::string error;
    const auto table = loadedTable(error);
    if (!table) {
        std::cerr << error << "\n";
        return exitFailure;
    }
    std::cout << "loaded " << table->dropRuleCount << " " << table->digest << "\n";
    return exitSuccess;
}

} // namespace

int runAnchorVerb(const std::string& verb, const std::vector<std::string>& arguments, const Paths& paths) {
    if (!arguments.empty()) {
        std::cerr << "harbrix-privileged-helper: " << verb << " takes no arguments\n";
        return exitUsage;
    }
    if (verb == "validate") {
        return validate();
    }
    if (verb == "apply") {
        return apply(paths);
    }
    if (verb == "flush") {
        return flush(paths);
    }
    return state();
}

} // namespace HarbrixHelper
