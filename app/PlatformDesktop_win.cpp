// The Windows side of app/PlatformDesktop.h; PlatformDesktop.cpp is its X11 twin.
#include "app/PlatformDesktop.h"

#include <QDir>
#include <QProcess>

namespace Platform {

bool openFolder(const QString& dir)
{
    // One argument (Qt quotes it), so a directory with blanks reaches the explorer whole.
    return QProcess::startDetached(QStringLiteral("explorer"), {QDir::toNativeSeparators(dir)});
}

bool compositingManagerRunning()
{
    // The desktop window manager always composes.
    return true;
}

void watchCompositingManager(std::function<void()> changed)
{
    Q_UNUSED(changed)
}

std::optional<QPoint> placedWindowPosition(quintptr window)
{
    Q_UNUSED(window)
    return std::nullopt;
}

} // namespace Platform
