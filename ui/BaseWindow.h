#pragma once

#include "net/QRequestBase.h"

class QMouseEvent;
class QPaintEvent;

// A fixed-size (690 x 460), frameless, translucent window with a white shadowed panel
// (mainWidget), draggable by pressing anywhere on it.
class BaseWindow : public QRequestBase
{
    Q_OBJECT
public:
    explicit BaseWindow(QWidget* parent);
    ~BaseWindow() override;

    void setDraggable(bool draggable);

    // A top-level window's rectangle on the screen where the window system has it. Qt's own
    // geometry() can lag behind the window manager, or keep a reparenting window manager's
    // frame-relative (0, 0); this asks the window system when it can tell.
    static QRect placement(const QWidget* window);
    // Whether the translucent margin is painted opaque (no compositing manager to blend it).
    bool paintsOpaqueMargin() const;

public slots:
    void handleReply(QByteArray body) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

    QWidget* mainWidget;

private:
    struct DragState
    {
        int pressX;
        int pressY;
        int originX;
        int originY;
    };
    DragState* drag;
    bool draggable;
};
