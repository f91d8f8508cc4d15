/*
 * Shows the feedback form, sends it in the background and then shows the receipt in its place. The
 * widgets write what the user enters into one record, state_, and refresh() carries that record
 * back into the widgets, so actions change the state first and call refresh() last. Two parts are
 * built outside refresh(): syncThumbnails() runs after the screenshot list changes and
 * rebuildReceipt() after the receipt changes. submitFeedback() hands a copy of the form to a
 * worker, whose outcome returns to the main thread and ends in one of the two publish() functions.
 */
#include "JelkKit/Design/Views/JelkFeedbackSheet.h"

#include "JelkKit/Cloud/JelkHttpClient.h"
#include "JelkKit/Design/Controls/JelkFeedbackButton.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Controls/JelkWidgetParts.h"
#include "JelkKit/Design/Emblems/JelkAppIdentity.h"
#include "JelkKit/Design/Emblems/JelkBrandMark.h"
#include "JelkKit/Design/Emblems/JelkSymbols.h"
#include "JelkKit/Design/Runtime/JelkFeedbackPasteboard.h"
#include "JelkKit/Design/Text/JelkPlainLabel.h"
#include "JelkKit/Design/Text/JelkPlainText.h"
#include "JelkKit/Design/Text/JelkQtText.h"
#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/Utilities/JelkASCII.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QShortcut>
#include <QThreadPool>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The platform's second caption style; the kit's caption size, as the two are on the desktop.
QFont caption2(QFont::Weight weight = QFont::Normal) {
    return jelkFont(JelkTextStyle::caption, weight);
}

QWidget* glassCard(QLayout* content, double padding = 14) {
    return new JelkGlassCard(padding, 14, content);
}

