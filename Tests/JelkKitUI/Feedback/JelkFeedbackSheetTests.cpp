/*
 * Drives the feedback sheet as a user would: widgets are found by object name, clicked or filled
 * in, and the outcome is read from uiState() and from what is visible. The file chooser and the
 * submitter are static hooks shared by all sheets, so a test that replaces one puts the saved one
 * back. Sending runs on another thread and its result arrives through the event loop, which is why
 * tests wait with waitUntil. One test uses a real HTTP endpoint on loopback; others supply a
 * submitter that answers in place or blocks on a promise.
 */
#include "JelkKit/Design/Controls/JelkWidgetParts.h"
#include "JelkKit/Design/Views/JelkFeedbackSheet.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/TemporaryHome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTest>
#include <QThreadPool>
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Encodes a plain image in memory. The buffer writes into bytes, which is declared first and so
// outlives it.
std::string pngOf(QSize size, QColor colour) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Returns the path so that calls can stand inside a list of files. The stream is a temporary and
// is closed at the end of its statement, so the file is complete when the path is handed on.
std::filesystem::path writeFile(const std::filesystem::path& path, const std::string& body) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << body;
    return path;
}

// Keeps running the event loop, because the sheet's results reach it there and a plain sleep would
// stall them. The condition is tested once more after the time limit, so a result from the last
// round still counts.
bool waitUntil(const std::function<bool()>& done, int milliseconds = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

// The chooser the sheet asks; hands out the files a test queued and counts the calls.
struct FakeChooser {
    std::vector<std::filesystem::path> next;
    int calls = 0;
    // The hook captures this, so the object must stay where it is and live as long as the hook may
    // be called; the destructor puts the former chooser back.
    FakeChooser() {
        saved_ = JelkFeedbackSheet::screenshotChooser();
        JelkFeedbackSheet::screenshotChooser() = [this](QWidget*, JelkLanguage) {
            ++calls;
            // Hands the queued files out once and leaves the queue empty, so another click without
            // refilling acts like a cancelled dialog.
            return std::exchange(next, {});
        };
    }
    ~FakeChooser() { JelkFeedbackSheet::screenshotChooser() = saved_; }

private:
    JelkFeedbackSheet::ScreenshotChooser saved_;
};

// The default onClose does nothing but is still callable, so the sheet gets its close button;
// passing nullptr is what leaves the button out.
std::unique_ptr<JelkFeedbackSheet> makeSheet(
    JelkLanguage language = JelkLanguage::en, std::optional<std::string> baseURL = std::nullopt,
    std::function<void()> onClose = [] {}) {
    JelkAppVersion version;
    version.shortVersion = "2.4.1";
    return std::make_unique<JelkFeedbackSheet>("Harbrix", version, JelkProductPalette::deepEmerald, language,
                                               std::move(baseURL), std::move(onClose));
}

template <typename T> T* child(QWidget& parent, const char* name) {
    return parent.findChild<T*>(QString::fromLatin1(name));
}

// A missing widget counts as not shown. isVisibleTo asks whether it would be visible if the sheet
// were, so the check also works on sheets that were never shown.
bool shown(QWidget& sheet, const char* name) {
    QWidget* widget = child<QWidget>(sheet, name);
    return widget != nullptr && widget->isVisibleTo(&sheet);
}

} // namespace

TEST(JelkFeedbackSheet, FreshSheetAndKinds) {
    auto sheet = makeSheet();
    EXPECT_EQ(sheet->uiState().kind, JelkFeedbackKind::feature);
    EXPECT_TRUE(sheet->uiState().email.empty());
    EXPECT_TRUE(sheet->uiState().screenshots.empty());
    EXPECT_FALSE(shown(*sheet, "statusHint"));
    EXPECT_FALSE(shown(*sheet, "errorRow"));
    EXPECT_TRUE(child<QAbstractButton>(*sheet, "send")->isEnabled());
    EXPECT_GE(sheet->minimumWidth(), 560);
    EXPECT_GE(sheet->minimumHeight(), 540);

    // Feature comes last because a fresh sheet starts with it; in this order each click has to
    // change the kind.
    for (const JelkFeedbackKind kind :
         {JelkFeedbackKind::bug, JelkFeedbackKind::newApp, JelkFeedbackKind::general, JelkFeedbackKind::feature}) {
        auto* chip = child<QAbstractButton>(*sheet, ("kind-" + rawValue(kind)).c_str());
        ASSERT_NE(chip, nullptr) << rawValue(kind);
        chip->click();
        EXPECT_EQ(sheet->uiState().kind, kind);
    }
    child<QLineEdit>(*sheet, "email")->setText(QStringLiteral("  a@b.co "));
    EXPECT_EQ(sheet->uiState().email, "  a@b.co ") << "kept exactly as typed";
}

