#include "JelkKit/Design/Emblems/JelkEmblemArtwork.h"

#include <QPainter>

namespace JelkEmblemArtworkProductivity {

// No productivity emblem is drawn yet.
bool draw(JelkAppIdentity, QPainter&, const JelkEmblemTone&) {
    return false;
}

} // namespace JelkEmblemArtworkProductivity
