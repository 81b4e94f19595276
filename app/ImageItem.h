// The item that holds a preview image. It takes drags and drops so that they reach the view, and does
// nothing else with them.
#pragma once

#include <QGraphicsPixmapItem>

class ImageItem : public QGraphicsPixmapItem {
public:
    explicit ImageItem(const QPixmap& pixmap, QGraphicsItem* parent = nullptr);

protected:
    void dragEnterEvent(QGraphicsSceneDragDropEvent* event) override;
    void dropEvent(QGraphicsSceneDragDropEvent* event) override;
};
