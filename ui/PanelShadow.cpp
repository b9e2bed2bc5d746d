#include "ui/PanelShadow.h"

#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QHash>
#include <QImage>
#include <QPainter>

#include <cmath>

namespace {

// The shadow of an opaque square, drawn by Qt's own effect once: its corners and the middle of
// its edges are the corners and edges of every panel's shadow. The square is large enough that
// the blur of one edge has died out before the middle of the other.
struct ShadowPieces
{
    int pad = 0; // how far the shadow reaches beyond the panel
    QImage image; // the square's shadow, the square at (pad, pad)
    int side = 0; // the square's side
};

const ShadowPieces& piecesFor(const QColor& color, qreal blurRadius)
{
    static QHash<QString, ShadowPieces> cache;
    const QString key = color.name(QColor::HexArgb) + QLatin1Char('/') + QString::number(blurRadius);
    auto it = cache.find(key);
    if (it != cache.end())
        return *it;

    ShadowPieces pieces;
    pieces.pad = static_cast<int>(std::ceil(blurRadius));
    pieces.side = qMax(64, 16 * pieces.pad);
    const int full = pieces.side + 2 * pieces.pad;
    pieces.image = QImage(full, full, QImage::Format_ARGB32_Premultiplied);
    pieces.image.fill(Qt::transparent);

    QGraphicsScene scene(0, 0, full, full);
    auto* square = new QGraphicsRectItem(pieces.pad, pieces.pad, pieces.side, pieces.side);
    square->setPen(Qt::NoPen);
    square->setBrush(Qt::white);
    auto* effect = new QGraphicsDropShadowEffect;
    effect->setColor(color);
    effect->setBlurRadius(blurRadius);
    effect->setOffset(0, 0);
    square->setGraphicsEffect(effect);
    scene.addItem(square);
    QPainter painter(&pieces.image);
    scene.render(&painter, QRectF(0, 0, full, full), QRectF(0, 0, full, full));
    painter.end();
    return *cache.insert(key, pieces);
}

} // namespace

PanelShadow::PanelShadow(QObject* parent)
    : QGraphicsDropShadowEffect(parent)
{
}

void PanelShadow::setOpaqueRectangle(bool opaque)
{
    opaqueRectangle = opaque;
    update();
}

void PanelShadow::draw(QPainter* painter)
{
    const QPaintDevice* device = painter->device();
    // An offset shadow would show beside the panel too, not only round it.
    const bool plain = opaqueRectangle && offset().isNull() && blurRadius() > 0
        && painter->worldTransform().type() <= QTransform::TxTranslate
        && (!device || device->devicePixelRatioF() == 1.0);
    const ShadowPieces* pieces = plain ? &piecesFor(color(), blurRadius()) : nullptr;
    const QRect panel = sourceBoundingRect(Qt::LogicalCoordinates).toAlignedRect();
    if (!pieces || panel.width() < pieces->side || panel.height() < pieces->side) {
        QGraphicsDropShadowEffect::draw(painter);
        return;
    }

    // Only the ring outside the panel shows (the opaque panel covers the rest): each side of it
    // is the square's side, its middle stretched to the panel's length.
    const QImage& image = pieces->image;
    const int pad = pieces->pad;
    const int full = image.width();
    const int middle = pad + pieces->side / 2; // the square's middle row and column
    const int far = full - pad; // where the square's right and lower shadow begin
    const int head = middle; // rows or columns before the middle one
    const int tail = full - middle - 1; // and after it
    auto across = [&](int fromY, int toY) {
        const int x = panel.left() - pad;
        const int end = panel.right() + 1 + pad;
        painter->drawImage(QPoint(x, toY), image, QRect(0, fromY, head, pad));
        painter->drawImage(QPoint(end - tail, toY), image, QRect(middle + 1, fromY, tail, pad));
        painter->drawImage(QRect(x + head, toY, end - tail - x - head, pad), image, QRect(middle, fromY, 1, pad));
    };
    across(0, panel.top() - pad);
    across(far, panel.bottom() + 1);
    auto down = [&](int fromX, int toX) {
        const int y = panel.top();
        const int end = panel.bottom() + 1;
        const int upper = middle - pad;
        const int lower = far - middle - 1;
        painter->drawImage(QPoint(toX, y), image, QRect(fromX, pad, pad, upper));
        painter->drawImage(QPoint(toX, end - lower), image, QRect(fromX, middle + 1, pad, lower));
        painter->drawImage(QRect(toX, y + upper, pad, end - lower - y - upper), image, QRect(fromX, middle, pad, 1));
    };
    down(0, panel.left() - pad);
    down(far, panel.right() + 1);
    drawSource(painter);
}
