/*
 * Drives the zooming view, its curve scene and its image item through events sent to the viewport
 * and through direct calls, then checks the transform, the scene's items and the painted pixels.
 * Wheel events build up a signed count of pending steps and start a time line; scalingTime() turns
 * the count into a zoom factor and animFinished() takes one step off it. The view owns the image
 * scenes it makes and the colour transform it is given, but not a scene set from outside. The
 * soft-proof tests work out the expected pixels separately, one at a time, and compare them with a
 * grab.
 */
#include "CurvesScene.h"
#include "ImageItem.h"
#include "QGraphicsViewMap.h"

#include "failing_allocator.h"
#include "qt_app.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsPathItem>
#include <QGraphicsSceneDragDropEvent>
#include <QGraphicsSimpleTextItem>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSignalSpy>
#include <QTimeLine>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using QGraphicsViewMapTest = QtApp;
using CurvesSceneTest = QtApp;
using ImageItemTest = QtApp;

namespace {

// Almost black, with a green of 10, so the grid tests compare exact values; a loose comparison
// would take the grid for background.
constexpr QRgb kGrid = 0xFF000A00;
constexpr QRgb kBlack = 0xFF000000;

// sRGB's primaries and white, IEC 61966-2-1.
constexpr kroxyY kD65 = {0.3127, 0.3290, 1.0};
constexpr kroxyYPrimaries kSrgbPrimaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};

// Frees the transforms a test keeps for itself. Those passed to setColorTransform() stay raw
// pointers, because the view deletes them and a second owner would free them twice.
struct TransformDeleter {
    void operator()(void* t) const { kroDeleteTransform(t); }
};
using TransformPtr = std::unique_ptr<void, TransformDeleter>;

// sRGB into a display whose red and blue primaries are exchanged and whose curve is gamma 1.8: red
// becomes blue and every tone shifts, so a proofed picture differs visibly from the plain one.
kroHTRANSFORM MakeProofTransform(kroContext ctx)
{
    // The fields are in the order red, green, blue, so giving blue's primaries first is what
    // exchanges the two.
    const kroxyYPrimaries swapped = {kSrgbPrimaries.Blue, kSrgbPrimaries.Green, kSrgbPrimaries.Red};
    kroToneCurve* gamma = kroBuildGamma(ctx, 1.8);
    // One curve object serves all three channels, so it is freed once below.
    kroToneCurve* const curves[3] = {gamma, gamma, gamma};
    kroHPROFILE display = kroCreateRGBProfileTHR(ctx, &kD65, &swapped, curves);
    kroHPROFILE srgb = kroCreate_sRGBProfileTHR(ctx);
    kroFreeToneCurve(gamma);
    // Stays null when a profile could not be made, so callers that use the transform directly
    // assert on it first.
    kroHTRANSFORM t = nullptr;
    if (display != nullptr && srgb != nullptr)
        t = kroCreateTransformTHR(ctx, srgb, QGraphicsViewMap::argb32PixelFormat(), display,
                                  QGraphicsViewMap::argb32PixelFormat(), kroIntentPerceptual, 0);
    if (display != nullptr) kroCloseProfile(display);
    if (srgb != nullptr) kroCloseProfile(srgb);
    return t;
}

// A picture of 4 x 4 blocks, each of its own colour: inside a block, even a smoothly scaled copy keeps
// the block's exact colour.
QImage BlockImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            // Blocks start at multiples of 4. Pixel (9, 5) lies in block 2, 1 and gets red 32,
            // green 72 and blue 255 - 27 = 228. The masks wrap the values into a byte, so red
            // repeats after 16 blocks.
            const int bx = x / 4, by = y / 4;
            image.setPixel(x, y, qRgb((bx * 16) & 255, (by * 32 + 40) & 255, 255 - ((bx * 7 + by * 13) & 255)));
        }
    return image;
}

// The view's viewport rendered as the soft proof renders it, without any transform: into an image of
// the screen's pixels, over the viewport's area in view units.
QImage RenderPlain(QGraphicsViewMap& view)
{
    const qreal dpr = view.viewport()->devicePixelRatioF();
    const QSize size = view.viewport()->size();
    // Rounded up so that a fractional pixel ratio does not lose the last partly covered column or
    // row.
    QImage image(QSize((int)std::ceil(size.width() * dpr), (int)std::ceil(size.height() * dpr)), QImage::Format_ARGB32);
    // With the ratio set, the painter works in view units and Qt scales up to the image's pixels;
    // the target rectangle below can then be the viewport's size as it is.
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // An empty source rectangle stands for the whole viewport, so source and target have the same
    // shape and nothing is scaled beyond the pixel ratio.
    view.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)), QRect(), Qt::KeepAspectRatio);
    return image;
}

// Each pixel put through the transform on its own, one line of one pixel at a time.
QImage TransformEachPixel(kroHTRANSFORM t, const QImage& in)
{
    // Starts as a copy so that the alpha bytes, which the transform does not write, are already in
    // place.
    QImage out = in.copy();
    for (int y = 0; y < in.height(); y++)
        for (int x = 0; x < in.width(); x++) {
            const QRgb* src = reinterpret_cast<const QRgb*>(in.constScanLine(y)) + x;
            QRgb* dst = reinterpret_cast<QRgb*>(out.scanLine(y)) + x;
            // Working pixel by pixel keeps line lengths and padding out of the reference, so it
            // can show up a mistake the view makes with whole lines.
            kroDoTransform(t, src, dst, 1);
        }
    return out;
}

