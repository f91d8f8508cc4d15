/*
 * Builds the card around a world map of network connections: a toolbar with legend and style
 * switch, the map canvas beside a ledger of cities, and a row of location chips. Flows enter
 * through setFlows, are grouped into city clusters, and reach the chips, the ledger and the canvas
 * from that one list. Zoom, expansion, render style and hover sit in a single state object that
 * the canvas and the painted controls share, while the region filter lives outside and is reached
 * through a getter and a setter. Handlers change the state or the filter first and then call
 * refresh, which brings visibility, positions, repaints and the canvas input back in step. Chips
 * and ledger rows survive new data as the same widgets, but a language change makes a new header
 * and ledger frame.
 */
#include "HarbrixApp/Views/ConnectionWorldMapView.h"

#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"
#include "HarbrixApp/Views/ConnectionWorldMapDrawing.h"
#include "HarbrixCore/Engine/WorldMapAtlasData.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Emblems/JelkSymbols.h"
#include "JelkKit/Design/Text/JelkPlainText.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRadialGradient>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <QWindow>
#include <cmath>
#include <map>

using WorldMapProjection::Point;
using WorldMapProjection::Rect;
using WorldMapProjection::Size;
using namespace WorldMapDrawing;

// Small painted controls

namespace {

using PaintFunction = std::function<void(QPainter&, const QRectF&, bool hovered)>;

// A button drawn by a function that reads the map's current state, so the state changes need only a repaint.
class WorldMapButton final : public QAbstractButton {
public:
    WorldMapButton(QSize size, PaintFunction paint, QWidget* parent = nullptr)
        : QAbstractButton(parent), size_(size), paint_(std::move(paint)) {
        setCursor(Qt::PointingHandCursor);
        // With hover tracking on, Qt repaints the button when the pointer enters or leaves, so the
        // underMouse value given to the paint function is current.
        setAttribute(Qt::WA_Hover);
    }
    // Optional: left empty it is skipped, so only a button that needs hover has to set it. It runs
    // after the base class has handled the event.
    std::function<void(bool entered)> onHover;
    // A new size takes effect through the parent layout, so updateGeometry is needed to make that
    // layout ask for sizeHint again.
    void setHint(QSize size) {
        size_ = size;
        updateGeometry();
    }
    QSize sizeHint() const override { return size_; }
    // New contents for the same button (a capture's new counts): a press in progress carries on.
    void setPaint(PaintFunction paint) {
        // The old function and everything it captured are dropped here; update only schedules the
        // repaint, so several calls in a row cost one paint.
        paint_ = std::move(paint);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // paint_ is called unchecked, so a button must be given a real function. The rectangle
        // starts at 0,0 in the button's own coordinates.
        paint_(painter, QRectF(rect()), underMouse());
    }
    void enterEvent(QEnterEvent* event) override {
        QAbstractButton::enterEvent(event);
        if (onHover)
            onHover(true);
    }
    void leaveEvent(QEvent* event) override {
        QAbstractButton::leaveEvent(event);
        if (onHover)
            onHover(false);
    }

private:
    QSize size_;
    PaintFunction paint_;
};

// A still piece of the toolbar drawn by a function.
class WorldMapPiece final : public QWidget {
public:
    WorldMapPiece(QSize size, PaintFunction paint, QWidget* parent = nullptr)
        : QWidget(parent), size_(size), paint_(std::move(paint)) {}
    // A piece can also be a painted background for other widgets. With a layout inside, the layout
    // decides the size and size_ acts as a lower bound: QSize(264, 0) means at least 264 wide and
    // as tall as the contents.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint().expandedTo(size_) : size_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paint_(painter, QRectF(rect()), false);
    }

private:
    QSize size_;
    PaintFunction paint_;
};

// Without scroll bars a wheel would not move the chips row sideways: turn vertical wheel steps into horizontal ones.
class SidewaysWheel final : public QObject {
public:
    explicit SidewaysWheel(QScrollArea* area) : QObject(area), area_(area) {
        // Wheel events over the chips arrive at the viewport, not at the scroll area itself, so
        // the filter has to sit there. The area is also the parent, which ties this object's
        // lifetime to it.
        area->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Wheel)
            return false;
        const auto* wheel = static_cast<QWheelEvent*>(event);
        // Touchpads report exact pixels and these are used as they are. A plain wheel reports only
        // an angle, usually 120 per notch, which becomes 30 pixels after the division by 4.
        const QPoint delta = wheel->pixelDelta().isNull() ? wheel->angleDelta() / 4 : wheel->pixelDelta();
        QScrollBar* bar = area_->horizontalScrollBar();
        // A sideways movement wins over a vertical one. Turning the wheel down gives a negative
        // delta, so subtracting it raises the value and moves the row to the right; the scroll bar
        // itself clamps the result to its range.
        bar->setValue(bar->value() - (delta.x() != 0 ? delta.x() : delta.y()));
        // Returning true keeps the event from the viewport's own handling, which would otherwise
        // act on the same wheel step.
        return true;
    }

private:
    QScrollArea* area_;
};

