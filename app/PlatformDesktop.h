#pragma once

#include <QPoint>
#include <QString>
#include <functional>
#include <optional>

// The desktop side of the platform differences: what only a program with windows asks (the file
// explorer, the compositing manager, the window manager's placement). It links Qt GUI and, on
// X11, xcb, which nothing below ui/ may pull in: orvelcert stays a Qt Core and Network program.
namespace Platform {

// Opens a directory in the system's file explorer; false if no explorer could be started.
bool openFolder(const QString& dir);

// Whether the desktop composes translucent windows over what lies behind them. False only on
// an X11 display whose _NET_WM_CM_S<n> selection no compositing manager owns (there the
// translucent parts of a window would show as black).
bool compositingManagerRunning();

// Runs changed (on the GUI thread) each time a compositing manager starts or stops on the
// display, once compositingManagerRunning() gives the new answer. Nothing where that never
// changes. Installed once for the application; later calls replace the action.
void watchCompositingManager(std::function<void()> changed);

// Where a shown top-level window (its native id) stands on the screen as the window system
// has it, after the window manager's placement and moves; nothing when the window system
// cannot tell (not X11, or the window is not mapped).
std::optional<QPoint> placedWindowPosition(quintptr window);

} // namespace Platform