TEST(JelkFeedbackSheet, PickedFilesAreCheckedOneByOne) {
    TestSupport::TemporaryHome home;
    JelkLanguage::setCurrent(JelkLanguage::en); // the limits' and the service's messages follow it
    const auto folder = home.home() / "shots";
    const auto png = pngOf({8, 6}, Qt::blue);
    FakeChooser chooser;

    struct Case {
        const char* why;
        std::vector<std::filesystem::path> files;
        std::vector<std::string> expectedTypes; // of the screenshots added
        bool sizeError;
    };
    // The limit is 5 × 1024 × 1024 = 5242880 bytes. The content is no image, so a file that is
    // attached was accepted by size and name alone.
    const std::string exact(5242880, 'x');
    // The first case gives the same PNG bytes to every name, so the types can only come from the
    // extension, with .bmp falling back to image/png. The third passes a folder and a missing path
    // as files. /dev/zero has no end, so reading it until the end would never finish.
    const Case cases[] = {
        {"kinds by extension, any case",
         {writeFile(folder / "a.JPG", png), writeFile(folder / "b.jpeg", png), writeFile(folder / "c.WebP", png),
          writeFile(folder / "d.GIF", png), writeFile(folder / "e.bmp", png)},
         {"image/jpeg", "image/jpeg", "image/webp", "image/gif", "image/png"},
         false},
        {"exactly the limit is attached, one byte more is refused, later files still read",
         {writeFile(folder / "exact.png", exact), writeFile(folder / "over.png", exact + "y"),
          writeFile(folder / "after.png", png)},
         {"image/png", "image/png"},
         true},
        {"empty and unreadable files add nothing and say nothing",
         {writeFile(folder / "empty.png", ""), folder / "missing.png", folder, writeFile(folder / "ok.gif", png)},
         {"image/gif"},
         false},
        {"a device is never read", {"/dev/zero", "/dev/urandom"}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A new sheet for each case keeps screenshots and errors from carrying over.
        auto sheet = makeSheet(JelkLanguage::tr);
        chooser.next = c.files;
        child<QAbstractButton>(*sheet, "pick")->click();
        std::vector<std::string> types;
        for (const auto& shot : sheet->uiState().screenshots) {
            types.push_back(shot.mimeType);
        }
        EXPECT_EQ(types, c.expectedTypes);
        EXPECT_EQ(sheet->uiState().errorMessage.has_value(), c.sizeError);
        EXPECT_EQ(shown(*sheet, "errorRow"), c.sizeError);
        if (c.sizeError) {
            // The limit's message follows the application's language, not the sheet's.
            EXPECT_EQ(*sheet->uiState().errorMessage, "Each screenshot must be smaller than 5 MB.");
        }
        EXPECT_FALSE(sheet->uiState().statusHint.has_value()) << "picking never touches the status line";
    }
    auto sheet = makeSheet();
    chooser.next = {writeFile(folder / "named.png", png)};
    child<QAbstractButton>(*sheet, "pick")->click();
    ASSERT_EQ(sheet->uiState().screenshots.size(), 1u);
    EXPECT_EQ(sheet->uiState().screenshots[0].filename, "named.png");
    EXPECT_EQ(sheet->uiState().screenshots[0].data, png);
    chooser.next = {};
    child<QAbstractButton>(*sheet, "pick")->click(); // cancelled
    EXPECT_EQ(sheet->uiState().screenshots.size(), 1u);
    // One call for each of the four cases, then one for named.png and one for the cancelled pick,
    // six in all.
    EXPECT_EQ(chooser.calls, static_cast<int>(std::size(cases)) + 2);
}

TEST(JelkFeedbackSheet, ThumbnailsShowWhatDecodes) {
    TestSupport::TemporaryHome home;
    QImage image(16, 10, QImage::Format_ARGB32);
    image.fill(Qt::yellow);
    QByteArray webp;
    QBuffer buffer(&webp);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "WEBP")) << "Qt's WebP plugin (qt6-image-formats-plugins) is missing";
    FakeChooser chooser;
    // Neither file is refused: the second has a known extension and some bytes, and only its
    // thumbnail fails.
    chooser.next = {writeFile(home.home() / "a.webp", webp.toStdString()),
                    writeFile(home.home() / "b.gif", "not an image at all")};
    auto sheet = makeSheet();
    child<QAbstractButton>(*sheet, "pick")->click();
    ASSERT_EQ(sheet->uiState().screenshots.size(), 2u);
    EXPECT_EQ(sheet->uiState().screenshots[0].mimeType, "image/webp");
    EXPECT_EQ(sheet->findChildren<QWidget*>(QStringLiteral("thumbnailImage")).size(), 1)
        << "the WebP decodes; the broken file shows only its size and remove button";
    EXPECT_EQ(sheet->findChildren<QAbstractButton*>(QStringLiteral("remove")).size(), 2);
}

