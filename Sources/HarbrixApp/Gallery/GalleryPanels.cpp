// Gallery pages of the kit's floating panels and the unified title bar, with sample content.
#include "Gallery.h"
#include "JelkKit/Design/Panels/JelkDraggablePanel.h"
#include "JelkKit/Design/Panels/JelkFloatingPanel.h"
#include "JelkKit/Design/Panels/JelkUnifiedTitlebar.h"
#include "JelkKit/Design/Text/JelkPlainLabel.h"
#include "JelkKit/Design/Text/JelkQtText.h"
#include "JelkKit/Localization/JelkLocalization.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

namespace {

// A rounded, shadowed card, as floating panels' content usually is.
class SampleCard final : public QWidget {
public:
    // The translucent background leaves the corners outside the rounded card unfilled, so the
    // shadow blends with what lies behind. The light text colour passes on to child widgets, which
    // sit on a dark fill.
    explicit SampleCard(QWidget* parent = nullptr) : QWidget(parent) {
        setAttribute(Qt::WA_TranslucentBackground);
        QPalette colours = palette();
        colours.setColor(QPalette::WindowText, QColor(236, 240, 238));
        setPalette(colours);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The card is smaller than the widget to leave room for the shadow: a widget of 380 by 220
        // gets a card of 364 by 204.
        const QRectF card = QRectF(rect()).adjusted(8, 6, -8, -10);
        // Six faint layers, largest first, overlap into a soft shadow that is darkest next to the
        // card. The shift of 3 drops it: ring 6 reaches 6 out at the sides, 3 above and 9 below,
        // which just fits the insets of 8, 6 and 10. Larger rings or a larger shift would be
        // clipped by the widget's edge.
        for (int ring = 6; ring > 0; --ring) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0, 0, 0, 10));
            painter.drawRoundedRect(card.adjusted(-ring, -ring + 3, ring, ring + 3), 16 + ring, 16 + ring);
        }
        QLinearGradient fill(card.topLeft(), card.bottomLeft());
        fill.setColorAt(0, QColor(34, 52, 48, 245));
        fill.setColorAt(1, QColor(20, 32, 30, 245));
        painter.setBrush(fill);
        painter.setPen(QPen(QColor(255, 255, 255, 40), 1));
        // Half a pixel inwards, so that the outline, one pixel wide, falls on whole pixels inside
        // the card instead of blurring over two.
        painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    }
};

// Wraps its text so that a longer translation grows downwards instead of widening the page.
// QColor() is an invalid colour and so names none, which lets the same helper serve the dark cards
// and the light title bar windows.
QLabel* label(const QString& value, int pointSize, bool bold = false) {
    auto* result = new QLabel(value);
    QFont font = result->font();
    font.setPointSize(pointSize);
    font.setBold(bold);
    result->setWordWrap(true);
    return jelkMakePlainLabel(result, font, QColor());
}

// Returns a card without a parent; the caller's layout takes it over.
QWidget* floatingContent(JelkLanguage language) {
    auto* card = new SampleCard;
    auto* column = new QVBoxLayout(card);
    // Measured from the widget, not from the drawn card. Less the card's insets, the content
    // stands 20 from its sides, 16 from its top and 18 from its bottom, so a change to the insets
    // in paintEvent needs one here too.
    column->setContentsMargins(28, 22, 28, 28);
    column->addWidget(label(jelkQText("Quick Note", "Hızlı Not", language), 13, true));
    column->addWidget(
        label(jelkQText("Press Escape to close this panel.", "Bu paneli kapatmak için Escape'e basın.", language), 10));
    auto* edit = new QLineEdit;
    edit->setPlaceholderText(jelkQText("Type a note…", "Bir not yazın…", language));
    column->addWidget(edit);
    // Takes up the spare height, which holds the buttons at the bottom; the stretch in their row
    // pushes them to the right.
    column->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(new QPushButton(jelkQText("Cancel", "İptal", language)));
    buttons->addWidget(new QPushButton(jelkQText("Save", "Kaydet", language)));
    column->addLayout(buttons);
    return card;
}

HARBRIX_GALLERY_PAGE("floating-panel", [](JelkLanguage language) {
    auto* panel = new JelkFloatingNSPanel;
    // This panel comes with a layout of its own, which is used as it is; the draggable panel below
    // is given one by its page.
    panel->layout()->addWidget(floatingContent(language));
    return galleryGrab(panel, QSize(380, 220));
});

