/*
 * Builds one scrolling column of glass cards for the version details, the release history and the
 * runtime log, and keeps the last two in step with the release loader and the logger. The
 * constructor makes the fixed widgets once; the rebuild methods then empty and refill two row
 * layouts, releaseRows_ and entryRows_, from uiState_. Showing the view runs reloadAll, which
 * picks the release records and goes on to reloadEntries; refresh, the level picker and clear end
 * in reloadEntries as well. The chosen level in uiState_ is shared by the list and by copy.
 * makeReleaseCard and makeLogsCard create the two layouts, so they have to run before any rebuild.
 */
#include "JelkKit/Design/Views/JelkVersionAndLogsView.h"

#include "JelkKit/Design/Controls/JelkFeedbackButton.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Controls/JelkVersionBadge.h"
#include "JelkKit/Design/Controls/JelkWidgetParts.h"
#include "JelkKit/Design/Emblems/JelkAppEmblem.h"
#include "JelkKit/Design/Emblems/JelkSymbols.h"
#include "JelkKit/Design/Text/JelkPlainLabel.h"
#include "JelkKit/Design/Text/JelkPlainText.h"
#include "JelkKit/Design/Text/JelkQtText.h"
#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/Utilities/JelkBundle.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>

// The release log built into the program (see JelkReleaseLog.qrc). The kit is a static library, so the resource is
// registered by hand before it is first read.
static void initialiseBundledReleaseLog() {
    // The initialiser of a function-local static runs once, however many views ask for the log, so
    // the registration is not repeated.
    static const bool done = [] {
        // The macro declares an external function and cannot be used inside a namespace. That is
        // why this helper is a static function out here and not in the anonymous namespace below.
        Q_INIT_RESOURCE(JelkReleaseLog);
        return true;
    }();
    (void)done;
}

namespace {

// The kit's plain label, or for wrapping text one whose long words break anywhere.
QLabel* makeLabel(const QString& text, const QFont& font, const QColor& colour, bool wrap = false) {
    if (!wrap) {
        return jelkPlainLabel(text, font, colour);
    }
    return jelkWrapAnywhereLabel(text, font, colour);
}

// A symbol in front of a title, as the cards' headings are.
QWidget* makeHeading(const char* symbol, const QString& title, const QColor& colour) {
    // Made without a parent: the layout the caller adds it to hands it to the widget that owns
    // that layout.
    auto* heading = new QWidget;
    auto* row = new QHBoxLayout(heading);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* icon = new QLabel;
    // The pixel ratio is passed along so that the 14-unit symbol can be drawn with enough pixels
    // on a dense screen.
    icon->setPixmap(jelkSymbolPixmap(symbol, 14, colour, heading->devicePixelRatioF()));
    row->addWidget(icon);
    row->addWidget(makeLabel(title, jelkFont(JelkTextStyle::headline, QFont::DemiBold), colour));
    // Takes the spare width, so symbol and title stay together at the leading edge even where the
    // heading is stretched, as in the logs card.
    row->addStretch();
    return heading;
}

// A rounded rectangle behind a row.
class RowBackground final : public QWidget {
public:
    RowBackground(QColor fill, double radius) : fill_(std::move(fill)), radius_(radius) {}

protected:
    // Paints the fill only. The row's labels are child widgets, which Qt draws after their parent,
    // so they end up on top of it.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(jelkContinuousRoundedRect(QRectF(rect()), radius_), fill_);
    }

private:
    QColor fill_;
    double radius_;
};

// The release log's own words for a bump and a section, in `language`; a word the log does not define is shown as
// it is written.
std::string jelkReleaseWord(const std::string& word, JelkLanguage language) {
    // The match is exact and minds case: bump kinds are listed in lower case and sections with a
    // capital. "Fixed" is found, while "fixed" drops through to the end and comes back unchanged.
    static const std::pair<std::string_view, std::string_view> words[] = {
        {"major", "büyük"},           {"minor", "küçük"},        {"patch", "yama"},
        {"Added", "Eklenenler"},      {"Changed", "Değişenler"}, {"Fixed", "Düzeltilenler"},
        {"Removed", "Kaldırılanlar"}, {"Security", "Güvenlik"},
    };
    for (const auto& [en, tr] : words) {
        if (word == en) {
            return jelkText(en, tr, language);
        }
    }
    return word;
}