// A large screenshot is decoded once, at the size its thumbnail shows: the tile keeps only that small image, and
// adding or removing other screenshots leaves the tiles already made (and their images) as they are.
TEST(JelkFeedbackSheet, EachThumbnailIsDecodedOnceAtItsOwnSize) {
    TestSupport::TemporaryHome home;
    FakeChooser chooser;
    auto sheet = makeSheet();
    const qreal ratio = sheet->devicePixelRatioF();
    sheet->resize(620, 800);
    sheet->show();
    chooser.next = {writeFile(home.home() / "wide.png", pngOf({4000, 1000}, Qt::cyan))};
    child<QAbstractButton>(*sheet, "pick")->click();
    const auto firstTiles = sheet->findChildren<QWidget*>(QStringLiteral("thumbnailImage"));
    ASSERT_EQ(firstTiles.size(), 1);
    // To cover 112 × 68 the scale is the larger of 112 / 4000 = 0.028 and 68 / 1000 = 0.068, which
    // gives 272 × 68 before the device pixel ratio.
    EXPECT_EQ(firstTiles[0]->property("imageSize").toSize(), (QSizeF(272, 68) * ratio).toSize())
        << "filling 112 × 68, cropped later; never the full 4000 × 1000";
    const QPointer<QWidget> first = firstTiles[0];

    chooser.next = {writeFile(home.home() / "a.png", pngOf({300, 300}, Qt::red)),
                    writeFile(home.home() / "small.png", pngOf({40, 20}, Qt::blue))};
    child<QAbstractButton>(*sheet, "pick")->click();
    // Widgets given to deleteLater() live on until this event is handled. Without it a tile that
    // had been replaced would still exist, and the pointer check could not notice.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(first) << "adding screenshots keeps the tiles already made";
    const auto tiles = sheet->findChildren<QWidget*>(QStringLiteral("thumbnailImage"));
    ASSERT_EQ(tiles.size(), 3);
    // Covering the tile would take a scale of 3.4 (68 / 20), but the factor stops at 1.
    EXPECT_EQ(tiles[2]->property("imageSize").toSize(), QSize(40, 20)) << "a small image is never enlarged";

    const QPointer<QWidget> small = tiles[2];
    sheet->removeScreenshot(sheet->uiState().screenshots[1].id);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first);
    EXPECT_TRUE(small);
    EXPECT_EQ(sheet->findChildren<QWidget*>(QStringLiteral("thumbnailImage")).size(), 2);
    QCoreApplication::processEvents();
    // The strip shows the tiles in the list's order.
    const auto strip = sheet->findChildren<QWidget*>(QStringLiteral("thumbnail"));
    ASSERT_EQ(strip.size(), 2);
    EXPECT_LT(first->mapTo(sheet.get(), QPoint()).x(), small->mapTo(sheet.get(), QPoint()).x());
}

