/*
 * Exercises the version-and-logs view, the version badge that opens it and the feedback button,
 * using real Qt widgets driven by clicks and keys. Log entries go in through a logger on a
 * temporary folder, and results are read back from the view's state, from labels found by object
 * name, and from the clipboard. The release loader and the URL opener are replaceable functions
 * reached by reference and shared by the tests, so a test that swaps one has to put the old one
 * back. Clicks are handled synchronously, so most checks follow directly without an event loop.
 */
#include "JelkKit/Design/Controls/JelkFeedbackButton.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Controls/JelkVersionBadge.h"
#include "JelkKit/Design/Views/JelkVersionAndLogsView.h"
#include "JelkKit/System/JelkAppLogger.h"
#include "TestSupport/TemporaryHome.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

namespace {

// Drops each message it is given. The tests read log entries through the view, so nothing needs to
// be captured here.
class SilentSink final : public JelkLogSink {
public:
    void send(JelkLogLevel, const std::string&, const std::string&, const std::string&) override {}
};

// A logger on a temporary folder, with 500 lines: every 17th a warning or an error (30 in all), the rest debug and
// info, each message numbered in writing order.
struct LogFixture {
    // Must stay declared before the logger: members are built in declaration order and the
    // logger's initializer calls folder.path(). Destruction runs in reverse, so the logger goes
    // before its folder.
    TestSupport::TemporaryDirectory folder;
    JelkAppLogger logger{"Harbrix",
                         folder.path(),
                         JelkAppLogger::defaultMaxFileBytes,
                         5,
                         [] {
                             // This version ends up in the copied log lines as "[v1.4.2#57]". It
                             // is independent of the version handed to the view, which some tests
                             // set to 1.0.0 (100).
                             return JelkAppVersion{"1.4.2", "57"};
                         },
                         std::make_shared<SilentSink>()};

    void writeFiveHundred() {
        int serious = 0;
        for (int line = 0; line < 500; ++line) {
            JelkLogLevel level = line % 2 ? JelkLogLevel::info : JelkLogLevel::debug;
            // The multiples of 17 below 500 run from 0 to 29 × 17 = 493, exactly 30, so the limit
            // on serious lines takes effect only if the loop is made longer.
            if (line % 17 == 0 && serious < 30) {
                level = serious % 2 ? JelkLogLevel::error : JelkLogLevel::warn;
                ++serious;
            }
            logger.log(level, "pf", "line " + std::to_string(line));
        }
    }
};

// The messages of the rows on screen, top to bottom.
std::vector<std::string> shownMessages(const QWidget& view) {
    // findChildren walks the child tree, so the result follows the order in which the rows were
    // added. It also returns labels that merely wait for deferred deletion; since tests call this
    // right after a click, old rows have to be detached at once or the counts would be too high.
    std::vector<std::string> messages;
    for (const QLabel* label : view.findChildren<QLabel*>("message")) {
        messages.push_back(label->text().toStdString());
    }
    return messages;
}

// Looks a button up by object name, which ties these tests to the names the view sets. The result
// is null when no button carries the name.
QAbstractButton* button(const QWidget& view, const char* name) {
    return view.findChild<QAbstractButton*>(name);
}

// Replaces the shared release loader for the lifetime of the object and restores it on
// destruction, even when an ASSERT leaves the test early. It has to exist before the view that
// should see its records.
struct ScopedReleaseLoader {
    explicit ScopedReleaseLoader(std::vector<JelkReleaseLogRecord> records)
        : saved(JelkVersionAndLogsView::bundledReleaseLoader()) {
        // The records are captured by copy because the constructor's parameter is gone by the time
        // the loader is called. Matching is by exact app name, so a record for "Morvash" yields an
        // empty list for "Harbrix".
        JelkVersionAndLogsView::bundledReleaseLoader() = [records](const std::string& appName) {
            std::vector<JelkReleaseLogRecord> matching;
            for (const auto& record : records) {
                if (record.app == appName) {
                    matching.push_back(record);
                }
            }
            return matching;
        };
    }
    ~ScopedReleaseLoader() { JelkVersionAndLogsView::bundledReleaseLoader() = saved; }
    std::function<std::vector<JelkReleaseLogRecord>(const std::string&)> saved;
};

// Fills the fields that no test varies with fixed values. The build is 57 whatever version is
// passed, so tests tell records apart by version.
JelkReleaseLogRecord record(const std::string& app, const std::string& version, const std::string& summary) {
    JelkReleaseLogRecord result;
    result.app = app;
    result.toVersion = version;
    result.toBuild = 57;
    result.bumpKind = "minor";
    result.section = "Added";
    result.timestamp = "2026-03-01T14:05:09Z";
    result.summary = summary;
    return result;
}

} // namespace