QImage GrabViewport(QGraphicsViewMap& view)
{
    // A grabbed pixmap may turn into another image format, and the pixel comparisons read the
    // lines as 32-bit ARGB words.
    return view.viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// How many pixels of a and b differ in any byte; -1 when their sizes differ.
long DifferingPixels(const QImage& a, const QImage& b)
{
    // A negative result fails the checks for 0 and the checks for a minimum alike, so images of
    // different sizes do not pass as equal.
    if (a.size() != b.size()) return -1;
    long n = 0;
    for (int y = 0; y < a.height(); y++)
        for (int x = 0; x < a.width(); x++)
            if (reinterpret_cast<const QRgb*>(a.constScanLine(y))[x] != reinterpret_cast<const QRgb*>(b.constScanLine(y))[x])
                n++;
    return n;
}

// Returns whether the view accepted the event.
bool SendWheel(QGraphicsViewMap& view, QPoint at, QPoint pixelDelta, QPoint angleDelta)
{
    QWheelEvent wheel(QPointF(at), QPointF(view.viewport()->mapToGlobal(at)), pixelDelta, angleDelta, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Ignored beforehand because events start out accepted; acceptance seen afterwards must come
    // from its handling.
    wheel.ignore();
    QApplication::sendEvent(view.viewport(), &wheel);
    return wheel.isAccepted();
}

void Notch(QGraphicsViewMap& view, int angle, QPoint at = QPoint(100, 80))
{
    // Leaves the pixel delta null, as a mouse wheel does. Qt counts angles in eighths of a degree,
    // so the usual 120 is a 15-degree notch.
    SendWheel(view, at, QPoint(), QPoint(0, angle));
}

QTimeLine* TimeLineOf(QGraphicsViewMap& view)
{
    // Finds the time line as a child object of the view, so the tests can stop it or wait for it.
    // The result is null if there is no such child.
    return view.findChild<QTimeLine*>();
}

QPainterPath* GammaPath(double gamma, int maxX, int maxY)
{
    auto* path = new QPainterPath(QPointF(0, maxY));
    // Scene y grows downwards, so the curve climbs from (0, maxY) to (maxX, 0). For gamma 2.2 on
    // 1023 by 511, x = 512 gives about 0.218 of the height and y near 400. maxX must be at least 1
    // for a line to be drawn.
    for (int x = 1; x <= maxX; x++) path->lineTo(x, maxY - maxY * std::pow((double)x / maxX, gamma));
    return path;
}

} // namespace

TEST_F(QGraphicsViewMapTest, IsBuiltWithSmoothZoomAndHandPanning)
{
    QGraphicsViewMap view;
    EXPECT_TRUE(view.renderHints().testFlag(QPainter::Antialiasing));
    EXPECT_TRUE(view.renderHints().testFlag(QPainter::SmoothPixmapTransform));
    EXPECT_EQ(view.transformationAnchor(), QGraphicsView::AnchorUnderMouse);
    EXPECT_EQ(view.dragMode(), QGraphicsView::ScrollHandDrag);
    EXPECT_EQ(view.scene(), nullptr);
    // Without a scene the bounds are 0, so the view can be asked for them before anything is
    // shown.
    EXPECT_EQ(view.sceneMaxX(), 0);
    EXPECT_EQ(view.sceneMaxY(), 0);
    QTimeLine* line = TimeLineOf(view);
    ASSERT_NE(line, nullptr);
    // A run of 350 ms with an update every 20 ms gives about 17 zoom ticks for a notch.
    EXPECT_EQ(line->duration(), 350);
    EXPECT_EQ(line->updateInterval(), 20);
    EXPECT_EQ(line->state(), QTimeLine::NotRunning);
}

TEST_F(QGraphicsViewMapTest, WheelEventsTakeOneStepOrNone)
{
    struct Case {
        const char* what;
        QPoint pixelDelta, angleDelta;
        double pending;
    };
    // A pixel delta that is not null wins over the angle, even when its vertical part is 0 or too
    // small for a step. Two pixels or an angle of 8, one degree, make a step; anything less makes
    // none. The size beyond that does not count: 8 and 120 both give 1.
    const Case cases[] = {
        {"trackpad 1 pixel down", QPoint(0, 1), QPoint(), 0},
        {"trackpad 1 pixel up", QPoint(0, -1), QPoint(), 0},
        {"trackpad 2 pixels", QPoint(0, 2), QPoint(), 1},
        {"trackpad -2 pixels", QPoint(0, -2), QPoint(), -1},
        {"trackpad sideways only", QPoint(5, 0), QPoint(0, 120), 0},
        {"trackpad 1 pixel beats a notch", QPoint(0, 1), QPoint(0, 120), 0},
        {"mouse notch", QPoint(), QPoint(0, 120), 1},
        {"mouse notch back", QPoint(), QPoint(0, -120), -1},
        {"angle 5", QPoint(), QPoint(0, 5), 0},
        {"angle -7", QPoint(), QPoint(0, -7), 0},
        {"angle 8", QPoint(), QPoint(0, 8), 1},
        {"angle -8", QPoint(), QPoint(0, -8), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new view for each case, so the count starts at 0 and steps from one case cannot add to
        // the next.
        QGraphicsViewMap view;
        view.resize(200, 160);
        EXPECT_TRUE(SendWheel(view, QPoint(30, 40), c.pixelDelta, c.angleDelta)) << "taken, step or not";
        EXPECT_EQ(view.pendingSteps(), c.pending);
        // A wheel event too small for a step must not start the animation, since there would be
        // nothing for it to do.
        EXPECT_EQ(TimeLineOf(view)->state() == QTimeLine::Running, c.pending != 0);
    }
}

TEST_F(QGraphicsViewMapTest, QuickNotchesAccumulateAndAReversalDropsThem)
{
    CurvesScene scene(QRectF(0, 0, 1024, 512), nullptr);
    QGraphicsViewMap view;
    view.setScene(&scene);
    view.resize(300, 200);
    view.show();
    // The event loop does not run between these notches, so no run can end and take a step off
    // before the count is checked.
    for (int i = 0; i < 3; i++) Notch(view, 120);
    EXPECT_EQ(view.pendingSteps(), 3);

    // Three pending steps scale by 1 + 3/300 on each tick.
    const double before = view.transform().m11();
    // The factor comes from the pending steps alone. The argument 0.5 here and 0 in the next test
    // follow the same rule.
    view.scalingTime(0.5);
    EXPECT_NEAR(view.transform().m11() / before, 1.01, 1e-12);
    EXPECT_NEAR(view.transform().m22() / before, 1.01, 1e-12);
    const double afterOneTick = view.transform().m11();

    // The time line already runs, but its end needs the event loop, which first turns inside
    // wait(). Connecting this late therefore misses nothing.
    QSignalSpy finished(TimeLineOf(view), &QTimeLine::finished);
    ASSERT_TRUE(finished.wait(2000));
    // Three notches share one run of the time line, and the end of that run takes off one step,
    // not three.
    EXPECT_EQ(view.pendingSteps(), 2);
    EXPECT_EQ(TimeLineOf(view)->state(), QTimeLine::NotRunning);
    EXPECT_GT(view.transform().m11(), afterOneTick) << "the run's ticks zoomed in";

    // What is left carries into the next notch the same way; a notch the other way starts afresh.
    Notch(view, 120);
    EXPECT_EQ(view.pendingSteps(), 3);
    // Called by hand in place of waiting for the run to end. It also stops the time line, as the
    // last check of this test confirms.
    view.animFinished();
    EXPECT_EQ(view.pendingSteps(), 2);
    Notch(view, -120);
    // The two steps left are dropped before the new one counts, which gives -1; simply adding
    // would have given 1 and kept zooming in.
    EXPECT_EQ(view.pendingSteps(), -1);
    view.animFinished();
    // A step is taken off towards zero, so a negative count goes up.
    EXPECT_EQ(view.pendingSteps(), 0);
    EXPECT_EQ(TimeLineOf(view)->state(), QTimeLine::NotRunning);
}

TEST_F(QGraphicsViewMapTest, WheelZoomKeepsThePointUnderTheWheelAndStaysWithinBounds)
{
    CurvesScene scene(QRectF(0, 0, 1024, 512), nullptr);
    QGraphicsViewMap view;
    view.setScene(&scene);
    view.resize(400, 300);
    view.show();
    view.centerOn(300, 200);
    const QPoint at(150, 110);
    for (int i = 0; i < 30; i++) Notch(view, 120, at);
    // Stopping does not count as finishing, so all 30 steps stay pending. With the time line idle,
    // the calls to scalingTime() below are the only ticks.
    TimeLineOf(view)->stop();
    ASSERT_EQ(view.pendingSteps(), 30);

    // Zooming in by 1.1 a tick until one unit would be wider than 10 pixels.
    double largest = 0;
    for (int tick = 0; tick < 100; tick++) {
        const QPointF before = view.mapToScene(at);
        const double m = view.transform().m11();
        view.scalingTime(0);
        const double now = view.transform().m11();
        ASSERT_LE(now, 10.0) << "tick " << tick;
        // A tick that would pass the bound is left out altogether and not cut down to 10. From
        // zoom 1, 24 ticks reach about 9.85; the next would give 10.83, so the zoom stays at 9.85.
        if (m * 1.1 > 10.0) {
            EXPECT_EQ(now, m) << "the tick past 10 is dropped";
        } else {
            EXPECT_NEAR(now, m * 1.1, 1e-9);
        }
        // A shift of the scene point under the wheel by less than a tenth of a view pixel.
        const QPointF shift = view.mapToScene(at) - before;
        // The shift is measured in scene units, and multiplying by the zoom turns it into view
        // pixels. Scroll bars move in whole pixels, so an exact match cannot be asked for in
        // general.
        EXPECT_LT(std::hypot(shift.x(), shift.y()) * now, 0.1) << "tick " << tick << " zoom " << now;
        largest = std::max(largest, now);
    }
    // At 10 / 1.1 or below another tick would still fit, so a lower maximum would mean that
    // zooming stopped too early.
    EXPECT_GT(largest, 10.0 / 1.1);

    // The first notch back drops the 30 steps left over, and the rest bring the count to -30, a
    // factor of 1 - 30/300 = 0.9 a tick.
    for (int i = 0; i < 30; i++) Notch(view, -120, at);
    TimeLineOf(view)->stop();
    ASSERT_EQ(view.pendingSteps(), -30);
    double smallest = 100;
    for (int tick = 0; tick < 200; tick++) {
        view.scalingTime(0);
        ASSERT_GE(view.transform().m11(), 0.1) << "tick " << tick;
        smallest = std::min(smallest, view.transform().m11());
    }
    // From about 9.85, 43 ticks reach about 0.106, and the next would fall below 0.1. As with the
    // upper bound, stopping above 0.1 / 0.9 would be too early.
    EXPECT_LT(smallest, 0.1 / 0.9);
}

TEST_F(QGraphicsViewMapTest, ZoomButtonsAndFitScaleTheView)
{
    CurvesScene scene(QRectF(0, 0, 1024, 512), nullptr);
    scene.addRect(QRectF(100, 100, 200, 100));
    QGraphicsViewMap view;
    view.autoFit(); // no scene: nothing happens
    view.setScene(&scene);
    view.resize(400, 300);
    view.show();
    view.zoomIn();
    EXPECT_NEAR(view.transform().m11(), 1.1, 1e-12);
    // Zooming out multiplies by 0.9, not by 1 / 1.1, so one step in and one out leave 1.1 * 0.9 =
    // 0.99.
    view.zoomOut();
    EXPECT_NEAR(view.transform().m11(), 0.99, 1e-12);
    view.autoFit();
    // The fit goes by the items and not by the scene's 1024 by 512. The rectangle is twice as wide
    // as high and the view is 400 by 300, so the width is the side that limits the zoom.
    const QRect fitted = view.mapFromScene(QRectF(100, 100, 200, 100)).boundingRect();
    EXPECT_TRUE(view.viewport()->rect().adjusted(-1, -1, 1, 1).contains(fitted));
    EXPECT_GT(fitted.width(), view.viewport()->width() - 12) << "the items fill the width";
}

TEST_F(QGraphicsViewMapTest, CurveViewDrawsPathsAndLabelsInPlotColours)
{
    CurvesScene scene(QRectF(0, 0, 1024, 512), nullptr);
    QGraphicsViewMap view;
    view.setScene(&scene);
    // The last pixel position and not the width: a scene 1024 wide ends at 1023.
    EXPECT_EQ(view.sceneMaxX(), 1023);
    EXPECT_EQ(view.sceneMaxY(), 511);

    // Two colours for three curves, so the third label and the third path have to fall back to
    // opaque white.
    const QList<unsigned int> colours = {0xFFFF5050u, 0xFF50FF50u};
    view.reset();
    // The labels come first because they bring the colours that the following drawPath() calls use
    // up in turn.
    view.drawLabels({QStringLiteral("Gamma 2.2"), QStringLiteral("Gamma 1/2.2"), QStringLiteral("Linear")}, colours);
    // A QPointer turns null when its object is deleted, which lets the end of the test see whether
    // the view destroyed a scene it does not own.
    QPointer<QGraphicsScene> guard(&scene);
    view.drawPath(GammaPath(2.2, view.sceneMaxX(), view.sceneMaxY()));
    view.drawPath(GammaPath(1 / 2.2, view.sceneMaxX(), view.sceneMaxY()));
    view.drawPath(GammaPath(1.0, view.sceneMaxX(), view.sceneMaxY()));

    std::vector<QGraphicsPathItem*> paths;
    std::vector<QGraphicsSimpleTextItem*> labels;
    // Ascending order follows insertion for items on the same level, so entry i of each list
    // belongs to curve i.
    for (QGraphicsItem* item : scene.items(Qt::AscendingOrder)) {
        if (auto* p = qgraphicsitem_cast<QGraphicsPathItem*>(item)) paths.push_back(p);
        if (auto* t = qgraphicsitem_cast<QGraphicsSimpleTextItem*>(item)) labels.push_back(t);
    }
    ASSERT_EQ(paths.size(), 3u);
    ASSERT_EQ(labels.size(), 3u);
    const QRgb expected[3] = {0xFFFF5050u, 0xFF50FF50u, 0xFFFFFFFFu};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const QPen pen = paths[i]->pen();
        EXPECT_EQ(pen.color().rgba(), expected[i]);
        EXPECT_EQ(pen.style(), Qt::SolidLine);
        EXPECT_EQ(pen.brush().style(), Qt::SolidPattern);
        EXPECT_EQ(pen.widthF(), 1.0);
        EXPECT_EQ(paths[i]->brush().style(), Qt::NoBrush);
        EXPECT_EQ(labels[i]->pos(), QPointF(40, 30 + 50 * i));
        EXPECT_EQ(labels[i]->scale(), 3.0);
        EXPECT_EQ(labels[i]->brush().style(), Qt::SolidPattern);
        EXPECT_EQ(labels[i]->brush().color().rgba(), expected[i]);
        // The text gets its size from the item's scale of 3, and the font stays the default one.
        EXPECT_EQ(labels[i]->font(), QFont());
    }
    EXPECT_EQ(paths[0]->path().pointAtPercent(0), QPointF(0, 511));
    EXPECT_EQ(paths[0]->path().pointAtPercent(1), QPointF(1023, 0));

    // reset() clears the scene and starts the colours over; an empty list keeps them.
    view.reset();
    EXPECT_TRUE(scene.items().isEmpty());
    view.drawLabels({QStringLiteral("again")}, {});
    // A path of a single point is enough here, since just the pen colour is looked at.
    view.drawPath(new QPainterPath(QPointF(1, 1)));
    QGraphicsPathItem* first = nullptr;
    for (QGraphicsItem* item : scene.items())
        if (auto* p = qgraphicsitem_cast<QGraphicsPathItem*>(item)) first = p;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->pen().color().rgba(), 0xFFFF5050u);

    // The screenshot: two gamma curves over the grid, with their labels.
    view.reset();
    view.drawLabels({QStringLiteral("Gamma 2.2"), QStringLiteral("Gamma 1/2.2")}, colours);
    view.drawPath(GammaPath(2.2, view.sceneMaxX(), view.sceneMaxY()));
    view.drawPath(GammaPath(1 / 2.2, view.sceneMaxX(), view.sceneMaxY()));
    // Without frame and scroll bars the viewport is exactly the scene's 1024 by 512, so the shot
    // shows the whole plot at its own size.
    view.setFrameShape(QFrame::NoFrame);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.resize(1024, 512);
    view.show();
    Spin(20);
    EXPECT_FALSE(SaveShot(&view, QStringLiteral("curves_view")).isEmpty());
    // Takes the scene off the view while both still exist, the moment at which a view that owned
    // it might delete it.
    view.setScene(nullptr);
    EXPECT_FALSE(guard.isNull()) << "a scene the owner set stays the owner's";
}