// A note is sent on threads of its own: sibling commands that fill the widgets' pool do not hold it up.
TEST(JelkFeedbackSheet, ASubmissionNeverWaitsBehindWidgetCommands) {
    // The gate keeps the pool's threads blocked until the test opens it; the shared future lets
    // many tasks wait on the one promise.
    auto gate = std::make_shared<std::promise<void>>();
    const std::shared_future<void> open = gate->get_future().share();
    // One task more than there are threads, so each thread is taken and a task is already queued
    // ahead of anything added later.
    const int busy = jelkViewTaskPool().maxThreadCount() + 1;
    for (int i = 0; i < busy; ++i) {
        jelkViewTaskPool().start([open] { open.wait(); });
    }
    const auto saved = JelkFeedbackSheet::submitter();
    JelkFeedbackSheet::submitter() = [](const JelkFeedbackForm&) { return JelkFeedbackReceipt{"FB-9", 0, "Thanks."}; };
    auto sheet = makeSheet();
    child<QAbstractButton>(*sheet, "send")->click();
    // The result is kept instead of asserted here, because a failing ASSERT would leave before the
    // submitter is restored and the gate opened, and the pool would stay blocked for later tests.
    const bool received = waitUntil([&] { return sheet->uiState().receipt.has_value(); }, 30000);
    JelkFeedbackSheet::submitter() = saved;
    gate->set_value();
    ASSERT_TRUE(jelkViewTaskPool().waitForDone(30000));
    EXPECT_TRUE(received) << "the receipt came while every command thread was still busy";
}

TEST(JelkFeedbackSheet, FifoIsNeverOpened) {
    TestSupport::TemporaryHome home;
    const auto fifo = home.home() / "pipe.png";
    // The name ends in .png, so the extension cannot be the reason for leaving the file out.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A writer waits for any reader; if the sheet opened the FIFO, the writer would get through.
    std::atomic<bool> writerGotThrough{false};
    std::thread writer([&] {
        // Opening a FIFO write-only blocks until something opens it for reading.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        writerGotThrough = true;
        if (fd >= 0) {
            (void)::write(fd, "\x89PNG", 4);
            ::close(fd);
        }
    });
    // Gives the writer time to reach its open call; the second pause gives it time to report if
    // the sheet had let it through.
    std::this_thread::sleep_for(50ms);
    FakeChooser chooser;
    chooser.next = {fifo};
    auto sheet = makeSheet();
    child<QAbstractButton>(*sheet, "pick")->click();
    std::this_thread::sleep_for(50ms);
    // Between the thread's start and the join only EXPECT is used: returning while the thread is
    // joinable would end the program.
    EXPECT_FALSE(writerGotThrough.load());
    EXPECT_TRUE(sheet->uiState().screenshots.empty());
    EXPECT_FALSE(sheet->uiState().errorMessage);
    // Let the writer go.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    // The reader is closed after the join; if it closed first, the write could raise SIGPIPE.
    writer.join();
    ::close(reader);
}

