#pragma once

#include "net/QRequestBase.h"

class QMouseEvent;

// A fixed-size (690 x 460), frameless, translucent window with a white shadowed panel
// (mainWidget), draggable by pressing anywhere on it.
class BaseWindow : public QRequestBase
{
    Q_OBJECT
public:
    explicit BaseWindow(QWidget* parent);
    ~BaseWindow() override;

    void setDraggable(bool draggable);

public slots:
    void handleReply(QByteArray body) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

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