// One kind chip: its symbol, its title and a flexible space, on surface3 with the accent's outline when selected.
class KindChip final : public QAbstractButton {
public:
    // The chip stores no selection of its own: isSelected is asked on every paint, so whoever
    // changes the selected kind has to call update() on the chips, as refresh() does.
    KindChip(JelkFeedbackKind kind, JelkLanguage language, QColor accent, std::function<bool()> isSelected)
        : kind_(kind), accent_(std::move(accent)), isSelected_(std::move(isSelected)) {
        setText(jelkQString(title(kind, language)));
        setObjectName(jelkQString("kind-" + rawValue(kind)));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    JelkFeedbackKind kind() const { return kind_; }
    QSize sizeHint() const override {
        // Measured with the heavier font of the selected state, so that the chip keeps its size
        // when the selection moves. The width is the 13-pixel symbol, a gap of 8, the text and 10
        // on either side.
        const QFontMetricsF metrics(font(true));
        return QSize(static_cast<int>(std::ceil(13 + 8 + metrics.horizontalAdvance(text()) + 20)),
                     static_cast<int>(std::ceil(std::max(13.0, metrics.height()) + 16)));
    }
    // Lets the grid squeeze a chip below its text's width; paintEvent then elides the title.
    QSize minimumSizeHint() const override { return QSize(10, sizeHint().height()); }

protected:
    void paintEvent(QPaintEvent*) override {
        const bool selected = isSelected_();
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        jelkFillAndStrokeInside(painter, QRectF(rect()), 10,
                                selected ? JelkGlassTokens::surface3() : JelkGlassTokens::surface1(),
                                selected ? jelkWithOpacity(accent_, 0.85) : JelkGlassTokens::borderSubtle());
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // Right to left, the row is mirrored by hand: in a chip 200 wide the symbol moves from x =
        // 10 to x = 177, and the 159 wide text starts at 10 instead of 31.
        const double symbolX = rtl ? width() - 10 - 13 : 10;
        jelkPaintSymbol(painter, symbolName(kind_), QRectF(symbolX, (height() - 13) / 2.0, 13, 13),
                        selected ? accent_ : JelkGlassTokens::textSecondary());
        painter.setFont(font(selected));
        painter.setPen(Qt::white);
        const QRectF textRect(rtl ? 10 : 10 + 13 + 8, 0, width() - 20 - 13 - 8, height());
        painter.drawText(textRect, (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextSingleLine,
                         QFontMetricsF(font(selected)).elidedText(text(), Qt::ElideRight, textRect.width()));
    }

private:
    static QFont font(bool selected) {
        return jelkFont(JelkTextStyle::caption, selected ? QFont::DemiBold : QFont::Medium);
    }

    JelkFeedbackKind kind_;
    QColor accent_;
    std::function<bool()> isSelected_;
};

constexpr QSize thumbnailFrame(112, 68);
// Lines of the server's message on the receipt: more than any reply needs; the bound only keeps a runaway text
// from growing the sheet without end.
constexpr int receiptMessageLines = 40;

// The screenshot's image at the size its frame shows it (filling the frame at `pixelRatio`, cropped later), decoded
// once: the reader scales while it decodes where the format allows, and the full-size image is never kept. Null
// when the data is no image.
QImage thumbnailImage(const std::string& data, qreal pixelRatio) {
    // Wraps the caller's bytes without copying them, so data must stay alive until the reader is
    // done, which it does within this function.
    QByteArray bytes = QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The frame in device pixels: at a ratio of 2 it is 224 × 136. The clamp bounds it at four
    // times the frame's size.
    const QSize frame = (QSizeF(thumbnailFrame) * std::clamp(pixelRatio, 1.0, 4.0)).toSize();
    const QSize full = reader.size();
    if (full.isValid() && !full.isEmpty()) {
        // A 1920 × 1080 screenshot at ratio 2 becomes 241 × 136: the height fits and the surplus
        // width is cropped when painting. Images smaller than that are decoded as they are, not
        // enlarged.
        const QSize fitted = full.scaled(frame, Qt::KeepAspectRatioByExpanding);
        if (fitted.width() < full.width()) {
            reader.setScaledSize(fitted);
        }
    }
    QImage image = reader.read();
    // A format that does not tell its size before decoding is shrunk here, so that only the small image is kept.
    if (!image.isNull() && (image.width() > frame.width() && image.height() > frame.height())) {
        image = image.scaled(frame, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    }
    return image;
}

// The image of a screenshot, filling 112 × 68 and cropped to it, in a rounded rectangle of radius 8.
class Thumbnail final : public QWidget {
public:
    explicit Thumbnail(QImage image) : image_(std::move(image)) {
        setFixedSize(thumbnailFrame);
        setProperty("imageSize", image_.size());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        painter.setClipPath(jelkContinuousRoundedRect(QRectF(rect()), 8));
        // The image may be larger than the widget or smaller; either way it is scaled to cover it.
        // A 241 × 136 image covers 112 × 68 as about 120.5 × 68 and starts at x = -4.25, so the
        // clip path cuts both sides equally.
        const QSizeF scaled = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
        const QRectF target(QPointF((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled);
        painter.drawImage(target, image_);
    }

private:
    QImage image_;
};

QWidget* fieldColumn(const QString& caption, QWidget* field) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(
        jelkPlainLabel(caption, jelkFont(JelkTextStyle::caption, QFont::DemiBold), JelkGlassTokens::textSecondary()));
    layout->addWidget(field);
    return column;
}

void clearLayout(QLayout* layout) {
    // Each taken item belongs to the caller, and deleting it does not delete the widget it holds,
    // so the two are released separately. An empty layout ends the loop at once.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deleted later: the button whose click led here may still be on the stack.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
}

std::string describe(const std::exception_ptr& failure) {
    // Rethrowing is the way to get at the type behind an exception_ptr. Clauses are tried from top
    // to bottom, so the kit's error types stay above std::exception, which would otherwise take
    // them first if they derive from it.
    try {
        std::rethrow_exception(failure);
    } catch (const JelkFeedbackError& error) {
        return error.localizedDescription();
    } catch (const JelkError& error) {
        return error.description(JelkLanguage::current().rawValue());
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return {};
    }
}

std::string currentLanguageDescription(const JelkFeedbackError& error) {
    return error.localizedDescription();
}

} // namespace

// Files

JelkFeedbackSheet::ScreenshotChooser& JelkFeedbackSheet::screenshotChooser() {
    // A function-local static returned by reference: assigning to it replaces the dialog, for
    // instance in a test, and holds for every sheet. A cancelled dialog gives an empty list.
    static ScreenshotChooser chooser = [](QWidget* parent, JelkLanguage language) {
        const QString title = jelkQString(jelkText("Choose Image…", "Görsel Seç…", language));
        const QStringList files = QFileDialog::getOpenFileNames(
            parent, title, QString(), QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.gif)"));
        std::vector<std::filesystem::path> paths;
        for (const QString& file : files) {
            paths.emplace_back(file.toStdString());
        }
        return paths;
    };
    return chooser;
}

JelkFeedbackSheet::Submitter& JelkFeedbackSheet::submitter() {
    static Submitter submit = [](const JelkFeedbackForm& form) {
        // Made at the first submission and shared by later ones. The function runs on a worker
        // thread of the submission pool, so a replacement must not touch widgets.
        static const JelkHttpClient client;
        return JelkFeedbackService::submit(form, client);
    };
    return submit;
}

std::string JelkFeedbackSheet::mediaType(const std::filesystem::path& file) {
    // The type comes from the file name alone, never from the content: "Shot.JPG" gives ".JPG",
    // then "jpg" and image/jpeg. A missing or unknown extension falls through to image/png.
    std::string extension = jelkASCIILowercased(file.extension().string());
    if (!extension.empty()) {
        extension.erase(0, 1);
    }
    if (extension == "jpg" || extension == "jpeg") {
        return "image/jpeg";
    }
    if (extension == "webp") {
        return "image/webp";
    }
    if (extension == "gif") {
        return "image/gif";
    }
    return "image/png";
}

JelkFeedbackSheet::FileRead JelkFeedbackSheet::readScreenshotFile(const std::filesystem::path& file,
                                                                  std::int64_t byteLimit) {
    // A FIFO could block the main thread and a device could stream without end: only a regular file is opened.
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file is read like the file itself. A
    // missing file, a directory or another non-regular file ends here with a default FileRead.
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return {};
    }
    // O_NONBLOCK keeps the open from hanging should a FIFO have taken the file's place since the
    // check, and does not change reads of a regular file. O_CLOEXEC keeps the descriptor out of
    // programs the application starts.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    FileRead result;
    // The file may have been swapped between the two looks: check what was opened.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return {};
    }
    // A file whose reported size is already over the limit is refused without reading it; exactly
    // the limit is accepted.
    if (info.st_size > byteLimit) {
        ::close(fd);
        result.outcome = FileRead::Outcome::tooLarge;
        return result;
    }
    std::string data;
    char buffer[65536];
    // One byte more than allowed is requested, so that a file that grew after the size check shows
    // itself. With a limit of 100 the loop stops at 101 bytes, which the check below reports as
    // too large.
    const auto most = static_cast<std::size_t>(byteLimit) + 1;
    while (data.size() < most) {
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, most - data.size()));
        // An interrupted read transferred nothing and is simply repeated; other errors discard
        // what was read so far.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ::close(fd);
            return {};
        }
        if (n == 0) {
            break;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (data.empty()) {
        return {};
    }
    if (static_cast<std::int64_t>(data.size()) > byteLimit) {
        result.outcome = FileRead::Outcome::tooLarge;
        return result;
    }
    result.outcome = FileRead::Outcome::data;
    result.data = std::move(data);
    return result;
}