TEST(JelkFeedbackSheet, FiveScreenshotsAtMost) {
    TestSupport::TemporaryHome home;
    JelkLanguage::setCurrent(JelkLanguage::en); // the limits' and the service's messages follow it
    const auto png = pngOf({4, 4}, Qt::red);
    FakeChooser chooser;
    auto sheet = makeSheet();
    for (int i = 0; i < 4; ++i) {
        chooser.next = {writeFile(home.home() / ("s" + std::to_string(i) + ".png"), png)};
        child<QAbstractButton>(*sheet, "pick")->click();
    }
    ASSERT_EQ(sheet->uiState().screenshots.size(), 4u);
    // Four are attached, so one of these three fits. The fifth is kept and the rest only lead to
    // the error, so a selection is filled up to the limit and not refused as a whole.
    chooser.next = {writeFile(home.home() / "fifth.png", png), writeFile(home.home() / "sixth.png", png),
                    writeFile(home.home() / "seventh.png", png)};
    child<QAbstractButton>(*sheet, "pick")->click();
    ASSERT_EQ(sheet->uiState().screenshots.size(), 5u);
    EXPECT_EQ(sheet->uiState().screenshots.back().filename, "fifth.png");
    EXPECT_EQ(sheet->uiState().errorMessage, "You can attach up to 5 screenshots.");

    QGuiApplication::clipboard()->setImage(QImage(4, 4, QImage::Format_ARGB32));
    child<QAbstractButton>(*sheet, "paste")->click();
    EXPECT_EQ(sheet->uiState().screenshots.size(), 5u) << "a full list does not read the clipboard";
    // A paste that succeeds or finds no image sets the status line, so its absence shows that the
    // paste stopped earlier.
    EXPECT_FALSE(sheet->uiState().statusHint);

    // Removing a thumbnail removes exactly that screenshot.
    const auto secondId = sheet->uiState().screenshots[1].id;
    const auto removes = sheet->findChildren<QAbstractButton*>(QStringLiteral("remove"));
    ASSERT_EQ(removes.size(), 5);
    // The buttons are found in the order of the list, so index 1 belongs to s1.png.
    removes[1]->click();
    std::vector<std::string> names;
    for (const auto& shot : sheet->uiState().screenshots) {
        names.push_back(shot.filename);
        EXPECT_FALSE(shot.id == secondId);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"s0.png", "s2.png", "s3.png", "fifth.png"}));
}

TEST(JelkFeedbackSheet, PasteSetsTheStatusLineOrTheError) {
    TestSupport::TemporaryHome home;
    JelkLanguage::setCurrent(JelkLanguage::en);
    auto sheet = makeSheet(JelkLanguage::tr);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("only text"));
    child<QAbstractButton>(*sheet, "paste")->click();
    EXPECT_EQ(sheet->uiState().statusHint, "Panoda görsel bulunamadı. Önce ekran görüntüsü alıp ardından Panodan "
                                           "Yapıştır'a tıklayın.");
    EXPECT_FALSE(sheet->uiState().errorMessage);
    EXPECT_TRUE(shown(*sheet, "statusHint"));

    clipboard->setImage(QImage(6, 6, QImage::Format_ARGB32));
    child<QAbstractButton>(*sheet, "paste")->click();
    EXPECT_EQ(sheet->uiState().statusHint, "Panodaki ekran görüntüsü eklendi.");
    ASSERT_EQ(sheet->uiState().screenshots.size(), 1u);
    EXPECT_EQ(sheet->uiState().screenshots[0].mimeType, "image/png");

    auto* huge = new QMimeData;
    // One byte over the limit. PNG data from the clipboard is taken unchanged, so its content does
    // not matter here, only its length.
    huge->setData(QStringLiteral("image/png"), QByteArray(5242881, 'p'));
    clipboard->setMimeData(huge);
    child<QAbstractButton>(*sheet, "paste")->click();
    EXPECT_EQ(sheet->uiState().errorMessage, "Each screenshot must be smaller than 5 MB.");
    EXPECT_EQ(sheet->uiState().statusHint, "Panodaki ekran görüntüsü eklendi.") << "the old status line stays";
    EXPECT_EQ(sheet->uiState().screenshots.size(), 1u);
}

