#pragma once

// The keyboard focus ring of the kit's controls. The kit's buttons, chips and pills draw their own glass looks and
// no focus state; one ring, drawn over the focused control when the focus came from the keyboard (Tab, Shift+Tab, a
// shortcut), shows where the keyboard is. A mouse click moves the focus without a ring. The ring is one small widget
// that repaints only itself when the focus moves; it starts no timer.
//
// The same filter lets Return and Enter press a focused button as Space does, so every control a mouse can click
// can be used from the keyboard.

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QStringList>
#include <functional>

class QAbstractItemView;
class QApplication;
class QModelIndex;
class QPainter;
class QWidget;

// The ring's look: a white line 2 points wide over a soft accent halo, 3 points outside the control's edge, with the
// control's corner radius (its "jelkFocusRadius" property when set, else 8, at most half its height) plus 3.
void jelkPaintFocusRing(QPainter& painter, const QRectF& controlRect, double cornerRadius);

class JelkFocusRing final : public QObject {
public:
    // Installs the ring for the whole application (once; later calls return the same ring).
    static JelkFocusRing* install(QApplication& application);
    static JelkFocusRing* installed();

    // The widget the ring is drawn around now, or null while no ring shows.
    QWidget* ringedWidget() const;
    // The ring widget itself (for tests and the gallery).
    QWidget* ringWidget() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit JelkFocusRing(QApplication& application);
    void show(QWidget* widget);
    void hide();
    void place();

    QPointer<QWidget> focused_;
    QPointer<QWidget> ring_;
};

// Tab stops for the buttons a list's delegate draws inside its rows. While the list has the focus, Tab walks from the
// current row to each of its buttons in turn and then on to the next control; Shift+Tab walks back (entering the list
// backwards lands on the current row's last button). Space and Return press the focused button; with no button
// focused, every key goes on to the list and its own filters. The delegate draws the ring around the button that
// focusedButtonOf() names. Installed on the list as its child and event filter; install it after the list's other
// key filters so that it sees the keys first.
class JelkRowButtonFocus final : public QObject {
public:
    // `buttons` names the buttons of a row in reading order (none: the row has no buttons); `press` presses one.
    JelkRowButtonFocus(QAbstractItemView& list, std::function<QStringList(const QModelIndex&)> buttons,
                       std::function<void(const QModelIndex&, int)> press);

    // The focused button of the list's current row, or -1 while the row itself has the focus.
    int focusedButton() const { return focused_; }
    QString focusedButtonName() const;
    // The one installed on `list`, or null.
    static const JelkRowButtonFocus* of(const QWidget* list);
    // The focused button of `list`'s current row (-1 when the list has none or no JelkRowButtonFocus).
    static int focusedButtonOf(const QWidget* list);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QModelIndex currentRow() const;
    int buttonCount() const;
    void setFocused(int button);

    QAbstractItemView& list_;
    std::function<QStringList(const QModelIndex&)> buttons_;
    std::function<void(const QModelIndex&, int)> press_;
    int focused_ = -1;
};