// View

JelkFeedbackSheet::JelkFeedbackSheet(std::string appName, JelkAppVersion version, JelkProductPalette palette,
                                     JelkLanguage language, std::optional<std::string> baseURL,
                                     std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), appName_(std::move(appName)), version_(std::move(version)), palette_(palette),
      language_(language), baseURL_(std::move(baseURL)), onClose_(std::move(onClose)) {
    // Children without a direction of their own inherit this one, and the ground and the chips
    // read it when they paint.
    setLayoutDirection(language_.isRTL() ? Qt::RightToLeft : Qt::LeftToRight);
    setMinimumSize(560, 540);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = jelkBareScrollArea(Qt::Vertical);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    column->addWidget(makeHeader());
    composer_ = makeComposer();
    column->addWidget(composer_);
    receiptHost_ = new QWidget;
    receiptLayout_ = new QVBoxLayout(receiptHost_);
    receiptLayout_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(receiptHost_);
    column->addStretch();
    scroll->setWidget(content);
    // Has to follow setWidget(), which turns on the background filling of its widget; otherwise
    // the content would cover the ground painted by paintEvent().
    content->setAutoFillBackground(false);
    outer->addWidget(scroll);
    // Only now, since refresh() uses widgets that makeComposer() and the lines above create. For
    // an empty state it shows the composer and hides the receipt, hint, thumbnails and error.
    refresh();
}

QString JelkFeedbackSheet::text(std::string_view english, std::string_view turkish) const {
    return jelkQString(jelkText(english, turkish, language_));
}

void JelkFeedbackSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    JelkGroundBackground::paint(painter, QRectF(rect()), palette_, layoutDirection());
}