TEST_F(QGraphicsViewMapTest, LoadImageKeepsTheZoomAndNullEmptiesTheView)
{
    QGraphicsViewMap view;
    view.resize(300, 200);
    view.show();
    QImage first = BlockImage(64, 32);
    view.loadImage(&first);
    QPointer<CurvesScene> firstScene = view.imageScene();
    ASSERT_FALSE(firstScene.isNull());
    EXPECT_EQ(view.scene(), firstScene.data());
    EXPECT_TRUE(firstScene->noGrid());
    EXPECT_EQ(firstScene->sceneRect(), QRectF(0, 0, 64, 32));
    EXPECT_EQ(firstScene->backgroundBrush().style(), Qt::SolidPattern);
    EXPECT_EQ(firstScene->backgroundBrush().color().rgba(), kBlack);
    // The view is the parent, so an image scene still loaded when the view goes is deleted along
    // with it.
    EXPECT_EQ(firstScene->parent(), &view);
    EXPECT_TRUE(view.acceptDrops());
    ASSERT_EQ(firstScene->items().size(), 1);
    auto* item = dynamic_cast<ImageItem*>(firstScene->items().first());
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->acceptDrops());
    EXPECT_EQ(item->pixmap().toImage().convertToFormat(QImage::Format_ARGB32), first);

    view.zoomIn();
    view.zoomIn();
    // Two steps in give a zoom of about 1.21. The next picture has another size and must still
    // appear at this zoom, without being fitted to the view.
    const QTransform zoom = view.transform();
    QImage second = BlockImage(640, 480);
    view.loadImage(&second);
    EXPECT_TRUE(firstScene.isNull()) << "the previous image scene is deleted";
    ASSERT_NE(view.imageScene(), nullptr);
    EXPECT_EQ(view.scene(), view.imageScene());
    EXPECT_EQ(view.sceneMaxX(), 639);
    EXPECT_EQ(view.sceneMaxY(), 479);
    EXPECT_EQ(view.transform(), zoom);

    QPointer<CurvesScene> secondScene = view.imageScene();
    view.loadImage(nullptr);
    EXPECT_EQ(view.scene(), nullptr);
    EXPECT_EQ(view.imageScene(), nullptr);
    EXPECT_TRUE(secondScene.isNull());
    // A second null call finds neither a picture nor a scene and has to leave the view as it is.
    view.loadImage(nullptr);
    EXPECT_EQ(view.scene(), nullptr);
}

