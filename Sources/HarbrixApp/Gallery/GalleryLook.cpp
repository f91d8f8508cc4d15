// Gallery pages of the kit's look: the nine product palettes and the glass tokens as swatches, every glass
// component in its states on the firewall's ground, the brand marks at 18, 64 and 256 points, and the whole symbol
// table as a contact sheet.
#include "Gallery.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Emblems/JelkBrandMark.h"
#include "JelkKit/Design/Emblems/JelkSymbols.h"
#include "JelkKit/Design/Text/JelkPlainLabel.h"
#include "JelkKit/Design/Text/JelkQtText.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "JelkKit/Localization/JelkLocalization.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace {

// Draws four gallery pages that show the kit's look, each through a function that takes a language
// and returns a finished QImage. The palette and symbol pages paint straight into an image at
// computed coordinates, while the component and brand mark pages build a real widget tree on a
// GroundPage and hand it to galleryGrab, which lays it out, renders it and deletes it. The small
// builders return widgets without a parent, and the layouts that receive them pass ownership on to
// the page. The registrations at the end give each page the name it is rendered under.
QLabel* caption(const QString& words) {
    return jelkPlainLabel(words, jelkFont(JelkTextStyle::caption), JelkGlassTokens::textSecondary(), true);
}

QLabel* heading(const QString& words) {
    return jelkPlainLabel(words, jelkSystemFont(13, QFont::Bold), Qt::white);
}

// A page widget drawing the firewall's ground behind whatever it holds.
class GroundPage final : public QWidget {
public:
    // The component and brand mark pages construct the page without arguments, so this default
    // decides the ground of both.
    explicit GroundPage(JelkProductPalette palette = JelkProductPalette::deepEmerald) : palette_(palette) {}

protected:
    // Runs for show() as well as for the render() call in galleryGrab, so it may be called several
    // times for one page and must only draw. The children are painted afterwards, on top of the
    // ground.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // rect() is the whole widget, not just the exposed part, so the gradient keeps its
        // geometry whichever region is repainted.
        JelkGroundBackground::paint(painter, rect(), palette_, layoutDirection());
    }

private:
    JelkProductPalette palette_;
};

// HexRgb leaves the alpha out, so a half-transparent white also comes back as "#FFFFFF"; callers
// that care about opacity must add it themselves. QColor(18, 20, 26) gives "#12141A".
QString hexOf(const QColor& colour) {
    return colour.name(QColor::HexRgb).toUpper();
}

