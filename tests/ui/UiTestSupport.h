#pragma once

// Shared pieces of the window tests: finding widgets of a box and answering modal boxes
// from inside their own event loop.

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <memory>

namespace UiTest {

// Runs action on the first modal window that appears (polling every 10 ms, for at most 5 s).
// Called before the code that runs the box; the action answers it.
inline void whenModalShown(std::function<void(QWidget*)> action)
{
    auto* poll = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(poll, &QTimer::timeout, [poll, clock, action] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal && clock->elapsed() < 5000)
            return;
        poll->stop();
        poll->deleteLater();
        if (modal)
            action(modal);
    });
    poll->start(10);
}

inline QPushButton* buttonWithText(QWidget* root, const QString& text)
{
    const auto buttons = root->findChildren<QPushButton*>();
    for (QPushButton* button : buttons) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// The close cross of a message box: the button on its title strip.
inline QPushButton* closeCross(QWidget* box)
{
    QWidget* strip = box->findChild<QWidget*>(QStringLiteral("topWidget"));
    return strip ? strip->findChild<QPushButton*>() : nullptr;
}

// The text buttons of a message box (everything but the close cross).
inline QList<QPushButton*> textButtons(QWidget* box)
{
    QList<QPushButton*> result;
    const auto buttons = box->findChildren<QPushButton*>();
    for (QPushButton* button : buttons) {
        if (button != closeCross(box))
            result.append(button);
    }
    return result;
}

inline QLabel* messageLabel(QWidget* box)
{
    const auto labels = box->findChildren<QLabel*>();
    for (QLabel* label : labels) {
        if (label->wordWrap())
            return label;
    }
    return nullptr;
}

inline QString titleText(QWidget* box)
{
    QWidget* strip = box->findChild<QWidget*>(QStringLiteral("topWidget"));
    QLabel* label = strip ? strip->findChild<QLabel*>() : nullptr;
    return label ? label->text() : QString();
}

// Sends a mouse event with an explicit global position (offscreen platforms do not carry
// one through QTest's helpers reliably).
inline void sendMouse(QWidget* target, QEvent::Type type, const QPoint& global, Qt::MouseButton button,
                      Qt::MouseButtons held)
{
    const QPointF local = target->mapFromGlobal(global);
    QMouseEvent event(type, local, local, QPointF(global), button, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace UiTest
