// What the user makes Harbrix do to the system outside its own policy: signals to processes, sibling applications
// of the suite, files chosen in panels, and the packet filter and application firewall through the privileged
// helper.

#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"
#include "HarbrixCore/Services/MacFirewallEnforcerService.h"
#include "JelkKit/Utilities/JelkError.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <filesystem>
#include <unistd.h>

namespace {

// A published blocklist of a hundred thousand rules is a few tens of megabytes; far larger files are refused
// before they are read.
constexpr std::size_t maximumRuleFileBytes = 256 * 1024 * 1024;

// The error's description in both languages; the toast picks the one of the moment it is shown.
struct ErrorTexts {
    std::string english;
    std::string turkish;
};
ErrorTexts errorTexts(const std::exception& error) {
    if (const auto* kitError = dynamic_cast<const JelkError*>(&error)) {
        return {kitError->englishDescription(), kitError->turkishDescription()};
    }
    return {error.what(), error.what()};
}

// A tool's message as one runtime log entry: its own lines (pkexec's refusal is two, with a blank one between)
// joined as words. The log writes a line break inside an entry as an escape, so that one entry stays one line.
std::string logEntryText(std::string_view text) {
    std::string joined;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string line = jelkTrimmed(text.substr(start, end - start));
        if (!line.empty()) {
            joined += (joined.empty() ? "" : " \u00B7 ") + line;
        }
        start = end + 1;
    }
    return joined;
}

} // namespace

std::optional<std::uint64_t> BrixStudioViewModel::signalTargetStartTime(std::int32_t pid) const {
    if (pid < 2 || pid == environment_.ownProcessID || pid == static_cast<std::int32_t>(::getpid())) {
        return std::nullopt;
    }
    if (const auto frozen = frozenStartTimes_.find(pid); frozen != frozenStartTimes_.end()) {
        return frozen->second;
    }
    return environment_.processStartTime ? environment_.processStartTime(pid) : std::nullopt;
}

void BrixStudioViewModel::toggleFreezeProcess(std::int32_t pid, const std::string& name) {
    const std::string number = std::to_string(pid);
    const std::optional<std::uint64_t> startTime = signalTargetStartTime(pid);
    if (frozenPIDs_.contains(pid)) {
        // A failed resume stays silent and keeps the process shown as frozen.
        if (!startTime || !enforcer().thawProcess(pid, *startTime)) {
            return;
        }
        frozenStartTimes_.erase(pid);
        std::set<std::int32_t> frozen = frozenPIDs_;
        frozen.erase(pid);
        setFrozenPIDs(std::move(frozen));
        showToast(t("Resumed " + name + " (PID " + number + ")", name + " devam ettirildi (PID " + number + ")"),
                  false);
        return;
    }
    if (!startTime || !enforcer().freezeProcess(pid, *startTime)) {
        showToast(t("Cannot freeze PID " + number + " (system/root owned)",
                    "PID " + number + " dondurulamadı (sistem/root süreci)"),
                  true);
        return;
    }
    frozenStartTimes_[pid] = *startTime;
    std::set<std::int32_t> frozen = frozenPIDs_;
    frozen.insert(pid);
    setFrozenPIDs(std::move(frozen));
    showToast(
        t("Frozen " + name + " (SIGSTOP · PID " + number + ")", name + " donduruldu (SIGSTOP · PID " + number + ")"),
        false);
}

void BrixStudioViewModel::terminateProcess(std::int32_t pid, const std::string& name) {
    const std::string number = std::to_string(pid);
    const std::optional<std::uint64_t> startTime = signalTargetStartTime(pid);
    if (!startTime || !enforcer().terminateProcess(pid, *startTime)) {
        showToast(t("Could not terminate PID " + number + " — try Morvash",
                    "PID " + number + " sonlandırılamadı — Morvash'i deneyin"),
                  true);
        return;
    }
    if (frozenPIDs_.contains(pid)) {
        // A stopped process acts on SIGTERM only once it runs again; left stopped, a process that handles the
        // signal would stay frozen for good while no longer shown as frozen.
        enforcer().thawProcess(pid, *startTime);
    }
    frozenStartTimes_.erase(pid);
    std::set<std::int32_t> frozen = frozenPIDs_;
    frozen.erase(pid);
    setFrozenPIDs(std::move(frozen));
    showToast(
        t("Sent SIGTERM to " + name + " (PID " + number + ")", name + " sonlandırıldı (SIGTERM · PID " + number + ")"),
        false);
    refreshLiveSnapshot();
}