QWidget* JelkFeedbackSheet::makeHeader() {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    // Aligned to the top item by item (the mark and the close button): a row aligned as a whole would get the
    // height of its size hint, not what its wrapped texts need at the sheet's width.
    row->setSpacing(12);
    // A name that resolves to no identity is no failure: the mark then falls back to the
    // currentApp() style.
    const auto identity = JelkAppIdentities::resolve(appName_);
    auto* mark =
        new JelkBrandMark(28, identity ? JelkBrandMarkStyle::app(*identity) : JelkBrandMarkStyle::currentApp());
    mark->setObjectName(QStringLiteral("brandMark"));
    row->addWidget(mark, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* title = jelkPlainLabel(text("We continuously improve our programs by listening to you",
                                      "Sizi dinleyerek programlarımızı sürekli geliştiriyoruz"),
                                 jelkSystemFont(16, QFont::Bold), Qt::white, true);
    title->setObjectName(QStringLiteral("headerTitle"));
    texts->addWidget(title);
    texts->addWidget(jelkPlainLabel(
        text("Spotted a bug in " + appName_ +
                 ", have a feature wish, or a new app idea? Share your email and an optional screenshot.",
             appName_ + " içinde bir hata mı gördünüz, özellik öneriniz ya da yeni bir program fikriniz mi var? "
                        "E-postanız ve ekran görüntüsüyle bize yazın."),
        jelkFont(JelkTextStyle::caption), JelkGlassTokens::textSecondary(), true));
    row->addLayout(texts, 1);
    // Without a close handler the sheet has neither a close button nor an Escape shortcut, and the
    // receipt has no Done button.
    if (onClose_) {
        auto* close = new JelkSymbolButton("xmark.circle.fill", 18, JelkGlassTokens::textSecondary());
        close->setObjectName(QStringLiteral("close"));
        connect(close, &QAbstractButton::clicked, this, [this] { onClose_(); });
        row->addWidget(close, 0, Qt::AlignTop);
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        // Escape closes the sheet while the focus is on it or in one of its children, so other
        // parts of the same window keep their own use of the key.
        escape->setContext(Qt::WidgetWithChildrenShortcut);
        connect(escape, &QShortcut::activated, this, [this] { onClose_(); });
    }
    return header;
}

QWidget* JelkFeedbackSheet::makeComposer() {
    auto* composer = new QWidget;
    auto* stack = new QVBoxLayout(composer);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(14);
    stack->addWidget(makeKindCard());
    stack->addWidget(makeFieldsCard());
    stack->addWidget(makeScreenshotCard());

    errorRow_ = new JelkRoundedPanel(10, jelkWithOpacity(JelkGlassTokens::danger(), 0.22));
    errorRow_->setObjectName(QStringLiteral("errorRow"));
    auto* errorLayout = new QHBoxLayout(errorRow_);
    errorLayout->setContentsMargins(10, 10, 10, 10);
    errorLayout->setSpacing(8);
    errorLayout->addWidget(new JelkSymbolView("exclamationmark.triangle.fill", 12, JelkGlassTokens::warning()));
    errorText_ = jelkPlainLabel({}, jelkFont(JelkTextStyle::caption), Qt::white, true);
    errorText_->setObjectName(QStringLiteral("errorText"));
    errorLayout->addWidget(errorText_, 1);
    stack->addWidget(errorRow_);
    stack->addWidget(makeBottomRow());
    return composer;
}

QWidget* JelkFeedbackSheet::makeKindCard() {
    auto* column = new QVBoxLayout;
    column->setSpacing(10);
    column->addWidget(jelkPlainLabel(text("What is this about?", "Konu türü"),
                                     jelkFont(JelkTextStyle::caption, QFont::DemiBold),
                                     JelkGlassTokens::textSecondary()));
    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(8);
    grid->setHorizontalSpacing(8);
    int index = 0;
    for (const JelkFeedbackKind kind : allCases<JelkFeedbackKind>()) {
        // The lambda reads state_.kind at paint time, so each chip sees the current choice without
        // being told of it.
        auto* chip =
            new KindChip(kind, language_, palette_.accentColor(), [this, kind] { return state_.kind == kind; });
        connect(chip, &QAbstractButton::clicked, this, [this, kind] { selectKind(kind); });
        grid->addWidget(chip, index / 2, index % 2);
        kindChips_.push_back(chip);
        ++index;
    }
    column->addLayout(grid);
    return glassCard(column);
}

QWidget* JelkFeedbackSheet::makeFieldsCard() {
    // Makes a one-line field bound to the text member of the state it is given. textChanged also
    // fires for changes made by code, so clearing a field empties its member too. The handler only
    // emits stateChanged() and does not call refresh(), as typing alters none of what refresh()
    // shows.
    auto lineField = [this](const char* name, const QString& placeholder, std::string JelkFeedbackSheetState::*member) {
        auto* field = new QLineEdit;
        field->setObjectName(QString::fromLatin1(name));
        field->setPlaceholderText(placeholder);
        jelkGlassInputField(field, 6, 8, 5);
        connect(field, &QLineEdit::textChanged, this, [this, member](const QString& value) {
            state_.*member = value.toStdString();
            emit stateChanged();
        });
        return field;
    };
    auto* column = new QVBoxLayout;
    column->setSpacing(12);
    auto* pair = new QHBoxLayout;
    pair->setSpacing(10);
    pair->addWidget(fieldColumn(
        text("Your Email *", "E-posta Adresiniz *"),
        lineField("email", text("name@example.com", "adiniz@example.com"), &JelkFeedbackSheetState::email)));
    pair->addWidget(fieldColumn(text("Name (optional)", "Adınız (opsiyonel)"),
                                lineField("name", text("Optional", "Opsiyonel"), &JelkFeedbackSheetState::senderName)));
    column->addLayout(pair);
    // Kept as a member, unlike the email and name fields, because startNewNote() clears it.
    subjectField_ = lineField("subject", text("Summarize in one line…", "Konuyu tek cümlede özetleyin…"),
                              &JelkFeedbackSheetState::subject);
    column->addWidget(fieldColumn(text("Short Title *", "Kısa Başlık *"), subjectField_));

    messageField_ = new QPlainTextEdit;
    messageField_->setObjectName(QStringLiteral("message"));
    messageField_->setFont(jelkSystemFont(13));
    messageField_->setFixedHeight(105); // its own scroll bar takes longer text
    messageField_->setFrameShape(QFrame::NoFrame);
    // The viewport's filling and the Base colour both have to go, or the editor would hide the
    // translucent panel behind it.
    messageField_->viewport()->setAutoFillBackground(false);
    QPalette colours = messageField_->palette();
    colours.setColor(QPalette::Text, JelkGlassTokens::textPrimary());
    colours.setColor(QPalette::Base, Qt::transparent);
    messageField_->setPalette(colours);
    connect(messageField_, &QPlainTextEdit::textChanged, this, [this] {
        // The whole text is copied into the state at each change, so submitFeedback() never reads
        // the editor itself.
        state_.message = messageField_->toPlainText().toStdString();
        emit stateChanged();
    });
    auto* editorFrame = new JelkRoundedPanel(8, JelkGlassTokens::surface1(), JelkGlassTokens::borderSubtle());
    auto* frameLayout = new QVBoxLayout(editorFrame);
    frameLayout->setContentsMargins(6, 6, 6, 6);
    frameLayout->addWidget(messageField_);
    column->addWidget(fieldColumn(text("Details *", "Detaylar / Fikriniz *"), editorFrame));
    return glassCard(column);
}

QWidget* JelkFeedbackSheet::makeScreenshotCard() {
    auto* column = new QVBoxLayout;
    column->setSpacing(10);
    auto* header = new QHBoxLayout;
    header->addWidget(new JelkSymbolView("photo.on.rectangle.angled", 12, Qt::white));
    // The caption wraps when the sheet is narrow (the Turkish one does at the sheet's smallest width) rather than
    // pushing the buttons past the sheet's padding.
    header->addWidget(
        jelkPlainLabel(text("Screenshots (optional, up to 5)", "Ekran Görüntüleri (opsiyonel, en fazla 5)"),
                       jelkFont(JelkTextStyle::caption, QFont::DemiBold), Qt::white, true),
        1);
    auto* paste = new JelkLabelButton(text("Paste Clipboard", "Panodan Yapıştır"), "doc.on.clipboard",
                                      JelkGlassButtonStyle{false}, jelkFont(JelkTextStyle::caption));
    paste->setObjectName(QStringLiteral("paste"));
    connect(paste, &QAbstractButton::clicked, this, [this] { pasteFromClipboard(); });
    header->addWidget(paste);
    auto* pick = new JelkLabelButton(text("Choose Image…", "Görsel Seç…"), "plus.circle", JelkGlassButtonStyle{false},
                                     jelkFont(JelkTextStyle::caption));
    pick->setObjectName(QStringLiteral("pick"));
    connect(pick, &QAbstractButton::clicked, this, [this] { pickScreenshotsFromDisk(); });
    header->addWidget(pick);
    column->addLayout(header);

    statusHint_ = jelkPlainLabel({}, caption2(), JelkGlassTokens::textSecondary(), true);
    statusHint_->setObjectName(QStringLiteral("statusHint"));
    column->addWidget(statusHint_);

    auto* scroll = jelkBareScrollArea(Qt::Horizontal);
    auto* strip = new QWidget;
    thumbnailRow_ = new QHBoxLayout(strip);
    thumbnailRow_->setContentsMargins(0, 0, 0, 0);
    thumbnailRow_->setSpacing(10);
    // The stretch stays last: syncThumbnails() inserts tiles at their list index, which puts them
    // before it and keeps them at the leading edge.
    thumbnailRow_->addStretch();
    scroll->setWidget(strip);
    // Placed after setWidget(), which switches the filling on, so that the card shows through the
    // strip.
    strip->setAutoFillBackground(false);
    // The height of one tile: margins of 6, the picture's 68, the spacing of 4 and 18 for the row
    // with size and remove button, 102 in all. It has to change together with makeThumbnailTile().
    scroll->setFixedHeight(6 + 68 + 4 + 18 + 6);
    thumbnailScroll_ = scroll;
    column->addWidget(scroll);
    return glassCard(column);
}

QWidget* JelkFeedbackSheet::makeBottomRow() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* browser = new JelkLabelButton(text("Open in Browser", "Tarayıcıda Aç"), "safari", JelkGlassButtonStyle{false},
                                        jelkFont(JelkTextStyle::caption));
    browser->setObjectName(QStringLiteral("browser"));
    // The kind is read at the click, so the page opens for the chip chosen then; what was typed is
    // not passed on.
    connect(browser, &QAbstractButton::clicked, this, [this, browser] {
        JelkFeedbackService::openInBrowser(appName_, version_, state_.kind, language_, baseURL_, browser);
    });
    layout->addWidget(browser);
    layout->addStretch();
    layout->addWidget(jelkPlainLabel(jelkQString(appName_ + " v" + version_.shortVersion), jelkMonospacedFont(10),
                                     JelkGlassTokens::textMuted()));
    sendButton_ = new JelkLabelButton(text("Send Feedback", "Geri Bildirimi Gönder"), {}, JelkPrimaryButtonStyle{},
                                      jelkFont(JelkTextStyle::callout, QFont::DemiBold));
    sendButton_->setObjectName(QStringLiteral("send"));
    sendButton_->setTint(palette_.accentColor());
    connect(sendButton_, &QAbstractButton::clicked, this, [this] { submitFeedback(); });
    layout->addWidget(sendButton_);
    return row;
}

