#include "ui/BaseWindow.h"

#include "app/PlatformDesktop.h"
#include "ui/PanelShadow.h"

#include <QApplication>
#include <QDebug>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

BaseWindow::BaseWindow(QWidget* parent)
    : QRequestBase(parent)
    , mainWidget(nullptr)
    , drag(new DragState {0, 0, 0, 0})
    , draggable(true)
{
    setFixedSize(690, 460);
    // Replaces every flag: a window without parent is a frameless top-level window, one with
    // a parent is a child widget inside it.
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground, true);

    mainWidget = new QWidget(this);
    mainWidget->setGeometry(4, 4, width() - 8, height() - 8);
    mainWidget->setObjectName(QStringLiteral("mainWidget"));
    mainWidget->setStyleSheet(QStringLiteral("#mainWidget{background: white;}"));

    // A compositing manager that starts or stops while windows are shown: they paint their
    // margin again for the new desktop.
    static const bool watching = [] {
        Platform::watchCompositingManager([] {
            const QWidgetList windows = QApplication::topLevelWidgets();
            for (QWidget* window : windows) {
                if (qobject_cast<BaseWindow*>(window))
                    window->update();
            }
        });
        return true;
    }();
    Q_UNUSED(watching)

    auto* shadow = new PanelShadow(mainWidget);
    shadow->setColor(Qt::lightGray);
    shadow->setBlurRadius(4.0);
    shadow->setOffset(0, 0);
    mainWidget->setGraphicsEffect(shadow);
}

BaseWindow::~BaseWindow()
{
    delete drag;
}

void BaseWindow::setDraggable(bool enabled)
{
    draggable = enabled;
}

void BaseWindow::handleReply(QByteArray body)
{
    qDebug().noquote() << QString::fromUtf8(body);
}

void BaseWindow::mousePressEvent(QMouseEvent* event)
{
    if (!draggable)
        return;
    // Where the platform moves windows itself (Wayland ignores move()), it takes the drag over
    // from here. It does so for the left button only; any button starts a drag of our own.
    if (event->button() == Qt::LeftButton && isWindow() && windowHandle() && windowHandle()->startSystemMove())
        return;
    drag->pressX = event->globalX();
    drag->pressY = event->globalY();
    const QPoint origin = placement(this).topLeft();
    drag->originX = origin.x();
    drag->originY = origin.y();
}

void BaseWindow::mouseReleaseEvent(QMouseEvent*)
{
    if (!draggable)
        return;
    drag->pressX = 0;
    drag->pressY = 0;
}

void BaseWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (!draggable)
        return;
    // A press position of (0, 0) is the idle mark.
    if (drag->pressX == 0 && drag->pressY == 0)
        return;
    move(drag->originX + event->globalX() - drag->pressX, drag->originY + event->globalY() - drag->pressY);
}

QRect BaseWindow::placement(const QWidget* window)
{
    if (!window)
        return QRect();
    if (!window->isWindow())
        return QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
    if (window->isVisible() && window->testAttribute(Qt::WA_WState_Created)) {
        if (const std::optional<QPoint> placed = Platform::placedWindowPosition(window->winId()))
            return QRect(*placed, window->size());
    }
    return window->geometry();
}

bool BaseWindow::paintsOpaqueMargin() const
{
    return isWindow() && !Platform::compositingManagerRunning();
}

void BaseWindow::paintEvent(QPaintEvent* event)
{
    QRequestBase::paintEvent(event);
    // Without a compositing manager nothing blends the translucent margin with the desktop, and
    // its transparent pixels would show black. It is then painted as the panel's light grey edge;
    // the panel's shadow falls on it as before.
    if (!paintsOpaqueMargin())
        return;
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(QColor(0xd8, 0xd8, 0xd8));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
