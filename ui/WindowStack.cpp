#include "ui/WindowStack.h"

#include "ui/BaseWindow.h"

#include <QApplication>
#include <QRect>
#include <QWidget>

WindowStack* WindowStack::instance()
{
    static WindowStack* stack = new WindowStack;
    return stack;
}

void WindowStack::init(QWidget* main)
{
    if (!main)
        return;
    for (QWidget*& slot : windows)
        slot = nullptr;
    windows[0] = main;
    index = 0;

    // Nothing stays on screen while the last reports are waited for. Connected here, before the
    // network worker exists (it is made once the first frame is up), so the windows hide first.
    static bool hidesAtQuit = false;
    if (!hidesAtQuit) {
        hidesAtQuit = true;
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] {
            const QWidgetList windows = QApplication::topLevelWidgets();
            for (QWidget* window : windows)
                window->hide();
        });
    }
}

bool WindowStack::contains(const QWidget* window) const
{
    for (int i = 0; i <= index; ++i) {
        if (windows[i] == window)
            return true;
    }
    return false;
}

bool WindowStack::push(QWidget* window)
{
    if (!window)
        return false;
    if (index + 1 >= kSlots)
        return false;
    if (QWidget* current = windows[index]) {
        // Where the window manager has the current window, whatever Qt has heard of it yet.
        const QRect place = BaseWindow::placement(current);
        current->hide();
        window->setGeometry(place);
    }
    window->show();
    ++index;
    windows[index] = window;
    return true;
}

void WindowStack::back()
{
    QWidget* left = windows[index];
    QRect place;
    if (left) {
        place = BaseWindow::placement(left);
        left->hide();
        windows[index] = nullptr;
    }
    if (index == 0)
        return;
    --index;
    if (QWidget* previous = windows[index]) {
        if (left)
            previous->setGeometry(place);
        previous->show();
    }
}
