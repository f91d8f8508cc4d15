// The Live Radar tab's small controls (pills, badges) and its posture card.

#include "HarbrixApp/Views/LiveShieldRadarTabView.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Emblems/JelkSymbols.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "JelkKit/Localization/JelkLocalization.h"

#include <QPainter>
#include <numbers>

namespace {

// Pill and badge both measure and paint with these two numbers, so a change here moves sizeHint()
// and paintEvent() together; a literal in just one of them would make the text elide or sit off
// centre.
constexpr double symbolSize = 13;
constexpr double cardSymbolGap = 5;

} // namespace

LiveRadarPill::LiveRadarPill(const QString& text, Shape shape, QWidget* parent)
    : QAbstractButton(parent), shape_(shape) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    // The first look goes through setLook() like later ones, so the members sizeHint() and
    // paintEvent() read are filled before the pill is laid out.
    setLook(JelkGlassTokens::textPrimary(), JelkGlassTokens::surface2(), QFont::Medium);
}

// A look or content equal to the one shown changes nothing: each capture sets them all again, and laying out and
// repainting the bar and cards for nothing costs more than the comparison.
void LiveRadarPill::setLook(QColor label, QColor fill, QFont::Weight weight, double fontSize) {
    if (label == label_ && fill == fill_ && weight == weight_ && fontSize == fontSize_) {
        return;
    }
    label_ = std::move(label);
    fill_ = std::move(fill);
    weight_ = weight;
    fontSize_ = fontSize;
    // Weight and font size alter the width sizeHint() reports, so the layout has to ask again;
    // update() alone would repaint the new text in the old box.
    updateGeometry();
    update();
}

// Ten pixels on each side of the content, which must stay the sum paintEvent() makes: text 50 wide
// with a symbol gives 50 + 20 + 13 + 5 = 88. Without text the gap is dropped, so a symbol alone
// takes 33.
QSize LiveRadarPill::sizeHint() const {
    const QFontMetrics metrics(jelkSystemFont(fontSize_, weight_));
    double width = metrics.horizontalAdvance(text()) + 2 * 10.0;
    if (!symbolName_.empty()) {
        width += symbolSize + (text().isEmpty() ? 0 : cardSymbolGap);
    }
    return {static_cast<int>(std::ceil(width)), std::max(24, metrics.height() + 10)};
}

void LiveRadarPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    const QPainterPath shape = shape_ == Shape::capsule ? jelkCapsule(bounds) : jelkContinuousRoundedRect(bounds, 8);
    // Set before the first fill, so a pressed pill dims as a whole: shape, symbol and text.
    painter.setOpacity(isDown() ? 0.78 : 1.0);
    painter.fillPath(shape, fill_);
    const QFont font = jelkSystemFont(fontSize_, weight_);
    const QFontMetrics metrics(font);
    double contentWidth = metrics.horizontalAdvance(text());
    if (!symbolName_.empty()) {
        contentWidth += symbolSize + (text().isEmpty() ? 0 : cardSymbolGap);
    }
    // Centres the content but never starts left of 10. In a pill 60 wide with text 100 wide, x
    // stays 10 and the text is elided to 60 - 10 - 8 = 42; at the hinted width of 120 it has 102
    // and fits.
    double x = std::max(10.0, (bounds.width() - contentWidth) / 2);
    if (!symbolName_.empty()) {
        jelkPaintSymbol(painter, symbolName_, QRectF(x, (bounds.height() - symbolSize) / 2, symbolSize, symbolSize),
                        label_);
        x += symbolSize + cardSymbolGap;
    }
    painter.setFont(font);
    painter.setPen(label_);
    const QRectF textRect(x, 0, bounds.width() - x - 8, bounds.height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(text(), Qt::ElideRight, static_cast<int>(textRect.width())));
}

LiveRadarBadge::LiveRadarBadge(QWidget* parent) : QWidget(parent) {}

