// Gallery pages of the kit's feedback composer sheet: empty, filled with screenshots, sending, the receipt and an
// error, plus a right-to-left one. Sending goes to a stand-in for the feedback service, never to the network.
#include "Gallery.h"
#include "JelkKit/Design/Views/JelkFeedbackSheet.h"
#include "JelkKit/Utilities/JelkPaths.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPlainTextEdit>
#include <condition_variable>
#include <mutex>

namespace {

// Builds the feedback sheet in fixed states and returns each as a picture. Each page makes a new
// sheet, and all but the empty one fill its fields through the widgets themselves. The sending,
// receipt and error pages then swap the submitter, which is shared by all sheets, for a local
// function, submit, and run the event loop until the sheet's state shows what the page is about.
// The grab comes last, so it catches the sheet in that state.
JelkFeedbackSheet* makeSheet(JelkLanguage language) {
    JelkAppVersion version;
    version.shortVersion = "2.4.1";
    return new JelkFeedbackSheet("Harbrix", version, JelkProductPalette::deepEmerald, language, std::nullopt, [] {});
}

// A sample screenshot: a window-like picture in one of a few colours.
QImage samplePicture(int index) {
    // A new QImage holds undefined pixels, so the gradient has to cover the whole rectangle before
    // the translucent bars are blended over it.
    QImage image(480, 300, QImage::Format_ARGB32);
    const QColor colours[] = {QColor(40, 90, 160), QColor(150, 60, 90), QColor(60, 130, 90)};
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 480, 300);
    // The remainder keeps any index from zero up inside the three colours: 2 gives the green one,
    // 3 starts again at the blue.
    gradient.setColorAt(0, colours[index % 3]);
    gradient.setColorAt(1, colours[index % 3].darker(250));
    painter.fillRect(image.rect(), gradient);
    painter.fillRect(QRect(40, 40, 400, 24), QColor(255, 255, 255, 200));
    painter.fillRect(QRect(40, 80, 260, 160), QColor(255, 255, 255, 90));
    return image;
}

// Finds the fields by object name and uses each result unchecked, so these names must stay equal
// to the ones the sheet sets. With screenshots, two pictures go in as files and a third through
// the clipboard, which covers both ways of attaching.
void fill(JelkFeedbackSheet& sheet, bool withScreenshots) {
    sheet.selectKind(JelkFeedbackKind::bug);
    sheet.findChild<QLineEdit*>(QStringLiteral("email"))->setText(QStringLiteral("ada@example.com"));
    sheet.findChild<QLineEdit*>(QStringLiteral("name"))->setText(QStringLiteral("Ada"));
    sheet.findChild<QLineEdit*>(QStringLiteral("subject"))->setText(QStringLiteral("Tray icon does not update"));
    sheet.findChild<QPlainTextEdit*>(QStringLiteral("message"))
        ->setPlainText(QStringLiteral("After switching to Panic Lockdown the tray icon keeps the old title until the "
                                      "next capture."));
    if (!withScreenshots) {
        return;
    }
    // The folder and file names are the same for each page, so later pages overwrite the earlier
    // pictures; create_directories accepts a folder that already exists.
    const auto folder = JelkPaths::dataHome() / "gallery-shots";
    std::filesystem::create_directories(folder);
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 2; ++i) {
        // i = 0 gives window-1.png and i = 1 gives window-2.jpg, so both formats are attached.
        const auto file = folder / ("window-" + std::to_string(i + 1) + (i == 0 ? ".png" : ".jpg"));
        samplePicture(i).save(QString::fromStdString(file.string()), i == 0 ? "PNG" : "JPEG");
        files.push_back(file);
    }
    // The files must be written by now, since the sheet is given only their paths.
    sheet.addScreenshotFiles(files);
    // This replaces whatever the application's clipboard held, and must come before the paste that
    // reads it.
    QGuiApplication::clipboard()->setImage(samplePicture(2));
    sheet.pasteFromClipboard();
}