// The sheet against a real endpoint on loopback: a refusal, then a receipt, then a new note.
TEST(JelkFeedbackSheet, SendingShowsTheSpinnerThenTheReceiptOrTheError) {
    TestSupport::TemporaryHome home;
    JelkLanguage::setCurrent(JelkLanguage::en); // the limits' and the service's messages follow it
    // A proxy taken from the environment could catch the request meant for loopback.
    TestSupport::clearProxyEnvironment();
    TestSupport::LoopbackHttpServer endpoint;
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<int> requests{0};
    std::string receivedSubject;
    // Runs on a server thread. requests goes up before the wait, which tells the test that the
    // request has arrived while the answer is still held back.
    endpoint.server().Post("/api/v1/feedback", [&](const httplib::Request& request, httplib::Response& response) {
        std::unique_lock lock(mutex);
        ++requests;
        // Waiting gives up the mutex, so the test can take it to set release. The 30 seconds keep
        // a failed test from hanging. release stays true, so the second request passes straight
        // through.
        released.wait_for(lock, 30s, [&] { return release; });
        receivedSubject = request.get_file_value("subject").content;
        if (request.get_file_value("message").content.find("reject") != std::string::npos) {
            response.status = 422;
            response.set_content(R"({"message":"<b>Spam</b> detected"})", "application/json");
            return;
        }
        response.set_content(R"({"reference_code":"FB-2041","attachments_count":1,"message":"We read every note."})",
                             "application/json");
    });
    endpoint.start();
    int closes = 0;
    auto sheet = makeSheet(JelkLanguage::en, endpoint.url(), [&] { ++closes; });
    sheet->resize(600, 700);

    // Every field empty: the service's first check answers, nothing is sent.
    child<QAbstractButton>(*sheet, "send")->click();
    ASSERT_TRUE(waitUntil([&] { return !sheet->uiState().isSubmitting; }));
    EXPECT_EQ(sheet->uiState().errorMessage, "Please enter a valid email address.");
    EXPECT_EQ(requests.load(), 0);

    child<QAbstractButton>(*sheet, "kind-bug")->click();
    child<QLineEdit>(*sheet, "email")->setText(QStringLiteral("ada@example.com"));
    child<QLineEdit>(*sheet, "name")->setText(QStringLiteral("Ada"));
    child<QLineEdit>(*sheet, "subject")->setText(QStringLiteral("Tray icon"));
    child<QPlainTextEdit>(*sheet, "message")->setPlainText(QStringLiteral("Please reject this one, it is a test."));
    FakeChooser chooser;
    chooser.next = {writeFile(home.home() / "shot.png", pngOf({4, 4}, Qt::green))};
    child<QAbstractButton>(*sheet, "pick")->click();

    child<QAbstractButton>(*sheet, "send")->click();
    // The endpoint holds its answer, so the sheet is still in the sending state while these lines
    // look at it.
    EXPECT_TRUE(sheet->uiState().isSubmitting);
    EXPECT_FALSE(child<QAbstractButton>(*sheet, "send")->isEnabled());
    EXPECT_EQ(child<QAbstractButton>(*sheet, "send")->text(), "Sending…");
    EXPECT_FALSE(sheet->uiState().errorMessage) << "cleared when sending starts";
    // Edits during the request do not reach it.
    child<QLineEdit>(*sheet, "subject")->setText(QStringLiteral("Changed while sending"));
    ASSERT_TRUE(waitUntil([&] { return requests.load() == 1; }));
    {
        std::lock_guard lock(mutex);
        // Set under the mutex, so the change cannot fall between the handler's test of release and
        // its going to sleep, where the notification would be lost.
        release = true;
    }
    released.notify_all();
    ASSERT_TRUE(waitUntil([&] { return !sheet->uiState().isSubmitting; }));
    EXPECT_EQ(receivedSubject, "Tray icon");
    // The service's text is shown with its tags as characters; the label's plain text format keeps
    // Qt from reading it as markup.
    EXPECT_EQ(sheet->uiState().errorMessage, "<b>Spam</b> detected");
    EXPECT_EQ(child<QLabel>(*sheet, "errorText")->textFormat(), Qt::PlainText);
    EXPECT_TRUE(shown(*sheet, "errorRow"));
    EXPECT_FALSE(sheet->uiState().receipt);
    EXPECT_EQ(sheet->uiState().screenshots.size(), 1u) << "a failure keeps everything";
    EXPECT_TRUE(child<QAbstractButton>(*sheet, "send")->isEnabled());

    child<QPlainTextEdit>(*sheet, "message")->setPlainText(QStringLiteral("The tray icon does not update."));
    child<QAbstractButton>(*sheet, "send")->click();
    ASSERT_TRUE(waitUntil([&] { return sheet->uiState().receipt.has_value(); }));
    EXPECT_FALSE(sheet->uiState().isSubmitting);
    EXPECT_EQ(sheet->uiState().receipt->referenceCode, "FB-2041");
    EXPECT_TRUE(shown(*sheet, "receipt"));
    EXPECT_EQ(child<JelkFittedText>(*sheet, "receiptMessage")->text(), "We read every note.");
    EXPECT_EQ(child<JelkFittedText>(*sheet, "reference")->text(), "Reference: FB-2041");
    EXPECT_EQ(child<QWidget>(*sheet, "photoCount")->accessibleName(), QStringLiteral("📷 1"));
    child<QAbstractButton>(*sheet, "done")->click();
    // The done button calls the close action and the sheet itself lives on, which is what lets the
    // test go on with sendAnother.
    EXPECT_EQ(closes, 1);

    child<QAbstractButton>(*sheet, "sendAnother")->click();
    EXPECT_FALSE(sheet->uiState().receipt);
    EXPECT_EQ(sheet->uiState().kind, JelkFeedbackKind::bug);
    EXPECT_EQ(sheet->uiState().email, "ada@example.com");
    EXPECT_EQ(sheet->uiState().senderName, "Ada");
    EXPECT_TRUE(sheet->uiState().subject.empty());
    EXPECT_TRUE(sheet->uiState().message.empty());
    EXPECT_TRUE(sheet->uiState().screenshots.empty());
    EXPECT_TRUE(child<QLineEdit>(*sheet, "subject")->text().isEmpty());
    EXPECT_TRUE(child<QPlainTextEdit>(*sheet, "message")->toPlainText().isEmpty());
    EXPECT_FALSE(shown(*sheet, "receipt"));
    EXPECT_TRUE(child<QAbstractButton>(*sheet, "send")->isVisibleTo(sheet.get()));
}

