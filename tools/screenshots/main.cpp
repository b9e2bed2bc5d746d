// Renders the program's windows and boxes to PNG files, for review and for the README.
//   screenshots <output directory> [substring of the names to render]
// On a desktop without a compositing manager (an X server alone, e.g. under xvfb-run) the
// windows draw their margin opaque, and the files are named <name>_no_compositor.png.
#include "ScreenshotTable.h"
#include "WizardShots.h"

#include "app/PlatformDesktop.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

#include <cstdio>
#include <memory>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output directory> [name filter]\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const QString filter = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    const QString look = Platform::compositingManagerRunning() ? QString() : QStringLiteral("_no_compositor");
    int failures = 0;
    for (const Screenshot& shot : screenshotTable() + wizardScreenshots()) {
        if (!filter.isEmpty() && !shot.name.contains(filter))
            continue;
        std::unique_ptr<QWidget> widget(shot.make());
        widget->show();
        QApplication::processEvents();
        const QString file = out.filePath(shot.name + look + QStringLiteral(".png"));
        if (!widget->grab().save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            ++failures;
            continue;
        }
        std::printf("%s\n", qPrintable(file));
    }
    return failures ? 1 : 0;
}
