/*
 * Draws a feedback button in one of two looks and opens the feedback web page when it is clicked.
 * Both looks end in the outer button's clicked signal, which builds the address and passes it to a
 * replaceable opener. The opener may report failure at once or much later from a worker thread, so
 * the failure callback is brought back to the main thread and checks that its widget still exists
 * before showing a notice.
 */
#include "JelkKit/Design/Controls/JelkFeedbackButton.h"

#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Controls/JelkWidgetParts.h"
#include "JelkKit/Design/Emblems/JelkSymbols.h"
#include "JelkKit/Design/Text/JelkPlainText.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/Platform/JelkBinaryLocator.h"
#include "JelkKit/Platform/JelkProcessRunner.h"
#include "JelkKit/System/JelkMainThreadDispatcher.h"

#include <QDesktopServices>
#include <QPainter>
#include <QPointer>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

constexpr const char* feedbackSymbol = "bubble.left.and.exclamationmark.bubble.right";
constexpr double chipIconSize = 10;
constexpr double chipHorizontalPadding = 6.5;
constexpr double chipVerticalPadding = 3;

} // namespace

namespace JelkFeedbackService {

// Returns a reference to the one shared opener, so assigning to the result replaces it for later
// calls.
JelkURLOpenerFunction& urlOpener() {
    static JelkURLOpenerFunction opener = [](const QUrl& url, std::function<void()> failed) {
        const auto xdgOpen = JelkBinaryLocator::locate("xdg-open");
        if (!xdgOpen) {
            // Without xdg-open, Qt's opener answers immediately, so failure is reported before
            // this call returns.
            if (!QDesktopServices::openUrl(url)) {
                failed();
            }
            return;
        }
        // xdg-open may stay as long as the browser it started (it may even become the browser), so it is waited for
        // on a thread of its own, and only a refusal that comes soon counts: xdg-open answers at once when it finds
        // no way to open the page, whereas a browser closed much later says nothing about the opening.
        constexpr auto refusalWindow = std::chrono::seconds(30);
        // The thread is detached and outlives this call, so it owns copies of everything it uses.
        // The address is one fully encoded argument.
        std::thread([executable = *xdgOpen, address = url.toString(QUrl::FullyEncoded).toStdString(),
                     failed = std::move(failed), refusalWindow] {
            const auto started = std::chrono::steady_clock::now();
            bool refused = false;
            try {
                refused =
                    JelkProcessRunner::system().run({.executable = executable, .arguments = {address}}).exitCode != 0;
            } catch (const std::exception&) {
                refused = true;
            }
            // A nonzero exit after 1 second reports failure; the same exit after 10 minutes is
            // ignored. Failure to run the program at all is timed the same way.
            if (refused && std::chrono::steady_clock::now() - started < refusalWindow) {
                // The callback touches widgets, which Qt allows only on the main thread.
                jelkDispatchToMain(failed);
            }
        }).detach();
    };
    return opener;
}

QString browserFailureNotice(const std::string& address, JelkLanguage language) {
    if (address.empty()) {
        return QString::fromStdString(jelkText("The feedback page could not be opened: its address is not valid.",
                                               "Geri bildirim sayfası açılamadı: adresi geçerli değil.", language));
    }
    return QString::fromStdString(jelkText("No web browser could be opened. The feedback page is at:",
                                           "Web tarayıcısı açılamadı. Geri bildirim sayfasının adresi:", language)) +
           "\n" + jelkPlainText(address);
}

void openInBrowser(const std::string& appName, const JelkAppVersion& version, JelkFeedbackKind kind,
                   JelkLanguage language, const std::optional<std::string>& baseURL, QWidget* anchor) {
    const std::optional<std::string> address = webFeedbackURL(appName, version, kind, language, baseURL);
    const QUrl url(QString::fromStdString(address.value_or("")), QUrl::StrictMode);
    // A null QPointer alone can't tell "no anchor was given" from "the anchor was destroyed". The
    // separate flag keeps them apart: the first still shows the notice, the second drops it. The
    // notice text is built now, so a late failure needs nothing from the caller.
    const auto failed = [at = QPointer<QWidget>(anchor), anchored = anchor != nullptr,
                         notice = browserFailureNotice(address.value_or(""), language)] {
        if (!anchored || at) {
            jelkShowNotice(at, notice);
        }
    };
    // An empty std::function would throw when called, so a cleared opener is treated as a failure
    // to open.
    if (!address || !url.isValid() || !urlOpener()) {
        failed();
        return;
    }
    urlOpener()(url, failed);
}

} // namespace JelkFeedbackService