// Everything is placed by hand in page coordinates, so the image size must be worked out before
// the painter opens. The position of the token panel follows from the number of tile rows, so
// another palette moves the panel down and makes the page taller without further edits.
QImage palettesPage(JelkLanguage language) {
    constexpr int tileWidth = 260;
    constexpr int tileHeight = 170;
    constexpr int gap = 16;
    constexpr int columns = 3;
    const auto palettes = JelkProductPalette::allCases();
    // Rounds up so that a partly filled last row still counts: nine palettes give (9 + 2) / 3 = 3
    // rows, and ten would give 12 / 3 = 4.
    const int rows = static_cast<int>((palettes.size() + columns - 1) / columns);
    // The 70 leaves room for the title and subtitle and is repeated as the top of the first tile
    // row in the loop, so the two must change together. Three rows give 70 + 3 * 186 + 10 = 638,
    // and a page of 844 by 868.
    const int tokensTop = 70 + rows * (tileHeight + gap) + 10;
    const QSize size(gap + columns * (tileWidth + gap), tokensTop + 230);

    QImage page(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, and the tiles leave gaps between them, so the page
    // needs a fill of its own.
    page.fill(QColor(18, 20, 26));
    QPainter painter(&page);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.setPen(Qt::white);
    painter.setFont(jelkSystemFont(18, QFont::Bold));
    painter.drawText(QPointF(gap, 36), jelkQText("Product palettes", "Ürün paletleri", language));
    painter.setFont(jelkFont(JelkTextStyle::caption));
    painter.setPen(JelkGlassTokens::textSecondary());
    painter.drawText(QPointF(gap, 56),
                     jelkQText("Ground gradient from the top-leading corner, accent colour and the three "
                               "ground stops",
                               "Sol üst köşeden zemin geçişi, vurgu rengi ve üç zemin durağı", language));

    for (std::size_t i = 0; i < palettes.size(); ++i) {
        const JelkProductPalette palette = palettes[i];
        // Tiles run row by row: index 5 lands in column 5 % 3 = 2 and row 5 / 3 = 1, so its corner
        // is at x = 16 + 2 * 276 = 568 and y = 70 + 186 = 256.
        const QRectF tile(gap + static_cast<int>(i % columns) * (tileWidth + gap),
                          70 + static_cast<int>(i / columns) * (tileHeight + gap), tileWidth, tileHeight);
        painter.save();
        // The clip path is in page coordinates, so it has to be set before the translation;
        // afterwards it would be shifted by the tile's offset a second time. The ground is then
        // painted from the origin, as it would be in a widget.
        painter.setClipPath(jelkContinuousRoundedRect(tile, 14));
        painter.translate(tile.topLeft());
        JelkGroundBackground::paint(painter, QRectF(0, 0, tile.width(), tile.height()), palette);
        painter.restore();
        // Comes after restore() because the tile rectangle is in page coordinates again and the
        // border should not be cut by the clip. The invalid QColor stands in the fill's place, as
        // the ground is already there.
        jelkFillAndStrokeInside(painter, tile, 14, QColor(), JelkGlassTokens::borderSubtle());

        painter.setPen(Qt::white);
        painter.setFont(jelkSystemFont(14, QFont::DemiBold));
        painter.drawText(tile.topLeft() + QPointF(14, 26), QString::fromStdString(palette.rawValue()));
        // The accent as a filled dot with its value.
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.accentColor());
        // A radius of 12 around x = 26 puts the dot's left edge at 14, in line with the palette
        // name and the first chip.
        painter.drawEllipse(QPointF(tile.left() + 26, tile.top() + 58), 12, 12);
        // The pen was switched off for the dot, and text is drawn with the pen, so it must be set
        // again here.
        painter.setPen(JelkGlassTokens::textPrimary());
        painter.setFont(jelkMonospacedFont(11));
        painter.drawText(tile.topLeft() + QPointF(46, 62),
                         jelkQText("accent ", "vurgu ", language) + hexOf(palette.accentColor()));
        // The three stops as chips.
        const auto stops = palette.groundStops();
        const QColor chips[] = {stops.topLeft, stops.middle, stops.bottomRight};
        for (int s = 0; s < 3; ++s) {
            // A step of 80 with a width of 70 leaves 10 between chips. They start at 14, 94 and
            // 174, and the last ends at 244, inside the 260 wide tile.
            const QRectF chip(tile.left() + 14 + s * 80, tile.top() + 92, 70, 34);
            jelkFillAndStrokeInside(painter, chip, 8, chips[s], JelkGlassTokens::borderStrong());
            painter.setPen(JelkGlassTokens::textSecondary());
            painter.setFont(jelkMonospacedFont(9.5));
            painter.drawText(QRectF(chip.left(), chip.bottom() + 4, chip.width(), 16), Qt::AlignHCenter,
                             hexOf(chips[s]));
        }
    }

    // The glass tokens, each on the deepEmerald ground as the views use them.
    painter.setPen(Qt::white);
    painter.setFont(jelkSystemFont(18, QFont::Bold));
    painter.drawText(QPointF(gap, tokensTop + 20), jelkQText("Glass tokens", "Cam belirteçleri", language));
    // The panel ends at tokensTop + 214, which leaves 16 of the 230 reserved in the page height as
    // the bottom margin. Making it taller means raising that 230 too.
    const QRectF ground(gap, tokensTop + 34, size.width() - 2 * gap, 180);
    painter.save();
    painter.setClipPath(jelkContinuousRoundedRect(ground, 14));
    painter.translate(ground.topLeft());
    JelkGroundBackground::paint(painter, QRectF(0, 0, ground.width(), ground.height()),
                                JelkProductPalette::deepEmerald);
    painter.restore();
    // Each name is paired with the accessor itself, so the loop reads the colour through the same
    // function the views call. A new token only needs a line here, as long as the panel has room
    // for its row.
    const std::pair<const char*, const QColor& (*)()> tokens[] = {
        {"surface1", &JelkGlassTokens::surface1},
        {"surface2", &JelkGlassTokens::surface2},
        {"surface3", &JelkGlassTokens::surface3},
        {"borderSubtle", &JelkGlassTokens::borderSubtle},
        {"borderStrong", &JelkGlassTokens::borderStrong},
        {"textPrimary", &JelkGlassTokens::textPrimary},
        {"textSecondary", &JelkGlassTokens::textSecondary},
        {"textMuted", &JelkGlassTokens::textMuted},
        {"success", &JelkGlassTokens::success},
        {"warning", &JelkGlassTokens::warning},
        {"danger", &JelkGlassTokens::danger},
        {"accentViolet", &JelkGlassTokens::accentViolet},
        {"accentCyan", &JelkGlassTokens::accentCyan},
    };
    // Seven columns share what is left after 12 of inset on both sides and six gaps of 10: (812 -
    // 24 - 60) / 7 = 104.
    const double swatchWidth = (ground.width() - 24 - 6 * 10) / 7;
    for (std::size_t i = 0; i < std::size(tokens); ++i) {
        // Rows are 84 apart, enough for the 44 high swatch and its two lines of text. The thirteen
        // tokens fill one row of seven and one of six, and the second row's text ends at 98 + 44 +
        // 18 + 14 = 174 of the panel's 180. A fifteenth token would start a third row, which needs
        // a taller panel.
        const QRectF swatch(ground.left() + 12 + static_cast<double>(i % 7) * (swatchWidth + 10),
                            ground.top() + 14 + static_cast<double>(i / 7) * 84, swatchWidth, 44);
        jelkFillAndStrokeInside(painter, swatch, 8, tokens[i].second(), QColor());
        painter.setPen(Qt::white);
        painter.setFont(jelkFont(JelkTextStyle::caption, QFont::DemiBold));
        painter.drawText(QRectF(swatch.left(), swatch.bottom() + 4, swatch.width(), 14), Qt::AlignLeft,
                         QString::fromLatin1(tokens[i].first));
        painter.setPen(JelkGlassTokens::textSecondary());
        painter.setFont(jelkMonospacedFont(9));
        const QColor value = tokens[i].second();
        // An opaque token shows its own hex value. Any other is written as white with its opacity,
        // without looking at its RGB, so this wording fits only tokens built on white: an alpha of
        // 128 reads "#FFFFFF 0.50".
        const QString description =
            value.alpha() == 255 ? hexOf(value) : QStringLiteral("#FFFFFF %1").arg(value.alphaF(), 0, 'f', 2);
        painter.drawText(QRectF(swatch.left(), swatch.bottom() + 18, swatch.width(), 14), Qt::AlignLeft, description);
    }
    return page;
}

