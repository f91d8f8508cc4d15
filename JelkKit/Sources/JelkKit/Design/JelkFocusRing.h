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

class QApplication;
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
