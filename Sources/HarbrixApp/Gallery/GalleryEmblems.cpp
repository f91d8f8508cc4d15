// Gallery pages of the suite's emblems: the product's own emblem at the sizes the app shows it, every emblem as a
// contact sheet, and the three emblems whose drawing is told step by step, large.
#include "Gallery.h"
#include "JelkKit/Design/Emblems/JelkAppIdentity.h"
#include "JelkKit/Design/Emblems/JelkEmblemRenderer.h"
#include "JelkKit/Design/Text/JelkQtText.h"
#include "JelkKit/Localization/JelkLocalization.h"

#include <QFont>
#include <QPainter>
#include <vector>

namespace {

// White glass is shown on a dark ground, the flat tone (navy and orange, cut-outs in the light colour) on white.
const QColor darkGround(22, 30, 44);
const QColor lightGround(250, 251, 253);
// The inks are named after their own colour, not the ground they go on: lightInk is for
// darkGround, and darkInk is for lightGround.
const QColor darkInk(40, 44, 52);
const QColor lightInk(220, 226, 236);

JelkEmblemTone flatTone() {
    return JelkEmblemTone::flatLight(QColor(31, 59, 115), QColor(240, 138, 36));
}

QFont labelFont(int pixelSize, bool bold = false) {
    QFont font(QStringLiteral("DejaVu Sans"));
    // The size is in pixels, not points, so the text keeps its place on the fixed page whatever
    // the screen's resolution is.
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// The raw value is not translated, so an emblem has the same caption in both languages.
QString rawName(JelkAppIdentity identity) {
    return QString::fromStdString(JelkAppIdentities::rawValue(identity));
}

// Ties an emblem tone to the ground and ink it can be read with, so that a page can paint a whole
// panel from one entry.
struct Tone {
    JelkEmblemTone tone;
    QColor ground;
    QColor ink;
    QString title;
};

// The order is the order of the panels, top to bottom. The pages reserve room for exactly two, so
// a third entry would be drawn below the edge of the image.
std::vector<Tone> tones(JelkLanguage language) {
    return {{JelkEmblemTone::whiteGlass(), darkGround, lightInk, jelkQText("White glass", "Beyaz cam", language)},
            {flatTone(), lightGround, darkInk, jelkQText("Flat light tone", "Düz açık ton", language)}};
}

// The emblem drawn exactly as the renderer makes it for `pixels`, in `tone`.
void drawEmblem(QPainter& painter, QPoint at, JelkAppIdentity identity, int pixels, const JelkEmblemTone& tone) {
    painter.drawImage(at, JelkEmblemRenderer::makeBitmap(identity, pixels, tone));
}

QImage productEmblemPage(JelkLanguage language) {
    const int sizes[] = {18, 20, 25};
    // The height is two panels of 150 pixels, the same step by which y grows below.
    QImage page(560, 300, QImage::Format_ARGB32_Premultiplied);
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.setRenderHint(QPainter::TextAntialiasing);
    int y = 0;
    for (const Tone& tone : tones(language)) {
        painter.fillRect(QRect(0, y, page.width(), 150), tone.ground);
        painter.setPen(tone.ink);
        painter.setFont(labelFont(15, true));
        painter.drawText(QPoint(16, y + 26), tone.title);
        int x = 16;
        painter.setFont(labelFont(12));
        for (const int points : sizes) {
            // The app asks for scale 2, so each size is drawn at twice its points, as the renderer caches it.
            const int pixels = points * 2;
            // Subtracting the pixel size puts all the emblems on one base line at y + 90: the 18
            // pt one is 36 pixels high and starts at y + 54, the 25 pt one is 50 pixels high and
            // starts at y + 40.
            drawEmblem(painter, QPoint(x, y + 90 - pixels), JelkAppIdentity::harbrix, pixels, tone.tone);
            painter.drawText(QPoint(x, y + 116), jelkQText("%1 pt", "%1 pt", language).arg(points));
            painter.drawText(QPoint(x, y + 132), QStringLiteral("%1 px").arg(pixels));
            x += 84;
        }
        // After the three sizes x is 16 + 3 * 84 = 268, so the large emblem starts at 288 and ends
        // 10 pixels above the foot of the panel.
        drawEmblem(painter, QPoint(x + 20, y + 12), JelkAppIdentity::harbrix, 128, tone.tone);
        painter.drawText(QPoint(x + 20 + 128 + 10, y + 80), QStringLiteral("128 px"));
        y += 150;
    }
    // Painting is finished before the image is returned, as the painter must not be active on an
    // image that is handed on.
    painter.end();
    return page;
}

QImage contactSheetPage(JelkLanguage language) {
    constexpr int columns = 10;
    constexpr int cellWidth = 92;
    constexpr int cellHeight = 90;
    constexpr int header = 36;
    // Rounds up, so that a last row that is only partly filled still gets its space: 21 emblems
    // would need (21 + 9) / 10 = 3 rows.
    const int rows = (static_cast<int>(JelkAppIdentities::allCases().size()) + columns - 1) / columns;
    const int panelHeight = header + rows * cellHeight + 8;
    QImage page(columns * cellWidth + 16, 2 * panelHeight, QImage::Format_ARGB32_Premultiplied);
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.setRenderHint(QPainter::TextAntialiasing);
    int top = 0;
    for (const Tone& tone : tones(language)) {
        painter.fillRect(QRect(0, top, page.width(), panelHeight), tone.ground);
        painter.setPen(tone.ink);
        painter.setFont(labelFont(15, true));
        painter.drawText(QPoint(16, top + 24),
                         jelkQText("%1: all %2 emblems at 64 px", "%1: %2 amblemin tümü, 64 px", language)
                             .arg(tone.title)
                             .arg(JelkAppIdentities::allCases().size()));
        painter.setFont(labelFont(11));
        int index = 0;
        for (const JelkAppIdentity identity : JelkAppIdentities::allCases()) {
            // The index runs along the rows. Index 13 is column 3 of row 1, so x is 8 + 3 * 92 =
            // 284 and y is top + 36 + 90. The emblem is then centred with (92 - 64) / 2 = 14
            // pixels on either side, and the caption shows the index counted from 1.
            const int x = 8 + (index % columns) * cellWidth;
            const int y = top + header + (index / columns) * cellHeight;
            drawEmblem(painter, QPoint(x + (cellWidth - 64) / 2, y), identity, 64, tone.tone);
            painter.drawText(QRect(x, y + 64, cellWidth, 18), Qt::AlignHCenter | Qt::AlignTop,
                             QStringLiteral("%1 %2").arg(index + 1).arg(rawName(identity)));
            ++index;
        }
        top += panelHeight;
    }
    painter.end();
    return page;
}

QImage workedEmblemsPage(JelkLanguage language) {
    const JelkAppIdentity worked[] = {JelkAppIdentity::harbrix, JelkAppIdentity::pellagor, JelkAppIdentity::marrish};
    constexpr int cell = 276;
    // The factor 3 is the number of emblems in the list above and has to change with it. A cell of
    // 276 pixels holds a 256 pixel emblem with 10 on either side.
    QImage page(3 * cell + 20, 2 * (cell + 40), QImage::Format_ARGB32_Premultiplied);
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.setRenderHint(QPainter::TextAntialiasing);
    int top = 0;
    for (const Tone& tone : tones(language)) {
        painter.fillRect(QRect(0, top, page.width(), cell + 40), tone.ground);
        painter.setPen(tone.ink);
        painter.setFont(labelFont(15, true));
        painter.drawText(QPoint(16, top + 24), tone.title);
        painter.setFont(labelFont(13));
        int x = 10;
        for (const JelkAppIdentity identity : worked) {
            drawEmblem(painter, QPoint(x + 10, top + 34), identity, 256, tone.tone);
            painter.drawText(QRect(x, top + 34 + 240, cell, 20), Qt::AlignHCenter, rawName(identity));
            x += cell;
        }
        top += cell + 40;
    }
    painter.end();
    return page;
}

} // namespace

// These functions take the language and return a finished image, as the lambdas of the other pages
// do, so they are registered directly. They paint the image themselves and need no widget to grab.
HARBRIX_GALLERY_PAGE("emblem-harbrix", productEmblemPage);
HARBRIX_GALLERY_PAGE("emblems-contact-sheet", contactSheetPage);
HARBRIX_GALLERY_PAGE("emblems-worked", workedEmblemsPage);