TEST_F(QGraphicsViewMapTest, DropReportsTheFirstLocalFileOnly)
{
    struct Case {
        const char* what;
        // The whole list is searched for the first local file, so a web address in front of it is
        // passed over and does not spoil the drop.
        QList<QUrl> urls;
        QString reported; // empty: nothing reported and the drop ignored
    };
    const Case cases[] = {
        {"two files", {QUrl::fromLocalFile("/tmp/a.png"), QUrl::fromLocalFile("/tmp/b.jpg")}, "/tmp/a.png"},
        {"a web address", {QUrl("https://example.org/picture.png")}, ""},
        {"a web address, then a file", {QUrl("https://example.org/x.png"), QUrl::fromLocalFile("/tmp/c.tif")}, "/tmp/c.tif"},
        {"an invalid URL", {QUrl("http://[::1")}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QGraphicsViewMap view;
        view.resize(200, 150);
        QSignalSpy dropped(&view, &QGraphicsViewMap::fileDropped);
        QMimeData mime;
        mime.setUrls(c.urls);
        // Both copy and move are offered, which makes it the view's own choice that the action
        // ends up as copy. That matters because a source may remove its file after a move.
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        enter.ignore();
        QApplication::sendEvent(view.viewport(), &enter);
        EXPECT_TRUE(enter.isAccepted()) << "a drag with URLs is taken";
        EXPECT_EQ(enter.dropAction(), Qt::CopyAction);

        QDropEvent drop(QPointF(50, 50), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // Accepted beforehand, the opposite of the drag above, so an ignored drop shows that the
        // view turned it down.
        drop.accept();
        QApplication::sendEvent(view.viewport(), &drop);
        if (c.reported.isEmpty()) {
            EXPECT_EQ(dropped.count(), 0);
            EXPECT_FALSE(drop.isAccepted());
        } else {
            // Stops the test when nothing was reported, because the next line reads the first
            // entry.
            ASSERT_EQ(dropped.count(), 1);
            EXPECT_EQ(dropped.at(0).at(0).toString(), c.reported);
            EXPECT_TRUE(drop.isAccepted());
        }
    }

    QGraphicsViewMap view;
    QMimeData text;
    // The text looks like a path to a file, but a drag counts only when it carries URLs.
    text.setText(QStringLiteral("/tmp/a.png"));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    enter.accept();
    QApplication::sendEvent(view.viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted()) << "a drag of plain text is refused";
}

TEST_F(QGraphicsViewMapTest, RightClickShowsTheStoredMenuAtTheClick)
{
    QGraphicsViewMap view;
    view.resize(200, 150);
    view.show();
    const QPoint global = view.viewport()->mapToGlobal(QPoint(40, 30));
    {
        QContextMenuEvent none(QContextMenuEvent::Mouse, QPoint(40, 30), global);
        QApplication::sendEvent(view.viewport(), &none); // no menu: nothing opens
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    }

    QMenu menu;
    QAction* fit = menu.addAction(QStringLiteral("Fit"));
    view.setContextMenu(&menu);
    QSignalSpy triggered(fit, &QAction::triggered);
    QPoint shownAt(-1, -1);
    QWidget* popup = nullptr;
    // The menu runs its own event loop, so sending the click does not return until the menu is
    // closed. The timer has to be set first: it fires inside that loop, notes what is open and
    // where, and then closes the menu to let the test go on.
    QTimer::singleShot(50, [&]() {
        popup = QApplication::activePopupWidget();
        // If no popup opened, the position stays at (-1, -1) and the checks below report it.
        if (popup != nullptr) shownAt = popup->pos();
        fit->trigger();
        menu.close();
    });
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(40, 30), global);
    QApplication::sendEvent(view.viewport(), &click);
    EXPECT_EQ(popup, &menu);
    EXPECT_EQ(shownAt, global);
    EXPECT_EQ(triggered.count(), 1);
}

TEST_F(QGraphicsViewMapTest, Argb32PixelFormatDescribesTheImageBytes)
{
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "these expectations are for a little-endian host");
    const kroPixelFormat f = QGraphicsViewMap::argb32PixelFormat();
    EXPECT_EQ(f, KRO_FORMAT_BGRA_8);

    // The bytes of one pixel, placed where the format's fields say: colour channels R, G, B (last to
    // first when reversed), the extra channel first or last.
    QImage pixel(1, 1, QImage::Format_ARGB32);
    // Four different bytes, so that any mix-up in their order shows. On a little-endian host the
    // word 0x44112233 lies in memory as 33 22 11 44.
    pixel.setPixel(0, 0, qRgba(0x11, 0x22, 0x33, 0x44));
    ASSERT_EQ(KRO_BYTES(f), 1u);
    ASSERT_EQ(KRO_CHANNELS(f), 3u);
    ASSERT_EQ(KRO_EXTRA(f), 1u);
    EXPECT_EQ(KRO_COLORSPACE(f), (uint32_t)KRO_PT_RGB);
    std::vector<uint8_t> colour = {0x11, 0x22, 0x33};
    // Rebuilds the memory order from the format's flags alone. To match the pixel, the colours
    // must come out reversed as 33 22 11 with the extra byte 44 after them.
    if (KRO_REVERSE(f)) std::reverse(colour.begin(), colour.end());
    std::vector<uint8_t> expected = colour;
    if ((KRO_REVERSE(f) ^ KRO_SWAPFIRST(f)) != 0) expected.insert(expected.begin(), 0x44);
    else expected.push_back(0x44);
    EXPECT_EQ(std::memcmp(pixel.constBits(), expected.data(), 4), 0);

    // And the engine reads it so: a null transform into plain R, G, B bytes.
    kroHPROFILE srgb = kroCreate_sRGBProfile();
    // One profile serves as input and output, so just the two layouts differ, and it is closed
    // once.
    TransformPtr unpack(kroCreateTransform(srgb, f, srgb, KRO_FORMAT_RGB_8, kroIntentPerceptual, kroFlagNullTransform));
    kroCloseProfile(srgb);
    ASSERT_NE(unpack.get(), nullptr);
    uint8_t rgb[3] = {0, 0, 0};
    kroDoTransform(unpack.get(), pixel.constBits(), rgb, 1);
    EXPECT_EQ(rgb[0], 0x11);
    EXPECT_EQ(rgb[1], 0x22);
    EXPECT_EQ(rgb[2], 0x33);
}