// A small "title: value" pair; the colon is added here, so callers pass the bare title. Title
// "Build" with value "#42" reads "Build: #42".
QWidget* infoChip(const QString& title, const QString& value) {
    auto* chip = new RowBackground(JelkGlassTokens::surface2(), 6);
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(4);
    row->addWidget(makeLabel(title + ":", jelkSystemFont(9), JelkGlassTokens::textMuted()));
    row->addWidget(makeLabel(value, jelkMonospacedFont(9, QFont::Bold), JelkGlassTokens::textPrimary()));
    // Keeps the chip at the size of its text; the spare width of the row goes to the stretch after
    // the chips instead.
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return chip;
}

// One segment of the level picker: the caption text on the glass fill, the chosen one brighter.
class SegmentButton final : public QAbstractButton {
public:
    // Auto-exclusive buttons form a group with the siblings under the same parent, so the segments
    // of one picker have to share a parent of their own. Within the group, checking one unchecks
    // the one before, and a click on the checked one leaves it checked.
    explicit SegmentButton(const QString& title) {
        setText(title);
        setCheckable(true);
        setAutoExclusive(true);
        setCursor(Qt::PointingHandCursor);
        setFont(jelkFont(JelkTextStyle::caption, QFont::Medium));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // QAbstractButton has no size of its own to offer, and the fixed vertical policy takes its
    // height from here. The extra 12 and 10 leave 6 at each side of the caption and 5 above and
    // below it.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return QSize(metrics.horizontalAdvance(text()) + 12, metrics.height() + 10);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        jelkFillAndStrokeInside(painter, QRectF(rect()), 6,
                                isChecked() ? JelkGlassTokens::surface3() : JelkGlassTokens::surface1(),
                                isChecked() ? JelkGlassTokens::borderStrong() : JelkGlassTokens::borderSubtle());
        painter.setPen(isChecked() ? JelkGlassTokens::textPrimary() : JelkGlassTokens::textSecondary());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

// Empties a layout at once, widgets included. takeAt gives up the layout item but not the widget,
// so both are deleted; widget() is null for a spacer, and deleting null does nothing. The widgets
// inside a nested layout would be left behind, which is why the rebuild methods add each row as
// one whole widget. As the deletion is immediate, this must not run from a signal of a row being
// removed.
void deleteLayoutContents(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// There is no default case, so that a compiler can warn when a level is added without a colour.
// The return after the switch covers a value outside the enumeration.
QColor levelColour(JelkLogLevel level) {
    switch (level) {
    case JelkLogLevel::debug:
        return JelkGlassTokens::textMuted();
    case JelkLogLevel::info:
        return JelkGlassTokens::success();
    case JelkLogLevel::warn:
        return JelkGlassTokens::warning();
    case JelkLogLevel::error:
        return JelkGlassTokens::danger();
    }
    return JelkGlassTokens::textMuted();
}

} // namespace

// The logger is kept by reference, so it must outlive the view. Without a close action no header
// is made and paintEvent draws nothing, which lets the view sit inside another page.
JelkVersionAndLogsView::JelkVersionAndLogsView(std::string appName, JelkAppVersion version, JelkAppLogger& logger,
                                               JelkProductPalette palette, JelkLanguage language,
                                               std::vector<JelkReleaseLogRecord> fallbackReleases,
                                               std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), appName_(std::move(appName)), version_(std::move(version)), logger_(logger), palette_(palette),
      language_(language), fallbackReleases_(std::move(fallbackReleases)), onClose_(std::move(onClose)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the column follow the width of the viewport, so wrapping labels reflow when the window
    // is resized.
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The viewport, the scroll area and the content all have to stay unfilled; one that filled
    // itself would hide the ground that paintEvent draws on the view beneath them.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(16);
    if (onClose_) {
        column->addWidget(makeHeader());
    }
    column->addWidget(makeSummaryCard());
    column->addWidget(makeReleaseCard());
    column->addWidget(makeLogsCard());
    column->addStretch();
    scroll->setWidget(content);
    content->setAutoFillBackground(false); // setWidget turns it on
    outer->addWidget(scroll);
    // Both lists in uiState_ are still empty here, so these two calls put up the "nothing found"
    // texts. The records and entries arrive with the first show event.
    rebuildReleases();
    rebuildEntries();
}

QString JelkVersionAndLogsView::text(const char* english, const char* turkish) const {
    return jelkQString(jelkText(english, turkish, language_));
}

// Returns a reference to the one loader of the process, so assigning to the result changes the
// source for every view from its next reloadAll on.
std::function<std::vector<JelkReleaseLogRecord>(const std::string&)>& JelkVersionAndLogsView::bundledReleaseLoader() {
    static std::function<std::vector<JelkReleaseLogRecord>(const std::string&)> loader =
        [](const std::string& appName) {
            // Has to come before the file is opened: until the resource is registered, its path
            // does not exist.
            initialiseBundledReleaseLog();
            QFile embedded(QStringLiteral(":/jelk/release-log.jsonl"));
            if (embedded.open(QIODevice::ReadOnly)) {
                // The string view points into this array, so the array has to stay alive for the
                // whole parse call.
                const QByteArray bytes = embedded.readAll();
                return JelkReleaseLogReader::parse(std::string_view(bytes.constData(), bytes.size()), appName);
            }
            // Reached only when the embedded log cannot be opened. One that opens but yields no
            // records returns an empty list from above, and reloadAll then turns to the caller's
            // fallback releases.
            return JelkReleaseLogReader::loadBundled(appName, JelkBundle::main());
        };
    return loader;
}

// For "T08:15:30.250Z" the T is at 0 and the 8 characters from 1 give "08:15:30"; without a T,
// "08:15:30.250" is cut to the same text. Short input is no problem: substr stops at the end, and
// a T in last place gives an empty text, as the start may equal the length.
QString JelkVersionAndLogsView::timeColumnText(const std::string& timestamp) {
    const std::size_t t = timestamp.find('T');
    const std::string time = t == std::string::npos ? timestamp.substr(0, 8) : timestamp.substr(t + 1, 8);
    return jelkPlainText(time);
}

QWidget* JelkVersionAndLogsView::makeHeader() {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // The brand mark: this application's emblem, else the running program's.
    std::optional<JelkAppIdentity> identity = JelkAppIdentities::resolve(appName_);
    if (!identity) {
        identity = JelkAppIdentities::current();
    }
    // When neither lookup finds an identity, the header simply starts with the title.
    if (identity) {
        row->addWidget(new JelkAppEmblem(*identity, 24, false));
    }
    auto* title = makeLabel(jelkPlainText(appName_) + " · " + text("Version & Logs", "Sürüm & Loglar"),
                            jelkSystemFont(16, QFont::Bold), Qt::white);
    title->setObjectName("title");
    row->addWidget(title);
    row->addStretch();
    auto* close = new QToolButton;
    close->setObjectName("closeButton");
    close->setAutoRaise(true);
    close->setIcon(jelkSymbol("xmark.circle.fill", JelkGlassTokens::textSecondary()));
    close->setIconSize(QSize(18, 18));
    close->setCursor(Qt::PointingHandCursor);
    close->setStyleSheet("QToolButton { border: none; background: transparent; }");
    connect(close, &QToolButton::clicked, this, [this] {
        if (onClose_) {
            onClose_();
        }
    });
    // Escape clicks the button rather than calling onClose_ itself, so both ways of closing share
    // one path. The window context makes it work wherever the focus is in the window, and as it is
    // created with the header, a view without a close action leaves Escape alone.
    auto* escape = new QShortcut(QKeySequence::Cancel, this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, close, &QToolButton::click);
    row->addWidget(close);
    return header;
}

QWidget* JelkVersionAndLogsView::makeSummaryCard() {
    auto* column = new QVBoxLayout;
    column->setSpacing(10);
    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    top->addWidget(makeHeading("tag.fill", text("Version & Release Info", "Sürüm Bilgileri"), palette_.accentColor()));
    top->addStretch();
    top->addWidget(new JelkVersionBadge(version_, true));
    column->addLayout(top);
    column->addWidget(makeLabel(text("Application version details, full release changelog from initial release to "
                                     "latest, and runtime logs.",
                                     "Uygulama sürüm bilgileri, ilk sürümden son sürüme kadar tüm değişiklik geçmişi "
                                     "ve çalışma logları."),
                                jelkFont(JelkTextStyle::caption), JelkGlassTokens::textSecondary(), true));
    auto* chips = new QHBoxLayout;
    chips->setSpacing(12);
    chips->addWidget(infoChip(text("Version", "Sürüm"), jelkPlainText(version_.tag())));
    chips->addWidget(infoChip(text("Build", "Derleme"), jelkPlainText("#" + version_.buildNumber)));
    // Pushes the feedback button and the log file's name to the trailing edge.
    chips->addStretch();
    chips->addWidget(new JelkFeedbackButton(appName_, version_, JelkFeedbackKind::feature, language_,
                                            JelkFeedbackButtonStyle::labeledPill));
    auto* fileName = makeLabel(jelkPlainText(logger_.currentLogFileURL().filename().string()), jelkMonospacedFont(9),
                               JelkGlassTokens::textMuted());
    fileName->setObjectName("logFileName");
    chips->addWidget(fileName);
    column->addLayout(chips);
    return new JelkGlassCard(16, 14, column);
}

QWidget* JelkVersionAndLogsView::makeReleaseCard() {
    auto* column = new QVBoxLayout;
    column->setSpacing(12);
    column->addWidget(makeHeading("clock.arrow.circlepath",
                                  text("Release History (CHANGELOG)", "Sürüm Geçmişi (Değişiklik Logu)"),
                                  JelkGlassTokens::textPrimary()));
    // The rows get a layout of their own, so that rebuildReleases can delete all of its contents
    // without touching the heading above.
    releaseRows_ = new QVBoxLayout;
    releaseRows_->setSpacing(12);
    column->addLayout(releaseRows_);
    return new JelkGlassCard(16, 14, column);
}

// The toolbar of the card is two lines: with the kit's fonts the heading, the level picker and the four buttons do
// not fit the sheet's least width on one.
QWidget* JelkVersionAndLogsView::makeLogsCard() {
    auto* column = new QVBoxLayout;
    column->setSpacing(12);
    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(8);
    toolbar->addWidget(makeHeading("doc.text.magnifyingglass",
                                   text("Rotating Runtime Logs", "Uygulama Çalışma Logları"),
                                   JelkGlassTokens::textPrimary()),
                       1);

    auto* levels = new QWidget;
    // Three gaps of 2 leave 224 of the 230, about 56 for each of the four segments as long as
    // their captions fit.
    levels->setFixedWidth(230);
    auto* levelRow = new QHBoxLayout(levels);
    levelRow->setContentsMargins(0, 0, 0, 0);
    levelRow->setSpacing(2);
    // The order matters: selectLevel pairs the buttons with allCases of JelkLogLevel by index, so
    // a segment added or moved here has to match the order of the enumeration. The lowest level,
    // debug, stands for "All".
    const std::pair<QString, JelkLogLevel> segments[] = {{text("All", "Tümü"), JelkLogLevel::debug},
                                                         {QStringLiteral("INFO+"), JelkLogLevel::info},
                                                         {QStringLiteral("WARN+"), JelkLogLevel::warn},
                                                         {QStringLiteral("ERROR"), JelkLogLevel::error}};
    for (const auto& [title, level] : segments) {
        auto* segment = new SegmentButton(title);
        segment->setObjectName("level-" + jelkQString(rawValue(level)));
        segment->setChecked(level == uiState_.selectedMinLevel);
        // The level is captured as a copy under its own name, since it is a structured binding and
        // the loop variable is gone by the time of the click. clicked is not emitted by
        // setChecked, so the calls in selectLevel do not come back here.
        connect(segment, &QAbstractButton::clicked, this, [this, level = level] { selectLevel(level); });
        levelRow->addWidget(segment);
        levelButtons_.push_back(segment);
    }
    toolbar->addWidget(levels);
    column->addLayout(toolbar);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch();
    auto* refresh = new JelkButton(QString(), JelkGlassButtonStyle{false});
    refresh->setObjectName("refreshButton");
    refresh->setSymbolName("arrow.clockwise");
    // The button has a symbol and no caption, so the tooltip is the only text that says what it
    // does.
    refresh->setToolTip(text("Refresh logs", "Logları yenile"));
    connect(refresh, &QAbstractButton::clicked, this, &JelkVersionAndLogsView::reloadEntries);
    actions->addWidget(refresh);

    // Kept in a member, unlike the other buttons of this row, because copyEntries changes its
    // caption later.
    copyButton_ = new JelkButton(text("Copy", "Kopyala"), JelkGlassButtonStyle{false});
    copyButton_->setObjectName("copyButton");
    copyButton_->setSymbolName("doc.on.doc");
    connect(copyButton_, &QAbstractButton::clicked, this, &JelkVersionAndLogsView::copyEntries);
    actions->addWidget(copyButton_);

    auto* folder = new JelkButton(text("Folder", "Klasör"), JelkGlassButtonStyle{false});
    folder->setObjectName("folderButton");
    folder->setSymbolName("folder");
    connect(folder, &QAbstractButton::clicked, this, [this] { logger_.revealInFinder(); });
    actions->addWidget(folder);

    auto* clear = new JelkButton(text("Clear", "Temizle"), JelkGlassButtonStyle{false});
    clear->setObjectName("clearButton");
    clear->setSymbolName("trash");
    connect(clear, &QAbstractButton::clicked, this, &JelkVersionAndLogsView::clearEntries);
    actions->addWidget(clear);
    for (JelkButton* button : {copyButton_, folder, clear}) {
        button->setFont(jelkFont(JelkTextStyle::caption));
    }
    column->addLayout(actions);

    entryRows_ = new QVBoxLayout;
    entryRows_->setSpacing(4);
    column->addLayout(entryRows_);
    return new JelkGlassCard(16, 14, column);
}

// Runs on every show, not just the first, so a view that was hidden picks up the log lines written
// in the meantime.
void JelkVersionAndLogsView::showEvent(QShowEvent* event) {
    reloadAll();
    QWidget::showEvent(event);
}

void JelkVersionAndLogsView::paintEvent(QPaintEvent*) {
    if (!onClose_) {
        return;
    }
    QPainter painter(this);
    JelkGroundBackground::paint(painter, QRectF(rect()), palette_, layoutDirection());
}

void JelkVersionAndLogsView::reloadAll() {
    // The loader can be replaced, also by an empty function. Calling that would throw, so it is
    // tested first and counts as having no records.
    std::vector<JelkReleaseLogRecord> bundled =
        bundledReleaseLoader() ? bundledReleaseLoader()(appName_) : std::vector<JelkReleaseLogRecord>{};
    // The fallback is copied, not moved, because a later reload may need it again; the bundled
    // list is a local and can be moved.
    uiState_.releases = bundled.empty() ? fallbackReleases_ : std::move(bundled);
    rebuildReleases();
    reloadEntries();
}

// Reads the logger afresh with the level chosen at that moment, so callers that change the level
// must store it first.
void JelkVersionAndLogsView::reloadEntries() {
    uiState_.entries = logger_.recentEntries(entryLimit, uiState_.selectedMinLevel);
    rebuildEntries();
}

void JelkVersionAndLogsView::selectLevel(JelkLogLevel level) {
    // Stored before the reload below, which filters by it.
    uiState_.selectedMinLevel = level;
    const auto levels = allCases<JelkLogLevel>();
    // Sets the buttons here too, so that a call from code moves the picker just as a click does.
    // Qt ignores unchecking the checked button of an exclusive group; the old one goes off when
    // the new one is checked. From "All" to "WARN+", index 0 refuses to be unchecked and is
    // released at index 2. The double bound keeps the index inside both lists.
    for (std::size_t index = 0; index < levelButtons_.size() && index < levels.size(); ++index) {
        levelButtons_[index]->setChecked(levels[index] == level);
    }
    reloadEntries();
}

// Nothing to copy leaves the clipboard as it was and claims nothing.
void JelkVersionAndLogsView::copyEntries() {
    // Asks the logger again instead of joining the rows on screen: the limit here is 250 lines
    // against the 120 entries of the list, under the same level filter.
    const std::string lines = logger_.exportPlainText(copyLimit, uiState_.selectedMinLevel);
    if (lines.empty()) {
        return;
    }
    QGuiApplication::clipboard()->setText(QString::fromStdString(lines));
    uiState_.copiedToast = true;
    copyButton_->setText(text("Copied", "Kopyalandı"));
}

void JelkVersionAndLogsView::clearEntries() {
    // Takes no level, so the picker's filter does not narrow what is cleared. The reload after it
    // brings the list in line with the logger.
    logger_.clear();
    reloadEntries();
}

void JelkVersionAndLogsView::rebuildReleases() {
    deleteLayoutContents(releaseRows_);
    if (uiState_.releases.empty()) {
        auto* empty = makeLabel(
            text("No release log records found for this build.", "Bu derleme için sürüm geçmişi kaydı bulunamadı."),
            jelkFont(JelkTextStyle::caption), JelkGlassTokens::textSecondary(), true);
        empty->setObjectName("releasesEmpty");
        releaseRows_->addWidget(empty);
        return;
    }
    for (const JelkReleaseLogRecord& record : uiState_.releases) {
        auto* row = new RowBackground(JelkGlassTokens::surface1(), 10);
        row->setObjectName("releaseRow");
        auto* column = new QVBoxLayout(row);
        column->setContentsMargins(10, 10, 10, 10);
        column->setSpacing(5);
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        line->addWidget(makeLabel(jelkPlainText("v" + record.toVersion), jelkMonospacedFont(11, QFont::Bold),
                                  palette_.accentColor()));
        // Build 42 with bump "minor" and section "Added" reads "Build 42 · minor/Added" in English
        // and "Derleme 42 · küçük/Eklenenler" in Turkish.
        line->addWidget(
            makeLabel(jelkPlainText(jelkText("Build", "Derleme", language_) + " " + std::to_string(record.toBuild) +
                                    " · " + jelkReleaseWord(record.bumpKind, language_) + "/" +
                                    jelkReleaseWord(record.section, language_)),
                      jelkMonospacedFont(9), JelkGlassTokens::textSecondary()));
        line->addStretch();
        line->addWidget(
            makeLabel(jelkPlainText(record.shortDate()), jelkMonospacedFont(9), JelkGlassTokens::textMuted()));
        column->addLayout(line);
        // A record without a summary gets no label, as an empty one would still take up a line and
        // its spacing.
        if (const std::string summary = record.localizedSummary(language_); !summary.empty()) {
            column->addWidget(makeLabel(jelkPlainText(summary), jelkFont(JelkTextStyle::caption, QFont::Medium),
                                        JelkGlassTokens::textPrimary(), true));
        }
        for (const std::string& detail : record.localizedDetails(language_)) {
            column->addWidget(
                makeLabel(jelkPlainText("• " + detail), jelkSystemFont(9), JelkGlassTokens::textSecondary(), true));
        }
        releaseRows_->addWidget(row);
    }
}

void JelkVersionAndLogsView::rebuildEntries() {
    deleteLayoutContents(entryRows_);
    if (uiState_.entries.empty()) {
        auto* empty =
            makeLabel(text("No runtime log entries match the filter yet.", "Filtreye uyan çalışma logu henüz yok."),
                      jelkFont(JelkTextStyle::caption), JelkGlassTokens::textSecondary(), true);
        empty->setObjectName("entriesEmpty");
        empty->setContentsMargins(0, 8, 0, 8);
        entryRows_->addWidget(empty);
        return;
    }
    QColor categoryColour = palette_.accentColor();
    // The row colours are worked out once, before the loop, as they are the same for every entry.
    categoryColour.setAlphaF(0.9f);
    QColor rowFill = JelkGlassTokens::surface1();
    // Scales the alpha the surface already has instead of replacing it: an alpha of 0.10 would
    // become 0.065. Setting 0.65 outright would make the rows far more solid.
    rowFill.setAlphaF(rowFill.alphaF() * 0.65f);
    for (const JelkLogEntry& entry : uiState_.entries) {
        auto* row = new RowBackground(rowFill, 6);
        row->setObjectName("entryRow");
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(6, 3, 6, 3);
        line->setSpacing(8);
        line->setAlignment(Qt::AlignTop);
        // Each row has its own layout, so only fixed widths line the columns up from row to row.
        // With the margin of 6, the widths 66, 42 and 82 and three gaps of 8, the message starts
        // 220 from the leading edge. Word wrap lets a long category run onto a second line within
        // its column.
        const auto fixed = [](QLabel* label, int width) {
            label->setFixedWidth(width);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setWordWrap(true);
            return label;
        };
        auto* time =
            fixed(makeLabel(timeColumnText(entry.timestamp), jelkMonospacedFont(10), JelkGlassTokens::textMuted()), 66);
        time->setObjectName("time");
        line->addWidget(time, 0, Qt::AlignTop);
        line->addWidget(fixed(makeLabel(jelkQString(label(entry.level)), jelkMonospacedFont(9.5, QFont::Bold),
                                        levelColour(entry.level)),
                              42),
                        0, Qt::AlignTop);
        line->addWidget(
            fixed(makeLabel(jelkPlainText("[" + entry.category + "]"), jelkMonospacedFont(10), categoryColour), 82), 0,
            Qt::AlignTop);
        // The one column with a stretch factor, so it takes all the width the fixed ones leave.
        // With the top alignment, time, level and category stay beside the first line of a message
        // that wraps.
        auto* message =
            makeLabel(jelkPlainText(entry.message), jelkSystemFont(11), JelkGlassTokens::textPrimary(), true);
        message->setObjectName("message");
        // Lets the user select part of a single message, where the copy button takes whole log
        // lines.
        message->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->addWidget(message, 1, Qt::AlignTop);
        entryRows_->addWidget(row);
    }
}
