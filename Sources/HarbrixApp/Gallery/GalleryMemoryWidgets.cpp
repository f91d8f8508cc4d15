// Gallery pages of the kit's memory widgets: the offload banner, the suite quick-actions strip, the virtual-memory
// pill and the gauge card, with sample figures on the firewall's ground. The siblings count as installed through
// desktop entries written into the gallery's temporary data folder.
#include "Gallery.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Controls/JelkOffloadProgressBanner.h"
#include "JelkKit/Design/Controls/JelkSuiteQuickActionsStrip.h"
#include "JelkKit/Design/Controls/JelkVirtualMemoryHeaderPill.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "JelkKit/Design/Views/JelkVirtualMemoryGaugeCard.h"
#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/Utilities/JelkPaths.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <fstream>

namespace {

// Renders the kit's memory widgets with fixed sample figures, so the images show chosen states and
// not the machine's real memory. Each page function fills plain data structs, places the widgets
// on a MemoryGroundPage in a column and passes that page to galleryGrab, which renders and deletes
// it. Pages whose widgets depend on the sibling apps first write desktop entries into the data
// folder, which main has already pointed at a temporary one. The gauge function serves three
// registrations that differ in load and width.
class MemoryGroundPage final : public QWidget {
public:
    explicit MemoryGroundPage(JelkLanguage language) {
        setLayoutDirection(language.isRTL() ? Qt::RightToLeft : Qt::LeftToRight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        JelkGroundBackground::paint(painter, rect(), JelkProductPalette::deepEmerald, layoutDirection());
    }
};

// Has the same name as the helper of another gallery source but other parameters; the unnamed
// namespace keeps the two apart when linking.
QLabel* caption(const std::string& english, const std::string& turkish, JelkLanguage language) {
    auto* label = new QLabel(QString::fromStdString(jelkText(english, turkish, language)));
    label->setFont(jelkFont(JelkTextStyle::caption, QFont::DemiBold));
    // QLabel draws its text in the WindowText role. The palette is copied, changed and set back,
    // so the other roles stay as they were.
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, JelkGlassTokens::textMuted());
    label->setPalette(colours);
    return label;
}

// The three siblings the widgets talk to, installed as far as the widgets can tell.
void installSiblings() {
    // Resolves inside the temporary folder only because main sets XDG_DATA_HOME before any page is
    // rendered. Calling this again for another page or language is harmless: existing folders are
    // accepted and the files are rewritten with the same content.
    const auto folder = JelkPaths::dataHome() / "applications";
    std::filesystem::create_directories(folder);
    for (const char* name : {"vellamy", "morvash", "thrennic"}) {
        // The stream is a temporary that closes at the end of the statement, so each entry is
        // written out before the next begins. Exec names /bin/true, so launching an entry does
        // nothing.
        std::ofstream(folder / (std::string("com.quillmoss.") + name + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=/bin/true\n";
    }
}

// The base state for all four banners; bannerPage changes copies of it for the completed and early
// cases.
VellamyOffloadLiveProgress running(std::string pressure) {
    VellamyOffloadLiveProgress progress;
    progress.isRunning = true;
    progress.stepIndex = 2;
    progress.totalSteps = 4;
    // Set by hand to match the byte counts below, 1.5 GB of 4 GB = 0.375. Change the three
    // together, or the sample will contradict itself.
    progress.fractionCompleted = 0.375;
    progress.phaseTitleEN = "Freezing idle apps";
    progress.phaseTitleTR = "Pasif uygulamalar donduruluyor";
    progress.detailEN = "Paused Slack, Spotify and 3 browser tabs; waiting for the kernel to release their pages";
    progress.detailTR = "Slack, Spotify ve 3 tarayıcı sekmesi duraklatıldı; çekirdeğin sayfaları bırakması bekleniyor";
    progress.allocatedBytes = 1'500'000'000;
    progress.targetBytes = 4'000'000'000;
    progress.livePressure = std::move(pressure);
    return progress;
}

JelkVirtualMemorySummary busySummary() {
    JelkVirtualMemorySummary summary;
    summary.physicalTotalBytes = 16'000'000'000;
    summary.physicalUsedBytes = 12'400'000'000;
    summary.swapTotalBytes = 4'000'000'000;
    summary.swapUsedBytes = 1'250'000'000;
    summary.swapFileCount = 2;
    summary.swapEncrypted = true;
    summary.pressureLevel = "warning";
    summary.isVellamyRunning = true;
    summary.activeDiskPoolCount = 1;
    summary.diskPoolVirtualBytes = 8'000'000'000;
    summary.diskPoolActualDiskBytes = 2'100'000'000;
    summary.diskPoolNames = {"pool-main"};
    summary.mountedSparseDiskCount = 1;
    summary.sparseDiskVirtualBytes = 20'000'000'000;
    summary.sparseDiskActualBytes = 3'400'000'000;
    summary.sparseDiskNames = {"VellamyScratch", "VellamyBuildCache", "VellamyArchive-2026-11"};
    summary.frozenAppCount = 3;
    summary.reclaimedFromFrozenBytes = 900'000'000;
    return summary;
}

QImage bannerPage(JelkLanguage language) {
    auto* page = new MemoryGroundPage(language);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);
    column->addWidget(caption("Regular, running", "Normal, sürüyor", language));
    column->addWidget(new JelkOffloadProgressBanner(
        running("normal"), language, false, [] {}, [] {}));
    // Starts from the running state and overrides what completion changes. The running flag is
    // cleared as the summary flag is set, so the two are not true together.
    auto done = running("normal");
    done.isRunning = false;
    done.isCompletedSummary = true;
    done.stepIndex = 4;
    done.fractionCompleted = 1;
    done.phaseTitleEN = "Offload complete";
    done.phaseTitleTR = "Rahatlatma tamamlandı";
    done.detailEN = "Released 3.9 GB";
    done.detailTR = "3.9 GB iade edildi";
    column->addWidget(caption("Regular, completed", "Normal, tamamlandı", language));
    column->addWidget(new JelkOffloadProgressBanner(
        done, language, false, [] {}, [] {}));
    column->addWidget(caption("Compact, critical pressure", "Kompakt, kritik baskı", language));
    column->addWidget(new JelkOffloadProgressBanner(
        running("critical"), language, true, [] {}, [] {}));
    // The edge cases in one banner: a fraction just above zero, a target of zero bytes, so no
    // share can be computed from it, and no callbacks.
    auto early = running("warning");
    early.stepIndex = 1;
    early.fractionCompleted = 0.001;
    early.targetBytes = 0;
    column->addWidget(
        caption("Compact, warning, no target, no cancel", "Kompakt, uyarı, hedef yok, iptal yok", language));
    // Both callbacks are null here, while the other banners pass empty lambdas, which count as
    // present although they do nothing.
    column->addWidget(new JelkOffloadProgressBanner(early, language, true, nullptr, nullptr));
    column->addStretch();
    return galleryGrab(page, QSize(640, 560));
}

// The siblings are written before the first strip is constructed, so a strip can already find them
// then. The three strips cover full figures, no figures at all, and a host app that is itself one
// of the siblings.
QImage stripPage(JelkLanguage language) {
    installSiblings();
    auto summary = busySummary();
    MorvashLiveStatus morvash;
    morvash.problematicCount = 3;
    auto* page = new MemoryGroundPage(language);
    auto* column = new QVBoxLayout(page);
    // No side margins, so the strips reach both edges of the page; the captions begin with two
    // spaces to keep off the edge instead.
    column->setContentsMargins(0, 20, 0, 20);
    column->setSpacing(10);
    column->addWidget(caption("  Studio bar, 3 frozen apps, 3 problem processes",
                              "  Stüdyo çubuğu, 3 donuk uygulama, 3 sorunlu süreç", language));
    column->addWidget(
        new JelkSuiteQuickActionsStrip(JelkSuiteApp::harbrix, summary, morvash, language, false, nullptr));
    column->addWidget(caption("  Compact, no figures", "  Kompakt, sayı yok", language));
    // Empty optionals mean that no figures are known, which is a different case from a summary
    // full of zeros.
    column->addWidget(
        new JelkSuiteQuickActionsStrip(JelkSuiteApp::harbrix, std::nullopt, std::nullopt, language, true, nullptr));
    column->addWidget(caption("  Compact, shown by Vellamy itself", "  Kompakt, Vellamy'nin kendisinde", language));
    column->addWidget(
        new JelkSuiteQuickActionsStrip(JelkSuiteApp::vellamy, summary, std::nullopt, language, true, nullptr));
    column->addStretch();
    return galleryGrab(page, QSize(1400, 230));
}

// The states build on one another by copying: swap adds 350 MB of 2 GB to the empty summary, and
// warning changes only swap's pressure. Likewise critical differs from expanded in pressure alone,
// so neighbouring rows show the effect of one change.
QImage pillPage(JelkLanguage language) {
    JelkVirtualMemorySummary zero;
    zero.pressureLevel = "normal";
    auto swap = zero;
    swap.swapTotalBytes = 2'000'000'000;
    swap.swapUsedBytes = 350'000'000;
    auto warning = swap;
    warning.pressureLevel = "warning";
    auto expanded = busySummary();
    auto critical = expanded;
    critical.pressureLevel = "critical";
    auto* page = new MemoryGroundPage(language);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(8);
    // The loop runs over a braced list, so its elements must all have one type. Each tuple deduces
    // a summary and two const char pointers, and an entry with a QString among them would not
    // compile.
    for (const auto& [summary, en, tr] :
         {std::tuple{zero, "Nothing in use", "Kullanımda bir şey yok"}, std::tuple{swap, "Swap only", "Yalnızca swap"},
          std::tuple{warning, "Warning pressure", "Uyarı baskısı"},
          std::tuple{expanded, "Vellamy expansion (warning ignored)", "Vellamy genişlemesi (uyarı yok sayılır)"},
          std::tuple{critical, "Critical pressure", "Kritik baskı"}}) {
        auto* row = new QHBoxLayout;
        auto* label = caption(en, tr, language);
        // A common width makes the pills start at the same x position whatever the length of the
        // caption.
        label->setFixedWidth(230);
        row->addWidget(label);
        row->addWidget(new JelkVirtualMemoryHeaderPill(summary, language, [] {}));
        row->addStretch();
        column->addLayout(row);
    }
    column->addStretch();
    return galleryGrab(page, QSize(640, 230));
}

// The busy flag picks the sample and the width picks the page shape, so one function covers the
// normal, narrow and idle pages.
QImage gaugePage(JelkLanguage language, bool busy, int width) {
    installSiblings();
    // The idle sample sets only pressure and physical memory, 5.2 of 16 GB or 32.5 percent, and
    // leaves the other fields at their defaults.
    JelkVirtualMemorySummary idle;
    idle.pressureLevel = "normal";
    idle.physicalTotalBytes = 16'000'000'000;
    idle.physicalUsedBytes = 5'200'000'000;
    auto summary = busy ? busySummary() : idle;
    auto* page = new MemoryGroundPage(language);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 20);
    column->addWidget(new JelkVirtualMemoryGaugeCard(summary, language, JelkProductPalette::deepEmerald.accentColor(),
                                                     JelkSuiteApp::harbrix, nullptr));
    column->addStretch();
    // Pages under 600 wide get more height: 480 gives 380, while 760 gives 260.
    return galleryGrab(page, QSize(width, width < 600 ? 380 : 260));
}

} // namespace

HARBRIX_GALLERY_PAGE("memory-offload-banner", bannerPage);
HARBRIX_GALLERY_PAGE("memory-quick-actions-strip", stripPage);
HARBRIX_GALLERY_PAGE("memory-pill", pillPage);
// The lambda fixes the load and width, because a registered page takes nothing but the language.
// The commas inside are protected from the macro by the call's parentheses; one outside
// parentheses would split the argument. The filter "memory-gauge-card" selects this page and the
// two below, as it matches any part of a name.
HARBRIX_GALLERY_PAGE("memory-gauge-card", [](JelkLanguage language) { return gaugePage(language, true, 760); });
HARBRIX_GALLERY_PAGE("memory-gauge-card-narrow", [](JelkLanguage language) { return gaugePage(language, true, 480); });
HARBRIX_GALLERY_PAGE("memory-gauge-card-idle", [](JelkLanguage language) { return gaugePage(language, false, 760); });