void JelkFeedbackSheet::syncThumbnails() {
    // A tile, and with it the decoding of its image, is made once per screenshot: tiles of removed screenshots go,
    // tiles of new ones are added in the list's order, and the others stay as they are.
    std::erase_if(thumbnails_, [&](const std::pair<JelkUUID, QWidget*>& tile) {
        // A tile is matched by id, not by position, since removing a screenshot shifts the
        // positions of those after it.
        const bool kept = std::any_of(state_.screenshots.begin(), state_.screenshots.end(),
                                      [&](const JelkFeedbackScreenshot& shot) { return shot.id == tile.first; });
        if (!kept) {
            thumbnailRow_->removeWidget(tile.second);
            // Deleted later: its remove button may be the one whose click led here.
            tile.second->hide();
            tile.second->setParent(nullptr);
            tile.second->deleteLater();
        }
        return !kept;
    });
    // What is left of thumbnails_ follows the order of the list, so one pass is enough. With
    // screenshots A, C, D and tiles A, C the first two match and a tile for D goes in at index 2.
    // At each step the tiles before index already match the list.
    for (std::size_t index = 0; index < state_.screenshots.size(); ++index) {
        const JelkFeedbackScreenshot& shot = state_.screenshots[index];
        if (index < thumbnails_.size() && thumbnails_[index].first == shot.id) {
            continue;
        }
        QWidget* tile = makeThumbnailTile(shot);
        thumbnailRow_->insertWidget(static_cast<int>(index), tile);
        thumbnails_.insert(thumbnails_.begin() + static_cast<std::ptrdiff_t>(index), {shot.id, tile});
    }
}