// Puts each button in grid row 0 with its state's caption beneath it in row 1, so a caption stays
// aligned with its button whatever the length of the translated text.
QWidget* buttonsRow(JelkLanguage language) {
    auto* row = new QWidget;
    auto* layout = new QGridLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(14);
    layout->setVerticalSpacing(6);
    struct Sample {
        JelkButtonStyle style;
        bool pressed;
        const char* en;
        const char* tr;
        const char* symbol;
        const char* stateEn;
        const char* stateTr;
    };
    const Sample samples[] = {
        {JelkPrimaryButtonStyle{}, false, "Apply Kernel PF Anchor", "Çekirdek PF Bağlantısını Uygula",
         "shield.checkered", "primary", "birincil"},
        {JelkPrimaryButtonStyle{}, true, "Apply Kernel PF Anchor", "Çekirdek PF Bağlantısını Uygula",
         "shield.checkered", "primary, pressed", "birincil, basılı"},
        {JelkGlassButtonStyle{false}, false, "Refresh", "Yenile", "arrow.clockwise", "glass", "cam"},
        {JelkGlassButtonStyle{false}, true, "Refresh", "Yenile", "arrow.clockwise", "glass, pressed", "cam, basılı"},
        {JelkGlassButtonStyle{true}, false, "Grouped", "Gruplu", "rectangle.3.group.fill", "glass, active",
         "cam, etkin"},
        {JelkGlassButtonStyle{true}, true, "Grouped", "Gruplu", "rectangle.3.group.fill", "active, pressed",
         "etkin, basılı"},
    };
    int column = 0;
    for (const Sample& sample : samples) {
        auto* button = new JelkButton(jelkQText(sample.en, sample.tr, language), sample.style);
        button->setSymbolName(sample.symbol);
        // Sets the pressed look directly, since nobody holds the mouse down while the page is
        // rendered.
        button->setDown(sample.pressed);
        layout->addWidget(button, 0, column, Qt::AlignLeft | Qt::AlignVCenter);
        layout->addWidget(caption(jelkQText(sample.stateEn, sample.stateTr, language)), 1, column, Qt::AlignLeft);
        ++column;
    }
    // Disabling is a property of the widget and not of the style, so this sample stands outside
    // the table. It takes the column after the last one the loop filled.
    auto* disabled = new JelkButton(jelkQText("CSV", "CSV", language), JelkGlassButtonStyle{false});
    disabled->setSymbolName("tablecells");
    disabled->setEnabled(false);
    layout->addWidget(disabled, 0, column, Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(caption(jelkQText("glass, disabled", "cam, devre dışı", language)), 1, column, Qt::AlignLeft);
    // The empty column after the last button takes the spare width, so the buttons keep their
    // natural size and stay together at the leading edge.
    layout->setColumnStretch(column + 1, 1);
    return row;
}

// Shows the two looks of a text field: a placeholder, which Qt displays only while the text is
// empty, and entered text. Both have the same styling arguments and width, so that nothing else
// differs between them.
QWidget* inputsRow(JelkLanguage language) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    auto* empty = new QLineEdit;
    empty->setPlaceholderText(jelkQText("Search rules…", "Kural ara…", language));
    jelkGlassInputField(empty, 8, 10, 6);
    auto* filled = new QLineEdit(QStringLiteral("api.telemetry.example.com"));
    jelkGlassInputField(filled, 8, 10, 6);
    empty->setFixedWidth(260);
    filled->setFixedWidth(260);
    layout->addWidget(empty);
    layout->addWidget(filled);
    layout->addStretch();
    return row;
}