TEST(JelkVersionAndLogsView, LevelFilterCapAndNewestFirstOnA500LineLog) {
    TestSupport::TemporaryHome home;
    LogFixture fixture;
    fixture.writeFiveHundred();
    // Built after the log is filled, because the first checks run without asking the view to
    // refresh.
    JelkVersionAndLogsView view("Harbrix", {"1.4.2", "57"}, fixture.logger, JelkProductPalette::deepEmerald,
                                JelkLanguage::en, {}, {});
    view.show();
    EXPECT_EQ(view.uiState().entries.size(), 120u);
    EXPECT_EQ(shownMessages(view).size(), 120u);
    EXPECT_EQ(shownMessages(view).front(), "line 499");

    button(view, "level-warn")->click();
    EXPECT_EQ(view.uiState().selectedMinLevel, JelkLogLevel::warn);
    const std::vector<std::string> serious = shownMessages(view);
    ASSERT_EQ(serious.size(), 30u);
    EXPECT_EQ(serious.front(), "line 493") << "newest first";
    EXPECT_EQ(serious.back(), "line 0");

    // Copy: the chosen level only, oldest first, one line each, no line feed at the end.
    button(view, "level-error")->click();
    EXPECT_EQ(shownMessages(view).size(), 15u);
    button(view, "copyButton")->click();
    // Splitting also guards the ending, since a final line feed would add an empty sixteenth
    // element.
    const QStringList lines = QGuiApplication::clipboard()->text().split('\n');
    ASSERT_EQ(lines.size(), 15);
    EXPECT_TRUE(lines.front().startsWith("[")) << lines.front().toStdString();
    EXPECT_TRUE(lines.front().endsWith("] [ERROR] [v1.4.2#57] [pf] line 17")) << lines.front().toStdString();
    EXPECT_TRUE(lines.back().endsWith("[pf] line 493"));
    EXPECT_FALSE(QGuiApplication::clipboard()->text().endsWith('\n'));
    EXPECT_TRUE(view.uiState().copiedToast);
    EXPECT_EQ(button(view, "copyButton")->text(), "Copied");

    // "Copied" stays through refresh, a level change and clear; clear leaves the empty text.
    button(view, "refreshButton")->click();
    button(view, "level-debug")->click();
    button(view, "clearButton")->click();
    EXPECT_EQ(button(view, "copyButton")->text(), "Copied");
    EXPECT_TRUE(view.uiState().entries.empty());
    ASSERT_NE(view.findChild<QLabel*>("entriesEmpty"), nullptr);
    EXPECT_EQ(view.findChild<QLabel*>("entriesEmpty")->text(), "No runtime log entries match the filter yet.");
    // Clearing removes the entries but has to leave the log folder itself in place.
    EXPECT_TRUE(std::filesystem::is_directory(fixture.folder.path()));
}

// The log holds a single info line, so the error filter leaves no rows. Copying must then neither
// overwrite the clipboard nor report success, which is why the button keeps its Turkish "Kopyala"
// label.
TEST(JelkVersionAndLogsView, CopyWithNothingToCopyLeavesTheClipboardAlone) {
    TestSupport::TemporaryHome home;
    LogFixture fixture;
    fixture.logger.info("only info", "app");
    QGuiApplication::clipboard()->setText("the user's own text");
    JelkVersionAndLogsView view("Harbrix", {"1.0.0", "100"}, fixture.logger, JelkProductPalette::deepEmerald,
                                JelkLanguage::tr, {}, {});
    view.show();
    button(view, "level-error")->click();
    button(view, "copyButton")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "the user's own text");
    EXPECT_FALSE(view.uiState().copiedToast);
    EXPECT_EQ(button(view, "copyButton")->text(), "Kopyala");
    EXPECT_EQ(button(view, "level-debug")->text(), "Tümü");
    EXPECT_EQ(button(view, "level-info")->text(), "INFO+");
}

// The date up to the "T" and everything from the fraction on are dropped. A time without seconds
// stays as "14:05", and text without a "T" or a fraction, such as "short", passes through
// unchanged, as does an empty string.
TEST(JelkVersionAndLogsView, TimeColumn) {
    const struct {
        const char* timestamp;
        const char* time;
    } cases[] = {{"2026-03-01T14:05:09.123Z", "14:05:09"},
                 {"2026-03-01T14:05", "14:05"},
                 {"14:05:09.5", "14:05:09"},
                 {"", ""},
                 {"short", "short"}};
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.timestamp);
        EXPECT_EQ(JelkVersionAndLogsView::timeColumnText(testCase.timestamp).toStdString(), testCase.time);
    }
}

