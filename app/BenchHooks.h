#pragma once

#include <functional>

class QWidget;

namespace BenchHooks {

// For start-up measurements only; does nothing unless ORVEL_QUIT_AFTER_SHOW is set.
//
// ORVEL_QUIT_AFTER_SHOW=1: the event loop ends as soon as window has been painted for the first
// time. What the program leaves until after its first frame (the start-up report) is still done
// on the way out, so the run holds all of the program's start-up work.
//
// ORVEL_QUIT_AFTER_SHOW=first-frame: the same, but dropDeferredWork runs first, so that work is
// left undone: the run ends at the first frame, as the minimal dialog's does.
void quitAfterFirstPaintIfAsked(QWidget* window, const std::function<void()>& dropDeferredWork);

} // namespace BenchHooks