void LiveRadarBadge::setContent(std::string symbol, QColor symbolTint, const QString& text, QColor textColor,
                                QFont font, QColor fill) {
    // Compared before the moves below, while the arguments still hold their values.
    if (symbol == symbol_ && symbolTint == tint_ && text == text_ && textColor == textColor_ && font == font_ &&
        fill == fill_) {
        return;
    }
    symbol_ = std::move(symbol);
    tint_ = std::move(symbolTint);
    text_ = text;
    textColor_ = std::move(textColor);
    font_ = std::move(font);
    fill_ = std::move(fill);
    updateGeometry();
    update();
}

// Unlike the pill, a badge with a symbol keeps the gap even when its text is empty, because
// paintEvent() advances by the same 18 pixels.
QSize LiveRadarBadge::sizeHint() const {
    const QFontMetrics metrics(font_);
    double width = metrics.horizontalAdvance(text_) + 20;
    if (!symbol_.empty()) {
        width += symbolSize + cardSymbolGap;
    }
    return {static_cast<int>(std::ceil(width)), std::max(22, metrics.height() + 8)};
}

void LiveRadarBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    painter.fillPath(jelkCapsule(bounds), fill_);
    // The content starts at a fixed 10 rather than centred, so a badge stretched past its hint
    // shows the spare room on the right.
    double x = 10;
    if (!symbol_.empty()) {
        jelkPaintSymbol(painter, symbol_, QRectF(x, (bounds.height() - symbolSize) / 2, symbolSize, symbolSize), tint_);
        x += symbolSize + cardSymbolGap;
    }
    painter.setFont(font_);
    painter.setPen(textColor_);
    const QRectF textRect(x, 0, bounds.width() - x - 8, bounds.height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetrics(font_).elidedText(text_, Qt::ElideRight, static_cast<int>(textRect.width())));
}

namespace {

constexpr double cardPadding = 12;
constexpr double ringSize = 62;

// One counter's label in both languages. The order of the table is shared with values in
// counters() and colours in paintEvent(), which are matched by index alone: reorder or extend all
// three together.
struct Counter {
    const char* en;
    const char* tr;
};
constexpr Counter counterLabels[] = {
    {"Allowed", "İzinli"}, {"Blocked", "Engelli"}, {"Trackers", "Takipçi"}, {"Ports", "Port"}};

} // namespace

