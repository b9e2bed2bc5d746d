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
    explicit QuitAfterPaint(QWidget* window)
        : QObject(window)
        , window(window)
    {
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget*>(watched)->window() == window) {
            qApp->removeEventFilter(this);
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return false;
    }

private:
    QWidget* window;
};

} // namespace

namespace BenchHooks {

void quitAfterFirstPaintIfAsked(QWidget* window)
{
    if (!window || qEnvironmentVariableIntValue("ORVEL_QUIT_AFTER_SHOW") != 1) {
        return;
    }
    qApp->installEventFilter(new QuitAfterPaint(window));
}

} // namespace BenchHooks