// Sends with a stand-in service and waits until `done` holds for the sheet.
void sendAndWait(JelkFeedbackSheet& sheet, JelkFeedbackSheet::Submitter submitter,
                 const std::function<bool(const JelkFeedbackSheetState&)>& done) {
    // A copy, not a reference: the next line overwrites the shared submitter, and the copy is what
    // puts it back.
    const auto saved = JelkFeedbackSheet::submitter();
    JelkFeedbackSheet::submitter() = std::move(submitter);
    sheet.submitFeedback();
    JelkFeedbackSheet::submitter() = saved;
    QElapsedTimer timer;
    timer.start();
    // Events must run here for the sheet's state to move on. After five seconds the loop gives up
    // without an error, and the page is grabbed in whatever state the sheet has reached.
    while (!done(sheet.uiState()) && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

QImage grabSheet(JelkFeedbackSheet* sheet) {
    return galleryGrab(sheet, QSize(620, 860));
}

} // namespace

HARBRIX_GALLERY_PAGE("feedback-composer-empty", [](JelkLanguage language) { return grabSheet(makeSheet(language)); });

HARBRIX_GALLERY_PAGE("feedback-composer-screenshots", [](JelkLanguage language) {
    auto* sheet = makeSheet(language);
    fill(*sheet, true);
    return grabSheet(sheet);
});

HARBRIX_GALLERY_PAGE("feedback-composer-sending", [](JelkLanguage language) {
    auto* sheet = makeSheet(language);
    fill(*sheet, true);
    // The stand-in holds the request until the picture is taken.
    auto gate = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    // Held by shared pointers that the submitter copies, so the flag and the lock outlive this
    // page if the request is still finishing when it returns. The flag is read and written only
    // under the mutex.
    auto open = std::make_shared<bool>(false);
    sendAndWait(
        *sheet,
        [gate, open](const JelkFeedbackForm&) -> JelkFeedbackReceipt {
            std::unique_lock lock(gate->first);
            // The wait ends when the flag is set, or after ten seconds at the latest. That is
            // longer than the five seconds sendAndWait allows, so the request cannot finish while
            // the page still waits for the sending state.
            gate->second.wait_for(lock, std::chrono::seconds(10), [&] { return *open; });
            throw JelkFeedbackError::networkFailure("gallery");
        },
        [](const JelkFeedbackSheetState& state) { return state.isSubmitting; });
    // Grabbed before the gate opens; once it does, the request ends in an error and the sheet
    // would no longer show sending.
    QImage image = grabSheet(sheet);
    {
        // The flag changes under the lock so that the waiting request cannot miss it between its
        // check and its sleep.
        std::lock_guard lock(gate->first);
        *open = true;
    }
    gate->second.notify_all();
    return image;
});

HARBRIX_GALLERY_PAGE("feedback-composer-receipt", [](JelkLanguage language) {
    auto* sheet = makeSheet(language);
    fill(*sheet, true);
    sendAndWait(
        *sheet,
        [language](const JelkFeedbackForm& form) {
            // The receipt's count comes from the submitted form, so it follows what fill attached.
            // Turkish has its own message, and every other language gets the English one.
            return JelkFeedbackReceipt{"QM-FB-7Q2K9", static_cast<std::int64_t>(form.screenshots.size()),
                                       language == JelkLanguage::tr ? "Teşekkürler! Geri bildiriminiz bize ulaştı."
                                                                    : "Thank you! Your feedback has been received."};
        },
        [](const JelkFeedbackSheetState& state) { return state.receipt.has_value(); });
    return grabSheet(sheet);
});

HARBRIX_GALLERY_PAGE("feedback-composer-error", [](JelkLanguage language) {
    auto* sheet = makeSheet(language);
    fill(*sheet, false);
    sendAndWait(
        *sheet,
        [](const JelkFeedbackForm&) -> JelkFeedbackReceipt {
            // The error travels as an exception out of the submitter; the page waits until the
            // sheet has turned it into a message.
            throw JelkFeedbackError::networkFailure("Could not connect to the server.", "quillmoss.com");
        },
        [](const JelkFeedbackSheetState& state) { return state.errorMessage.has_value(); });
    return grabSheet(sheet);
});

// The requested language is ignored: the sheet is in Arabic whichever one the gallery asks for.
HARBRIX_GALLERY_PAGE("feedback-composer-rtl", [](JelkLanguage) {
    auto* sheet = makeSheet(JelkLanguage::ar);
    fill(*sheet, true);
    return grabSheet(sheet);
});