QWidget* JelkFeedbackSheet::makeThumbnailTile(const JelkFeedbackScreenshot& shot) {
    auto* tile = new JelkRoundedPanel(10, JelkGlassTokens::surface1());
    tile->setObjectName(QStringLiteral("thumbnail"));
    tile->setFixedWidth(124);
    auto* column = new QVBoxLayout(tile);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(4);
    {
        // Decoded for the pixel ratio the sheet has now. Data that is no image gives a tile
        // without a picture, which still shows its size and can be removed.
        const QImage image = thumbnailImage(shot.data, devicePixelRatioF());
        if (!image.isNull()) {
            auto* thumbnail = new Thumbnail(image);
            thumbnail->setObjectName(QStringLiteral("thumbnailImage"));
            column->addWidget(thumbnail);
        }
    }
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    auto* size =
        jelkPlainLabel(jelkQString(shot.formattedSize()), jelkMonospacedFont(10), JelkGlassTokens::textMuted());
    row->addWidget(size);
    row->addStretch();
    auto* remove = new JelkSymbolButton("xmark.circle.fill", 10, JelkGlassTokens::danger());
    remove->setObjectName(QStringLiteral("remove"));
    // The id is captured by value: shot refers into the screenshot list, whose elements move when
    // it changes.
    connect(remove, &QAbstractButton::clicked, this, [this, id = shot.id] { removeScreenshot(id); });
    row->addWidget(remove);
    column->addLayout(row);
    column->addStretch();
    return tile;
}