void BrixStudioViewModel::inspectPIDInMorvash(std::int32_t pid, const std::string& name) {
    const bool sent =
        environment_.sendSiblingCommand &&
        environment_.sendSiblingCommand(JelkSuiteCommandKind::morvashInspectPID, JelkSuiteApp::morvash, pid, name);
    if (!sent) {
        openSiblingApp(JelkSuiteApp::morvash);
    }
}

void BrixStudioViewModel::openSiblingApp(JelkSuiteApp app) {
    if (environment_.launchSiblingApp && environment_.launchSiblingApp(app)) {
        return;
    }
    // The kit looks for the application's desktop entry in the user's and the system's application folders.
    const std::string raw = JelkSuiteApps::rawValue(app);
    showToast(t(raw + " is not installed in ~/.local/share/applications",
                raw + " ~/.local/share/applications içinde bulunamadı"),
              true);
}

void BrixStudioViewModel::importLSRulesPanel() {
    if (!environment_.chooseFile) {
        return;
    }
    const auto path = environment_.chooseFile(
        {.kind = BrixFilePanelRequest::Kind::open,
         .title = t("Import Little Snitch (.lsrules) Rule File", "Little Snitch (.lsrules) Kural Dosyası İçe Aktar"),
         .proposedName = {},
         .nameFilters = {"Rule groups (*.lsrules *.json)", "All files (*)"}});
    if (!path) {
        return;
    }
    // A blocklist of a hundred thousand rules is tens of megabytes: it is read and decoded on the store queue, and
    // its rules land in one write of the store, so either every imported rule is stored or none is.
    struct Outcome {
        std::optional<ErrorTexts> failure;
        std::size_t count = 0;
    };
    auto outcome = std::make_shared<Outcome>();
    runStoreOperation(
        [path = *path, outcome, at = now()](BrixStoreService& store) -> BrixStoreWriteResult {
            std::vector<BrixRule> rules;
            try {
                const std::optional<std::string> bytes = JelkFileIO::readRegularFile(path, maximumRuleFileBytes);
                if (!bytes) {
                    throw JelkError("The file could not be read.", "Dosya okunamadı.");
                }
                rules = PrivacyRulePacks::importLittleSnitchRules(*bytes, at);
            } catch (const std::exception& error) {
                outcome->failure = errorTexts(error);
                return std::nullopt;
            }
            outcome->count = rules.size();
            return store.upsertRules(std::move(rules));
        },
        [this, outcome, file = path->filename().string()](BrixPolicySnapshot& snapshot,
                                                          const BrixStoreWriteResult& result) {
            if (outcome->failure) {
                showToast(t("Import failed: " + outcome->failure->english,
                            "İçe aktarma hatası: " + outcome->failure->turkish),
                          true);
                return;
            }
            const std::string count = std::to_string(outcome->count);
            finishRuleChange(
                snapshot, result,
                t("Imported " + count + " rules from " + file, file + " dosyasından " + count + " kural aktarıldı"));
        });
}

void BrixStudioViewModel::exportLSRulesPanel() {
    if (!environment_.chooseFile) {
        return;
    }
    const auto path = environment_.chooseFile(
        {.kind = BrixFilePanelRequest::Kind::save,
         .title = t("Export Rules as Little Snitch .lsrules", "Kuralları .lsrules Olarak Dışa Aktar"),
         .proposedName = "Harbrix-Rules.lsrules",
         .nameFilters = {"Rule groups (*.lsrules)", "All files (*)"}});
    if (!path) {
        return;
    }
    // Encoding and writing a large rule list happen on the store queue; the list is the one published now.
    struct Outcome {
        std::optional<ErrorTexts> failure;
    };
    auto outcome = std::make_shared<Outcome>();
    runStoreOperation(
        [path = *path, rules = rules_, outcome](BrixStoreService&) -> BrixStoreWriteResult {
            try {
                const std::string document = PrivacyRulePacks::exportLittleSnitchRules(*rules, "Harbrix Export");
                if (const std::error_code error = JelkFileIO::writeAtomically(path, document)) {
                    outcome->failure = ErrorTexts{error.message(), error.message()};
                }
            } catch (const std::exception& error) {
                outcome->failure = errorTexts(error);
            }
            return std::nullopt;
        },
        [this, outcome, count = std::to_string(rules_->size()),
         file = path->filename().string()](const BrixPolicySnapshot&, const BrixStoreWriteResult&) {
            if (outcome->failure) {
                showToast(t(outcome->failure->english, outcome->failure->turkish), true);
                return;
            }
            showToast(t("Exported " + count + " rules to " + file, count + " kural dışa aktarıldı"), false);
        });
}