// The map row: as tall as the map wants, and no shorter than the compact map when the window has less room, so the
// map's own controls stay on screen in a short window.
class MapRowWidget final : public QWidget {
public:
    void setPreferredHeight(int height) {
        preferred_ = height;
        updateGeometry();
    }
    // Only the height is replaced; the width still comes from the row's layout.
    QSize sizeHint() const override { return {QWidget::sizeHint().width(), preferred_}; }

private:
    int preferred_ = 0;
};

} // namespace

// Map view

ConnectionWorldMapView::ConnectionWorldMapView(WorldMapRegionBinding regionFilter, JelkLanguage language, QColor accent,
                                               WorldMapProjection::LocalOrigin localOrigin, QWidget* parent)
    : QWidget(parent), regionFilter_(std::move(regionFilter)), language_(language), accent_(std::move(accent)),
      origin_(std::move(localOrigin)) {
    auto* content = new QWidget;
    cardLayout_ = new QVBoxLayout(content);
    cardLayout_->setContentsMargins(0, 0, 0, 0);
    cardLayout_->setSpacing(9);

    // An empty placeholder: rebuild swaps it for the real header, and it needs something in the
    // layout to swap out.
    header_ = new QWidget;
    cardLayout_->addWidget(header_);

    mapRow_ = new MapRowWidget;
    auto* rowLayout = new QHBoxLayout(mapRow_);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(10);
    canvas_ = new ConnectionWorldMapCanvas;
    // The canvas works on this view's own state through the pointer, so a zoom made on the map and
    // one made with the buttons change the same object.
    canvas_->setStateAccess(&state_);
    // Taps on the map take the same path as clicks on chips and ledger rows, so the filter follows
    // one rule wherever it is changed.
    canvas_->setOnRegionTap([this](std::optional<std::string> key) { tapRegion(std::move(key)); });
    connect(canvas_, &ConnectionWorldMapCanvas::stateChanged, this, &ConnectionWorldMapView::refresh);
    rowLayout->addWidget(canvas_, 1);
    ledger_ = new QWidget;
    ledger_->setFixedWidth(264);
    rowLayout->addWidget(ledger_);
    cardLayout_->addWidget(mapRow_);

    auto* chipsScroll = new QScrollArea;
    chipsScroll->setFrameShape(QFrame::NoFrame);
    chipsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipsScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipsScroll->setWidgetResizable(true);
    chipsScroll->setStyleSheet("background: transparent;");
    chipsScroll->setFixedHeight(26);
    // The scroll area takes no keyboard focus itself, so it adds no extra stop in the tab order
    // around the chips.
    chipsScroll->setFocusPolicy(Qt::NoFocus);
    chipsHost_ = new QWidget;
    chipsLayout_ = new QHBoxLayout(chipsHost_);
    chipsLayout_->setContentsMargins(0, 0, 0, 0);
    chipsLayout_->setSpacing(6);
    chipsScroll->setWidget(chipsHost_);
    // Not kept in a variable because the scroll area owns it as its parent.
    new SidewaysWheel(chipsScroll);
    cardLayout_->addWidget(chipsScroll);

    auto* card = new JelkGlassCard(12, 14, content);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card);

    // The zoom controls float over the canvas and belong to no layout; refresh places them by
    // hand. They must exist before rebuild, because refresh uses the pointer without checking it.
    canvas_->zoomControls_ = makeZoomControls();
    canvas_->zoomControls_->setParent(canvas_);
    // Comes last: rebuild touches the header, ledger, chips layout, canvas and zoom controls, so
    // each of them has to be there already.
    rebuild();
}

// Connects a view to the studio's view model. The filter binding holds a guarded pointer, so if
// the model goes away first, reading gives no filter and writing does nothing.
ConnectionWorldMapView* ConnectionWorldMapView::forStudio(BrixStudioViewModel& viewModel, QWidget* parent) {
    QPointer<BrixStudioViewModel> model(&viewModel);
    WorldMapRegionBinding binding{[model] { return model ? model->selectedRegionFilter() : std::nullopt; },
                                  [model](std::optional<std::string> value) {
                                      if (model)
                                          model->setSelectedRegionFilter(std::move(value));
                                  }};
    auto* view = new ConnectionWorldMapView(
        std::move(binding), viewModel.language(), JelkProductPalette::deepEmerald.accentColor(),
        WorldMapProjection::localOrigin(WorldMapProjection::currentTimeZoneIdentifier()), parent);
    // The signal below reports only later changes, so the flows already present are handed over
    // once here.
    view->setFlows(viewModel.liveFlows());
    // The view is the context object of this connection, so Qt drops the connection when the view
    // is destroyed and the lambda cannot run with a dead view pointer.
    connect(&viewModel, &BrixStudioViewModel::liveFlowsChanged, view,
            [view, model] { view->setFlows(model->liveFlows()); });
    connect(&viewModel, &BrixStudioViewModel::selectedRegionFilterChanged, view,
            &ConnectionWorldMapView::regionFilterChanged);
    connect(&viewModel, &BrixStudioViewModel::languageChanged, view,
            [view, model] { view->setLanguage(model->language()); });
    return view;
}