TEST(JelkVersionAndLogsView, OutsideTextIsShownAsPlainText) {
    TestSupport::TemporaryHome home;
    LogFixture fixture;
    fixture.logger.info("<b>bold</b> \u202Eevil", "<i>cat</i>");
    ScopedReleaseLoader releases({record("Harbrix", "1.4.2", "<a href='x'>link</a>")});
    JelkVersionAndLogsView view("Harbrix", {"1.4.2", "57"}, fixture.logger, JelkProductPalette::deepEmerald,
                                JelkLanguage::en, {}, {});
    view.show();
    for (const QLabel* label : view.findChildren<QLabel*>()) {
        if (label->text().isEmpty()) {
            continue; // the headings' symbols
        }
        // Checked on every label with text, not only log rows, so that the release summary with
        // its link tag and the category are covered too.
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
    ASSERT_EQ(shownMessages(view).size(), 1u);
    EXPECT_EQ(shownMessages(view)[0], "<b>bold</b> \\u{202E}evil");
}

TEST(JelkVersionAndLogsView, LongUnbrokenWordsWrapAnywhereAndTheSheetNeverWidens) {
    TestSupport::TemporaryHome home;
    LogFixture fixture;
    ScopedReleaseLoader releases({record("Harbrix", "1.4.2", "short")});
    JelkVersionAndLogsView empty("Harbrix", {"1.4.2", "57"}, fixture.logger, JelkProductPalette::deepEmerald,
                                 JelkLanguage::en, {}, {});
    // Width with no log entries, taken before the first long word is logged. It serves as the
    // limit if it already exceeds 720.
    const int baseline = empty.sizeHint().width();
    for (const int length : {80, 300}) {
        SCOPED_TRACE(length);
        const std::string word(static_cast<std::size_t>(length), 'x');
        // The log keeps growing across passes. In the second one both words are present, and the
        // first message label found is the newest, with 305 characters including "/tmp/".
        fixture.logger.info("/tmp/" + word, "pf");
        JelkVersionAndLogsView view("Harbrix", {"1.4.2", "57"}, fixture.logger, JelkProductPalette::deepEmerald,
                                    JelkLanguage::en, {}, {});
        view.resize(720, 560);
        view.show();
        EXPECT_LE(view.sizeHint().width(), std::max(baseline, 720));
        EXPECT_LE(view.minimumSizeHint().width(), 720);
        const auto* message = view.findChild<QLabel*>("message");
        ASSERT_NE(message, nullptr);
        // A label that could not break the word would need its full width as a minimum; the bound
        // shows that the layout may shrink the row.
        EXPECT_LT(message->minimumSizeHint().width(), 300);
        // Shown with break opportunities; selected and copied without them.
        EXPECT_EQ(message->text().remove(QChar(0x200B)).toStdString(), "/tmp/" + word);
        auto* selectable = const_cast<QLabel*>(message);
        // The length comes from the displayed text, break characters included. Counting only the
        // original word would leave its end unselected.
        selectable->setSelection(0, static_cast<int>(message->text().size()));
        QTest::keyClick(selectable, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "/tmp/" + word);
    }
}

TEST(JelkVersionAndLogsView, BundledRecordsWinAndTheFallbackOnlyStandsInForNone) {
    TestSupport::TemporaryHome home;
    LogFixture fixture;
    const std::vector<JelkReleaseLogRecord> fallback{record("Harbrix", "1.0.0", "built in")};
    const auto releaseVersions = [](const JelkVersionAndLogsView& view) {
        std::vector<std::string> versions;
        for (const auto& shown : view.uiState().releases) {
            versions.push_back(shown.toVersion);
        }
        return versions;
    };
    {
        // Only another app has a record, so for "Harbrix" the loader returns nothing. With no
        // fallback either, the view shows its empty text.
        ScopedReleaseLoader releases({record("Morvash", "9.9.9", "another app")});
        // The last argument is the close callback. Passing one gives the view a header with a
        // title; the embedded views below pass none and have no title label.
        JelkVersionAndLogsView sheet("Harbrix", {"1.0.0", "100"}, fixture.logger, JelkProductPalette::deepEmerald,
                                     JelkLanguage::en, {}, [] {});
        sheet.show();
        EXPECT_TRUE(sheet.uiState().releases.empty());
        ASSERT_NE(sheet.findChild<QLabel*>("releasesEmpty"), nullptr);
        EXPECT_EQ(sheet.findChild<QLabel*>("releasesEmpty")->text(), "No release log records found for this build.");
        EXPECT_EQ(sheet.findChild<QLabel*>("title")->text(), "Harbrix · Version & Logs");

        JelkVersionAndLogsView embedded("Harbrix", {"1.0.0", "100"}, fixture.logger, JelkProductPalette::deepEmerald,
                                        JelkLanguage::tr, fallback, {});
        embedded.show();
        EXPECT_EQ(releaseVersions(embedded), std::vector<std::string>{"1.0.0"});
        EXPECT_EQ(embedded.findChild<QLabel*>("title"), nullptr) << "embedded: no header";
    }
    {
        ScopedReleaseLoader releases({record("Harbrix", "1.4.2", "bundled")});
        // Both sources hold a record for this app. Only the bundled 1.4.2 may show, since the
        // fallback is not merged in.
        JelkVersionAndLogsView embedded("Harbrix", {"1.4.2", "57"}, fixture.logger, JelkProductPalette::deepEmerald,
                                        JelkLanguage::en, fallback, {});
        embedded.show();
        EXPECT_EQ(releaseVersions(embedded), std::vector<std::string>{"1.4.2"});
    }
    // The release log built into the program holds the product's own history.
    const auto builtIn = JelkVersionAndLogsView::bundledReleaseLoader()("harbrix");
    ASSERT_FALSE(builtIn.empty());
    EXPECT_EQ(builtIn.back().toVersion, "1.0.0");
    EXPECT_FALSE(builtIn.back().localizedSummary(JelkLanguage::tr).empty());
}

TEST(JelkVersionBadge, TextsAndTooltip) {
    const JelkAppVersion version{"1.4.2", "57"};
    EXPECT_EQ(JelkVersionBadge::text(version, false), "v1.4.2");
    EXPECT_EQ(JelkVersionBadge::text(version, true), "v1.4.2 (57)");
    EXPECT_EQ(JelkVersionBadgeButton::toolTipText(version, JelkLanguage::en),
              "Version v1.4.2 (57) — Click to view Release History & Logs");
    EXPECT_EQ(JelkVersionBadgeButton::toolTipText(version, JelkLanguage::tr),
              "Sürüm v1.4.2 (57) — Sürüm Geçmişi ve Logları görmek için tıklayın");
}

TEST(JelkVersionBadgeButton, FeedbackIconSharedLoggerAndAFreshSheetEachTime) {
    TestSupport::TemporaryHome home;
    const JelkAppVersion version{"1.4.2", "57"};
    JelkVersionBadgeButton alone("Harbrix", version, nullptr, JelkProductPalette::deepEmerald, JelkLanguage::en, false,
                                 false);
    EXPECT_TRUE(alone.findChildren<JelkFeedbackButton*>().isEmpty());
    JelkVersionBadgeButton withFeedback("Harbrix", version, nullptr, JelkProductPalette::deepEmerald, JelkLanguage::en,
                                        true, true);
    ASSERT_EQ(withFeedback.findChildren<JelkFeedbackButton*>().size(), 1);
    EXPECT_EQ(withFeedback.findChild<JelkFeedbackButton*>()->style(), JelkFeedbackButtonStyle::compactIcon);
    // Addresses are compared because both buttons, given no logger, must use the very same object:
    // the one shared under the app name.
    EXPECT_EQ(&alone.logger(), &withFeedback.logger());
    EXPECT_EQ(&alone.logger(), &JelkAppLogger::shared("Harbrix"));
    EXPECT_EQ(alone.badgeButton()->text(), "v1.4.2");
    EXPECT_EQ(withFeedback.badgeButton()->text(), "v1.4.2 (57)");

    QWidget window;
    auto* badge = new JelkVersionBadgeButton("Harbrix", version, nullptr, JelkProductPalette::deepEmerald,
                                             JelkLanguage::en, false, true, &window);
    (new QHBoxLayout(&window))->addWidget(badge);
    window.show();
    badge->badgeButton()->click();
    ASSERT_TRUE(badge->isPresented());
    QDialog* sheet = badge->sheet();
    EXPECT_GE(sheet->minimumWidth(), 720);
    EXPECT_GE(sheet->minimumHeight(), 560);
    auto* view = sheet->findChild<JelkVersionAndLogsView*>();
    ASSERT_NE(view, nullptr);
    view->findChild<QAbstractButton*>("level-error")->click();
    EXPECT_EQ(view->uiState().selectedMinLevel, JelkLogLevel::error);

    QTest::keyClick(sheet, Qt::Key_Escape);
    // No event loop runs here to carry out deferred deletions, so they are delivered by hand.
    // After this the earlier sheet and view pointers must not be used, and the view is looked up
    // again after the next click.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(badge->isPresented());

    badge->badgeButton()->click();
    ASSERT_TRUE(badge->isPresented());
    view = badge->sheet()->findChild<JelkVersionAndLogsView*>();
    // The error level chosen in the first sheet must not carry over: the second starts again at
    // debug with no copied notice.
    EXPECT_EQ(view->uiState().selectedMinLevel, JelkLogLevel::debug);
    EXPECT_FALSE(view->uiState().copiedToast);
    badge->sheet()->findChild<QAbstractButton*>("closeButton")->click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(badge->isPresented());
}

TEST(JelkFeedbackButton, OpensThePageInItsOwnLanguageAndBase) {
    TestSupport::TemporaryHome home;
    std::vector<QUrl> opened;
    auto saved = JelkFeedbackService::urlOpener();
    // Records the address instead of starting a browser. The lambda refers to a local vector, so
    // it must not stay installed after the test returns.
    JelkFeedbackService::urlOpener() = [&](const QUrl& url, const std::function<void()>&) { opened.push_back(url); };

    JelkFeedbackButton turkish("Harbrix", {"1.4.2", "57"}, JelkFeedbackKind::feature, JelkLanguage::tr,
                               JelkFeedbackButtonStyle::labeledPill);
    EXPECT_EQ(turkish.toolTip(), "Sizi dinliyoruz — Hata bildir veya fikir paylaş");
    EXPECT_EQ(turkish.findChild<JelkButton*>()->text(), "Geri Bildirim & Fikir Gönder");
    turkish.click();

    JelkFeedbackButton chip("Harbrix", {"1.4.2", "57"}, JelkFeedbackKind::bug, JelkLanguage::en,
                            JelkFeedbackButtonStyle::compactIcon, std::string(" https://example.test/ "));
    EXPECT_EQ(chip.accessibleName(), "Listening to you — Report a bug or share an idea");
    chip.click();
    // Restored before the first ASSERT, which would return from the test at once and skip this
    // line.
    JelkFeedbackService::urlOpener() = saved;

    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].host(), "quillmoss.com");
    EXPECT_EQ(opened[0].path(), "/tr/geri-bildirim");
    // The comparison stops at "os=" because the value after it depends on the machine.
    EXPECT_TRUE(opened[0].query().startsWith("type=feature&source=desktop_app&os="));
    EXPECT_EQ(opened[1].toString(QUrl::RemoveQuery), "https://example.test/en/feedback");

    // The chip keeps its own size when offered more room.
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    auto* roomy = new JelkFeedbackButton("Harbrix", {"1.0.0", "100"}, JelkFeedbackKind::feature, JelkLanguage::en,
                                         JelkFeedbackButtonStyle::compactIcon);
    layout->addWidget(roomy);
    row.resize(600, 100);
    row.show();
    // Lets the pending layout work finish, so that the size read next is the one the layout
    // assigned within the 600 by 100 row.
    QApplication::processEvents();
    EXPECT_EQ(roomy->size(), roomy->sizeHint());
}

