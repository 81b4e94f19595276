/*
 * Accepts each drag-enter and drop on the pixmap, whatever data it carries, without reading that
 * data.
 */
#include "ImageItem.h"

#include <QGraphicsSceneDragDropEvent>

ImageItem::ImageItem(const QPixmap& pixmap, QGraphicsItem* parent) : QGraphicsPixmapItem(pixmap, parent) {}

void ImageItem::dragEnterEvent(QGraphicsSceneDragDropEvent* event)
{
    event->accept();
}

void ImageItem::dropEvent(QGraphicsSceneDragDropEvent* event)
{
    event->accept();
}
