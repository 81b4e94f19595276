#include "QGraphicsViewMap.h"

#include "CurvesScene.h"
#include "ImageItem.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsPathItem>
#include <QGraphicsSimpleTextItem>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QUrl>
#include <QWheelEvent>

#include <cmath>

namespace {

constexpr int kZoomDurationMs = 350;
constexpr int kZoomTickMs = 20;
// One pending step changes the scale by 1/300 per tick: about 1.8 % over a 350 ms run.
constexpr double kStepsPerUnitScale = 300.0;
// The width in view pixels that one scene unit may take.
constexpr double kMinUnitWidth = 0.1;
constexpr double kMaxUnitWidth = 10.0;
// A trackpad reports at least this many pixels, a mouse at least this many eighths of a degree, before
// the movement counts as a step.
constexpr int kMinPixelDelta = 2;
constexpr int kMinAngleDelta = 8;
constexpr unsigned int kWhite = 0xFFFFFFFFu;
constexpr qreal kLabelScale = 3.0;

} // namespace

QGraphicsViewMap::QGraphicsViewMap(QWidget* parent) : QGraphicsView(parent), timeLine_(kZoomDurationMs, this)
{
    setRenderHint(QPainter::Antialiasing);
    setRenderHint(QPainter::SmoothPixmapTransform);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setDragMode(QGraphicsView::ScrollHandDrag);

    timeLine_.setUpdateInterval(kZoomTickMs);
    connect(&timeLine_, &QTimeLine::valueChanged, this, &QGraphicsViewMap::scalingTime);
    connect(&timeLine_, &QTimeLine::finished, this, &QGraphicsViewMap::animFinished);
}

QGraphicsViewMap::~QGraphicsViewMap()
{
    timeLine_.stop();
    kroDeleteTransform(transform_);
    transform_ = nullptr;
    if (imageScene_ != nullptr) {
        if (scene() == imageScene_) setScene(nullptr);
        delete imageScene_;
        imageScene_ = nullptr;
    }
}

kroPixelFormat QGraphicsViewMap::argb32PixelFormat()
{
    // A QImage::Format_ARGB32 pixel is the native 32-bit word 0xAARRGGBB.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    return KRO_FORMAT_BGRA_8;
#else
    return KRO_COLORSPACE_SH(KRO_PT_RGB) | KRO_EXTRA_SH(1) | KRO_CHANNELS_SH(3) | KRO_BYTES_SH(1) |
           KRO_SWAPFIRST_SH(1);
#endif
}

void QGraphicsViewMap::reset()
{
    plotIndex_ = 0;
    if (scene() != nullptr) scene()->clear();
}

int QGraphicsViewMap::sceneMaxX() const
{
    return scene() != nullptr ? static_cast<int>(scene()->sceneRect().width() - 1) : 0;
}

int QGraphicsViewMap::sceneMaxY() const
{
    return scene() != nullptr ? static_cast<int>(scene()->sceneRect().height() - 1) : 0;
}

void QGraphicsViewMap::drawPath(QPainterPath* path)
{
    if (path == nullptr) return;
    const unsigned int argb = plotIndex_ < plotColours_.size() ? plotColours_.at(plotIndex_) : kWhite;
    plotIndex_++;
    if (scene() != nullptr) scene()->addPath(*path, QPen(QBrush(QColor::fromRgba(argb)), 1), Qt::NoBrush);
    delete path;
}

void QGraphicsViewMap::drawLabels(const QList<QString>& labels, const QList<unsigned int>& colours)
{
    if (!colours.isEmpty()) plotColours_ = colours;
    if (scene() == nullptr) return;
    for (qsizetype i = 0; i < labels.size(); i++) {
        const unsigned int argb = i < plotColours_.size() ? plotColours_.at(i) : kWhite;
        QGraphicsSimpleTextItem* text = scene()->addSimpleText(labels.at(i));
        text->setScale(kLabelScale);
        text->setPos(40, 30 + 50 * static_cast<qreal>(i));
        text->setBrush(QBrush(QColor::fromRgba(argb)));
    }
}

void QGraphicsViewMap::loadImage(QImage* image)
{
    if (image == nullptr) {
        setScene(nullptr);
        delete imageScene_;
        imageScene_ = nullptr;
        return;
    }

    const QTransform kept = transform();
    auto* next = new CurvesScene(QRectF(0, 0, image->width(), image->height()), this, true);
    next->setBackgroundBrush(QBrush(Qt::black));
    setAcceptDrops(true);
    auto* item = new ImageItem(QPixmap::fromImage(*image));
    item->setAcceptDrops(true);
    next->addItem(item);
    setScene(next);
    setTransform(kept);

    delete imageScene_;
    imageScene_ = next;
}

void QGraphicsViewMap::setContextMenu(QMenu* menu)
{
    menu_ = menu;
}

void QGraphicsViewMap::setColorTransform(void* transform)
{
    kroDeleteTransform(transform_);
    transform_ = transform;
    viewport()->update();
}