HARBRIX_GALLERY_PAGE("draggable-panel", [](JelkLanguage language) {
    auto* panel = new JelkDraggableFloatingPanel;
    panel->setAttribute(Qt::WA_TranslucentBackground);
    auto* outer = new QVBoxLayout(panel);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new SampleCard;
    // The card goes into the hosting view and that into the panel with no margins, so the card
    // fills the panel and its shadow insets are the only border.
    outer->addWidget(new JelkFirstClickHostingView(card));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(28, 20, 28, 28);
    auto* top = new QHBoxLayout;
    top->addWidget(label(jelkQText("Now Playing", "Şimdi Çalıyor", language), 13, true));
    top->addStretch();
    // Both callbacks do nothing, as a still picture has no drag to report. The fixed size keeps
    // the grip small beside the title.
    auto* grip = new JelkTearOffDragRegion([](bool) {}, [](const QPointF&) {});
    grip->setFixedSize(28, 20);
    grip->setToolTip(jelkQText("Drag out to tear off", "Ayırmak için dışarı sürükleyin", language));
    top->addWidget(grip);
    column->addLayout(top);
    column->addWidget(label(jelkQText("Drag the panel anywhere; the slider still works.",
                                      "Paneli istediğiniz yere sürükleyin; kaydırıcı yine çalışır.", language),
                            10));
    auto* slider = new QSlider(Qt::Horizontal);
    // A slider runs from 0 to 99 by default, so this puts the handle past the middle with part of
    // the groove filled.
    slider->setValue(60);
    column->addWidget(slider);
    column->addStretch();
    return galleryGrab(panel, QSize(400, 200));
});

// Builds one window for either mode: a sidebar beside the body, or for any other mode a header
// above it. The same mode then goes to jelkUnifiedTitlebarWindow, so content and window treatment
// match.
QWidget* titlebarWindow(JelkLanguage language, JelkUnifiedTitlebarMode mode) {
    auto* window = new QWidget;
    QPalette colours = window->palette();
    colours.setColor(QPalette::Window, QColor(246, 248, 247));
    window->setPalette(colours);
    // A background colour set in the palette is painted only when the widget fills itself; the
    // sidebar needs the same, or the window's colour would show through.
    window->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(window);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    if (mode == JelkUnifiedTitlebarMode::fullHeightSidebar) {
        auto* sidebar = new QWidget;
        sidebar->setAutoFillBackground(true);
        QPalette sidebarColours = sidebar->palette();
        sidebarColours.setColor(QPalette::Window, QColor(226, 232, 229));
        sidebar->setPalette(sidebarColours);
        sidebar->setFixedWidth(190);
        auto* items = new QVBoxLayout(sidebar);
        // The top margin is 0 because the space for the window buttons is added by
        // jelkSidebarTitlebarClearance, called below once the layout and its items exist.
        items->setContentsMargins(16, 0, 12, 12);
        // Each pair holds the English and the Turkish text, in the order jelkQText takes them.
        for (const auto& [en, tr] : {std::pair{"Library", "Kitaplık"}, std::pair{"Recent", "Son Kullanılanlar"},
                                     std::pair{"Favourites", "Sık Kullanılanlar"}}) {
            items->addWidget(label(jelkQText(en, tr, language), 11));
        }
        items->addStretch();
        jelkSidebarTitlebarClearance(sidebar, 4);
        row->addWidget(sidebar);
        auto* body = new QVBoxLayout;
        body->setContentsMargins(24, 24, 24, 24);
        body->addWidget(
            label(jelkQText("The sidebar reaches the top edge; its items start below the window buttons.",
                            "Kenar çubuğu üst kenara uzanır; öğeleri pencere düğmelerinin altından başlar.", language),
                  10));
        body->addStretch();
        // The body takes all width the sidebar leaves: in a window of 640, 450 remain, and 402 for
        // the text within the margins.
        row->addLayout(body, 1);
    } else {
        auto* column = new QVBoxLayout;
        // No spacing, so the header and the body meet without a gap.
        column->setSpacing(0);
        auto* header = new JelkUnifiedHeaderBar(QColor(226, 232, 229));
        header->contentLayout()->addWidget(label(jelkQText("Documents", "Belgeler", language), 12, true));
        header->contentLayout()->addStretch();
        header->contentLayout()->addWidget(new QPushButton(jelkQText("Share", "Paylaş", language)));
        column->addWidget(header);
        auto* body = label(jelkQText("The header starts right of the window buttons and drags the window.",
                                     "Başlık, pencere düğmelerinin sağından başlar ve pencereyi sürükler.", language),
                           10);
        // The label sits directly in the column, so it carries the margin of 24 itself; in the
        // sidebar mode the body's layout does.
        body->setContentsMargins(24, 24, 24, 24);
        column->addWidget(body);
        column->addStretch();
        row->addLayout(column, 1);
    }
    jelkUnifiedTitlebarWindow(window, mode);
    return window;
}

HARBRIX_GALLERY_PAGE("titlebar-header", [](JelkLanguage language) {
    return galleryGrab(titlebarWindow(language, JelkUnifiedTitlebarMode::unifiedHeader), QSize(640, 260));
});

HARBRIX_GALLERY_PAGE("titlebar-sidebar", [](JelkLanguage language) {
    return galleryGrab(titlebarWindow(language, JelkUnifiedTitlebarMode::fullHeightSidebar), QSize(640, 260));
});

} // namespace