void JelkFeedbackSheet::rebuildReceipt() {
    // The old card goes in any case, so that a call with no receipt leaves the host empty and a
    // new receipt never appears beside an earlier one.
    clearLayout(receiptLayout_);
    if (!state_.receipt) {
        return;
    }
    // The receipt's message and reference code come from the server, hence jelkPlainText() around
    // them below.
    const JelkFeedbackReceipt& receipt = *state_.receipt;
    auto* column = new QVBoxLayout;
    column->setSpacing(12);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(new JelkSymbolView("checkmark.seal.fill", 22, JelkGlassTokens::success()));
    heading->addWidget(jelkPlainLabel(text("Thank you for sharing!", "Zaman ayırıp yazdığınız için teşekkürler!"),
                                      jelkFont(JelkTextStyle::headline), Qt::white, true),
                       1);
    column->addLayout(heading);
    // The server's text wraps as long as it runs, a long word broken anywhere, so that it never pushes the buttons
    // below out of the sheet.
    auto* message = new JelkFittedText(jelkPlainText(receipt.message), jelkFont(JelkTextStyle::callout),
                                       JelkGlassTokens::textSecondary(), receiptMessageLines);
    message->setObjectName(QStringLiteral("receiptMessage"));
    column->addWidget(message);
    auto* tags = new QHBoxLayout;
    tags->setSpacing(10);
    auto* tag = new JelkRoundedPanel(8, JelkGlassTokens::surface2());
    auto* tagLayout = new QHBoxLayout(tag);
    tagLayout->setContentsMargins(10, 5, 10, 5);
    // A reference code too long for the row is cut in its middle rather than widening the sheet.
    auto* reference = new JelkFittedText(text("Reference", "Takip Kodu") + ": " + jelkPlainText(receipt.referenceCode),
                                         jelkMonospacedFont(10, QFont::Bold), Qt::white, 1, Qt::ElideMiddle);
    reference->setObjectName(QStringLiteral("reference"));
    tagLayout->addWidget(reference);
    // Maximum lets the tag shrink for a long code but never grow past its text, so it stays a
    // small label and not a bar across the row.
    tag->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    tags->addWidget(tag);
    if (receipt.attachmentsCount >= 1) {
        // The camera before the count: the kit's fonts have no emoji, so it is drawn from the symbol table.
        auto* photos = new QWidget;
        photos->setObjectName(QStringLiteral("photoCount"));
        photos->setAccessibleName(QStringLiteral("📷 ") + QString::number(receipt.attachmentsCount));
        auto* photoRow = new QHBoxLayout(photos);
        photoRow->setContentsMargins(0, 0, 0, 0);
        photoRow->setSpacing(4);
        photoRow->addWidget(new JelkSymbolView("camera.aperture", 11, JelkGlassTokens::textSecondary()));
        photoRow->addWidget(jelkPlainLabel(QString::number(receipt.attachmentsCount), jelkFont(JelkTextStyle::caption),
                                           JelkGlassTokens::textSecondary()));
        tags->addWidget(photos);
    }
    tags->addStretch();
    column->addLayout(tags);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    auto* another = new JelkLabelButton(text("Send Another Note", "Yeni Bildirim Gönder"), {},
                                        JelkGlassButtonStyle{false}, jelkFont(JelkTextStyle::caption));
    another->setObjectName(QStringLiteral("sendAnother"));
    connect(another, &QAbstractButton::clicked, this, [this] { startNewNote(); });
    buttons->addWidget(another);
    buttons->addStretch();
    if (onClose_) {
        auto* done = new JelkLabelButton(text("Done", "Tamam"), {}, JelkPrimaryButtonStyle{},
                                         jelkFont(JelkTextStyle::callout, QFont::DemiBold));
        done->setObjectName(QStringLiteral("done"));
        done->setTint(palette_.accentColor());
        connect(done, &QAbstractButton::clicked, this, [this] { onClose_(); });
        buttons->addWidget(done);
    }
    column->addLayout(buttons);
    auto* card = new JelkGlassCard(20, 14, column);
    card->setObjectName(QStringLiteral("receipt"));
    receiptLayout_->addWidget(card);
}

void JelkFeedbackSheet::refresh() {
    composer_->setVisible(!state_.receipt);
    receiptHost_->setVisible(state_.receipt.has_value());
    for (QWidget* chip : kindChips_) {
        chip->update();
    }
    statusHint_->setVisible(state_.statusHint.has_value());
    statusHint_->setText(state_.statusHint ? jelkQString(*state_.statusHint) : QString());
    thumbnailScroll_->setVisible(!state_.screenshots.empty());
    errorRow_->setVisible(state_.errorMessage.has_value());
    // An error may quote a server or a library, so it is shown through jelkPlainText(), whereas
    // the hint above is the kit's own text.
    errorText_->setText(state_.errorMessage ? jelkPlainText(*state_.errorMessage) : QString());
    // Disabled while a request runs, so that a second click cannot send the same note twice.
    sendButton_->setEnabled(!state_.isSubmitting);
    sendButton_->setBusy(state_.isSubmitting);
    sendButton_->setText(state_.isSubmitting ? text("Sending…", "Gönderiliyor…")
                                             : text("Send Feedback", "Geri Bildirimi Gönder"));
    // The new text can differ in width, so the layout has to ask for the button's size again.
    sendButton_->updateGeometry();
    emit stateChanged();
}

// Actions

void JelkFeedbackSheet::selectKind(JelkFeedbackKind kind) {
    state_.kind = kind;
    refresh();
}

void JelkFeedbackSheet::pasteFromClipboard() {
    state_.errorMessage.reset();
    if (state_.screenshots.size() >= screenshotLimit) {
        state_.errorMessage =
            currentLanguageDescription(JelkFeedbackError::tooManyScreenshots(static_cast<int>(screenshotLimit)));
        refresh();
        return;
    }
    auto shot = jelkReadFeedbackScreenshotFromPasteboard();
    if (!shot) {
        state_.statusHint = jelkText("No image found on the clipboard right now. Take a screenshot first, then click "
                                     "Paste.",
                                     "Panoda görsel bulunamadı. Önce ekran görüntüsü alıp ardından Panodan "
                                     "Yapıştır'a tıklayın.",
                                     language_);
    } else if (static_cast<std::int64_t>(shot->data.size()) > screenshotByteLimit) {
        state_.errorMessage = currentLanguageDescription(JelkFeedbackError::screenshotTooLarge(5));
    } else {
        state_.screenshots.push_back(std::move(*shot));
        state_.statusHint =
            jelkText("Screenshot pasted from clipboard.", "Panodaki ekran görüntüsü eklendi.", language_);
        syncThumbnails();
    }
    refresh();
}