// Two banners pass false and the failed action passes true, so both kinds stand side by side. The
// last message holds U+202E, the right-to-left override, and a trailing line break. A text view
// that obeyed the override would show "photo" followed by "gpj.exe" reversed, that is
// "photoexe.jpg", which hides the real ending.
QWidget* toastsRow(JelkLanguage language) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(new JelkToastBanner(
        jelkQText("Rule saved: Block trackers", "Kural kaydedildi: İzleyicileri engelle", language), false));
    layout->addWidget(new JelkToastBanner(
        jelkQText("Could not apply the anchor: permission denied", "Bağlantı uygulanamadı: izin reddedildi", language),
        true));
    // Names from outside cannot hide characters or reverse the message.
    layout->addWidget(new JelkToastBanner(
        jelkQText("Blocked ", "Engellendi: ", language) + QString::fromUtf8("photo\u202Egpj.exe\n"), false));
    layout->addStretch();
    return row;
}

// The chips get a container of their own, so the flow layout wraps only them while the heading and
// the caption stay in the plain column. The card does not limit its width here; the caller must do
// so for the wrapping to show.
QWidget* flowCard(JelkLanguage language) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(heading(jelkQText("Open ports", "Açık portlar", language)));
    auto* chips = new QWidget;
    auto* flow = new JelkFlowLayout(6, 6, chips);
    for (const char* port : {"TCP 443", "UDP 53", "TCP 80", "TCP 8443", "UDP 123", "TCP 5223", "TCP 993", "UDP 443",
                             "TCP 22", "TCP 3478"}) {
        auto* chip = new JelkButton(QString::fromLatin1(port), JelkGlassButtonStyle{false});
        flow->addWidget(chip);
    }
    column->addWidget(chips);
    column->addWidget(
        caption(jelkQText("JelkFlowLayout, spacing 6, line spacing 6, wrapped at the card's width",
                          "JelkFlowLayout, aralık 6, satır aralığı 6, kart genişliğinde sarılmış", language)));
    return new JelkGlassCard(16, 14, content);
}