void BrixStudioViewModel::exportAuditCSVPanel() {
    if (!environment_.chooseFile) {
        return;
    }
    const auto path =
        environment_.chooseFile({.kind = BrixFilePanelRequest::Kind::save,
                                 .title = t("Export Firewall Audit CSV", "Güvenlik Duvarı Denetim CSV Dışa Aktar"),
                                 .proposedName = "Harbrix-Audit.csv",
                                 .nameFilters = {"CSV (*.csv)"}});
    if (!path) {
        return;
    }
    if (const std::error_code error =
            JelkFileIO::writeAtomically(*path, BrixStoreService::exportAuditCSV(auditEvents_))) {
        showToast(error.message(), true);
        return;
    }
    const std::string count = std::to_string(auditEvents_.size());
    showToast(t("Saved audit CSV (" + count + " rows)", "Denetim CSV kaydedildi (" + count + " satır)"), false);
}

void BrixStudioViewModel::exportMarkdownReportPanel() {
    if (!environment_.chooseFile) {
        return;
    }
    const auto path =
        environment_.chooseFile({.kind = BrixFilePanelRequest::Kind::save,
                                 .title = t("Export Markdown Security Report", "Markdown Güvenlik Raporu Dışa Aktar"),
                                 .proposedName = "Harbrix-Security-Report.md",
                                 .nameFilters = {}});
    if (!path) {
        return;
    }
    // The store's policy is read on its queue; the report holds the statistics and events published now.
    environment_.storeQueue->post([store = environment_.store, liveness = liveness_, path = *path, stats = stats_,
                                   events = auditEvents_, at = now()] {
        const std::string report =
            BrixStoreService::exportMarkdownSecurityReport(store->currentSnapshot(), stats, events, at);
        deliverToMain(liveness, [path, report](BrixStudioViewModel& self) {
            if (const std::error_code error = JelkFileIO::writeAtomically(path, report)) {
                self.showToast(error.message(), true);
                return;
            }
            self.showToast(self.t("Saved Markdown security report", "Markdown güvenlik raporu kaydedildi"), false);
        });
    });
}

void BrixStudioViewModel::clearAuditHistory() {
    // Errors are left out on purpose: a missing file is an empty log.
    runStoreOperation([](BrixStoreService& store) { return store.clearAuditLog(); });
    setAuditEvents({});
    showToast(t("Audit log cleared", "Denetim günlüğü temizlendi"), false);
}

void BrixStudioViewModel::reportEnforcementFailure(const std::string& english, const std::string& turkish) {
    setEnforcementFailure(t(english, turkish));
}

void BrixStudioViewModel::validatePFAnchorSyntax() {
    if (refuseWhilePolicyUnread()) {
        return;
    }
    environment_.backgroundQueue->post(
        [enforcer = environment_.enforcer, liveness = liveness_, text = compileCurrentPFAnchor().rulesetText] {
            MacFirewallEnforcerService::ValidationResult result = enforcer->validatePFAnchorRuleset(text);
            deliverToMain(liveness, [result = std::move(result), text](BrixStudioViewModel& self) {
                PFAnchorStatus status = self.pfStatus_;
                status.lastValidationPassed = result.passed;
                self.setPfStatus(status);
                status.lastValidationMessage = result.message;
                self.setPfStatus(status);
                status.generatedRuleset = text;
                self.setPfStatus(std::move(status));
                self.showToast(result.message, !result.passed);
            });
        });
}

