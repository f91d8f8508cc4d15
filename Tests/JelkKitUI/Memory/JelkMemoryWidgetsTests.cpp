/*
 * Checks four memory widgets and their command helper against expected text, colours and sizes.
 * Most tests build plain records, pass them through a widget's static makeModel and compare the
 * resulting model, so nothing has to be drawn. The others construct real widgets, click or trigger
 * them, and read back messages, mailbox contents or layout positions. Those that send commands
 * depend on process-wide state, namely PATH, the home folder and the widgets' command bus pointer.
 * Scoped objects replace that state and put it back, so they must be declared before the widgets
 * that read it.
 */
#include "JelkKit/Design/Controls/JelkOffloadProgressBanner.h"
#include "JelkKit/Design/Controls/JelkSuiteQuickActionsStrip.h"
#include "JelkKit/Design/Controls/JelkVirtualMemoryHeaderPill.h"
#include "JelkKit/Design/Controls/JelkWidgetParts.h"
#include "JelkKit/Design/Runtime/JelkSuiteWidgetCommands.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "JelkKit/Design/Views/JelkVirtualMemoryGaugeCard.h"
#include "JelkKit/System/JelkSuiteCommandBus.h"
#include "TestSupport/TemporaryHome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QVBoxLayout>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using K = JelkSuiteCommandKind;
using A = JelkSuiteApp;

// Expected tints, written as numbers here so that a changed colour in the widgets shows up as a
// failing comparison.
const QColor violet = jelkColor(169, 139, 255);
const QColor cyan = jelkColor(56, 232, 255);
const QColor coral = jelkColor(255, 107, 129);
const QColor emerald = jelkColor(71, 230, 193);

// Creates missing parent folders first, because opening an ofstream does not create them. The mode
// is set with chmod after writing, so the process umask has no say in it; the tests pass 0755 for
// scripts that must be executable.
void writeFile(const std::filesystem::path& path, const std::string& body, unsigned mode = 0644) {
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // whole body is therefore on disk before the mode changes or a reader opens the file.
    std::ofstream(path) << body;
    ::chmod(path.c_str(), mode);
}

// Polls a condition while running the main thread's event loop, which lets results queued from
// worker threads arrive. Without the event processing, a condition that depends on such a delivery
// could not become true. The default limit is 60 seconds.
bool waitUntil(const std::function<bool()>& done, int milliseconds = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Asked once more after the loop, so a condition that turned true during the last slice of
    // events still counts as success.
    return done();
}

// Points the widgets at a bus of its own for the lifetime of the object.
class ScopedWidgetBus {
public:
    // The old pointer is read in the initialiser list, before the body overwrites it. Only the
    // address of the bus is stored, so the bus must outlive this object: declare it earlier in the
    // same or an outer scope.
    explicit ScopedWidgetBus(JelkSuiteCommandBus& bus) : previous_(JelkSuiteWidgetCommands::commandBus()) {
        JelkSuiteWidgetCommands::commandBus() = &bus;
    }
    ~ScopedWidgetBus() { JelkSuiteWidgetCommands::commandBus() = previous_; }

private:
    // Not owned; it is held only to be put back.
    JelkSuiteCommandBus* previous_;
};

// Puts a folder in front of PATH for the lifetime of the object.
class ScopedPath {
public:
    // The folder goes in front, so a tool of the same name there is found first. The rest of the
    // search path stays usable, which the test scripts need for commands such as sleep.
    explicit ScopedPath(const std::filesystem::path& folder) {
        const char* old = std::getenv("PATH");
        // Copied into a string before setenv runs, because changing the environment may invalidate
        // the pointer getenv returned.
        saved_ = old != nullptr ? old : "";
        setenv("PATH", (folder.string() + ":" + saved_).c_str(), 1);
    }
    ~ScopedPath() { setenv("PATH", saved_.c_str(), 1); }

private:
    std::string saved_;
};

// Builds a running four-step record; callers vary the step, the fraction and the pressure and edit
// the copy for anything else. The byte counts are decimal, so 1'500'000'000 of 4'000'000'000 is
// expected as "1.50 GB / 4.00 GB". They do not depend on the fraction, so the two can disagree
// without harm.
VellamyOffloadLiveProgress run(std::int64_t step, double fraction, std::string pressure = "normal") {
    VellamyOffloadLiveProgress progress;
    progress.isRunning = true;
    progress.stepIndex = step;
    progress.totalSteps = 4;
    progress.fractionCompleted = fraction;
    progress.phaseTitleEN = "Freezing idle apps";
    progress.phaseTitleTR = "Pasif uygulamalar donduruluyor";
    progress.detailEN = "Safari, Mail";
    progress.detailTR = "Safari, Posta";
    progress.allocatedBytes = 1'500'000'000;
    progress.targetBytes = 4'000'000'000;
    progress.livePressure = std::move(pressure);
    return progress;
}

} // namespace

// Offload banner