// Takes a new capture and does nothing when it would show the same as the last one. The raw count
// is compared as well as the clusters because the chips are built from both. Before the first call
// flowCount_ holds no value and equals no number, so even an empty first list goes through.
void ConnectionWorldMapView::setFlows(const std::vector<BrixConnectionFlow>& flows) {
    std::vector<CityCluster> clusters = buildCityClusters(flows);
    if (flowCount_ == flows.size() && clusters == clusters_) {
        return;
    }
    // Both fields are stored before anything is rebuilt, since the chips and ledger read them from
    // the members. refresh comes last because it finds widgets by name and needs the new ones in
    // place.
    flowCount_ = flows.size();
    clusters_ = std::move(clusters);
    rebuildChips();
    rebuildLedger();
    refresh();
}

// Texts and their measured widths are captured when the header and ledger are made, so a repaint
// would not translate them. The zoom controls are left alone, as they hold only symbols and a
// number.
void ConnectionWorldMapView::setLanguage(JelkLanguage language) {
    language_ = language;
    rebuild();
}

// Chips and rows ask for the filter each time they paint, so a change made elsewhere needs no
// rebuilding.
void ConnectionWorldMapView::regionFilterChanged() {
    refresh();
}

// The new filter is worked out from the current one and the tapped key. Only the setter is tested,
// so a binding that supplies a setter must supply a getter too. The refresh runs in either case
// and does not wait for a change signal from the owner of the filter.
void ConnectionWorldMapView::tapRegion(std::optional<std::string> key) {
    if (regionFilter_.set)
        regionFilter_.set(regionFilterAfterTap(regionFilter_.get(), key));
    refresh();
}

void ConnectionWorldMapView::rebuild() {
    auto* header = makeHeader();
    cardLayout_->replaceWidget(header_, header);
    // The old header is deleted at once together with its buttons, so rebuild must not be called
    // from a click on one of them. Their handlers call refresh instead, which keeps the widgets.
    delete header_;
    header_ = header;
    rebuildChips();
    rebuildLedger();
    refresh();
}

// The one place where widgets are matched to the state and the filter; call it after every change
// to either. It creates no controls, so it can run from the click and hover handlers of the
// widgets it updates.
void ConnectionWorldMapView::refresh() {
    // The animation starts only when the wanted height differs from the last target. Without this
    // test a hover or zoom refresh during an expansion would start it over.
    if (mapRowHeight() != rowTarget_) {
        rowTarget_ = mapRowHeight();
        animateRowHeight();
    }
    // Hiding the ledger lets the canvas take the full width of the row while the map is expanded.
    ledger_->setVisible(!state_.isExpanded);
    const auto filter = regionFilter_.get ? regionFilter_.get() : std::nullopt;
    // The divider separates the reset button from the others, so the two appear and disappear
    // together.
    for (const char* name : {"zoom-reset", "zoom-divider"}) {
        if (auto* widget = findChild<QWidget*>(name))
            widget->setVisible(state_.showsReset());
    }
    if (auto* clear = findChild<QWidget*>("ledger-clear"))
        clear->setVisible(filter.has_value());
    // The size has to be settled after the reset button was shown or hidden and before the move.
    // With the layout's margins and gaps the controls are 125 wide with reset and 94 without, so
    // on a canvas 600 wide the left edge goes to 467 or 498, keeping 8 pixels free on the right.
    canvas_->zoomControls_->adjustSize();
    canvas_->zoomControls_->move(canvas_->width() - 8 - canvas_->zoomControls_->width(),
                                 canvas_->height() - 8 - canvas_->zoomControls_->height());
    // Clusters, state and origin are passed by address and those addresses stay the same from call
    // to call, so the raised generation number is what marks each input as new.
    canvas_->setInput({&clusters_, &state_, filter, accent_, &origin_, language_, ++generation_});
    // A control that paints from the state, the filter or the accent must have an object name, or
    // it is not repainted here. Pieces without one, such as the title and legend, captured all
    // they draw and need no repaint.
    for (auto* widget : findChildren<QWidget*>()) {
        if (widget != canvas_ && !widget->objectName().isEmpty())
            widget->update();
    }
    // The tooltip is plain stored text, unlike the icon that is chosen while painting, so it has
    // to be set again whenever the map may have changed size.
    if (auto* expand = findChild<QWidget*>("expand")) {
        const auto texts = WorldMapTexts::in(language_);
        expand->setToolTip(jelkPlainTextToolTip(state_.isExpanded ? texts.compactHelp : texts.expandHelp));
    }
}

// Records the height and applies it as preferred and maximum height. The minimum stops at
// compactRowHeight, so an expanded row can still be squeezed to the compact size, while a row
// already lower than that may not shrink further.
void ConnectionWorldMapView::setRowHeight(int height) {
    rowHeight_ = height;
    static_cast<MapRowWidget*>(mapRow_)->setPreferredHeight(height);
    mapRow_->setMinimumHeight(std::min(height, compactRowHeight));
    mapRow_->setMaximumHeight(height);
}