void BrixStudioViewModel::applyPFAnchorWithAdminConsent() {
    if (refuseWhilePolicyUnread()) {
        return;
    }
    // Its run reads the kernel's state too: the slow background re-read counts from it.
    lastEnforcementStatusRead_ = now();
    connectionsUpAtLastRead_ = connectionsUp();
    environment_.backgroundQueue->post(
        [enforcer = environment_.enforcer, liveness = liveness_, compiled = compileCurrentPFAnchor()] {
            try {
                enforcer->applyPFAnchor(compiled);
            } catch (const std::exception& error) {
                deliverToMain(liveness, [texts = errorTexts(error)](BrixStudioViewModel& self) {
                    self.logger_.error("Packet-filter anchor apply failed: " + logEntryText(texts.english), "pf");
                    self.reportEnforcementFailure(texts.english, texts.turkish);
                });
                return;
            }
            PFAnchorStatus status = enforcer->inspectPFAnchorStatus(compiled);
            // The count the kernel reports: a rule without direction is enforced in both chains, so it may exceed the
            // anchor's block lines.
            const std::int64_t count = status.isPFEnabled ? status.loadedRuleCount : compiled.blockRuleCount;
            deliverToMain(liveness, [status = std::move(status), count](BrixStudioViewModel& self) mutable {
                self.setPfStatus(std::move(status));
                self.setEnforcementFailure(std::nullopt);
                const std::string rules = std::to_string(count);
                self.logger_.info("Applied packet-filter anchor " + std::string(PFAnchorGenerator::anchorName) + " (" +
                                      rules + " rules)",
                                  "pf");
                self.showToast(self.t("Packet-filter anchor applied (" + rules + " rules active)",
                                      "Paket filtresi kalkanı uygulandı (" + rules + " kural aktif)"),
                               false);
            });
        });
}

void BrixStudioViewModel::flushPFAnchorWithAdminConsent() {
    if (refuseWhilePolicyUnread()) {
        return;
    }
    // Its run reads the kernel's state too (see applyPFAnchorWithAdminConsent).
    lastEnforcementStatusRead_ = now();
    connectionsUpAtLastRead_ = connectionsUp();
    environment_.backgroundQueue->post([enforcer = environment_.enforcer, liveness = liveness_,
                                        compiled = compileCurrentPFAnchor()] {
        try {
            enforcer->flushPFAnchor();
        } catch (const std::exception& error) {
            // A flush can fail half way (the table gone, its file not): the failure is shown as one, and the
            // layer shows what the kernel holds now.
            PFAnchorStatus status = enforcer->inspectPFAnchorStatus(compiled);
            deliverToMain(
                liveness, [texts = errorTexts(error), status = std::move(status)](BrixStudioViewModel& self) mutable {
                    self.setPfStatus(std::move(status));
                    self.logger_.error("Packet-filter anchor flush failed: " + logEntryText(texts.english), "pf");
                    self.reportEnforcementFailure(texts.english, texts.turkish);
                });
            return;
        }
        PFAnchorStatus status = enforcer->inspectPFAnchorStatus(compiled);
        deliverToMain(liveness, [status = std::move(status)](BrixStudioViewModel& self) mutable {
            self.setPfStatus(std::move(status));
            self.setEnforcementFailure(std::nullopt);
            self.logger_.info("Flushed packet-filter anchor " + std::string(PFAnchorGenerator::anchorName), "pf");
            self.showToast(self.t("Packet-filter anchor flushed cleanly", "Paket filtresi kalkanı temizlendi"), false);
        });
    });
}

void BrixStudioViewModel::applyALFToggle(std::optional<bool> enableFirewall, std::optional<bool> enableStealth,
                                         std::optional<std::string> blockAppPath) {
    if (blockAppPath) {
        // The enforcer quietly leaves out a path that names nothing; the user asked to block something, so a path
        // that cannot be blocked is reported instead of a success that changed nothing.
        std::error_code error;
        const std::filesystem::path path(*blockAppPath);
        if (blockAppPath->empty() || !std::filesystem::is_regular_file(path, error) ||
            ::access(path.c_str(), X_OK) != 0) {
            reportEnforcementFailure("Cannot block " + *blockAppPath + ": no executable file there",
                                     *blockAppPath + " engellenemedi: orada çalıştırılabilir dosya yok");
            return;
        }
    }
    environment_.backgroundQueue->post([enforcer = environment_.enforcer, liveness = liveness_, enableFirewall,
                                        enableStealth, blockAppPath = std::move(blockAppPath)] {
        try {
            enforcer->applyALFSetting(enableFirewall, enableStealth, blockAppPath);
        } catch (const std::exception& error) {
            deliverToMain(liveness, [texts = errorTexts(error)](BrixStudioViewModel& self) {
                self.reportEnforcementFailure(texts.english, texts.turkish);
            });
            return;
        }
        ALFSystemStatus status = enforcer->readALFStatus();
        deliverToMain(liveness, [status = std::move(status)](BrixStudioViewModel& self) mutable {
            self.setAlfStatus(std::move(status));
            self.setEnforcementFailure(std::nullopt);
            self.showToast(self.t("Application Firewall updated", "Uygulama Güvenlik Duvarı güncellendi"), false);
        });
    });
}
