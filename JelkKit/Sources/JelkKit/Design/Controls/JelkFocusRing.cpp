/*
 * An application-wide event filter notices when a widget gains focus from the keyboard and lays
 * one mouse-transparent overlay, a child of that widget's window, around it. show() records the
 * widget and picks the window, place() computes the overlay's geometry, and later move, resize and
 * layout events lead back to place(). A second filter, installed on a list view, keeps the index
 * of a button inside the current row, with -1 for the row itself, and walks it with Tab and
 * Shift+Tab. Button names and presses go through two callbacks, and the viewport is repainted when
 * the index changes.
 */
#include "JelkKit/Design/Controls/JelkFocusRing.h"

#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QWidget>
#include <algorithm>

namespace {

constexpr double ringOutset = 3;
constexpr double ringWidth = 2;

// Half the height is the upper limit, so a low control gets round ends: with no property set, a
// height of 12 gives min(8, 6) = 6 and a height of 30 gives 8.
double cornerRadiusOf(const QWidget* widget) {
    const QVariant radius = widget->property("jelkFocusRadius");
    const double half = widget->height() / 2.0;
    return std::min(radius.isValid() ? radius.toDouble() : 8.0, half);
}

// Draws the ring around the rectangle it is given in its parent's coordinates; takes no input.
class RingWidget final : public QWidget {
public:
    explicit RingWidget(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("jelkFocusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_TranslucentBackground);
        setFocusPolicy(Qt::NoFocus);
    }
    void setControl(const QRectF& control, double radius) {
        control_ = control;
        radius_ = radius;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        jelkPaintFocusRing(painter, control_, radius_);
    }

private:
    QRectF control_;
    double radius_ = 8;
};

bool isKeyboardReason(Qt::FocusReason reason) {
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

JelkFocusRing*& instance() {
    static JelkFocusRing* ring = nullptr;
    return ring;
}

} // namespace

void jelkPaintFocusRing(QPainter& painter, const QRectF& controlRect, double cornerRadius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Both strokes are centred 3 outside the control, so the halo, 4 wide, covers 1 to 5 outside
    // the edge and the line, 2 wide, covers 2 to 4. The halo has to be drawn first, or it would
    // tint the line.
    const QRectF outer = controlRect.adjusted(-ringOutset, -ringOutset, ringOutset, ringOutset);
    const double radius = cornerRadius + ringOutset;
    QColor halo = JelkGlassTokens::accentCyan();
    halo.setAlphaF(0.35F);
    painter.setPen(QPen(halo, ringWidth + 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(jelkContinuousRoundedRect(outer, radius));
    painter.setPen(QPen(JelkGlassTokens::textPrimary(), ringWidth));
    painter.drawPath(jelkContinuousRoundedRect(outer, radius));
    painter.restore();
}

JelkFocusRing::JelkFocusRing(QApplication& application) : QObject(&application) {
    application.installEventFilter(this);
}

JelkFocusRing* JelkFocusRing::install(QApplication& application) {
    if (!instance()) {
        instance() = new JelkFocusRing(application);
    }
    return instance();
}

JelkFocusRing* JelkFocusRing::installed() {
    return instance();
}

QWidget* JelkFocusRing::ringedWidget() const {
    return ring_ && ring_->isVisible() ? focused_.data() : nullptr;
}

QWidget* JelkFocusRing::ringWidget() const {
    return ring_.data();
}

bool JelkFocusRing::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::FocusIn: {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr || widget == ring_) {
            break;
        }
        // Focus that returns because the window was activated or a popup closed fits neither
        // branch: the ring stays as it was, shown or hidden. The FocusOut case makes the same
        // exception and keeps focused_ for it.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (isKeyboardReason(reason)) {
            show(widget);
        } else if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            hide();
        }
        break;
    }
    case QEvent::FocusOut:
        if (watched == focused_ && static_cast<QFocusEvent*>(event)->reason() != Qt::ActiveWindowFocusReason &&
            static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
            hide();
        }
        break;
    case QEvent::KeyPress: {
        // Return and Enter press a focused button as Space does (a push button in a dialog answers them itself).
        auto* button = qobject_cast<QAbstractButton*>(watched);
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Keypad Enter carries KeypadModifier, so that bit is masked out before the test for no
        // modifiers. Auto-repeat is excluded so that a held key does not click again and again.
        // Returning true keeps this key press from the button itself.
        if (button != nullptr && isReturn && !qobject_cast<QPushButton*>(button) && button->hasFocus() &&
            button->isEnabled() && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && !key->isAutoRepeat()) {
            button->animateClick();
            return true;
        }
        break;
    }
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::LayoutRequest:
        // The focused control or one of its containers moved (a scroll, a relayout): follow it.
        if (focused_ && ring_ && ring_->isVisible()) {
            // Moving a container sends no Move event to the widgets inside it, so the ancestors of
            // the control are watched as well.
            if (auto* widget = qobject_cast<QWidget*>(watched);
                widget != nullptr && widget != ring_ && (widget == focused_ || widget->isAncestorOf(focused_))) {
                place();
            }
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void JelkFocusRing::show(QWidget* widget) {
    focused_ = widget;
    QWidget* window = widget->window();
    // The ring can only cover widgets of the window it is a child of, so focus in another window
    // needs a new one. ring_ is a QPointer and reads null if its window was destroyed together
    // with it.
    if (!ring_ || ring_->parentWidget() != window) {
        delete ring_.data();
        ring_ = new RingWidget(window);
    }
    place();
}

void JelkFocusRing::hide() {
    // Forgetting the control stops later move and resize events from placing the ring; place()
    // hides the ring without forgetting.
    focused_ = nullptr;
    if (ring_) {
        ring_->hide();
    }
}

void JelkFocusRing::place() {
    if (!focused_ || !ring_ || !focused_->isVisible()) {
        if (ring_) {
            ring_->hide();
        }
        return;
    }
    QWidget* window = ring_->parentWidget();
    // The part of the control that is on screen (a control scrolled half out of view is ringed where it shows).
    const QRect visible = focused_->visibleRegion().boundingRect();
    if (visible.isEmpty()) {
        ring_->hide();
        return;
    }
    const QRect control(focused_->mapTo(window, QPoint(0, 0)), focused_->size());
    // 3 + 2 + 2 = 7, which holds the halo's reach of 5 and leaves 2 for antialiased edges.
    const int margin = static_cast<int>(ringOutset + ringWidth + 2);
    // The overlay is clipped to the window, so the control is passed on relative to the clipped
    // corner: a control of 80 by 24 at (4, 20) gives an area of 91 by 38 at (0, 13) and is ringed
    // at (4, 7) inside it.
    const QRect area = control.adjusted(-margin, -margin, margin, margin).intersected(window->rect());
    ring_->setGeometry(area);
    static_cast<RingWidget*>(ring_.data())
        ->setControl(QRectF(control.translated(-area.topLeft())), cornerRadiusOf(focused_));
    ring_->show();
    ring_->raise();
}

JelkRowButtonFocus::JelkRowButtonFocus(QAbstractItemView& list, std::function<QStringList(const QModelIndex&)> buttons,
                                       std::function<void(const QModelIndex&, int)> press)
    : QObject(&list), list_(list), buttons_(std::move(buttons)), press_(std::move(press)) {
    // The list's model must be set before this object is made: setModel() gives the view a new
    // selection model, and the connection below is to the one in use now.
    list.installEventFilter(this);
    // Another row starts on the row itself (the first current row of a list entered backwards keeps its button).
    connect(list.selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex&, const QModelIndex& previous) {
                if (previous.isValid()) {
                    setFocused(-1);
                }
            });
}

QString JelkRowButtonFocus::focusedButtonName() const {
    const QStringList names = buttons_(currentRow());
    return focused_ >= 0 && focused_ < names.size() ? names[focused_] : QString();
}

const JelkRowButtonFocus* JelkRowButtonFocus::of(const QWidget* list) {
    if (list != nullptr) {
        for (const QObject* child : list->children()) {
            // The class has no Q_OBJECT macro, which qobject_cast would need, hence dynamic_cast.
            if (const auto* focus = dynamic_cast<const JelkRowButtonFocus*>(child)) {
                return focus;
            }
        }
    }
    return nullptr;
}

int JelkRowButtonFocus::focusedButtonOf(const QWidget* list) {
    const JelkRowButtonFocus* focus = of(list);
    // An index left over from a row with more buttons reads as -1.
    return focus != nullptr && focus->focused_ < focus->buttonCount() ? focus->focused_ : -1;
}

QModelIndex JelkRowButtonFocus::currentRow() const {
    // A list entered with no current row makes its first row current.
    const QModelIndex current = list_.currentIndex();
    return current.isValid() || list_.model() == nullptr ? current : list_.model()->index(0, 0, list_.rootIndex());
}

int JelkRowButtonFocus::buttonCount() const {
    const QModelIndex row = currentRow();
    return row.isValid() ? static_cast<int>(buttons_(row).size()) : 0;
}

void JelkRowButtonFocus::setFocused(int button) {
    if (button != focused_) {
        focused_ = button;
        list_.viewport()->update();
    }
}

bool JelkRowButtonFocus::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &list_) {
        return QObject::eventFilter(watched, event);
    }
    if (event->type() == QEvent::FocusIn) {
        const bool backwards = static_cast<QFocusEvent*>(event)->reason() == Qt::BacktabFocusReason;
        // With no buttons, buttonCount() - 1 is -1, the row itself.
        setFocused(backwards ? buttonCount() - 1 : -1);
    } else if (event->type() == QEvent::FocusOut) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            setFocused(-1);
        }
    } else if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        const int count = buttonCount();
        const int focused = std::min(focused_, count - 1); // the row may have lost buttons since
        const bool backtab =
            key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && modifiers == Qt::ShiftModifier);
        if (backtab && (modifiers & ~Qt::ShiftModifier) == Qt::NoModifier) {
            // From button 0 this steps to -1, the row, and still consumes the key; from the row
            // the key is passed on, so the focus can leave the list backwards.
            if (focused >= 0) {
                setFocused(focused - 1);
                return true;
            }
            setFocused(-1);
        } else if (key->key() == Qt::Key_Tab && modifiers == Qt::NoModifier) {
            // With two buttons Tab goes from -1 to 0 to 1; the next Tab resets the index and is
            // passed on to move the focus out.
            if (focused + 1 < count) {
                setFocused(focused + 1);
                return true;
            }
            setFocused(-1);
        } else if (focused >= 0 && modifiers == Qt::NoModifier &&
                   (key->key() == Qt::Key_Space || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            // A repeat is consumed without pressing, so a held key acts once and its repeats do
            // not reach the list.
            if (!key->isAutoRepeat()) {
                press_(currentRow(), focused);
            }
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
