#include "CurvesScene.h"

#include <QPainter>

namespace {

// One grid square is 32 scene units: 1024 x 512 curve scenes show 32 x 16 squares.
constexpr int kGridStep = 32;
constexpr QRgb kGridColour = 0xFF000A00;
constexpr int kGridPenWidth = 3;

} // namespace

CurvesScene::CurvesScene(const QRectF& rect, QObject* parent, bool noGrid)
    : QGraphicsScene(rect, parent), noGrid_(noGrid)
{
}

void CurvesScene::drawBackground(QPainter* painter, const QRectF& rect)
{
    painter->setBackground(QBrush(Qt::black));
    painter->fillRect(rect, Qt::black);
    if (noGrid_) return;

    QPen pen(QColor::fromRgba(kGridColour));
    pen.setWidth(kGridPenWidth);
    painter->setPen(pen);

    // The last unit column and row hold the borders.
    const QRectF scene = sceneRect();
    const int w = static_cast<int>(scene.width() - 1);
    const int h = static_cast<int>(scene.height() - 1);
    if (w > 0 && h > 0) {
        for (int x = 0; x < w; x += kGridStep) painter->drawLine(x, 0, x, h);
        for (int y = 0; y < h; y += kGridStep) painter->drawLine(0, y, w, y);
    }
    painter->drawLine(0, h, w, h);
    painter->drawLine(w, 0, w, h);
}