// Also run on a screen of twice the pixel density (widget_tests_hidpi).
TEST_F(QGraphicsViewMapTest, SoftProofPaintsTheViewThroughTheTransform)
{
    QGraphicsViewMap view;
    view.resize(200, 150);
    view.show();
    QImage picture = BlockImage(64, 32);
    view.loadImage(&picture);
    Spin(20);

    const qreal dpr = view.viewport()->devicePixelRatioF();
    if (qgetenv("QT_SCALE_FACTOR") == "2") {
        EXPECT_EQ(dpr, 2.0) << "the high-density run";
    }
    // Sizes in screen pixels: at a ratio of 2, a viewport 100 units wide has 200. The image must
    // have this size, or the proof would be drawn coarse and then enlarged.
    const QSize device((int)std::ceil(view.viewport()->width() * dpr), (int)std::ceil(view.viewport()->height() * dpr));

    // Taken while no transform is set. It is the input of the expected proof and also what the
    // view must return to at the end.
    const QImage plain = RenderPlain(view);
    ASSERT_EQ(plain.size(), device);
    EXPECT_EQ(DifferingPixels(GrabViewport(view), plain), 0) << "without a transform the view paints plainly";

    view.setColorTransform(MakeProofTransform(nullptr));
    const QPixmap grabbed = view.viewport()->grab();
    EXPECT_EQ(grabbed.devicePixelRatio(), dpr);
    EXPECT_EQ(grabbed.size(), device) << "the proof has the screen's pixels, not the view's units";
    const QImage proofed = grabbed.toImage().convertToFormat(QImage::Format_ARGB32);

    // A second transform built the same way, because the first now belongs to the view.
    TransformPtr own(MakeProofTransform(nullptr));
    ASSERT_NE(own.get(), nullptr);
    const QImage expected = TransformEachPixel(own.get(), plain);
    EXPECT_EQ(DifferingPixels(proofed, expected), 0);
    // Guards against a transform that changes nothing, with which the comparison above would pass
    // for no reason. More than one pixel in twenty has to differ.
    EXPECT_GT(DifferingPixels(proofed, plain), device.width() * device.height() / 20) << "the proof changed the picture";

    // Inside each block of the picture, the proofed pixel is the transform of the picture's own colour.
    int checked = 0;
    for (int by = 0; by < 8; by++)
        for (int bx = 0; bx < 16; bx++) {
            // Two pixels into a block of four: block 3 covers 12 to 15 and is sampled at 14, away
            // from its edges, where smooth scaling mixes neighbouring colours.
            const QPointF centre(bx * 4 + 2, by * 4 + 2);
            // mapFromScene() answers in view units, while the grabbed image counts screen pixels,
            // hence the ratio.
            const QPoint at = (QPointF(view.mapFromScene(centre)) * dpr).toPoint();
            const QRgb source = picture.pixel(centre.toPoint());
            QRgb want = source; // the transform leaves the alpha byte alone
            kroDoTransform(own.get(), &source, &want, 1);
            EXPECT_EQ(proofed.pixel(at), want) << "block " << bx << "," << by;
            checked++;
        }
    EXPECT_EQ(checked, 128);

    // Outside the picture the black background, transformed too.
    QRgb black = kBlack, blackProofed = kBlack;
    kroDoTransform(own.get(), &black, &blackProofed, 1);
    // The picture is smaller than the view and sits in its middle, so a pixel this close to the
    // corner shows the background.
    EXPECT_EQ(proofed.pixel(1, 1), blackProofed);

    view.setColorTransform(nullptr);
    EXPECT_EQ(DifferingPixels(GrabViewport(view), plain), 0) << "NULL returns to plain painting";
}

