#include "app/BenchHooks.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace {

// Ends the event loop once a widget of the watched window has been painted. The paint of the
// whole window happens in one go, so the queued quit runs after it is complete.
class QuitAfterPaint : public QObject
{
public:
    QuitAfterPaint(QWidget* window, std::function<void()> beforeQuit)
        : QObject(window)
        , window(window)
        , beforeQuit(std::move(beforeQuit))
    {
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget*>(watched)->window() == window) {
            qApp->removeEventFilter(this);
            if (beforeQuit)
                beforeQuit();
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return false;
    }

private:
    QWidget* window;
    std::function<void()> beforeQuit;
};

} // namespace

namespace BenchHooks {

void quitAfterFirstPaintIfAsked(QWidget* window, const std::function<void()>& dropDeferredWork)
{
    const QByteArray mode = qgetenv("ORVEL_QUIT_AFTER_SHOW");
    if (!window || (mode != "1" && mode != "first-frame"))
        return;
    qApp->installEventFilter(new QuitAfterPaint(window, mode == "first-frame" ? dropDeferredWork : nullptr));
}

} // namespace BenchHooks
