#include "JelkKit/Design/Emblems/JelkEmblemArtwork.h"

#include <QPainter>

namespace {

using namespace JelkEmblemPath;

// The product's emblem: a shield with brickwork cut into it. Three courses divided by erased mortar lines, one
// joint in the top course and two in the middle one, and a half-erased brick between those two joints.
void harbrix(QPainter& painter, const JelkEmblemTone& tone) {
    flatFill(painter, shield(), tone.primary());
    for (const QPainterPath& mortar : {segment(28, 43, 72, 43), segment(31, 55, 69, 55), segment(50, 30, 50, 43),
                                       segment(41, 43, 41, 55), segment(59, 43, 59, 55)}) {
        flatStroke(painter, mortar, tone.cutout(1), 2.6);
    }
    // The cutout paint itself at 0.5, not the getter, which would give 0.575.
    flatFill(painter, roundedRect(43, 45, 14, 8, 2), tone.isWhiteGlass ? JelkFlatPaint::cutout(0.5) : tone.accent());
}

} // namespace

namespace JelkEmblemArtworkSystemNet {

bool draw(JelkAppIdentity identity, QPainter& painter, const JelkEmblemTone& tone) {
    switch (identity) {
    case JelkAppIdentity::harbrix:
        harbrix(painter, tone);
        return true;
    default:
        return false;
    }
}

} // namespace JelkEmblemArtworkSystemNet