// Stacks a full-width card of buttons and inputs, a row of two cards and the toasts, with a
// stretch at the end that keeps them at their natural height. A section that no longer fits must
// be matched by a larger size in the galleryGrab call.
QImage componentsPage(JelkLanguage language) {
    auto* page = new GroundPage;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 22, 24, 22);
    layout->setSpacing(16);
    layout->addWidget(jelkPlainLabel(jelkQText("Glass components", "Cam bileşenler", language),
                                     jelkSystemFont(18, QFont::Bold), Qt::white));

    auto* cardContent = new QWidget;
    auto* cardColumn = new QVBoxLayout(cardContent);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    cardColumn->setSpacing(12);
    cardColumn->addWidget(heading(jelkQText("Buttons", "Düğmeler", language)));
    cardColumn->addWidget(buttonsRow(language));
    cardColumn->addWidget(heading(jelkQText("Input fields", "Giriş alanları", language)));
    cardColumn->addWidget(inputsRow(language));
    layout->addWidget(new JelkGlassCard(16, 14, cardContent));

    // Created without a parent and filled first. Its widgets are handed to the page when addLayout
    // joins it to the main column.
    auto* lower = new QHBoxLayout;
    lower->setSpacing(16);
    auto* flow = flowCard(language);
    // This fixed width is what makes the ten port chips wrap over several lines.
    flow->setFixedWidth(330);
    // Top alignment keeps this card at its own height instead of stretching it to the height of
    // the row. The note card beside it has the stretch factor 1 and takes the other 1132 - 330 -
    // 16 = 786 points.
    lower->addWidget(flow, 0, Qt::AlignTop);
    auto* cardNote = new QWidget;
    auto* noteColumn = new QVBoxLayout(cardNote);
    noteColumn->setContentsMargins(0, 0, 0, 0);
    noteColumn->addWidget(heading(jelkQText("Glass card", "Cam kart", language)));
    noteColumn->addWidget(
        caption(jelkQText("padding 16, corner radius 14, surface1 with a borderSubtle border inside",
                          "iç boşluk 16, köşe yarıçapı 14, içte borderSubtle kenarlı surface1", language)));
    noteColumn->addStretch();
    lower->addWidget(new JelkGlassCard(16, 14, cardNote), 1);
    layout->addLayout(lower);

    layout->addWidget(heading(jelkQText("Toasts", "Bildirim balonları", language)));
    layout->addWidget(toastsRow(language));
    layout->addStretch();
    // The page is deleted inside this call, so neither it nor any widget in it may be used
    // afterwards.
    return galleryGrab(page, QSize(1180, 640));
}

// Lays the marks out as a table: names in column 0, the three sizes in columns 1 to 3, and an
// empty column 4 that takes the spare width. The title spans the four used columns, so its length
// does not widen the first one.
QImage brandMarksPage(JelkLanguage language) {
    auto* page = new GroundPage;
    auto* layout = new QGridLayout(page);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->setHorizontalSpacing(36);
    layout->setVerticalSpacing(12);
    layout->addWidget(jelkPlainLabel(jelkQText("Brand marks", "Marka işaretleri", language),
                                     jelkSystemFont(18, QFont::Bold), Qt::white),
                      0, 0, 1, 4);
    struct Row {
        JelkBrandMarkStyle style;
        const char* en;
        const char* tr;
    };
    const Row rows[] = {
        {JelkBrandMarkStyle::wrenmoorSuite(), "Suite mark", "Paket işareti"},
        {JelkBrandMarkStyle::app(JelkAppIdentity::harbrix), "Harbrix emblem", "Harbrix amblemi"},
        {JelkBrandMarkStyle::currentApp(), "Current app (the gallery is not in the suite)",
         "Geçerli uygulama (galeri pakette değil)"},
    };
    // Row 0 belongs to the title.
    int row = 1;
    for (const Row& entry : rows) {
        layout->addWidget(heading(jelkQText(entry.en, entry.tr, language)), row, 0, Qt::AlignLeft | Qt::AlignVCenter);
        int column = 1;
        // The list holds doubles because the mark takes its size that way; arg() still prints 18.0
        // as "18", so the caption reads "18 pt".
        for (double size : {18.0, 64.0, 256.0}) {
            auto* cell = new QWidget;
            auto* stack = new QVBoxLayout(cell);
            stack->setContentsMargins(0, 0, 0, 0);
            stack->setSpacing(6);
            stack->addWidget(new JelkBrandMark(size, entry.style), 0, Qt::AlignHCenter | Qt::AlignBottom);
            stack->addWidget(caption(QStringLiteral("%1 pt").arg(size)), 0, Qt::AlignHCenter);
            // Bottom alignment puts the captions of one row on a common line although the marks
            // above them differ in height.
            layout->addWidget(cell, row, column++, Qt::AlignHCenter | Qt::AlignBottom);
        }
        ++row;
    }
    layout->setColumnStretch(4, 1);
    return galleryGrab(page, QSize(900, 1000));
}

