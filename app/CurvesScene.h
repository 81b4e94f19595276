// The scene of every view: a black background, with a grid of 32-unit squares and borders unless it is
// made without one (the preview's scene).
#pragma once

#include <QGraphicsScene>

class CurvesScene : public QGraphicsScene {
    Q_OBJECT
public:
    CurvesScene(const QRectF& rect, QObject* parent, bool noGrid = false);

    bool noGrid() const { return noGrid_; }

protected:
    void drawBackground(QPainter* painter, const QRectF& rect) override;

private:
    bool noGrid_;
};
