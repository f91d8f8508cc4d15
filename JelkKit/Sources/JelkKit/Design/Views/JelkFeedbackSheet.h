#pragma once

#include "JelkKit/Cloud/JelkFeedbackSubmission.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "JelkKit/Localization/JelkLanguage.h"
#include "JelkKit/Utilities/JelkAppVersion.h"

#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QHBoxLayout;
class QVBoxLayout;
class JelkLabelButton;

// The composer's state; every change is followed by JelkFeedbackSheet::stateChanged.
struct JelkFeedbackSheetState {
    JelkFeedbackKind kind = JelkFeedbackKind::feature;
    std::string email;
    std::string senderName;
    std::string subject;
    std::string message;
    std::vector<JelkFeedbackScreenshot> screenshots; // in the order they were added
    bool isSubmitting = false;
    std::optional<std::string> errorMessage;
    std::optional<std::string> statusHint;      // the clipboard's last result
    std::optional<JelkFeedbackReceipt> receipt; // shown instead of the composer
};

// The kit's in-application feedback composer: the kind of note, e-mail, optional name, title and details, up to five
// screenshots (pasted from the clipboard or picked from disk) and sending straight to the maker's feedback endpoint,
// after which a receipt with the reference code replaces the composer. A button opens the feedback web page instead.
// Laid out right to left for Arabic, Persian and Hebrew. The submission runs on a worker thread; everything else,
// and the publishing of its outcome, on the main thread. Server texts and file names are shown as plain text.
class JelkFeedbackSheet : public QWidget {
    Q_OBJECT
public:
    // Picks image files for the sheet; an empty list when the user cancels. Main thread.
    using ScreenshotChooser = std::function<std::vector<std::filesystem::path>(QWidget* parent, JelkLanguage language)>;

    static constexpr std::size_t screenshotLimit = 5;
    static constexpr std::int64_t screenshotByteLimit = 5242880;

    JelkFeedbackSheet(std::string appName, JelkAppVersion version, JelkProductPalette palette, JelkLanguage language,
                      std::optional<std::string> baseURL, std::function<void()> onClose, QWidget* parent = nullptr);

    const JelkFeedbackSheetState& uiState() const { return state_; }

    // The file chooser every sheet uses: a file dialog for PNG, JPEG, WebP and GIF images with several files
    // allowed, unless a test put another one here.
    static ScreenshotChooser& screenshotChooser();

    // What sends a note: JelkFeedbackService::submit with the kit's HTTP client and the submission's time limit,
    // unless a test or the gallery put something else here. Runs on a worker thread; throws what submit throws.
    using Submitter = std::function<JelkFeedbackReceipt(const JelkFeedbackForm& form)>;
    static Submitter& submitter();

    // The media type for a file name's extension, ignoring case: jpg and jpeg, webp, gif; anything else is PNG.
    static std::string mediaType(const std::filesystem::path& file);

    // What reading a chosen file gave.
    struct FileRead {
        enum class Outcome { data, skipped, tooLarge };
        Outcome outcome = Outcome::skipped;
        std::string data;
    };
    // Reads a chosen file: only a regular file (after following links) is opened at all, so a FIFO or a device
    // never is; one that cannot be read, or is empty, is skipped; one above `byteLimit` bytes is too large (at most
    // byteLimit + 1 bytes are read).
    static FileRead readScreenshotFile(const std::filesystem::path& file, std::int64_t byteLimit = screenshotByteLimit);

    // The user's actions, as the controls run them.
    void selectKind(JelkFeedbackKind kind);
    void pasteFromClipboard();
    void pickScreenshotsFromDisk();
    // Adds the chosen files, as a confirmed choice of the picker does.
    void addScreenshotFiles(const std::vector<std::filesystem::path>& files);
    void removeScreenshot(const JelkUUID& id);
    void submitFeedback();
    void startNewNote();

signals:
    void stateChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeComposer();
    QWidget* makeKindCard();
    QWidget* makeFieldsCard();
    QWidget* makeScreenshotCard();
    QWidget* makeBottomRow();
    void rebuildReceipt();
    void syncThumbnails();
    QWidget* makeThumbnailTile(const JelkFeedbackScreenshot& shot);
    void refresh();
    void publish(JelkFeedbackReceipt receipt);
    void publish(const std::string& error);
    QString text(std::string_view english, std::string_view turkish) const;

    std::string appName_;
    JelkAppVersion version_;
    JelkProductPalette palette_;
    JelkLanguage language_;
    std::optional<std::string> baseURL_;
    std::function<void()> onClose_;
    JelkFeedbackSheetState state_;

    QWidget* composer_ = nullptr;
    QWidget* receiptHost_ = nullptr;
    QVBoxLayout* receiptLayout_ = nullptr;
    std::vector<QWidget*> kindChips_;
    QLineEdit* subjectField_ = nullptr;
    QPlainTextEdit* messageField_ = nullptr;
    QLabel* statusHint_ = nullptr;
    QWidget* thumbnailScroll_ = nullptr;
    QHBoxLayout* thumbnailRow_ = nullptr;
    std::vector<std::pair<JelkUUID, QWidget*>> thumbnails_; // the strip's tiles, in the screenshots' order
    QWidget* errorRow_ = nullptr;
    QLabel* errorText_ = nullptr;
    JelkLabelButton* sendButton_ = nullptr;
};