TEST_F(QGraphicsViewMapTest, ColourTransformIsDeletedWhenReplacedAndWithTheView)
{
    FailingAllocator mem;
    // The count of live allocations is read before any transform exists, so later readings show
    // what the transforms add.
    const long base = FailingAllocator::Live();
    QImage picture = BlockImage(32, 16);
    {
        QGraphicsViewMap view;
        view.resize(120, 90);
        view.loadImage(&picture);
        view.setColorTransform(MakeProofTransform(mem.ctx()));
        // Equal transforms take the same number of allocations, so this reading can stand for one
        // transform in the checks below.
        const long one = FailingAllocator::Live();
        ASSERT_GT(one, base) << "the transform lives in the counting context";
        // Paints once through the transform, so memory that painting took from this context and
        // did not give back would show in the next count.
        view.viewport()->grab();
        view.setColorTransform(MakeProofTransform(mem.ctx()));
        EXPECT_EQ(FailingAllocator::Live(), one) << "the replaced transform was deleted";
        view.setColorTransform(nullptr);
        EXPECT_EQ(FailingAllocator::Live(), base);
        view.setColorTransform(MakeProofTransform(mem.ctx()));
        // The inner block ends with a transform still set, which leaves its deletion to the view's
        // destructor. The allocator outlives the view, so its context is still there at that
        // point.
        EXPECT_EQ(FailingAllocator::Live(), one);
    }
    EXPECT_EQ(FailingAllocator::Live(), base) << "the view deletes its transform";
}

