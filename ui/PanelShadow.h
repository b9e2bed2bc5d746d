#pragma once

#include <QGraphicsDropShadowEffect>

// The drop shadow of a window's opaque, rectangular panel. It looks as QGraphicsDropShadowEffect
// with the same colour, blur radius and offset does, but the effect's own drawing renders the
// whole panel into a pixmap and blurs a copy of it at every paint; here the shadow of the panel's
// edges and corners is blurred once per process and look, the ring around the panel drawn from
// it, and the panel painted straight onto the window. A panel that is not an opaque rectangle
// (rounded corners), a scaled or rotated painter, and a dense screen take the effect's own way.
class PanelShadow : public QGraphicsDropShadowEffect
{
    Q_OBJECT
public:
    explicit PanelShadow(QObject* parent = nullptr);

    // Whether the panel fills its rectangle with opaque pixels; true unless set otherwise.
    void setOpaqueRectangle(bool opaque);

protected:
    void draw(QPainter* painter) override;

private:
    bool opaqueRectangle = true;
};