JelkFeedbackButton::JelkFeedbackButton(std::string appName, JelkAppVersion version, JelkFeedbackKind kind,
                                       JelkLanguage language, JelkFeedbackButtonStyle style,
                                       std::optional<std::string> baseURL, QWidget* parent)
    : QAbstractButton(parent), appName_(std::move(appName)), version_(std::move(version)), kind_(kind),
      language_(language), style_(style), baseURL_(std::move(baseURL)) {
    setToolTip(toolTipText(language_));
    setCursor(Qt::PointingHandCursor);
    if (style_ == JelkFeedbackButtonStyle::compactIcon) {
        // The chip shows only a symbol, so screen readers get their name for it from the tooltip
        // text.
        setAccessibleName(toolTipText(language_));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    } else {
        // The pill is a child widget that covers this button and receives the mouse clicks in its
        // place.
        pill_ = new JelkButton(pillTitle(language_), JelkGlassButtonStyle{false}, this);
        pill_->setSymbolName(feedbackSymbol);
        pill_->setToolTip(toolTipText(language_));
        pill_->setFont(jelkFont(JelkTextStyle::caption));
        // One Tab stop: the pill takes the focus for the whole button, and Space or Return on it clicks it.
        setFocusPolicy(Qt::NoFocus);
        pill_->setFocusPolicy(Qt::StrongFocus);
        setFocusProxy(pill_);
        // Forwards the pill's click to the outer button, so code connected to this class's clicked
        // signal works the same for both looks.
        connect(pill_, &QAbstractButton::clicked, this, &QAbstractButton::click);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // Connected for both styles. The button itself is passed as the anchor, so a notice appears
    // beside it.
    connect(this, &QAbstractButton::clicked, this,
            [this] { JelkFeedbackService::openInBrowser(appName_, version_, kind_, language_, baseURL_, this); });
}

QString JelkFeedbackButton::toolTipText(JelkLanguage language) {
    return QString::fromStdString(jelkText("Listening to you — Report a bug or share an idea",
                                           "Sizi dinliyoruz — Hata bildir veya fikir paylaş", language));
}

QString JelkFeedbackButton::pillTitle(JelkLanguage language) {
    return QString::fromStdString(jelkText("Send Feedback & Ideas", "Geri Bildirim & Fikir Gönder", language));
}

// The pill decides its own size. The chip's is computed and rounded up so nothing is clipped:
// width 12.5 + 13 = 25.5 becomes 26, and height 10 + 6 + 4 is 20.
QSize JelkFeedbackButton::sizeHint() const {
    if (pill_) {
        return pill_->sizeHint();
    }
    const double iconWidth = chipIconSize * 1.25;
    return QSize(static_cast<int>(std::ceil(iconWidth + 2 * chipHorizontalPadding)),
                 static_cast<int>(std::ceil(chipIconSize + 2 * chipVerticalPadding + 4)));
}

void JelkFeedbackButton::resizeEvent(QResizeEvent* event) {
    if (pill_) {
        // No layout manages the pill, so it has to be stretched to the new size here.
        pill_->setGeometry(rect());
    }
    QAbstractButton::resizeEvent(event);
}

void JelkFeedbackButton::paintEvent(QPaintEvent*) {
    // The pill paints itself; drawing the chip as well would put a second shape behind it.
    if (pill_) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF chip = QRectF(rect());
    painter.setOpacity(isDown() ? 0.78 : 1.0);
    painter.fillPath(jelkCapsule(chip), JelkGlassTokens::surface2());
    // A 1-wide pen is centred on its path, so the half-unit inset keeps the whole border inside
    // the widget.
    painter.strokePath(jelkCapsule(chip.adjusted(0.5, 0.5, -0.5, -0.5)), QPen(JelkGlassTokens::borderSubtle(), 1));
    // At the hinted size of 26 by 20 this leaves 13 by 14 for the symbol.
    const QRectF icon =
        chip.adjusted(chipHorizontalPadding, chipVerticalPadding, -chipHorizontalPadding, -chipVerticalPadding);
    jelkPaintSymbol(painter, feedbackSymbol, icon, JelkGlassTokens::textSecondary());
}
