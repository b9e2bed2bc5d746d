#pragma once

class QWidget;

namespace BenchHooks {

// For start-up measurements only: with ORVEL_QUIT_AFTER_SHOW=1 in the environment the event
// loop ends as soon as window has been painted for the first time. Does nothing otherwise.
void quitAfterFirstPaintIfAsked(QWidget* window);

} // namespace BenchHooks