// The view model is kept by address and read anew at each paint, without a null check, so it has
// to be there for as long as the card can be painted.
LiveRadarPostureCard::LiveRadarPostureCard(BrixStudioViewModel& viewModel, QColor accent, QWidget* parent)
    : QWidget(parent), viewModel_(&viewModel), accent_(std::move(accent)) {
    setFixedWidth(345);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

QString LiveRadarPostureCard::title() const {
    return QString::fromStdString(jelkText("Firewall Posture", "Güvenlik Skoru", viewModel_->language()));
}

// Pairs of label and number, in the order of counterLabels. The language is read on each call, so
// a repaint is enough to show a new one.
std::vector<std::pair<QString, QString>> LiveRadarPostureCard::counters() const {
    const BrixStatistics& stats = viewModel_->stats();
    const std::int64_t values[] = {stats.allowedCount, stats.blockedCount, stats.telemetryCaughtCount,
                                   stats.listeningPortsCount};
    std::vector<std::pair<QString, QString>> shown;
    for (std::size_t i = 0; i < 4; ++i) {
        shown.emplace_back(
            QString::fromStdString(jelkText(counterLabels[i].en, counterLabels[i].tr, viewModel_->language())),
            QString::number(values[i]));
    }
    return shown;
}

QSize LiveRadarPostureCard::sizeHint() const {
    // 62 for the ring and 12 above and below: 86. The width repeats the fixed one set in the
    // constructor.
    return {345, static_cast<int>(ringSize + 2 * cardPadding)};
}

void LiveRadarPostureCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    jelkFillAndStrokeInside(painter, QRectF(rect()), 14, JelkGlassTokens::surface1(), JelkGlassTokens::borderSubtle());

    const std::int64_t score = viewModel_->stats().privacyScore;
    const QColor tint = LiveRadar::scoreTint(score, accent_);
    const QRectF ring(cardPadding, (height() - ringSize) / 2, ringSize, ringSize);
    // Half the pen's width of 7 on each side, so the stroke stays inside the ring's square instead
    // of spilling over it.
    const QRectF circle = ring.adjusted(3.5, 3.5, -3.5, -3.5);
    QPen track(jelkColor(0xFFFFFF, 0.12), 7, Qt::SolidLine, Qt::FlatCap);
    painter.setPen(track);
    painter.drawEllipse(circle);
    // From the top, clockwise; Qt counts angles anticlockwise in sixteenths of a degree.
    QPen arc(tint, 7, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(arc);
    // Only the arc is clamped: a score of 120 draws a full circle, while the number in the middle
    // is printed as it is.
    const double fraction = std::clamp(static_cast<double>(score) / 100.0, 0.0, 1.0);
    // A score of 75 gives 0.75 * 360 * 16 = 4320 sixteenths, negated to run clockwise.
    painter.drawArc(circle, 90 * 16, -static_cast<int>(std::lround(fraction * 360 * 16)));
    const QFont scoreFont = jelkMonospacedFont(16, QFont::Bold);
    const QFont outOf = jelkMonospacedFont(9);
    const int scoreHeight = QFontMetrics(scoreFont).height();
    const int outOfHeight = QFontMetrics(outOf).height();
    // Centres the two lines as one block: heights of 20 and 12 start 16 above the ring's centre.
    const double top = ring.center().y() - (scoreHeight + outOfHeight) / 2.0;
    painter.setFont(scoreFont);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(ring.left(), top, ring.width(), scoreHeight), Qt::AlignCenter, QString::number(score));
    painter.setFont(outOf);
    painter.setPen(JelkGlassTokens::textMuted());
    painter.drawText(QRectF(ring.left(), top + scoreHeight, ring.width(), outOfHeight), Qt::AlignCenter, "/100");

    const double left = ring.right() + 14;
    const QFont titleFont = jelkSystemFont(13, QFont::Bold);
    painter.setFont(titleFont);
    painter.setPen(Qt::white);
    const double titleHeight = QFontMetrics(titleFont).height();
    // The 34 is the number's 18 plus the label's 16, drawn below at offsets 8 and 26 from the
    // title; change them together or the block leaves the middle.
    const double blockTop = (height() - (titleHeight + 8 + 34)) / 2;
    painter.drawText(QRectF(left, blockTop, width() - left - cardPadding, titleHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, title());
    const QColor colours[] = {accent_, JelkGlassTokens::danger(), JelkGlassTokens::warning(),
                              jelkColor(0xFFFFFF, 0.85)};
    const auto shown = counters();
    // With the ring ending at 74, left is 88 and each column gets (345 - 88 - 12) / 4 = 61.25, of
    // which 4 are kept free as the gap to the next.
    const double columnWidth = (width() - left - cardPadding) / 4;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const double x = left + static_cast<double>(i) * columnWidth;
        painter.setFont(jelkMonospacedFont(14, QFont::Bold));
        painter.setPen(colours[i]);
        painter.drawText(QRectF(x, blockTop + titleHeight + 8, columnWidth - 4, 18), Qt::AlignLeft | Qt::AlignVCenter,
                         shown[i].second);
        painter.setFont(jelkSystemFont(10));
        painter.setPen(JelkGlassTokens::textMuted());
        painter.drawText(QRectF(x, blockTop + titleHeight + 26, columnWidth - 4, 16), Qt::AlignLeft | Qt::AlignVCenter,
                         shown[i].first);
    }
}