// Without a browser to start, a click still answers: a notice beside the button names the page.
TEST(JelkFeedbackButton, SaysSoWhenNoBrowserOpens) {
    TestSupport::TemporaryHome home;
    auto saved = JelkFeedbackService::urlOpener();
    bool browserStarts = true;
    int attempts = 0;
    // Both locals are captured by reference, so changing browserStarts later switches the opener
    // to its failing path. The failure callback runs inside the click, and the notice can be
    // checked without waiting.
    JelkFeedbackService::urlOpener() = [&](const QUrl&, const std::function<void()>& failed) {
        ++attempts;
        if (!browserStarts) {
            failed();
        }
    };
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* button = new JelkFeedbackButton("Harbrix", {"1.4.2", "57"}, JelkFeedbackKind::bug, JelkLanguage::tr,
                                          JelkFeedbackButtonStyle::labeledPill, std::string("https://example.test"));
    layout->addWidget(button);
    window.show();
    button->click();
    EXPECT_FALSE(QToolTip::text().contains("tarayıcısı")) << "a browser that opens needs no notice";

    browserStarts = false;
    button->click();
    EXPECT_EQ(attempts, 2);
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_TRUE(QToolTip::text().contains("Web tarayıcısı açılamadı")) << QToolTip::text().toStdString();
    // The notice must carry the full page address, built from the given base and the Turkish path,
    // so that the user can open it by hand.
    EXPECT_TRUE(QToolTip::text().contains("https://example.test/tr/geri-bildirim")) << QToolTip::text().toStdString();
    JelkFeedbackService::urlOpener() = saved;
}