void JelkFeedbackSheet::pickScreenshotsFromDisk() {
    state_.errorMessage.reset();
    // The dialog blocks until the user has answered, so the old error is taken off the screen
    // first.
    refresh();
    const auto files = screenshotChooser()(this, language_);
    if (!files.empty()) {
        addScreenshotFiles(files);
    }
}

void JelkFeedbackSheet::addScreenshotFiles(const std::vector<std::filesystem::path>& files) {
    bool added = false;
    for (const auto& file : files) {
        // Tested for each file, since the list grows inside the loop: with a limit of 5 and three
        // screenshots present, four chosen files add two and then report the limit. The break
        // still leads to the tiles and the refresh below.
        if (state_.screenshots.size() >= screenshotLimit) {
            state_.errorMessage =
                currentLanguageDescription(JelkFeedbackError::tooManyScreenshots(static_cast<int>(screenshotLimit)));
            break;
        }
        FileRead read = readScreenshotFile(file);
        // A skipped file gets no message and does not stop the others.
        if (read.outcome == FileRead::Outcome::skipped) {
            continue;
        }
        if (read.outcome == FileRead::Outcome::tooLarge) {
            state_.errorMessage = currentLanguageDescription(JelkFeedbackError::screenshotTooLarge(5));
            continue;
        }
        JelkFeedbackScreenshot shot;
        shot.filename = file.filename().string();
        shot.mimeType = mediaType(file);
        shot.data = std::move(read.data);
        state_.screenshots.push_back(std::move(shot));
        added = true;
    }
    if (added) {
        syncThumbnails();
    }
    refresh();
}

void JelkFeedbackSheet::removeScreenshot(const JelkUUID& id) {
    // State first, tiles second: syncThumbnails() drops the tile whose id it no longer finds, and
    // refresh() hides the strip once the list is empty.
    std::erase_if(state_.screenshots, [&](const JelkFeedbackScreenshot& shot) { return shot.id == id; });
    syncThumbnails();
    refresh();
}

void JelkFeedbackSheet::submitFeedback() {
    state_.errorMessage.reset();
    // Set and shown before the work starts, so the button is already disabled when control returns
    // to the user.
    state_.isSubmitting = true;
    refresh();
    // The form is a full copy taken on the main thread, screenshots included, so what the user
    // edits during the request neither changes it nor is shared with the worker.
    JelkFeedbackForm form;
    form.appName = appName_;
    form.version = version_;
    form.kind = state_.kind;
    form.email = state_.email;
    form.senderName = state_.senderName;
    form.subject = state_.subject;
    form.message = state_.message;
    form.screenshots = state_.screenshots;
    form.language = language_;
    form.baseURL = baseURL_;
    // The outcome is published into this sheet when it still exists; a closed sheet does not cancel the request.
    QPointer<JelkFeedbackSheet> sheet(this);
    // submitter() is called here, on the main thread, and its function copied into the task, so a
    // later replacement does not affect a running request. The worker carries the sheet pointer
    // along but does not look at it.
    jelkFeedbackSubmissionPool().start([sheet, form = std::move(form), submit = submitter()] {
        std::optional<JelkFeedbackReceipt> receipt;
        std::exception_ptr failure;
        try {
            receipt = submit(form);
        } catch (...) {
            // An exception must not leave a pool task; it is kept and turned into text on the main
            // thread.
            failure = std::current_exception();
        }
        // The application object is the context rather than the sheet, because the worker cannot
        // know whether the sheet still exists. The lambda runs in the main thread's event loop,
        // the thread where the sheet is destroyed, so the check for null holds through the
        // publish() call.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [sheet, receipt = std::move(receipt), failure] {
                if (!sheet) {
                    return;
                }
                if (receipt) {
                    sheet->publish(*receipt);
                } else {
                    sheet->publish(describe(failure));
                }
            },
            Qt::QueuedConnection);
    });
}

void JelkFeedbackSheet::publish(JelkFeedbackReceipt receipt) {
    state_.isSubmitting = false;
    state_.receipt = std::move(receipt);
    // The card is built before refresh() makes its host visible. The entered text stays in the
    // hidden composer until startNewNote() clears it.
    rebuildReceipt();
    refresh();
}

void JelkFeedbackSheet::publish(const std::string& error) {
    // The fields keep their content, so the user can correct it and send again.
    state_.isSubmitting = false;
    state_.errorMessage = error;
    refresh();
}

void JelkFeedbackSheet::startNewNote() {
    // Kind, email and name are kept for the next note; only the receipt, the screenshots, the
    // error, the title and the details go.
    state_.receipt.reset();
    state_.screenshots.clear();
    state_.errorMessage.reset();
    subjectField_->clear();
    messageField_->clear();
    state_.subject.clear();
    state_.message.clear();
    syncThumbnails();
    // Removes the receipt card whose button led here; refresh() then brings the composer back.
    rebuildReceipt();
    refresh();
}