void QGraphicsViewMap::autoFit()
{
    if (scene() == nullptr) return;
    fitInView(scene()->itemsBoundingRect(), Qt::KeepAspectRatio);
}

void QGraphicsViewMap::zoomIn()
{
    scale(1.1, 1.1);
}

void QGraphicsViewMap::zoomOut()
{
    scale(0.9, 0.9);
}

void QGraphicsViewMap::scalingTime(double)
{
    const double f = 1.0 + pending_ / kStepsPerUnitScale;
    const double unitWidth = QTransform(transform()).scale(f, f).mapRect(QRectF(0, 0, 1, 1)).width();
    if (unitWidth < kMinUnitWidth || unitWidth > kMaxUnitWidth) return;

    // The view's own anchor would re-centre after each change, about the mouse as the last mouse move
    // saw it, or about the centre when the mouse is elsewhere, and undo the shift below; for the tick
    // the view keeps the point under the wheel by itself, to a fraction of a pixel.
    const ViewportAnchor anchor = transformationAnchor();
    setTransformationAnchor(QGraphicsView::NoAnchor);
    const QPointF before = mapToScene(lastWheel_);
    scale(f, f);
    const QPointF after = mapToScene(lastWheel_);
    const QPointF shift = after - before;
    translate(shift.x(), shift.y());
    setTransformationAnchor(anchor);
}

void QGraphicsViewMap::animFinished()
{
    pending_ += pending_ > 0 ? -1.0 : 1.0;
    timeLine_.stop();
}

void QGraphicsViewMap::wheelEvent(QWheelEvent* event)
{
    lastWheel_ = event->position().toPoint();
    event->accept();

    double step;
    if (!event->pixelDelta().isNull()) {
        const int y = event->pixelDelta().y();
        if (y > -kMinPixelDelta && y < kMinPixelDelta) return;
        step = y > 0 ? 1.0 : -1.0;
    } else {
        const int a = event->angleDelta().y();
        if (a > -kMinAngleDelta && a < kMinAngleDelta) return;
        step = a > 0 ? 1.0 : -1.0;
    }

    // A turn the other way drops the steps still pending.
    pending_ = (pending_ * step < 0 ? 0.0 : pending_) + step;
    timeLine_.stop();
    timeLine_.start();
}

void QGraphicsViewMap::paintEvent(QPaintEvent* event)
{
    if (transform_ == nullptr) {
        QGraphicsView::paintEvent(event);
        return;
    }

    // The view is rendered at the screen's pixel density, so that a high-density screen gets the
    // soft proof at its own resolution.
    const qreal dpr = viewport()->devicePixelRatioF();
    const QSize logical = viewport()->size();
    const QSize pixels(static_cast<int>(std::ceil(logical.width() * dpr)),
                       static_cast<int>(std::ceil(logical.height() * dpr)));
    QImage rendered(pixels, QImage::Format_ARGB32);
    if (rendered.isNull()) {
        QGraphicsView::paintEvent(event);
        return;
    }
    event->accept();
    rendered.setDevicePixelRatio(dpr);
    rendered.fill(Qt::transparent);
    {
        // The target is the viewport's area in view units: a null target would take the image's size
        // in pixels and, on a high-density screen, draw the view magnified by the pixel ratio.
        QPainter painter(&rendered);
        render(&painter, QRectF(QPointF(0, 0), QSizeF(logical)), QRect(), Qt::KeepAspectRatio);
    }

    // The transform writes only the colour channels (extras only with kroFlagCopyAlpha): the output
    // starts as a copy of the rendered view, so it keeps the rendered alpha either way.
    QImage proofed = rendered.copy();
    if (proofed.isNull()) return;
    kroDoTransformLineStride(transform_, rendered.constBits(), proofed.bits(), static_cast<uint32_t>(pixels.width()),
                             static_cast<uint32_t>(pixels.height()), static_cast<uint32_t>(rendered.bytesPerLine()),
                             static_cast<uint32_t>(proofed.bytesPerLine()), 0, 0);

    QPainter painter(viewport());
    painter.drawImage(QPointF(0, 0), proofed);
}

void QGraphicsViewMap::contextMenuEvent(QContextMenuEvent* event)
{
    if (menu_ == nullptr) return;
    event->accept();
    menu_->exec(event->globalPos());
}

void QGraphicsViewMap::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData() != nullptr && event->mimeData()->hasUrls()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void QGraphicsViewMap::dropEvent(QDropEvent* event)
{
    if (event->mimeData() != nullptr) {
        for (const QUrl& url : event->mimeData()->urls()) {
            const QString file = url.isValid() ? url.toLocalFile() : QString();
            if (file.isEmpty()) continue;
            event->setDropAction(Qt::CopyAction);
            event->accept();
            emit fileDropped(file);
            return;
        }
    }
    event->ignore();
}