void ConnectionWorldMapView::animateRowHeight() {
    // Expanding and compacting ease in and out over 0.22 seconds while the map is on screen; the animation runs
    // only until it reaches the new height.
    if (!rowAnimation_) {
        // Made on first use and kept, so the value handler is connected once and not once per run.
        rowAnimation_ = new QVariantAnimation(this);
        rowAnimation_->setDuration(220);
        rowAnimation_->setEasingCurve(QEasingCurve::InOutQuad);
        connect(rowAnimation_, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { setRowHeight(value.toInt()); });
    }
    rowAnimation_->stop();
    // A hidden view, or one whose row never had a height, jumps straight to the target. The first
    // refresh, from the constructor, takes this way.
    if (!isVisible() || rowHeight_ == 0) {
        setRowHeight(rowTarget_);
        return;
    }
    // Starts from the height reached so far, which setRowHeight records at each step, so reversing
    // halfway continues from there without a jump.
    rowAnimation_->setStartValue(rowHeight_);
    rowAnimation_->setEndValue(rowTarget_);
    rowAnimation_->start();
}

// Looks a control up by object name, such as "zoom-in" or "chip-0", and gives null if there is
// none. Chip and ledger names carry a position, so after a new capture the same name may belong to
// another place.
QWidget* ConnectionWorldMapView::control(const QString& name) const {
    return findChild<QWidget*>(name);
}

QWidget* ConnectionWorldMapView::makeHeader() {
    const auto texts = WorldMapTexts::in(language_);
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    const QFont titleFont = jelkSystemFont(13, QFont::Bold);
    const QString title = jelkPlainText(texts.title);
    // The 20 in the width is the 16 pixel symbol and a 4 pixel gap, the same 20 by which the text
    // is shifted when drawn.
    row->addWidget(new WorldMapPiece(QSize(ceilInt(20 + textWidth(titleFont, title)), 22),
                                     [title, titleFont](QPainter& painter, const QRectF& rect, bool) {
                                         jelkPaintSymbol(painter, "globe.europe.africa.fill",
                                                         QRectF(0, rect.center().y() - 8, 16, 16), Qt::white);
                                         painter.setFont(titleFont);
                                         painter.setPen(Qt::white);
                                         painter.drawText(rect.adjusted(20, 0, 0, 0), Qt::AlignVCenter, title);
                                     }));
    const QFont badgeFont = jelkMonospacedFont(9, QFont::Bold);
    const QString badge = QString::fromStdString(texts.offlineBadge);
    const QColor accent = accent_;
    // Adding 16 to the text width leaves 8 pixels on each side of the centred badge text.
    row->addWidget(new WorldMapPiece(QSize(ceilInt(16 + textWidth(badgeFont, badge)), 18),
                                     [badge, badgeFont, accent](QPainter& painter, const QRectF& rect, bool) {
                                         painter.fillPath(jelkCapsule(rect), withOpacity(accent, 0.14));
                                         painter.setFont(badgeFont);
                                         painter.setPen(withOpacity(accent, 0.88));
                                         painter.drawText(rect, Qt::AlignCenter, badge);
                                     }));
    row->addStretch(1);

    const QFont legendFont = jelkSystemFont(10.5);
    for (const auto& [color, label] :
         {std::pair{accent_, texts.legendAllowed}, std::pair{JelkGlassTokens::warning(), texts.legendTracker},
          std::pair{JelkGlassTokens::danger(), texts.legendBlocked}}) {
        const QString text = QString::fromStdString(label);
        // The dot has centre 3 and radius 3, so it covers 0 to 6; the text begins at 10, after a
        // gap of 4, and the width counts the same 10.
        row->addWidget(new WorldMapPiece(QSize(ceilInt(10 + textWidth(legendFont, text)), 18),
                                         [text, legendFont, color](QPainter& painter, const QRectF& rect, bool) {
                                             fillCircle(painter, QPointF(3, rect.center().y()), 3, color);
                                             painter.setFont(legendFont);
                                             painter.setPen(JelkGlassTokens::textSecondary());
                                             painter.drawText(rect.adjusted(10, 0, 0, 0), Qt::AlignVCenter, text);
                                         }));
    }

    // The zero size leaves the measure to the row inside: chips 20 high and margins of 2 above and
    // below ask for 24.
    auto* styles = new WorldMapPiece(QSize(0, 0), [](QPainter& painter, const QRectF& rect, bool) {
        painter.fillPath(jelkContinuousRoundedRect(rect, 7), JelkGlassTokens::surface1());
    });
    auto* stylesRow = new QHBoxLayout(styles);
    stylesRow->setContentsMargins(2, 2, 2, 2);
    stylesRow->setSpacing(2);
    for (const auto& [style, icon, label] :
         {std::tuple{WorldMapRenderStyle::tacticalVector, "map.fill", texts.styleVector},
          std::tuple{WorldMapRenderStyle::radarDots, "circle.grid.3x3.fill", texts.styleRadar}}) {
        const QString text = QString::fromStdString(label);
        // Measured in bold although an unselected chip is drawn in medium weight, so switching the
        // style does not change the width and shift the toolbar. The parts are margin 8, symbol
        // 12, gap 4, text and margin 8, which is why the text is drawn from 24.
        const double width = 8 + 12 + 4 + textWidth(jelkSystemFont(10.5, QFont::Bold), text) + 8;
        // The paint function outlives the loop, so it captures its own copies of the symbol and
        // the text.
        const std::string symbol = icon;
        auto* chip = new WorldMapButton(
            QSize(ceilInt(width), 20), [this, style, symbol, text](QPainter& painter, const QRectF& rect, bool) {
                const bool selected = state_.renderStyle == style;
                const QColor ink = selected ? jelkColor(0x000000, 0.9) : JelkGlassTokens::textSecondary();
                if (selected)
                    painter.fillPath(jelkContinuousRoundedRect(rect, 5.5), jelkColor(0xFFFFFF, 0.94));
                jelkPaintSymbol(painter, symbol, QRectF(8, rect.center().y() - 6, 12, 12), ink);
                painter.setFont(jelkSystemFont(10.5, selected ? QFont::Bold : QFont::Medium));
                painter.setPen(ink);
                painter.drawText(rect.adjusted(24, 0, 0, 0), Qt::AlignVCenter, text);
            });
        chip->setObjectName(QString("style-") + QString::fromUtf8(worldMapRenderStyleRawValue(style).data()));
        connect(chip, &QAbstractButton::clicked, this, [this, style] {
            state_.renderStyle = style;
            refresh();
        });
        stylesRow->addWidget(chip);
    }
    row->addWidget(styles);

    // The symbol is picked while painting, so the same button shows the right direction after each
    // toggle without being made again.
    auto* expand = new WorldMapButton(QSize(26, 22), [this](QPainter& painter, const QRectF& rect, bool) {
        painter.fillPath(jelkContinuousRoundedRect(rect, 6), JelkGlassTokens::surface2());
        jelkPaintSymbol(painter,
                        state_.isExpanded ? "arrow.down.right.and.arrow.up.left" : "arrow.up.left.and.arrow.down.right",
                        rect.adjusted(6, 4, -6, -4), JelkGlassTokens::textPrimary());
    });
    expand->setObjectName("expand");
    connect(expand, &QAbstractButton::clicked, this, [this] {
        state_.isExpanded = !state_.isExpanded;
        refresh();
    });
    row->addWidget(expand);
    return header;
}

