// The zoomable view every picture goes through: smooth wheel zoom about the point under the mouse,
// panning by dragging, fitting its contents, drawing curves and labels into a CurvesScene, showing an
// image, and painting its whole viewport through an engine colour transform (a soft proof). A file
// dropped on it is reported by name.
#pragma once

#include <QGraphicsView>
#include <QList>
#include <QPoint>
#include <QTimeLine>

#include "kro.h"

class CurvesScene;
class QMenu;
class QPainterPath;

class QGraphicsViewMap : public QGraphicsView {
    Q_OBJECT
public:
    explicit QGraphicsViewMap(QWidget* parent = nullptr);
    ~QGraphicsViewMap() override;

    // The pixel format of a QImage::Format_ARGB32 image in this host's memory: bytes B, G, R, A on a
    // little-endian host, A, R, G, B on a big-endian one. The soft-proof transform takes and gives it.
    static kroPixelFormat argb32PixelFormat();

    // Clears the current scene's items and restarts the plot colours.
    void reset();
    // The scene rectangle's width - 1 and height - 1; 0 without a scene.
    int sceneMaxX() const;
    int sceneMaxY() const;
    // Adds the path in the next plot colour (white past the list) and takes ownership of it.
    void drawPath(QPainterPath* path);
    // A non-empty colour list replaces the plot colours; label i is drawn in plot colour i.
    void drawLabels(const QList<QString>& labels, const QList<unsigned int>& colours);
    // Shows the image in a grid-less scene of its size, keeping the zoom; NULL empties the view.
    void loadImage(QImage* image);
    void setContextMenu(QMenu* menu);
    // Takes ownership of the transform (argb32PixelFormat() in and out); NULL ends soft proofing.
    void setColorTransform(void* transform);

    double pendingSteps() const { return pending_; }
    CurvesScene* imageScene() const { return imageScene_; }

signals:
    void fileDropped(QString filename);

public slots:
    void autoFit();
    void zoomIn();
    void zoomOut();
    void scalingTime(double x);
    void animFinished();

protected:
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QMenu* menu_ = nullptr;
    CurvesScene* imageScene_ = nullptr;
    double pending_ = 0.0;
    QPoint lastWheel_;
    int plotIndex_ = 0;
    QList<unsigned int> plotColours_;
    QTimeLine timeLine_;
    kroHTRANSFORM transform_ = nullptr;
};