TEST_F(QGraphicsViewMapTest, PreviewScreenshotsPlainAndSoftProofed)
{
    QImage picture(256, 128, QImage::Format_ARGB32);
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 256; x++) {
            // Maps x = 0 to 255 onto hues 0 to 359, the whole range Qt takes, so x = 128 gives
            // 180, cyan. The brightness falls from 255 in the top row to 128 in the bottom one.
            const QColor hue = QColor::fromHsv(x * 359 / 255, 255, 255 - y);
            picture.setPixel(x, y, hue.rgb());
        }
    QGraphicsViewMap view;
    view.resize(300, 180);
    view.show();
    view.loadImage(&picture);
    Spin(20);
    EXPECT_FALSE(SaveShot(&view, QStringLiteral("preview_plain")).isEmpty());
    view.setColorTransform(MakeProofTransform(nullptr));
    Spin(20);
    EXPECT_FALSE(SaveShot(&view, QStringLiteral("preview_soft_proof")).isEmpty());
}

TEST_F(CurvesSceneTest, GridLinesAndBordersAtTheirPixels)
{
    CurvesScene scene(QRectF(0, 0, 1024, 512), nullptr);
    QImage image(1024, 512, QImage::Format_ARGB32);
    // Red occurs nowhere in the scene, so a pixel the scene fails to paint is neither grid nor
    // black and fails the checks.
    image.fill(Qt::red);
    {
        QPainter painter(&image);
        // Smoothing would blend the line edges with the background, and the exact colours below
        // would not hold.
        painter.setRenderHint(QPainter::Antialiasing, false);
        scene.render(&painter);
    }
    auto isGrid = [](const QImage& im, int x, int y) { return im.pixel(x, y) == kGrid; };

    // Vertical lines three pixels wide at x = 0, 32, ..., 992 and the border at 1023, seen on a row
    // between the horizontal lines; nothing else on that row but black.
    std::vector<bool> column(1024, false);
    for (int x = 0; x <= 992; x += 32)
        for (int dx = -1; dx <= 1; dx++)
            if (x + dx >= 0) column[x + dx] = true;
    // The border is as wide as the other lines and centred on 1023, so its third pixel falls
    // outside.
    column[1022] = column[1023] = true;
    for (int x = 0; x < 1024; x++) {
        // Row 16 is midway between the lines at 0 and 32, and row 500 lies between the last line
        // at 480 and the border. The second row shows that the vertical lines run on into the
        // narrower last strip.
        EXPECT_EQ(image.pixel(x, 16), column[x] ? kGrid : kBlack) << "x " << x;
        EXPECT_EQ(image.pixel(x, 500), column[x] ? kGrid : kBlack) << "x " << x;
    }
    std::vector<bool> row(512, false);
    for (int y = 0; y <= 480; y += 32)
        for (int dy = -1; dy <= 1; dy++)
            if (y + dy >= 0) row[y + dy] = true;
    row[510] = row[511] = true;
    for (int y = 0; y < 512; y++) {
        EXPECT_EQ(image.pixel(16, y), row[y] ? kGrid : kBlack) << "y " << y;
        EXPECT_EQ(image.pixel(1010, y), row[y] ? kGrid : kBlack) << "y " << y;
    }
    EXPECT_TRUE(isGrid(image, 1023, 511));
    EXPECT_TRUE(isGrid(image, 992, 480));
    EXPECT_EQ(image.pixel(16, 16), kBlack);

    // The third argument turns the grid off; the image is filled with red again so that nothing of
    // the first drawing remains.
    CurvesScene bare(QRectF(0, 0, 1024, 512), nullptr, true);
    image.fill(Qt::red);
    {
        QPainter painter(&image);
        bare.render(&painter);
    }
    long notBlack = 0;
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 1024; x++) notBlack += image.pixel(x, y) != kBlack;
    EXPECT_EQ(notBlack, 0) << "a scene without grid is all black";
}

TEST_F(ImageItemTest, TakesDragsAndDropsAndDoesNothingWithThem)
{
    QGraphicsScene scene;
    QPixmap pixmap(8, 8);
    pixmap.fill(Qt::green);
    auto* item = new ImageItem(pixmap);
    // The scene owns the item from here on and deletes it, so the test does not.
    scene.addItem(item);
    EXPECT_EQ(item->pixmap().size(), QSize(8, 8));
    for (QEvent::Type type : {QEvent::GraphicsSceneDragEnter, QEvent::GraphicsSceneDrop}) {
        QGraphicsSceneDragDropEvent event(type);
        // Ignored first, so that the item itself must accept each event. Without acceptance of the
        // drag, Qt would not deliver the drop.
        event.ignore();
        scene.sendEvent(item, &event);
        EXPECT_TRUE(event.isAccepted()) << type;
    }
    // The item took both events, and its picture must still be the plain green one.
    EXPECT_EQ(item->pixmap().toImage().pixel(3, 3), QColor(Qt::green).rgba());
}