// Runs once, from the constructor; later changes reach these controls through refresh, which finds
// them by name.
QWidget* ConnectionWorldMapView::makeZoomControls() {
    auto* controls = new WorldMapPiece(QSize(0, 0), [](QPainter& painter, const QRectF& rect, bool) {
        jelkFillAndStrokeInside(painter, rect, rect.height() / 2, jelkColor(0x000000, 0.55),
                                JelkGlassTokens::borderSubtle(), 0.8);
    });
    auto* row = new QHBoxLayout(controls);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(4);
    // The symbol is captured as a bare pointer and read at every paint, so pass string literals,
    // which last as long as the program.
    const auto symbolButton = [this](const char* name, const char* symbol, QFont::Weight, bool accent) {
        auto* button =
            new WorldMapButton(QSize(22, 22), [this, symbol, accent](QPainter& painter, const QRectF& rect, bool) {
                jelkPaintSymbol(painter, symbol, rect.adjusted(5, 5, -5, -5), accent ? accent_ : QColor(Qt::white));
            });
        button->setObjectName(name);
        return button;
    };
    auto* zoomOut = symbolButton("zoom-out", "minus", QFont::Bold, false);
    connect(zoomOut, &QAbstractButton::clicked, this, [this] {
        state_.zoomOut();
        refresh();
    });
    row->addWidget(zoomOut);
    // The fixed width of 30 keeps the buttons on both sides from shifting as the zoom figure gets
    // longer or shorter.
    auto* readout = new WorldMapPiece(QSize(30, 22), [this](QPainter& painter, const QRectF& rect, bool) {
        painter.setFont(jelkMonospacedFont(10, QFont::Bold));
        painter.setPen(JelkGlassTokens::textSecondary());
        painter.drawText(rect, Qt::AlignCenter, QString::fromStdString(zoomReadout(state_.zoom)));
    });
    readout->setObjectName("zoom-readout");
    row->addWidget(readout);
    auto* zoomIn = symbolButton("zoom-in", "plus", QFont::Bold, false);
    connect(zoomIn, &QAbstractButton::clicked, this, [this] {
        state_.zoomIn();
        refresh();
    });
    row->addWidget(zoomIn);
    auto* divider = new WorldMapPiece(QSize(1, 12), [](QPainter& painter, const QRectF& rect, bool) {
        painter.fillRect(rect, JelkGlassTokens::borderSubtle());
    });
    divider->setObjectName("zoom-divider");
    row->addWidget(divider);
    auto* reset = symbolButton("zoom-reset", "scope", QFont::DemiBold, true);
    connect(reset, &QAbstractButton::clicked, this, [this] {
        state_.resetZoom();
        refresh();
    });
    row->addWidget(reset);
    return controls;
}