TEST(JelkOffloadProgressBanner, BadgesPercentagesAccentsAndPills) {
    // Expected look of one step pill. The opacity tells the states apart: 0.14 for a done step,
    // 0.22 for the active one and 0.06 for one still to come.
    struct Pill {
        const char* symbol;
        QColor color;
        double opacity;
    };
    const QColor done = JelkGlassTokens::success();
    const QColor muted = JelkGlassTokens::textMuted();
    auto completed = run(4, 1);
    completed.isRunning = false;
    completed.isCompletedSummary = true;
    // Sets both flags at once to show which parts follow which. The badge, accent and percentage
    // follow the completed summary, while the spinner, the byte text and the stronger 0.22 fill of
    // the last pill follow isRunning.
    auto completedButRunning = completed;
    completedButRunning.isRunning = true;
    struct Case {
        const char* why;
        VellamyOffloadLiveProgress progress;
        JelkLanguage language;
        QString badge;
        QColor accent;
        QString percent;
        QString bytes;
        bool spinner;
        std::vector<Pill> pills;
    };
    // At step 2 of 4 the first pill is done, the second active and the last two pending. Fractions
    // sit on half percents to exercise rounding: 0.375 is 37.5 and shows as 38%, and 0.005 is 0.5
    // and shows as 1%. Pressure changes the accent and the active pill, but leaves done and
    // pending pills alone.
    const Case cases[] = {
        {"running, normal pressure",
         run(2, 0.375),
         JelkLanguage::en,
         "STEP 2/4",
         violet,
         "38%",
         "1.50 GB / 4.00 GB",
         true,
         {{"checkmark.circle.fill", done, 0.14},
          {"bolt.circle.fill", violet, 0.22},
          {"circle", muted, 0.06},
          {"circle", muted, 0.06}}},
        {"critical pressure",
         run(2, 0.375, "critical"),
         JelkLanguage::en,
         "STEP 2/4",
         JelkGlassTokens::danger(),
         "38%",
         "1.50 GB / 4.00 GB",
         true,
         {{"checkmark.circle.fill", done, 0.14},
          {"bolt.circle.fill", JelkGlassTokens::danger(), 0.22},
          {"circle", muted, 0.06},
          {"circle", muted, 0.06}}},
        {"warning pressure",
         run(1, 0.005, "warning"),
         JelkLanguage::en,
         "STEP 1/4",
         JelkGlassTokens::warning(),
         "1%",
         "1.50 GB / 4.00 GB",
         true,
         {{"bolt.circle.fill", JelkGlassTokens::warning(), 0.22},
          {"circle", muted, 0.06},
          {"circle", muted, 0.06},
          {"circle", muted, 0.06}}},
        {"pressure compared case-sensitively",
         run(2, 0.375, "Critical"),
         JelkLanguage::en,
         "STEP 2/4",
         violet,
         "38%",
         "1.50 GB / 4.00 GB",
         true,
         {{"checkmark.circle.fill", done, 0.14},
          {"bolt.circle.fill", violet, 0.22},
          {"circle", muted, 0.06},
          {"circle", muted, 0.06}}},
        {"completed",
         completed,
         JelkLanguage::en,
         "DONE",
         done,
         "100%",
         "",
         false,
         {{"checkmark.circle.fill", done, 0.14},
          {"checkmark.circle.fill", done, 0.14},
          {"checkmark.circle.fill", done, 0.14},
          {"checkmark.circle.fill", done, 0.14}}},
        {"completed while still running: done and active at once",
         completedButRunning,
         JelkLanguage::tr,
         "TAMAMLANDI",
         done,
         "100%",
         "1.50 GB / 4.00 GB",
         true,
         {{"checkmark.circle.fill", done, 0.14},
          {"checkmark.circle.fill", done, 0.14},
          {"checkmark.circle.fill", done, 0.14},
          {"checkmark.circle.fill", done, 0.22}}},
        {"Turkish",
         run(3, 0.625),
         JelkLanguage::tr,
         "ADIM 3/4",
         violet,
         "63%",
         "1.50 GB / 4.00 GB",
         true,
         {{"checkmark.circle.fill", done, 0.14},
          {"checkmark.circle.fill", done, 0.14},
          {"bolt.circle.fill", violet, 0.22},
          {"circle", muted, 0.06}}},
        {"fraction out of range is held for display",
         run(2, 7.5),
         JelkLanguage::en,
         "STEP 2/4",
         violet,
         "100%",
         "1.50 GB / 4.00 GB",
         true,
         {{"checkmark.circle.fill", done, 0.14},
          {"bolt.circle.fill", violet, 0.22},
          {"circle", muted, 0.06},
          {"circle", muted, 0.06}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The three flags are compact, cancel available and dismiss available. The regular layout
        // is needed here because the compact model has no pills to compare.
        const auto model = JelkOffloadProgressBanner::makeModel(c.progress, c.language, false, true, true);
        EXPECT_EQ(model.badgeText, c.badge);
        EXPECT_EQ(model.accent, c.accent);
        EXPECT_EQ(model.percentText, c.percent);
        EXPECT_EQ(model.bytesText, c.bytes);
        EXPECT_EQ(model.showsSpinner, c.spinner);
        // Stops the test on a size mismatch, since the loop below indexes the model's pills by the
        // expected count and would read past the end of a shorter list.
        ASSERT_EQ(model.pills.size(), c.pills.size());
        for (std::size_t i = 0; i < c.pills.size(); ++i) {
            // Counted from one, so a failure names the same step number as the badge.
            SCOPED_TRACE(i + 1);
            EXPECT_EQ(model.pills[i].symbolName, c.pills[i].symbol);
            EXPECT_EQ(model.pills[i].color, c.pills[i].color);
            EXPECT_DOUBLE_EQ(model.pills[i].fillOpacity, c.pills[i].opacity);
        }
    }

    // The phase and detail come from the record's Turkish fields, while the cancel and pill titles
    // are the banner's own words. Index 3 is the fourth pill, whose title carries its number.
    const auto turkish = JelkOffloadProgressBanner::makeModel(run(3, 0.6), JelkLanguage::tr, false, true, true);
    EXPECT_EQ(turkish.cancelTitle, "İptal");
    EXPECT_EQ(turkish.phaseTitle, "Pasif uygulamalar donduruluyor");
    EXPECT_EQ(turkish.detailText, "Safari, Posta");
    EXPECT_EQ(turkish.pills[3].title, "4. İade & Sonuç");
}

TEST(JelkOffloadProgressBanner, ButtonsDetailCompactAndBarWidths) {
    // Stopped without the completed-summary flag, so the cases below show that isRunning alone
    // decides between the two buttons.
    auto ended = run(4, 1);
    ended.isRunning = false;
    struct Case {
        const char* why;
        VellamyOffloadLiveProgress progress;
        bool cancel, dismiss;
        JelkOffloadBannerButton expected;
    };
    // The flag for the other button has no effect: a running record with dismiss available but no
    // cancel yields no button at all, and an ended one with only cancel available does the same.
    const Case cases[] = {
        {"running with cancel", run(2, 0.4), true, true, JelkOffloadBannerButton::cancel},
        {"running without cancel", run(2, 0.4), false, true, JelkOffloadBannerButton::none},
        {"ended with dismiss", ended, true, true, JelkOffloadBannerButton::dismiss},
        {"ended without dismiss", ended, true, false, JelkOffloadBannerButton::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(JelkOffloadProgressBanner::makeModel(c.progress, JelkLanguage::en, false, c.cancel, c.dismiss).button,
                  c.expected);
    }

    // The allocated bytes stay at 1.5 GB, so the empty byte text below is due to the zero target
    // alone.
    auto noTarget = run(2, 0.4);
    noTarget.targetBytes = 0;
    noTarget.detailEN.clear();
    const auto plain = JelkOffloadProgressBanner::makeModel(noTarget, JelkLanguage::en, false, false, false);
    EXPECT_TRUE(plain.bytesText.isEmpty()) << "no target, no allocated/target text";
    EXPECT_TRUE(plain.detailText.isEmpty()) << "an empty detail hides the line";
    // This record still has its 4 GB target, so here it is the stopped run that hides the text.
    EXPECT_TRUE(JelkOffloadProgressBanner::makeModel(ended, JelkLanguage::en, false, false, false).bytesText.isEmpty())
        << "an ended run shows no allocated/target text";

    // Same record in both layouts. Compact drops the pills and thins the bar from 7 to 5, but
    // gives the detail a second line.
    const auto compact = JelkOffloadProgressBanner::makeModel(run(2, 0.4), JelkLanguage::en, true, true, true);
    EXPECT_TRUE(compact.pills.empty());
    EXPECT_EQ(compact.metrics.detailLines, 2);
    EXPECT_DOUBLE_EQ(compact.metrics.barHeight, 5);
    const auto regular = JelkOffloadProgressBanner::makeModel(run(2, 0.4), JelkLanguage::en, false, true, true);
    EXPECT_EQ(regular.metrics.detailLines, 1);
    EXPECT_DOUBLE_EQ(regular.metrics.barHeight, 7);

    // Any progress above zero gets a visible stub: 0.001 of 300 would be 0.3 and is raised to 6.
    // Exactly zero stays empty, a fraction of 3 is held at the full width, and a NaN gives 0 and
    // so never reaches the layout.
    EXPECT_DOUBLE_EQ(JelkOffloadProgressBanner::barFillWidth(0, 300), 0);
    EXPECT_DOUBLE_EQ(JelkOffloadProgressBanner::barFillWidth(0.001, 300), 6);
    EXPECT_DOUBLE_EQ(JelkOffloadProgressBanner::barFillWidth(0.5, 300), 150);
    EXPECT_DOUBLE_EQ(JelkOffloadProgressBanner::barFillWidth(3, 300), 300);
    EXPECT_DOUBLE_EQ(JelkOffloadProgressBanner::barFillWidth(std::nan(""), 300), 0);
    // 0.375 and 0.125 are exact in binary, so these check the rounding rule and not floating-point
    // noise. 12.5 is the telling one: rounding halves to even would give 12, while 37.5 becomes 38
    // under either rule.
    EXPECT_EQ(JelkOffloadProgressBanner::percentage(0.375), 38);
    EXPECT_EQ(JelkOffloadProgressBanner::percentage(0.125), 13) << "halves away from zero";
    EXPECT_EQ(JelkOffloadProgressBanner::percentage(-2), 0);
}

TEST(JelkOffloadProgressBanner, ButtonsCallTheirActions) {
    // Both banners below share these counters, so a button wired to the wrong action shows up as a
    // count of 2 and 0 instead of 1 and 1.
    int cancels = 0;
    int dismissals = 0;
    JelkOffloadProgressBanner running(
        run(2, 0.4), JelkLanguage::en, false, [&] { ++cancels; }, [&] { ++dismissals; });
    // Buttons are looked up by object name, which makes the names "cancel" and "dismiss" part of
    // what the banner must keep.
    auto* cancel = running.findChild<QAbstractButton*>(QStringLiteral("cancel"));
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    auto ended = run(4, 1);
    ended.isRunning = false;
    // Compact this time, so the dismiss button is checked in that layout too. A cancel action is
    // passed although the run has ended, and the button must still be absent.
    JelkOffloadProgressBanner finished(
        ended, JelkLanguage::en, true, [&] { ++cancels; }, [&] { ++dismissals; });
    EXPECT_EQ(finished.findChild<QAbstractButton*>(QStringLiteral("cancel")), nullptr);
    auto* dismiss = finished.findChild<QAbstractButton*>(QStringLiteral("dismiss"));
    ASSERT_NE(dismiss, nullptr);
    dismiss->click();
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(dismissals, 1);

    // The record's texts come from another process: markup stays text and a direction override shows as an escape.
    auto hostile = run(2, 0.4);
    // The tags would vanish if the label read its text as markup, and U+202E would make the
    // characters after it display right to left. The escape takes exactly four hex digits, so the
    // "e" that follows belongs to the text.
    hostile.phaseTitleEN = "<b>Offload</b> \u202Eexe.lanigiro";
    JelkOffloadProgressBanner shown(hostile, JelkLanguage::en, false, nullptr, nullptr);
    auto* title = shown.findChild<JelkFittedText*>(QStringLiteral("phaseTitle"));
    ASSERT_NE(title, nullptr);
    // Reads the lines as displayed and not the stored text, because the replacement of control
    // characters is what is being checked.
    const QString line = title->shownLines(1000).at(0);
    EXPECT_TRUE(line.startsWith(QStringLiteral("<b>Offload</b> "))) << line.toStdString();
    EXPECT_FALSE(line.contains(QChar(0x202E))) << line.toStdString();
}

// The compact banner's detail runs over two lines when its width needs them, and the regular one stays on one.
TEST(JelkOffloadProgressBanner, TheCompactDetailTakesItsSecondLine) {
    auto progress = run(2, 0.4);
    // Too long for one line at the 320 pixel host width used below; a shorter text would let both
    // layouts pass with a single line.
    progress.detailEN = "Slack, Spotify and 3 browser tabs paused; waiting for the kernel to release their pages";
    for (const bool compact : {true, false}) {
        SCOPED_TRACE(compact ? "compact" : "regular");
        QWidget host; // a host column, as a window places the banner
        auto* column = new QVBoxLayout(&host);
        // Has no delete because adding it to the host's layout makes the host its parent, and the
        // host destroys it at the end of each round.
        auto* banner = new JelkOffloadProgressBanner(progress, JelkLanguage::en, compact, nullptr, nullptr);
        column->addWidget(banner);
        // Takes up the spare height. Without it the banner could be stretched towards the host's
        // 400 pixels, and the height check at the end would pass even if the banner asked for too
        // little.
        column->addStretch(1);
        host.resize(320, 400);
        host.show();
        // Lets the pending show and layout events run, so the widths and heights read below are
        // the laid-out ones.
        QApplication::processEvents();
        JelkFittedText* detail = nullptr;
        // Finds the detail line by its full text. This works in both layouts, since text() is
        // compared with the whole sentence even where only one line of it is displayed.
        for (QWidget* widget : banner->findChildren<QWidget*>()) {
            auto* text = dynamic_cast<JelkFittedText*>(widget);
            if (text != nullptr && text->text().toStdString() == progress.detailEN) {
                detail = text;
            }
        }
        ASSERT_NE(detail, nullptr);
        const std::size_t lines = detail->shownLines(detail->width()).size();
        EXPECT_EQ(lines, compact ? 2u : 1u);
        EXPECT_GE(detail->height(), detail->heightForWidth(detail->width())) << "room for every line shown";
    }
}

// Quick-actions strip

TEST(JelkSuiteQuickActionsStrip, GroupsAndChipsInBothLayouts) {
    // Turns a set of apps into the presence test that makeModel asks for. The inner lambda copies
    // the set, because the parameter is gone once the outer one returns.
    auto present = [](std::set<A> apps) { return [apps](A app) { return apps.count(app) > 0; }; };
    JelkVirtualMemorySummary frozen;
    frozen.frozenAppCount = 1;
    JelkVirtualMemorySummary noneFrozen;
    // A negative count must behave like zero: no thaw chip, rather than one reading "(-2)".
    noneFrozen.frozenAppCount = -2;
    MorvashLiveStatus problems;
    problems.problematicCount = 3;
    const std::set<A> all{A::vellamy, A::morvash, A::thrennic};
    struct Case {
        const char* why;
        A current;
        std::set<A> present;
        std::optional<JelkVirtualMemorySummary> summary;
        std::optional<MorvashLiveStatus> morvash;
        bool compact;
        JelkLanguage language;
        std::vector<QString> titles;
    };
    // Groups come in the order Vellamy, Morvash, Thrennic, and a group needs its app to be present
    // and not the current one. The thaw chip needs a frozen count above zero, while the kill chip
    // stays without a status and merely loses its number. Compact drops the three window chips,
    // Virtual Disk Lab, 24h Usage and Thermals & Fan, so nine chips become six.
    const Case cases[] = {
        {"the RAM sibling's own strip, no other sibling",
         A::vellamy,
         {A::vellamy},
         frozen,
         problems,
         false,
         JelkLanguage::en,
         {}},
        {"the current app's group is never shown",
         A::morvash,
         all,
         std::nullopt,
         std::nullopt,
         false,
         JelkLanguage::en,
         {"Smart RAM Offload", "Virtual Disk Lab", "Thrennic HUD", "Thermals & Fan"}},
        {"only the sensor sibling's tool",
         A::harbrix,
         {A::thrennic},
         std::nullopt,
         std::nullopt,
         false,
         JelkLanguage::en,
         {"Thrennic HUD", "Thermals & Fan"}},
        {"studio bar with figures",
         A::harbrix,
         all,
         frozen,
         problems,
         false,
         JelkLanguage::en,
         {"Smart RAM Offload", "Thaw Apps (1)", "Virtual Disk Lab", "Kill Frozen (3)", "Target Window",
          "Quick Kill HUD", "24h Usage", "Thrennic HUD", "Thermals & Fan"}},
        {"compact leaves out the window chips",
         A::harbrix,
         all,
         frozen,
         std::nullopt,
         true,
         JelkLanguage::en,
         {"Smart RAM Offload", "Thaw Apps (1)", "Kill Frozen", "Target Window", "Quick Kill HUD", "Thrennic HUD"}},
        {"no frozen apps, no thaw chip",
         A::harbrix,
         {A::vellamy},
         noneFrozen,
         std::nullopt,
         true,
         JelkLanguage::en,
         {"Smart RAM Offload"}},
        {"Turkish",
         A::harbrix,
         all,
         frozen,
         problems,
         true,
         JelkLanguage::tr,
         {"Akıllı RAM Aç", "Donukları Uyandır (1)", "Donmuşları Öldür (3)", "Pencere Hedefle", "Hızlı Öldür HUD",
          "Thrennic HUD"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto model = JelkSuiteQuickActionsStrip::makeModel(c.current, c.summary, c.morvash, c.language, c.compact,
                                                                 present(c.present));
        std::vector<QString> titles;
        for (const auto& chip : model.chips) {
            titles.push_back(chip.title);
        }
        // Compares whole lists, so the order of the chips counts as well as their presence.
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(model.isEmpty, c.titles.empty());
        EXPECT_EQ(model.showsHeader, !c.compact && !c.titles.empty());
    }

    const auto studio =
        JelkSuiteQuickActionsStrip::makeModel(A::harbrix, frozen, problems, JelkLanguage::en, false, present(all));
    struct Look {
        const char* title;
        QColor tint;
        double fill, border;
        QColor foreground;
        JelkQuickActionDelivery delivery;
    };
    // Rows pair with the chips by position; the title here only labels a failure, as the titles
    // themselves are checked by the studio bar case above. Kill Frozen, with three problems, is
    // the one row with a stronger fill and border and white text, while the other rows use their
    // tint as foreground.
    const Look looks[] = {
        {"Smart RAM Offload", violet, 0.14, 0.32, violet, JelkQuickActionDelivery::background},
        {"Thaw Apps (1)", JelkGlassTokens::warning(), 0.14, 0.32, JelkGlassTokens::warning(),
         JelkQuickActionDelivery::background},
        {"Virtual Disk Lab", violet, 0.14, 0.32, violet, JelkQuickActionDelivery::window},
        {"Kill Frozen (3)", JelkGlassTokens::danger(), 0.30, 0.65, Qt::white, JelkQuickActionDelivery::background},
        {"Target Window", coral, 0.14, 0.32, coral, JelkQuickActionDelivery::overlay},
        {"Quick Kill HUD", coral, 0.14, 0.32, coral, JelkQuickActionDelivery::overlay},
        {"24h Usage", coral, 0.14, 0.32, coral, JelkQuickActionDelivery::window},
        {"Thrennic HUD", cyan, 0.14, 0.32, cyan, JelkQuickActionDelivery::overlay},
        {"Thermals & Fan", cyan, 0.14, 0.32, cyan, JelkQuickActionDelivery::window},
    };
    // Must hold before the loop, which reads a chip for each row of the table.
    ASSERT_EQ(studio.chips.size(), std::size(looks));
    for (std::size_t i = 0; i < std::size(looks); ++i) {
        SCOPED_TRACE(looks[i].title);
        const auto& chip = studio.chips[i];
        EXPECT_EQ(chip.tint, looks[i].tint);
        EXPECT_EQ(chip.fill, jelkWithOpacity(looks[i].tint, looks[i].fill));
        EXPECT_EQ(chip.border, jelkWithOpacity(looks[i].tint, looks[i].border));
        EXPECT_EQ(chip.foreground, looks[i].foreground);
        EXPECT_EQ(chip.delivery, looks[i].delivery);
        EXPECT_FALSE(chip.toolTip.isEmpty());
    }
    EXPECT_EQ(studio.headerTitle, "Suite Actions");
    EXPECT_DOUBLE_EQ(studio.chipSpacing, 8);
}

TEST(JelkSuiteWidgetCommands, MessagesOverSuccessAndFailure) {
    struct Case {
        const char* why;
        bool succeeded;
        std::string summary;
        JelkLanguage language;
        QString expected;
    };
    // A summary that is not empty wins over everything else and is not translated: "3 apps thawed"
    // stays English under Turkish, and the Turkish failure text stays Turkish under English. Only
    // an empty summary falls back, to the caller's text for the language on success and to a
    // message naming the app on failure.
    const Case cases[] = {
        {"success, empty summary", true, "", JelkLanguage::en, "Sent Thaw All command to Vellamy"},
        {"success, empty summary, Turkish", true, "", JelkLanguage::tr,
         "Vellamy tüm donukları uyandırma komutu gönderildi"},
        {"success with a summary", true, "3 apps thawed", JelkLanguage::tr, "3 apps thawed"},
        {"failure with a summary, passed on unchanged", false, "Vellamy CLI bulunamadı ve arka planda çalışmıyor.",
         JelkLanguage::en, "Vellamy CLI bulunamadı ve arka planda çalışmıyor."},
        {"failure, empty summary: never an empty message", false, "", JelkLanguage::en, "Vellamy CLI is unavailable"},
        {"failure, empty summary, Turkish", false, "", JelkLanguage::tr, "Vellamy CLI bulunamadı"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        JelkSuiteCommandResult result;
        result.succeeded = c.succeeded;
        result.summary = c.summary;
        EXPECT_EQ(JelkSuiteWidgetCommands::backgroundMessage(result, "Sent Thaw All command to Vellamy",
                                                             "Vellamy tüm donukları uyandırma komutu gönderildi",
                                                             A::vellamy, c.language),
                  c.expected);
    }
    // The flag says whether the app is installed. It separates "is not installed" from "could not
    // send", which tell the user to do different things.
    EXPECT_EQ(JelkSuiteWidgetCommands::sendFailureMessage(A::thrennic, false, JelkLanguage::en),
              "Thrennic is not installed");
    EXPECT_EQ(JelkSuiteWidgetCommands::sendFailureMessage(A::thrennic, false, JelkLanguage::tr),
              "Thrennic kurulu değil");
    EXPECT_EQ(JelkSuiteWidgetCommands::sendFailureMessage(A::morvash, true, JelkLanguage::en),
              "Could not send the command to Morvash");
    EXPECT_EQ(JelkSuiteWidgetCommands::sendFailureMessage(A::morvash, true, JelkLanguage::tr),
              "Morvash uygulamasına komut gönderilemedi");
}

// Window and overlay chips through a real bus: absent, installed with a mailbox that cannot be written, installed.
TEST(JelkSuiteQuickActionsStrip, WindowChipsReportWhatSendDid) {
    TestSupport::TemporaryHome home;
    // With the tool on the search path the strip shows the Thrennic chips even though no desktop
    // entry exists yet. That gives the first block a chip to trigger while the app still counts as
    // not installed.
    writeFile(home.home() / "bin" / "thrennic", "#!/bin/sh\nexit 0\n", 0755);
    ScopedPath path(home.home() / "bin");
    writeFile(home.home() / "a-file", "");
    // The root of this bus is an ordinary file, so no folder or mailbox can be created beneath it
    // and a send has to fail.
    JelkSuiteCommandBus blocked(home.home() / "a-file");
    JelkSuiteCommandBus bus(home.home() / "suite");

    std::vector<QString> messages;
    auto collect = [&messages](const QString& message) { messages.push_back(message); };
    // Picks the chip by its kind, since one of the strips is in Turkish, and returns a copy of it.
    auto thermalsChip = [&](JelkSuiteQuickActionsStrip& strip) {
        for (const auto& chip : strip.model().chips) {
            if (chip.kind == K::thrennicOpenThermalsPower) {
                return chip;
            }
        }
        // ADD_FAILURE is used because the ASSERT macros return without a value and so cannot be
        // used in a lambda that returns a chip.
        ADD_FAILURE() << "no Thermals & Fan chip";
        return strip.model().chips.front();
    };
    {
        ScopedWidgetBus widgets(bus);
        JelkSuiteQuickActionsStrip strip(A::harbrix, std::nullopt, std::nullopt, JelkLanguage::en, false, collect);
        strip.trigger(thermalsChip(strip));
    }
    // From here on Thrennic counts as installed. The first block must run before this write and
    // the two later ones after it, or the expected messages change.
    writeFile(home.dataHome() / "applications" / "com.quillmoss.thrennic.desktop",
              "[Desktop Entry]\nType=Application\nName=Thrennic\nExec=/bin/true\n");
    {
        // Installed now, but the mailbox cannot be written, which gives the "could not send"
        // message, here in Turkish.
        ScopedWidgetBus widgets(blocked);
        JelkSuiteQuickActionsStrip strip(A::harbrix, std::nullopt, std::nullopt, JelkLanguage::tr, false, collect);
        strip.trigger(thermalsChip(strip));
    }
    {
        ScopedWidgetBus widgets(bus);
        JelkSuiteQuickActionsStrip strip(A::harbrix, std::nullopt, std::nullopt, JelkLanguage::en, false, collect);
        strip.trigger(thermalsChip(strip));
        // A strip without a message callback must still accept the trigger. It reports nothing,
        // which is why four triggers leave three messages.
        JelkSuiteQuickActionsStrip silent(A::harbrix, std::nullopt, std::nullopt, JelkLanguage::en, false, nullptr);
        silent.trigger(thermalsChip(silent));
    }
    EXPECT_EQ(messages, (std::vector<QString>{"Thrennic is not installed", "Thrennic uygulamasına komut gönderilemedi",
                                              "Opening Thrennic Thermals & Power"}));
    // The success message alone would not prove a delivery, so this looks for a pending command in
    // the bus that could be written.
    EXPECT_TRUE(bus.peekPendingCommand(A::thrennic, jelk::systemNow(), 25).has_value());
}

// A strip with no sibling to act on takes neither room nor its layout's spacing, even when its host shows it.
TEST(JelkSuiteQuickActionsStrip, AnEmptyStripTakesNoSpacing) {
    TestSupport::TemporaryHome home; // no sibling installed, no sibling tool on the search path
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    // With no margins the first widget starts at 0, so the expected position below is just its
    // height plus one gap.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* above = new QWidget;
    above->setFixedHeight(20);
    auto* strip =
        new JelkSuiteQuickActionsStrip(A::harbrix, std::nullopt, std::nullopt, JelkLanguage::en, false, nullptr);
    // A precondition: if a sibling were found here the strip would rightly take up room, and the
    // position check would say nothing.
    ASSERT_TRUE(strip->model().isEmpty);
    auto* below = new QWidget;
    below->setFixedHeight(20);
    column->addWidget(above);
    column->addWidget(strip);
    column->addWidget(below);
    column->addStretch(1);
    host.resize(300, 200);
    host.show();
    // Shown explicitly after the host, because a strip that had merely been hidden once would
    // reappear here.
    strip->show();
    QApplication::processEvents();
    EXPECT_FALSE(strip->isVisible());
    // The expected position is 20 + 10 = 30. An empty strip that still counted as a layout item
    // would add a second gap and give 40, even at zero height.
    EXPECT_EQ(below->y(), above->height() + 10);
}

// A headless chip and a gauge-card button run the sibling's real tool on a worker thread: the click returns before
// the tool has finished, and the tool's summary comes back on the main thread.
TEST(JelkSuiteWidgetCommands, ExecuteRunsTheSiblingToolOffTheMainThread) {
    TestSupport::TemporaryHome home;
    // The tool waits for this file to exist, looking every 0.05 seconds up to 1200 times, about a
    // minute. If it never appears the tool exits with 9, so a failed test leaves no process
    // waiting for ever.
    const auto go = home.home() / "go";
    // Each run appends its arguments as one line, so both commands can be read back from the same
    // file.
    const auto arguments = home.home() / "arguments";
    // The tool waits until the test lets it go, which the test can only do once the click has returned.
    writeFile(home.home() / "bin" / "vellamy",
              "#!/bin/sh\necho \"$@\" >> '" + arguments.string() +
                  "'\n"
                  "i=0\nwhile [ ! -e '" +
                  go.string() +
                  "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
                  "[ -e '" +
                  go.string() +
                  "' ] || { echo 'never released' >&2; exit 9; }\n"
                  "echo '{\"summary\":\"Offloaded 1.2 GB\"}'\n",
              0755);
    // Set before any widget is built, because the strip and the card decide from the search path
    // whether Vellamy is there to act on.
    ScopedPath path(home.home() / "bin");
    JelkSuiteCommandBus bus(home.home() / "suite");
    // Declared after the bus, so it is destroyed first and the widgets' pointer is put back before
    // the bus goes away.
    ScopedWidgetBus widgets(bus);

    std::vector<QString> messages;
    auto collect = [&messages](const QString& message) { messages.push_back(message); };
    JelkSuiteQuickActionsStrip strip(A::harbrix, std::nullopt, std::nullopt, JelkLanguage::en, true, collect);
    ASSERT_FALSE(strip.model().chips.empty());
    ASSERT_EQ(strip.model().chips.front().kind, K::vellamySmartOffload);
    // Returns while the tool is still waiting. If the command ran on this thread, the call would
    // block until the tool gave up, as the releasing file is written further down.
    strip.trigger(strip.model().chips.front());

    JelkVirtualMemorySummary summary;
    // Needed for the thaw button: without frozen apps the card would offer no second action here,
    // and at(1) below would throw.
    summary.frozenAppCount = 2;
    // Allocated on the heap so that it can be destroyed while its command is still running.
    auto* card = new JelkVirtualMemoryGaugeCard(summary, JelkLanguage::en, violet, A::harbrix, collect);
    ASSERT_TRUE(card->model().showsActions);
    card->perform(card->model().actions.at(1)); // Thaw (2)
    delete card;                                // the command outlives the card and still reports

    EXPECT_TRUE(messages.empty()) << "nothing is reported before the tool ends";
    // Releases both waiting tools at once.
    writeFile(go, "");
    // Both reports arrive through the event loop that waitUntil runs. The assertion stops the test
    // on a timeout instead of comparing a half-filled list.
    ASSERT_TRUE(waitUntil([&] { return messages.size() == 2; }));
    EXPECT_EQ(messages, (std::vector<QString>{"Offloaded 1.2 GB", "Offloaded 1.2 GB"}));
    std::ifstream lines(arguments);
    // The two tools run at the same time, so the order of their lines is not fixed. A multiset
    // ignores order but still reveals a command that was run twice.
    std::multiset<std::string> seen;
    for (std::string line; std::getline(lines, line);) {
        seen.insert(line);
    }
    EXPECT_EQ(seen, (std::multiset<std::string>{"offload --mode gentle --json", "thaw --all --json"}));
}

// Header pill

TEST(JelkVirtualMemoryHeaderPill, TintSymbolAndTitle) {
    JelkVirtualMemorySummary zero;
    zero.pressureLevel = "normal";
    // Each record starts as a copy of an earlier one and changes only what its name says, so a
    // difference in the result can be traced to those fields.
    auto pool = zero;
    pool.activeDiskPoolCount = 1;
    pool.diskPoolVirtualBytes = 2'000'000'000;
    auto criticalPool = pool;
    criticalPool.pressureLevel = "critical";
    auto warningRamDisk = zero;
    warningRamDisk.pressureLevel = "warning";
    warningRamDisk.mountedRAMDiskCount = 1;
    warningRamDisk.ramDiskTotalBytes = 512'000'000;
    auto warning = zero;
    warning.pressureLevel = "warning";
    // Has the same pool as above but a capital letter in the level. The level is compared exactly,
    // so the tint is the pool's and not the danger colour.
    auto otherCase = pool;
    otherCase.pressureLevel = "Critical";
    auto swapOnly = zero;
    swapOnly.swapUsedBytes = 1'000'000;
    swapOnly.swapTotalBytes = 2'000'000'000;
    struct Case {
        const char* why;
        JelkVirtualMemorySummary summary;
        JelkLanguage language;
        QColor tint;
        const char* symbol;
        QString title;
    };
    // The tint is picked in the order critical pressure, active pool or RAM disk, warning
    // pressure, then cyan. The symbol ignores pressure and follows the pool or RAM disk alone, so
    // a critical pool is red but keeps its drive symbol. Swap changes the title only, and shows
    // the used 1.0 MB rather than the 2 GB total. Gigabytes take two decimals and megabytes one.
    const Case cases[] = {
        {"all zero", zero, JelkLanguage::en, cyan, "memorychip", "VM ON"},
        {"all zero, Turkish", zero, JelkLanguage::tr, cyan, "memorychip", "Sanal Bellek ON"},
        {"an active pool", pool, JelkLanguage::en, violet, "externaldrive.badge.timemachine", "VM: Pool 2.00 GB"},
        {"critical outranks the pool", criticalPool, JelkLanguage::en, JelkGlassTokens::danger(),
         "externaldrive.badge.timemachine", "VM: Pool 2.00 GB"},
        {"the expansion outranks warning", warningRamDisk, JelkLanguage::tr, violet, "externaldrive.badge.timemachine",
         "Sanal Bellek: RAMDisk 512.0 MB"},
        {"warning alone", warning, JelkLanguage::en, JelkGlassTokens::warning(), "memorychip", "VM ON"},
        {"other case matches no rule", otherCase, JelkLanguage::en, violet, "externaldrive.badge.timemachine",
         "VM: Pool 2.00 GB"},
        {"swap only", swapOnly, JelkLanguage::en, cyan, "memorychip", "VM: Swap 1.0 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto model = JelkVirtualMemoryHeaderPill::makeModel(c.summary, c.language);
        EXPECT_EQ(model.tint, c.tint);
        EXPECT_EQ(model.symbolName, c.symbol);
        EXPECT_EQ(model.title, c.title);
        EXPECT_EQ(model.fill, jelkWithOpacity(c.tint, 0.2));
        EXPECT_EQ(model.border, jelkWithOpacity(c.tint, 0.45));
    }

    int taps = 0;
    JelkVirtualMemoryHeaderPill pill(zero, JelkLanguage::en, [&] { ++taps; });
    pill.click();
    EXPECT_EQ(taps, 1) << "a host action replaces opening Vellamy";
    EXPECT_EQ(pill.toolTip(), "Virtual Memory active — click to open Vellamy");
}

// Gauge card

TEST(JelkVirtualMemoryGaugeCard, GaugesTilesAndBadges) {
    // Neither tool nor app is present, which keeps the action row empty in this test.
    const JelkVellamyPresence none{};
    JelkVirtualMemorySummary zero;
    zero.pressureLevel = "normal";
    const auto idle = JelkVirtualMemoryGaugeCard::makeModel(zero, JelkLanguage::en, violet, none);
    EXPECT_EQ(idle.stateBadge, "STANDBY");
    EXPECT_EQ(idle.statusColor, JelkGlassTokens::success());
    EXPECT_FALSE(idle.showsLiveBadge);
    EXPECT_TRUE(idle.effectiveBadge.isEmpty());
    // Both totals are zero here, so the percentage must come out as 0% without dividing by them.
    EXPECT_EQ(idle.gauges[0].valueText, "0 B / 0 B (0%)");
    EXPECT_EQ(idle.gauges[1].valueText, "0 B (Standby)");
    EXPECT_DOUBLE_EQ(idle.gauges[1].fraction, 0);
    EXPECT_EQ(idle.tiles[0].value, "0 B / 0 B");
    EXPECT_TRUE(idle.tiles[0].detail.isEmpty());
    EXPECT_EQ(idle.tiles[0].tint, JelkGlassTokens::textSecondary());
    EXPECT_EQ(idle.tiles[1].value, "Off");
    EXPECT_EQ(idle.tiles[1].tint, JelkGlassTokens::textMuted());
    EXPECT_EQ(idle.tiles[2].value, "Off");
    EXPECT_EQ(idle.tiles[3].value, "0 frozen");
    EXPECT_EQ(idle.tiles[3].tint, JelkGlassTokens::textMuted());
    EXPECT_FALSE(idle.showsActions);
    EXPECT_EQ(JelkVirtualMemoryGaugeCard::makeModel(zero, JelkLanguage::tr, violet, none).gauges[1].valueText,
              "0 B (Boşta)");

    auto swap = zero;
    swap.physicalTotalBytes = 16'000'000'000;
    swap.physicalUsedBytes = 12'000'000'000;
    swap.swapTotalBytes = 2'000'000'000;
    // Used swap above the total raises the total to match: 3 GB of 2 GB is shown as 3.00 GB of
    // 3.00 GB, 100%, and the effective memory is 16 + 3 = 19 GB.
    swap.swapUsedBytes = 3'000'000'000; // above its total
    swap.swapFileCount = 3;
    swap.swapEncrypted = true;
    swap.isVellamyRunning = true;
    const auto swapping = JelkVirtualMemoryGaugeCard::makeModel(swap, JelkLanguage::en, emerald, none);
    EXPECT_EQ(swapping.stateBadge, "ACTIVE");
    EXPECT_EQ(swapping.statusColor, cyan);
    EXPECT_TRUE(swapping.showsLiveBadge);
    EXPECT_EQ(swapping.liveBadge, "Vellamy Live");
    EXPECT_EQ(swapping.effectiveBadge, "Effective: 19.00 GB") << "physical total plus the larger swap figure";
    EXPECT_EQ(swapping.gauges[0].valueText, "12.00 GB / 16.00 GB (75%)");
    EXPECT_EQ(swapping.gauges[0].tint, emerald) << "the host's accent";
    EXPECT_DOUBLE_EQ(swapping.gauges[0].fraction, 0.75);
    EXPECT_EQ(swapping.gauges[1].valueText, "3.00 GB / 3.00 GB (100%)");
    EXPECT_EQ(swapping.gauges[1].tint, cyan);
    // The number in the label is the count of swap files, and the cipher name in the detail below
    // appears because the swap is marked as encrypted.
    EXPECT_EQ(swapping.tiles[0].label, "Linux Swap (3)");
    EXPECT_EQ(swapping.tiles[0].detail, "100% \u2022 AES-XTS");
    EXPECT_EQ(swapping.tiles[0].tint, cyan);

    auto vellamy = zero;
    vellamy.pressureLevel = "warning";
    // Zero active pools together with pool names is deliberate: the tile's value follows the count
    // while its detail follows the names.
    vellamy.activeDiskPoolCount = 0;
    vellamy.diskPoolNames = {"alpha", "beta"};
    vellamy.mountedSparseDiskCount = 1;
    vellamy.sparseDiskVirtualBytes = 10'000'000'000;
    vellamy.sparseDiskActualBytes = 1'000'000'000;
    vellamy.mountedRAMDiskCount = 1;
    // A RAM disk, frozen apps and reclaimed bytes all compete for the last tile. The value shows
    // the disk's 1.00 GB, and the detail shows the 300 MB reclaimed instead of the name "scratch".
    vellamy.ramDiskTotalBytes = 1'000'000'000;
    vellamy.ramDiskNames = {"scratch"};
    vellamy.frozenAppCount = 2;
    vellamy.reclaimedFromFrozenBytes = 300'000'000;
    const auto expanded = JelkVirtualMemoryGaugeCard::makeModel(vellamy, JelkLanguage::en, violet, none);
    EXPECT_EQ(expanded.statusColor, violet) << "warning pressure changes nothing on the card";
    EXPECT_EQ(expanded.tiles[1].value, "Off");
    EXPECT_EQ(expanded.tiles[1].detail, "alpha, beta") << "names shown even with no active pool";
    EXPECT_EQ(expanded.tiles[2].value, "1.00 GB / 10.00 GB");
    EXPECT_EQ(expanded.tiles[2].tint, emerald);
    EXPECT_EQ(expanded.tiles[3].value, "1.00 GB") << "a RAM disk's size wins over the frozen count";
    EXPECT_EQ(expanded.tiles[3].detail, "\u2193 300.0 MB") << "reclaimed bytes win over the RAM disk names";
    EXPECT_EQ(expanded.tiles[3].tint, JelkGlassTokens::warning());

    // Differs from the record above in its pressure level alone, so the red status and red swap
    // gauge below come from that.
    auto critical = vellamy;
    critical.pressureLevel = "critical";
    const auto danger = JelkVirtualMemoryGaugeCard::makeModel(critical, JelkLanguage::tr, violet, none);
    EXPECT_EQ(danger.statusColor, JelkGlassTokens::danger());
    EXPECT_EQ(danger.gauges[1].tint, JelkGlassTokens::danger());
    EXPECT_EQ(danger.stateBadge, "AÇIK");

    // Works like the banner's bar but with a smaller stub: 0.001 of 300 would be 0.3 and becomes
    // 4. Zero, negative and NaN fractions give no fill, and anything above 1 is held at the full
    // width.
    EXPECT_DOUBLE_EQ(JelkVirtualMemoryGaugeCard::gaugeFillWidth(0.001, 300), 4);
    EXPECT_DOUBLE_EQ(JelkVirtualMemoryGaugeCard::gaugeFillWidth(1.5, 300), 300);
    EXPECT_DOUBLE_EQ(JelkVirtualMemoryGaugeCard::gaugeFillWidth(0, 300), 0);
    EXPECT_DOUBLE_EQ(JelkVirtualMemoryGaugeCard::gaugeFillWidth(-0.5, 300), 0);
    EXPECT_DOUBLE_EQ(JelkVirtualMemoryGaugeCard::gaugeFillWidth(std::nan(""), 300), 0);
    // The limit is tested from both sides. 300 and 192 leave 8 of the 500 free and fit on one row;
    // one more pixel leaves 7 and does not.
    EXPECT_TRUE(JelkVirtualMemoryGaugeCard::headerFitsOnOneRow(300, 192, 500));
    EXPECT_FALSE(JelkVirtualMemoryGaugeCard::headerFitsOnOneRow(300, 193, 500));
}

TEST(JelkVirtualMemoryGaugeCard, ActionRowFollowsTheSiblingAndFrozenCount) {
    struct Case {
        const char* why;
        JelkVellamyPresence presence;
        std::int64_t frozen;
        JelkLanguage language;
        std::vector<QString> labels;
    };
    // The presence pair is tool first, then installed app. Either one brings Smart Offload, a
    // frozen count above zero adds the thaw button, and Disk Lab needs the app itself. With
    // neither, even three frozen apps give no buttons.
    const Case cases[] = {
        {"neither tool nor app", {false, false}, 3, JelkLanguage::en, {}},
        {"tool only: no disk lab", {true, false}, 0, JelkLanguage::en, {"Smart Offload"}},
        {"one frozen app", {true, false}, 1, JelkLanguage::en, {"Smart Offload", "Thaw (1)"}},
        {"installed", {false, true}, 2, JelkLanguage::en, {"Smart Offload", "Thaw (2)", "Disk Lab"}},
        {"Turkish", {true, true}, 4, JelkLanguage::tr, {"Akıllı RAM Aç", "Uyandır (4)", "Disk Lab"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        JelkVirtualMemorySummary summary;
        summary.frozenAppCount = c.frozen;
        const auto model = JelkVirtualMemoryGaugeCard::makeModel(summary, c.language, violet, c.presence);
        std::vector<QString> labels;
        for (const auto& action : model.actions) {
            labels.push_back(action.label);
        }
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(model.showsActions, !c.labels.empty());
        // The first case has no actions, and front() on an empty vector is undefined. Where there
        // are actions, Smart Offload leads and is highlighted, and its English success text is
        // kept in the model even under Turkish.
        if (!model.actions.empty()) {
            EXPECT_TRUE(model.actions.front().isActiveStyle);
            EXPECT_EQ(model.actions.front().successEnglish, "Completed Vellamy Smart RAM Offload");
        }
    }
}