// At the sheet's smallest size, in either language, the content fits the sheet with its 20-point padding on both
// sides, and a receipt with a long word or a long reference keeps its buttons on the sheet.
TEST(JelkFeedbackSheet, TheSmallestSheetKeepsItsPaddingAndItsButtons) {
    const auto saved = JelkFeedbackSheet::submitter();
    // A word without a break cannot be wrapped at spaces, so a layout that let it set the width
    // would push the buttons out.
    const std::string longWord(300, 'w');
    // Holds longWord by reference, so the saved submitter has to be back before the test returns.
    JelkFeedbackSheet::submitter() = [&](const JelkFeedbackForm&) {
        return JelkFeedbackReceipt{"FB-" + longWord, 2, "See https://example.test/" + longWord + " for details."};
    };
    for (const JelkLanguage language : {JelkLanguage::en, JelkLanguage::tr}) {
        SCOPED_TRACE(language.rawValue());
        auto sheet = makeSheet(language);
        sheet->resize(sheet->minimumSize());
        sheet->show();
        QCoreApplication::processEvents();
        auto* scroll = sheet->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        // Measures from the widget's right edge to the viewport's: an edge at 540 in a viewport
        // 560 wide gives 20, and a widget pushed past the edge gives a negative number.
        const auto rightPadding = [&](const char* name) {
            QWidget* widget = child<QWidget>(*sheet, name);
            return scroll->viewport()->width() - widget->mapTo(scroll->viewport(), QPoint(widget->width(), 0)).x();
        };
        EXPECT_EQ(rightPadding("send"), 20);
        EXPECT_EQ(rightPadding("pick"), 20 + 14) << "inside its card's padding";

        child<QAbstractButton>(*sheet, "send")->click();
        ASSERT_TRUE(waitUntil([&] { return sheet->uiState().receipt.has_value(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(rightPadding("done"), 20 + 20) << "inside the receipt card's padding";
        EXPECT_EQ(rightPadding("close"), 20);
    }
    JelkFeedbackSheet::submitter() = saved;
}

TEST(JelkFeedbackSheet, RightToLeftLanguagesMirrorTheLayout) {
    struct Case {
        JelkLanguage language;
        Qt::LayoutDirection direction;
    };
    for (const Case& c : {Case{JelkLanguage::ar, Qt::RightToLeft}, Case{JelkLanguage::fa, Qt::RightToLeft},
                          Case{JelkLanguage::he, Qt::RightToLeft}, Case{JelkLanguage::en, Qt::LeftToRight},
                          Case{JelkLanguage::tr, Qt::LeftToRight}}) {
        SCOPED_TRACE(c.language.rawValue());
        auto sheet = makeSheet(c.language);
        sheet->resize(620, 700);
        sheet->show();
        QCoreApplication::processEvents();
        EXPECT_EQ(sheet->layoutDirection(), c.direction);
        auto centreX = [&](const char* name) {
            QWidget* widget = child<QWidget>(*sheet, name);
            return widget->mapTo(sheet.get(), widget->rect().center()).x();
        };
        // The brand mark leads and the close button trails; the send button trails the browser button.
        const bool rtl = c.direction == Qt::RightToLeft;
        // Each comparison must equal rtl, so the same line demands one order for right-to-left
        // languages and the other for the rest.
        EXPECT_EQ(centreX("brandMark") > centreX("close"), rtl);
        EXPECT_EQ(centreX("browser") > centreX("send"), rtl);
        EXPECT_EQ(centreX("email") > centreX("name"), rtl);
    }
}

TEST(JelkFeedbackSheet, WithoutACloseActionThereIsNoWayToClose) {
    // nullptr makes an empty std::function, which must not be called.
    auto sheet = makeSheet(JelkLanguage::en, std::nullopt, nullptr);
    EXPECT_EQ(child<QWidget>(*sheet, "close"), nullptr);
    sheet->show();
    QTest::keyClick(sheet.get(), Qt::Key_Escape); // nothing to call; must not crash
    int closes = 0;
    auto closable = makeSheet(JelkLanguage::en, std::nullopt, [&] { ++closes; });
    closable->show();
    closable->activateWindow();
    QApplication::setActiveWindow(closable.get());
    // The key goes to a text field, so Escape has to travel from there to the sheet to close it.
    child<QLineEdit>(*closable, "email")->setFocus();
    QTest::keyClick(child<QLineEdit>(*closable, "email"), Qt::Key_Escape);
    EXPECT_EQ(closes, 1) << "Escape closes";
    child<QAbstractButton>(*closable, "close")->click();
    EXPECT_EQ(closes, 2);
}

// A stand-in service: a receipt without photos shows no photo count, and a result that arrives after the sheet has
// gone is dropped without harm.
TEST(JelkFeedbackSheet, ReceiptWithoutPhotosAndALateResult) {
    const auto saved = JelkFeedbackSheet::submitter();
    JelkFeedbackSheet::submitter() = [](const JelkFeedbackForm&) { return JelkFeedbackReceipt{"FB-1", 0, "Thanks."}; };
    auto sheet = makeSheet();
    child<QAbstractButton>(*sheet, "send")->click();
    ASSERT_TRUE(waitUntil([&] { return sheet->uiState().receipt.has_value(); }));
    EXPECT_EQ(child<QWidget>(*sheet, "photoCount"), nullptr);

    auto gate = std::make_shared<std::promise<void>>();
    // entered tells the test that the call has begun, and gate holds it there. Both are shared
    // pointers kept by the lambda, so they last as long as the lambda does.
    auto entered = std::make_shared<std::promise<void>>();
    JelkFeedbackSheet::submitter() = [gate, entered, future = gate->get_future().share()](const JelkFeedbackForm&) {
        // A promise can be set only once, so this submitter is good for a single send.
        entered->set_value();
        future.wait();
        return JelkFeedbackReceipt{"FB-2", 0, "Late."};
    };
    auto closing = makeSheet();
    child<QAbstractButton>(*closing, "send")->click();
    // Put back while the call may still be starting; the click must already have taken its
    // submitter, or the wait below would not end.
    JelkFeedbackSheet::submitter() = saved;
    entered->get_future().wait();
    // Destroys the sheet in the middle of the call. If the destructor waited for the submission
    // the test would hang, because the gate opens only afterwards.
    closing.reset();
    gate->set_value();
    // The pool must be done first, so that the late result is already posted when the events run.
    ASSERT_TRUE(jelkFeedbackSubmissionPool().waitForDone(30000));
    QCoreApplication::processEvents(); // the late result is delivered to nothing
}