// Works in three passes: empty the layout, put the chips back in their new order while reusing
// known ones, then delete those whose place is gone.
void ConnectionWorldMapView::rebuildChips() {
    // The chips are kept by their filter key and updated in place, as the live list keeps its rows: a capture that
    // arrives between the press and the release of a click leaves the pressed chip where it is, so the click lands.
    while (auto* item = chipsLayout_->takeAt(0)) {
        delete item; // the widgets stay
    }
    // Until the first capture flowCount_ has no value and the chips are built with a count of
    // zero.
    const auto chips = locationChips(flowCount_.value_or(0), clusters_, language_);
    // No filter key is a valid map key too, so a chip that stands for no filter is kept like the
    // others. The guarded pointers turn null if Qt deletes a button some other way.
    std::map<std::optional<std::string>, QPointer<QAbstractButton>> kept;
    for (std::size_t i = 0; i < chips.size(); ++i) {
        const auto chip = chips[i];
        const QString title = jelkPlainText(chip.title);
        const QString count = QString::number(chip.count);
        // The accent tone means nothing to warn about, so such a chip gets no dot. Otherwise 11
        // pixels are set aside, 6 for the dot and 5 for the gap.
        const WorldMapTone mark = chipTone(chip.hasDanger, chip.hasWarning);
        const double markWidth = mark == WorldMapTone::accent ? 0 : 11;
        // Measured in the heavier title font used for the selected chip, so selecting does not
        // resize it. A marked chip with a title 40 wide and a count 14 wide gets 10 + 11 + 40 + 5
        // + 14 + 10 = 90.
        const double width = 10 + markWidth + textWidth(jelkSystemFont(11, QFont::DemiBold), title) + 5 +
                             textWidth(jelkMonospacedFont(10.5, QFont::Bold), count) + 10;
        // The chip is captured by value because the local list is gone by the time the button
        // paints. The filter is read at paint time, so the selection is never stored in the
        // button.
        PaintFunction paint = [this, chip, title, count, mark, markWidth](QPainter& painter, const QRectF& rect, bool) {
            const bool selected = (regionFilter_.get ? regionFilter_.get() : std::nullopt) == chip.filterKey;
            painter.fillPath(jelkCapsule(rect), selected ? jelkColor(0xFFFFFF, 0.94) : JelkGlassTokens::surface2());
            double x = 10;
            if (mark != WorldMapTone::accent) {
                fillCircle(painter, QPointF(x + 3, rect.center().y()), 3, toneColor(mark, accent_));
                x += markWidth;
            }
            const QFont titleFont = jelkSystemFont(11, selected ? QFont::DemiBold : QFont::Medium);
            painter.setFont(titleFont);
            painter.setPen(selected ? jelkColor(0x000000, 0.9) : JelkGlassTokens::textPrimary());
            painter.drawText(QRectF(x, 0, rect.width() - x, rect.height()), Qt::AlignVCenter, title);
            x += textWidth(titleFont, title) + 5;
            painter.setFont(jelkMonospacedFont(10.5, QFont::Bold));
            painter.setPen(selected ? jelkColor(0x000000, 0.75) : accent_);
            painter.drawText(QRectF(x, 0, rect.width() - x, rect.height()), Qt::AlignVCenter, count);
        };
        WorldMapButton* button = nullptr;
        if (const auto found = chipButtons_.find(chip.filterKey); found != chipButtons_.end() && found->second) {
            button = static_cast<WorldMapButton*>(found->second.data());
            // The count may have gained or lost a digit, so a reused chip needs its new width
            // along with its new contents.
            button->setHint(QSize(ceilInt(width), 24));
            button->setPaint(std::move(paint));
        } else {
            button = new WorldMapButton(QSize(ceilInt(width), 24), std::move(paint));
            button->setProperty("jelkFocusRadius", 12);
            // Connected only when the button is made. A reused button was found by this same key,
            // so the captured key stays right and a click does not fire twice.
            connect(button, &QAbstractButton::clicked, this, [this, key = chip.filterKey] { tapRegion(key); });
        }
        button->setObjectName(QString("chip-%1").arg(i));
        button->setToolTip(jelkPlainTextToolTip(chip.title));
        // Adding the buttons in list order sets their place on screen; a reused one simply moves
        // to its new position.
        chipsLayout_->addWidget(button);
        kept[chip.filterKey] = button;
    }
    for (auto& [key, button] : chipButtons_) {
        // These buttons are already out of the layout, so deleting them takes them off the screen
        // without leaving a gap item behind.
        if (button && !kept.count(key)) {
            delete button.data();
        }
    }
    chipButtons_ = std::move(kept);
    // The stretch holds the chips to the left; it is a layout item as well, so the next rebuild
    // takes it out with the rest.
    chipsLayout_->addStretch(1);
}

