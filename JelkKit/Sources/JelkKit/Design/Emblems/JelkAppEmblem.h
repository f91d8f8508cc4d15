#pragma once

#include "JelkKit/Design/Emblems/JelkAppIdentity.h"

#include <QWidget>

// Shows one application's emblem in a square of `size` points: the renderer's image at scale 2 whatever the
// screen, stretched to fit and centred with smooth scaling. A template emblem is drawn in the widget's foreground
// colour (its palette's WindowText), keeping only the image's alpha; otherwise the image keeps its own colours.
class JelkAppEmblem : public QWidget {
public:
    JelkAppEmblem(JelkAppIdentity app, double size, bool asTemplate, QWidget* parent = nullptr);

    JelkAppIdentity app() const { return app_; }
    double emblemSize() const { return size_; }
    bool asTemplate() const { return asTemplate_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    JelkAppIdentity app_;
    double size_;
    bool asTemplate_;
};