// The sheet grows with the symbol table: the number of names sets the rows, and the rows set the
// image height. A hundred names would give (100 + 6) / 7 = 15 rows and a height of 70 + 15 * 62 +
// 16 = 1016.
QImage symbolsPage(JelkLanguage language) {
    const auto names = jelkSymbolNames();
    constexpr int columns = 7;
    constexpr int cellWidth = 170;
    constexpr int cellHeight = 62;
    const int rows = static_cast<int>((names.size() + columns - 1) / columns);
    const QSize size(24 + columns * cellWidth, 70 + rows * cellHeight + 16);
    QImage page(size, QImage::Format_ARGB32_Premultiplied);
    {
        // This painter lives in its own block because only one QPainter may be active on an image
        // at a time; it ends before the next one begins. The ground is painted over the full
        // rectangle, as nothing else initialises the pixels.
        QPainter ground(&page);
        JelkGroundBackground::paint(ground, page.rect(), JelkProductPalette::deepEmerald);
    }
    QPainter painter(&page);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.setPen(Qt::white);
    painter.setFont(jelkSystemFont(18, QFont::Bold));
    painter.drawText(QPointF(16, 34),
                     jelkQText("Symbols", "Simgeler", language) + QStringLiteral(" (%1)").arg(names.size()));
    painter.setFont(jelkFont(JelkTextStyle::caption));
    painter.setPen(JelkGlassTokens::textSecondary());
    painter.drawText(QPointF(16, 54),
                     jelkQText("Every symbol name the views use, in textPrimary at 24 points",
                               "Görünümlerin kullandığı her simge adı, textPrimary ile 24 punto", language));
    // Made once, since the loop uses it both for drawing and for measuring. The two must agree, or
    // the shortened names would not fit their boxes.
    const QFont nameFont = jelkMonospacedFont(8.5);
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Cells are 6 smaller than their pitch in both directions, which forms the gaps. Index 9
        // is in column 2 and row 1, at x = 12 + 2 * 170 = 352 and y = 70 + 62 = 132.
        const QRectF cell(12 + static_cast<int>(i % columns) * cellWidth,
                          70 + static_cast<int>(i / columns) * cellHeight, cellWidth - 6, cellHeight - 6);
        jelkFillAndStrokeInside(painter, cell, 8, JelkGlassTokens::surface1(), JelkGlassTokens::borderSubtle());
        jelkPaintSymbol(painter, names[i], QRectF(cell.center().x() - 12, cell.top() + 6, 24, 24),
                        JelkGlassTokens::textPrimary());
        painter.setFont(nameFont);
        painter.setPen(JelkGlassTokens::textSecondary());
        // The length is passed along, so the conversion does not depend on a terminating zero
        // after the name.
        const QString name = QString::fromLatin1(names[i].data(), static_cast<int>(names[i].size()));
        // Shortening in the middle keeps both ends of a long dotted name, so names that differ
        // only in their suffix can still be told apart. The limit, cell.width() - 8 = 156, is the
        // width of the box the text is centred in.
        painter.drawText(QRectF(cell.left() + 4, cell.top() + 34, cell.width() - 8, 16), Qt::AlignHCenter,
                         QFontMetricsF(nameFont).elidedText(name, Qt::ElideMiddle, cell.width() - 8));
    }
    return page;
}

} // namespace

// The name becomes the start of the PNG file names, as in "look-palettes-en.png", and is what the
// command-line filter searches. It must be unique, or a later page would overwrite the images of
// an earlier one.
HARBRIX_GALLERY_PAGE("look-palettes", palettesPage);
HARBRIX_GALLERY_PAGE("look-glass-components", componentsPage);
HARBRIX_GALLERY_PAGE("look-brand-marks", brandMarksPage);
HARBRIX_GALLERY_PAGE("look-symbols", symbolsPage);
