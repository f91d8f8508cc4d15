#pragma once

// The emblem drawers, in three families. Each drawer draws one application's emblem into a painter already set up
// for the emblem design space (see JelkEmblemToolkit.h), in the given tone, and keeps nothing between calls.

#include "JelkKit/Design/Emblems/JelkAppIdentity.h"
#include "JelkKit/Design/Emblems/JelkEmblemToolkit.h"

class QPainter;

// The productivity applications, varnick to drummet.
namespace JelkEmblemArtworkProductivity {
// Draws the emblem and returns true for a productivity identity; draws nothing and returns false for any other.
bool draw(JelkAppIdentity identity, QPainter& painter, const JelkEmblemTone& tone);
} // namespace JelkEmblemArtworkProductivity

// The media applications, ysmir to pellucy. The family has no dispatcher: the renderer's dispatch calls these
// drawers itself and draws marrish on its own.
namespace JelkEmblemArtworkMedia {
void ysmir(QPainter& painter, const JelkEmblemTone& tone);
void plinket(QPainter& painter, const JelkEmblemTone& tone);
void tindrel(QPainter& painter, const JelkEmblemTone& tone);
void zellock(QPainter& painter, const JelkEmblemTone& tone);
void purrel(QPainter& painter, const JelkEmblemTone& tone);
void trelvex(QPainter& painter, const JelkEmblemTone& tone);
void quisset(QPainter& painter, const JelkEmblemTone& tone);
void lumbrey(QPainter& painter, const JelkEmblemTone& tone);
void faddock(QPainter& painter, const JelkEmblemTone& tone);
void velloran(QPainter& painter, const JelkEmblemTone& tone);
void sorrin(QPainter& painter, const JelkEmblemTone& tone);
void hollin(QPainter& painter, const JelkEmblemTone& tone);
void brassel(QPainter& painter, const JelkEmblemTone& tone);
void ardmere(QPainter& painter, const JelkEmblemTone& tone);
void pellucy(QPainter& painter, const JelkEmblemTone& tone);
} // namespace JelkEmblemArtworkMedia

// The system and network applications, scourby to wardric, the product's own emblem (harbrix) among them.
namespace JelkEmblemArtworkSystemNet {
// Draws the emblem and returns true for a system or network identity; draws nothing and returns false otherwise.
bool draw(JelkAppIdentity identity, QPainter& painter, const JelkEmblemTone& tone);
} // namespace JelkEmblemArtworkSystemNet