void ConnectionWorldMapView::rebuildLedger() {
    // The frame is built again only for a new language or when the ledger turns empty or not; the rows are kept by
    // their city's key and updated in place, so a click that straddles a capture lands.
    const bool empty = clusters_.empty();
    if (ledgerRows_ == nullptr || ledgerLanguage_ != language_ || ledgerEmpty_ != empty || !ledger_->layout()) {
        buildLedgerFrame();
    }
    if (!empty) {
        updateLedgerRows();
    }
}

// Tears the ledger down and makes its frame, title, clear button and row area again. Filling in
// the rows is left to updateLedgerRows.
void ConnectionWorldMapView::buildLedgerFrame() {
    // The old layout goes first, because a widget that still has one does not accept another.
    delete ledger_->layout();
    for (auto* child : ledger_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        delete child;
    // The row buttons die with the old frame, so the map of them and the row layout pointer are
    // reset before new ones are made.
    ledgerRowButtons_.clear();
    ledgerRows_ = nullptr;
    // Language and emptiness are noted as they were at building time; rebuildLedger compares
    // against them to decide if this frame still fits.
    ledgerLanguage_ = language_;
    ledgerEmpty_ = clusters_.empty();
    const auto texts = WorldMapTexts::in(language_);
    auto* frame = new WorldMapPiece(QSize(264, 0), [](QPainter& painter, const QRectF& rect, bool) {
        jelkFillAndStrokeInside(painter, rect, 11, jelkColor(0x000000, 0.24), JelkGlassTokens::borderSubtle(), 1);
    });
    auto* outer = new QVBoxLayout(ledger_);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(7);

    auto* headerRow = new QHBoxLayout;
    const QFont titleFont = jelkSystemFont(12, QFont::Bold);
    const QString title = jelkPlainText(texts.ledgerTitle);
    headerRow->addWidget(new WorldMapPiece(QSize(ceilInt(textWidth(titleFont, title)) + 2, 18),
                                           [title, titleFont](QPainter& painter, const QRectF& rect, bool) {
                                               painter.setFont(titleFont);
                                               painter.setPen(Qt::white);
                                               painter.drawText(rect, Qt::AlignVCenter, title);
                                           }));
    headerRow->addStretch(1);
    const QFont clearFont = jelkSystemFont(11, QFont::DemiBold);
    const QString clear = jelkPlainText(texts.ledgerClear);
    // Cleared directly and not through tapRegion, since the result must be no filter whatever was
    // selected. refresh shows the button by its name only while a filter is set.
    auto* clearButton = new WorldMapButton(QSize(ceilInt(textWidth(clearFont, clear)) + 4, 18),
                                           [this, clear, clearFont](QPainter& painter, const QRectF& rect, bool) {
                                               painter.setFont(clearFont);
                                               painter.setPen(accent_);
                                               painter.drawText(rect, Qt::AlignCenter, clear);
                                           });
    clearButton->setObjectName("ledger-clear");
    connect(clearButton, &QAbstractButton::clicked, this, [this] {
        if (regionFilter_.set)
            regionFilter_.set(std::nullopt);
        refresh();
    });
    headerRow->addWidget(clearButton);
    column->addLayout(headerRow);

    if (clusters_.empty()) {
        // One stretch above the message and one below hold it in the middle of the free height.
        column->addStretch(1);
        const QString emptyText = jelkPlainText(texts.ledgerEmpty);
        column->addWidget(new WorldMapPiece(QSize(200, 16), [emptyText](QPainter& painter, const QRectF& rect, bool) {
            painter.setFont(jelkSystemFont(11));
            painter.setPen(JelkGlassTokens::textMuted());
            painter.drawText(rect, Qt::AlignVCenter | Qt::AlignLeft, emptyText);
        }));
        column->addStretch(1);
        // A layout that holds no rows; rows come back with the next frame.
        ledgerRows_ = new QVBoxLayout;
        column->addLayout(ledgerRows_);
        return;
    }
    auto* scroll = new QScrollArea;
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet("background: transparent;");
    auto* rows = new QWidget;
    ledgerRows_ = new QVBoxLayout(rows);
    ledgerRows_->setContentsMargins(0, 0, 0, 0);
    ledgerRows_->setSpacing(6);
    scroll->setWidget(rows);
    // The stretch factor gives the scroll area all the height left under the title row.
    column->addWidget(scroll, 1);
}

// Needs the frame with its row layout from buildLedgerFrame, so rebuildLedger calls it second and
// only when there are clusters.
void ConnectionWorldMapView::updateLedgerRows() {
    while (auto* item = ledgerRows_->takeAt(0)) {
        delete item; // the widgets stay
    }
    std::map<std::string, QPointer<QAbstractButton>> kept;
    // The largest total is taken once for the whole list, so the bars of all rows share one scale.
    const int largest = ledgerLargestTotal(clusters_);
    // Rows follow the order of the clusters and stop at ledgerRowLimit; cities after that get no
    // row here.
    for (std::size_t i = 0; i < clusters_.size() && i < ledgerRowLimit; ++i) {
        // A copy, because setFlows may replace clusters_ long before this row paints for the last
        // time.
        const CityCluster cluster = clusters_[i];
        const std::string key = regionFilterKey(cluster);
        PaintFunction paint = [this, cluster, key, largest](QPainter& painter, const QRectF& rect, bool) {
            const QColor color = toneColor(clusterTone(cluster), accent_);
            // With no filter the left side holds no value and equals no key, so no row is
            // highlighted.
            const bool selected = (regionFilter_.get ? regionFilter_.get() : std::nullopt) == key;
            jelkFillAndStrokeInside(painter, rect, 8, selected ? withOpacity(color, 0.2) : JelkGlassTokens::surface1(),
                                    selected ? withOpacity(color, 0.68) : JelkGlassTokens::borderSubtle(), 0.9);
            // In a row 244 by 50 this leaves 228 by 38: the name line takes 0 to 14, the providers
            // 16 to 29 and the bar 34.5 to 38.
            const QRectF content = rect.adjusted(8, 6, -8, -6);
            fillCircle(painter, QPointF(content.left() + 3, content.top() + 7), 3, color);
            const QFont mono = jelkMonospacedFont(10, QFont::Bold);
            const QString total = QString::number(cluster.total);
            const double totalWidth = textWidth(mono, total);
            const QString region = jelkPlainText(worldMapPlaceName(cluster.regionCode, language_));
            const double regionWidth = textWidth(mono, region);
            const QFont nameFont = jelkSystemFont(11, QFont::DemiBold);
            // The name gets what the dot (11), the region, the total and 10 pixels of gaps leave
            // over. With a region 12 wide and a total 18 wide that is 228 - 11 - 12 - 18 - 10 =
            // 177. The floor of 10 below keeps the shortening from being given a negative width.
            const double nameSpace = content.width() - 11 - regionWidth - totalWidth - 10;
            const QString name =
                QFontMetricsF(nameFont).elidedText(jelkPlainText(worldMapPlaceName(cluster.cityName, language_)),
                                                   Qt::ElideRight, std::max(nameSpace, 10.0));
            painter.setFont(nameFont);
            painter.setPen(Qt::white);
            painter.drawText(QRectF(content.left() + 11, content.top(), nameSpace, 14), Qt::AlignVCenter, name);
            // Placed by the width of the name after shortening, so the region code sits 5 pixels
            // behind the text really drawn.
            const double regionX = content.left() + 11 + textWidth(nameFont, name) + 5;
            painter.setFont(mono);
            painter.setPen(JelkGlassTokens::textMuted());
            painter.drawText(QRectF(regionX, content.top(), regionWidth + 1, 14), Qt::AlignVCenter, region);
            painter.setPen(color);
            painter.drawText(QRectF(content.right() - totalWidth, content.top(), totalWidth + 1, 14), Qt::AlignVCenter,
                             total);
            const QFont small = jelkSystemFont(9.5);
            painter.setFont(small);
            painter.setPen(JelkGlassTokens::textSecondary());
            painter.drawText(QRectF(content.left(), content.top() + 16, content.width(), 13), Qt::AlignVCenter,
                             QFontMetricsF(small).elidedText(jelkPlainText(joinFirst(cluster.providers, 2, " · ")),
                                                             Qt::ElideRight, content.width()));
            const QRectF track(content.left(), content.bottom() - 3.5, content.width(), 3.5);
            painter.fillPath(jelkCapsule(track), jelkColor(0xFFFFFF, 0.08));
            QRectF fill = track;
            // Capped at the width of the track, so the bar cannot run past the row's margin.
            fill.setWidth(std::min(ledgerBarWidth(cluster.total, largest, track.width()), track.width()));
            painter.fillPath(jelkCapsule(fill), withOpacity(color, 0.85));
        };
        WorldMapButton* row = nullptr;
        if (const auto found = ledgerRowButtons_.find(key); found != ledgerRowButtons_.end() && found->second) {
            row = static_cast<WorldMapButton*>(found->second.data());
            row->setPaint(std::move(paint));
        } else {
            // The 244 is the ledger's 264 less the frame margin of 10 on each side. The size is
            // the same for every row, so a reused one needs only new contents.
            row = new WorldMapButton(QSize(244, 50), std::move(paint));
            // Hover goes into the shared state, and the refresh that follows hands that state to
            // the canvas. Leaving the row clears it again.
            row->onHover = [this, id = cluster.id](bool entered) {
                state_.hoveredClusterID = entered ? std::optional(id) : std::nullopt;
                refresh();
            };
            connect(row, &QAbstractButton::clicked, this, [this, key] { tapRegion(key); });
        }
        row->setObjectName(QString("ledger-row-%1").arg(i));
        row->setToolTip(jelkPlainTextToolTip(key));
        ledgerRows_->addWidget(row);
        kept[key] = row;
    }
    // Rows whose city has left the shown part of the list are deleted; their layout items were
    // removed at the start.
    for (auto& [key, row] : ledgerRowButtons_) {
        if (row && !kept.count(key)) {
            delete row.data();
        }
    }
    ledgerRowButtons_ = std::move(kept);
    // Keeps a short list at the top instead of spreading the rows over the height.
    ledgerRows_->addStretch(1);
}
