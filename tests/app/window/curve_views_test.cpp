// The main window's three curve views and the video-card ramp: labels, colours and paths of each view,
// the correlate choices, and the 3 x 256 ramp the display receives (read back from the in-memory
// display controller), against closed forms and the engine's own curve evaluation.
#include "preview_test_peer.h"

#include "ChannelModifier.h"
#include "QGraphicsViewMap.h"
#include "SettingsKeys.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QTabWidget>

#include <algorithm>
#include <cmath>

namespace {

// Colours are 0xAARRGGBB, the layout QColor::rgba() returns, and they are compared whole: a pen or
// brush with the right hue but an alpha other than FF fails too.
constexpr unsigned kWhite = 0xFFFFFFFF, kRed = 0xFFFF3232, kGreen = 0xFF32BC32, kBlue = 0xFF3233FF;
constexpr unsigned kLightBlue = 0xFF03A9F4, kYellow = 0xFFFFEB3B, kGrey = 0xFF7F7F7F;

// What a curve view shows: its labels with their colours, and its paths with their pens' colours.
struct Drawn {
    // Entry i of labelColours belongs to labels[i], and entry i of pathPoints to pathColours[i].
    // Labels and paths are matched with each other by position alone, so the order of the lists
    // matters to the tests.
    QStringList labels;
    QList<unsigned> labelColours;
    QList<unsigned> pathColours;
    QList<int> pathPoints;
};

// Sorts the scene's text and path items into the lists and passes over other kinds of item. The
// view must already have a scene, as the pointer is used unchecked.
Drawn ViewContents(QGraphicsViewMap* view)
{
    Drawn d;
    // Ascending order runs from the bottom of the stack to the top, which for sibling items of
    // equal z is the order of insertion. The default is the reverse and would give B, G, R for
    // curves added as R, G, B.
    QList<QGraphicsItem*> items = view->scene()->items(Qt::AscendingOrder);
    for (QGraphicsItem* item : items) {
        if (auto* text = qgraphicsitem_cast<QGraphicsSimpleTextItem*>(item)) {
            d.labels << text->text();
            d.labelColours << text->brush().color().rgba();
        } else if (auto* path = qgraphicsitem_cast<QGraphicsPathItem*>(item)) {
            d.pathColours << path->pen().color().rgba();
            // A move or a straight line counts as one element and a cubic segment as three, so a
            // polyline through 17 points gives 17.
            d.pathPoints << path->path().elementCount();
        }
    }
    return d;
}

using Ramp = IMonitorsController::GammaRamp;

// 257 is 65535 / 255, so the 8-bit steps spread exactly over 16 bits: entry 0 is 0, entry 128 is
// 32896 and entry 255 is 65535. Block b starts at index b * 256.
Ramp Identity()
{
    Ramp r{};
    for (int b = 0; b < 3; b++)
        for (int i = 0; i < 256; i++) r[static_cast<size_t>(b * 256 + i)] = static_cast<uint16_t>(i * 257);
    return r;
}

// Block b of the ramp against the closed form 65535 (i / 255)^gamma, within the engine's 16-bit rounding.
void ExpectGammaBlock(const Ramp& ramp, int block, double gamma)
{
    int worst = 0;
    for (int i = 0; i < 256; i++) {
        const double want = 65535.0 * std::pow(i / 255.0, gamma);
        // The difference is rounded before it is compared, so a worst of 1 admits anything below
        // 1.5 steps: 1.4 passes, 1.6 counts as 2 and fails.
        worst = std::max(worst, (int)std::lround(std::fabs(ramp[static_cast<size_t>(block * 256 + i)] - want)));
    }
    EXPECT_LE(worst, 1) << "block " << block << " is not gamma " << gamma;
}

class TessarineCurvesTest : public PreviewWindowFixture {
protected:
    void SetUp() override
    {
        PreviewWindowFixture::SetUp();
        // A resolution of its own, so that the paths show where it comes from.
        settings_->setValue(QString::fromLatin1(SettingsKeys::DrawCurveRes), 17);
    }

    ChannelModifier* Row(Tessarine* w, const char* name) { return Child<ChannelModifier>(w, name); }

    // The function is chosen first, so that the value is given to the pure gamma. The tests let
    // the event loop run with Spin() before they read what an edit led to.
    static void SetGamma(ChannelModifier* row, double gamma)
    {
        row->setCurrentFunction(ChannelModifier::PureGamma);
        row->setValue(gamma);
    }

    // The ramp the display holds now, and how many ramps were sent.
    Ramp Stored() const { return displays_->displays[0].ramp; }
    // Counts the log entries that contain the call's name, whatever display they name, since the
    // log was last cleared.
    int Sent() const { return static_cast<int>(displays_->log.filter(QStringLiteral("setGammaRamp")).size()); }

    // A window on display 0, as following the display leaves it.
    std::unique_ptr<Tessarine> OnDisplay(int index)
    {
        auto w = MakeWindow();
        // The index is set after construction, so the log may already hold entries from before it;
        // -1 stands for no display.
        PreviewTestPeer::setDisplayIndex(*w, index);
        return w;
    }
};

TEST_F(TessarineCurvesTest, VideoCardRampIsTheSingleCurveInEveryBlock)
{
    auto w = OnDisplay(0);
    Child<QCheckBox>(w.get(), "useVCGT")->setChecked(true);
    ASSERT_TRUE(Child<QCheckBox>(w.get(), "vcgtSingleRGB")->isChecked());
    // The hidden rows hold other curves: in single-curve mode they are not used.
    SetGamma(Row(w.get(), "vcgt_chan_2"), 0.5);
    SetGamma(Row(w.get(), "vcgt_chan_3"), 1.5);
    SetGamma(Row(w.get(), "vcgt_chan_1"), 2.2);
    Spin(150);
    // Taken once the edits above have settled, so that a later rise could only come from the edit
    // made further down.
    const int rebuilds = w->rebuildCount();

    const Ramp ramp = Stored();
    // curve() hands over a curve that the caller has to free, here after the last evaluation.
    kroToneCurve* curve = Row(w.get(), "vcgt_chan_1")->curve();
    ASSERT_NE(curve, nullptr);
    for (int b = 0; b < 3; b++) {
        // Entry i is the curve at the 16-bit input i * 257. This exact comparison ties the ramp to
        // the row, while the closed form below ties it to the gamma that was set.
        for (int i = 0; i < 256; i++)
            ASSERT_EQ(ramp[static_cast<size_t>(b * 256 + i)], kroEvalToneCurve16(curve, static_cast<uint16_t>(i * 257)))
                << "block " << b << " entry " << i;
        ExpectGammaBlock(ramp, b, 2.2);
    }
    kroFreeToneCurve(curve);
    // A curve built from the number alone, without the row, so an error in the row's own curve
    // cannot hide in both sides of the comparison.
    kroToneCurve* own = kroBuildGamma(nullptr, 2.2);
    EXPECT_EQ(ramp[128], kroEvalToneCurve16(own, 32896)) << "entry 128 is the curve at 32896";
    kroFreeToneCurve(own);
    EXPECT_EQ(displays_->log.filter(QStringLiteral("setGammaRamp")).last(), QStringLiteral("setGammaRamp 0"));

    const Drawn d = ViewContents(Child<QGraphicsViewMap>(w.get(), "vcgtGraphicsView"));
    EXPECT_EQ(d.labels, QStringList{QStringLiteral("RGB")});
    EXPECT_EQ(d.labelColours, QList<unsigned>{kWhite});
    EXPECT_EQ(d.pathColours, QList<unsigned>{kWhite});
    EXPECT_EQ(d.pathPoints, QList<int>{17}) << "draw_curve_res points";

    // The ramp goes to the display at once; the preview is not rebuilt for it.
    const int sent = Sent();
    SetGamma(Row(w.get(), "vcgt_chan_1"), 1.8);
    Spin(150);
    // More than one ramp may go out, as SetGamma changes the function and the value separately;
    // the test asks for at least one.
    EXPECT_GT(Sent(), sent);
    // Block 1 is the telling one: the hidden second row still holds 0.5, so 1.8 here shows that
    // the first row's edit reached the other blocks.
    ExpectGammaBlock(Stored(), 1, 1.8);
    EXPECT_EQ(w->rebuildCount(), rebuilds);
}

TEST_F(TessarineCurvesTest, VideoCardRampHasOneBlockPerCurveInRgbOrder)
{
    auto w = OnDisplay(0);
    Child<QCheckBox>(w.get(), "useVCGT")->setChecked(true);
    Child<QCheckBox>(w.get(), "vcgtSingleRGB")->setChecked(false);
    // Three clearly different gammas make a swap of blocks visible: entry 128 is at about 0.22,
    // 0.50 and 0.66 of full scale for 2.2, 1.0 and 0.6.
    const double gammas[3] = {2.2, 1.0, 0.6};
    const char* rows[3] = {"vcgt_chan_1", "vcgt_chan_2", "vcgt_chan_3"};
    for (int b = 0; b < 3; b++) SetGamma(Row(w.get(), rows[b]), gammas[b]);
    Spin(150);

    const Ramp ramp = Stored();
    for (int b = 0; b < 3; b++) {
        SCOPED_TRACE(rows[b]);
        ExpectGammaBlock(ramp, b, gammas[b]);
        kroToneCurve* curve = Row(w.get(), rows[b])->curve();
        for (int i = 0; i < 256; i++)
            ASSERT_EQ(ramp[static_cast<size_t>(b * 256 + i)], kroEvalToneCurve16(curve, static_cast<uint16_t>(i * 257)));
        kroFreeToneCurve(curve);
    }

    const Drawn d = ViewContents(Child<QGraphicsViewMap>(w.get(), "vcgtGraphicsView"));
    EXPECT_EQ(d.labels, QStringList({QStringLiteral("R"), QStringLiteral("G"), QStringLiteral("B")}));
    EXPECT_EQ(d.labelColours, QList<unsigned>({kRed, kGreen, kBlue}));
    EXPECT_EQ(d.pathColours, QList<unsigned>({kRed, kGreen, kBlue})) << "each curve in its label's colour";
    EXPECT_EQ(d.pathPoints, QList<int>({17, 17, 17}));
    Child<QTabWidget>(w.get(), "generator")->setCurrentIndex(3);
    Spin(40);
    EXPECT_FALSE(SaveShot(w.get(), QStringLiteral("curve_views_vcgt_three")).isEmpty());
}

TEST_F(TessarineCurvesTest, VideoCardGammaOffSendsTheIdentityWhateverTheRowsHold)
{
    auto w = OnDisplay(0);
    Child<QCheckBox>(w.get(), "useVCGT")->setChecked(true);
    Child<QCheckBox>(w.get(), "vcgtSingleRGB")->setChecked(false);
    SetGamma(Row(w.get(), "vcgt_chan_1"), 2.2);
    SetGamma(Row(w.get(), "vcgt_chan_2"), 0.5);
    SetGamma(Row(w.get(), "vcgt_chan_3"), 1.7);
    Spin(150);
    // Makes sure the display holds something else first; otherwise the identity expected below
    // could be left over from the start.
    ASSERT_NE(Stored(), Identity());

    for (bool single : {false, true}) {
        SCOPED_TRACE(single ? "single curve" : "three curves");
        // The first round leaves the box unticked, and setChecked() signals only a change. Ticking
        // it again makes the untick below a real switch-off in both rounds.
        Child<QCheckBox>(w.get(), "useVCGT")->setChecked(true);
        Child<QCheckBox>(w.get(), "vcgtSingleRGB")->setChecked(single);
        Child<QCheckBox>(w.get(), "useVCGT")->setChecked(false);
        Spin(20);
        EXPECT_EQ(Stored(), Identity()) << "0, 257, ..., 65535 in every block";
        const Drawn d = ViewContents(Child<QGraphicsViewMap>(w.get(), "vcgtGraphicsView"));
        // The single grey RGB curve is expected in three-curve mode as well: being off takes
        // precedence over the choice of mode.
        EXPECT_EQ(d.labels, QStringList{QStringLiteral("RGB")});
        EXPECT_EQ(d.labelColours, QList<unsigned>{kGrey});
        EXPECT_EQ(d.pathColours, QList<unsigned>{kGrey}) << "one grey curve";
    }
    // An edit while off still sends the identity.
    SetGamma(Row(w.get(), "vcgt_chan_1"), 3.0);
    Spin(150);
    EXPECT_EQ(Stored(), Identity());
}

TEST_F(TessarineCurvesTest, WithoutADisplayNothingIsSent)
{
    auto w = OnDisplay(-1);
    // Drops whatever was logged while the window was made, so that the count below covers these
    // edits alone.
    displays_->log.clear();
    Child<QCheckBox>(w.get(), "useVCGT")->setChecked(true);
    SetGamma(Row(w.get(), "vcgt_chan_1"), 2.2);
    Spin(150);
    // Switching off is tried as well, because with a display that step sends the identity ramp.
    Child<QCheckBox>(w.get(), "useVCGT")->setChecked(false);
    Spin(20);
    EXPECT_EQ(Sent(), 0) << displays_->log.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(ViewContents(Child<QGraphicsViewMap>(w.get(), "vcgtGraphicsView")).labels,
              QStringList{QStringLiteral("RGB")}) << "the view is drawn all the same";
}

TEST_F(TessarineCurvesTest, RgbViewShowsOneWhiteCurveOrThreeColouredOnes)
{
    auto w = MakeWindow();
    QGraphicsViewMap* view = Child<QGraphicsViewMap>(w.get(), "curvesGraphicsView");
    SetGamma(Row(w.get(), "chan_1"), 0.6);
    Spin(150);
    Drawn d = ViewContents(view);
    EXPECT_EQ(d.labels, QStringList{QStringLiteral("RGB")});
    EXPECT_EQ(d.labelColours, QList<unsigned>{kWhite});
    EXPECT_EQ(d.pathColours, QList<unsigned>{kWhite});
    EXPECT_EQ(d.pathPoints, QList<int>{17});

    // The path is the row's curve scaled into the 1024 x 512 scene (y up): mid-input at 0.5^0.6.
    QList<QGraphicsItem*> items = view->scene()->items(Qt::AscendingOrder);
    for (QGraphicsItem* item : items)
        if (auto* path = qgraphicsitem_cast<QGraphicsPathItem*>(item)) {
            // Relies on the single path of 17 points checked above. Element 8 is at input 8/16, so
            // x is near 511.5; 0.5^0.6 is about 0.66, which puts the point some 337 above the
            // bottom, at y near 174.
            const QPainterPath::Element mid = path->path().elementAt(8);
            EXPECT_NEAR(mid.x, 1023 * 0.5, 1.0);
            EXPECT_NEAR(511 - mid.y, 511 * std::pow(0.5, 0.6), 1.5);
        }

    const int rebuilds = w->rebuildCount();
    Child<QCheckBox>(w.get(), "singleCurve")->setChecked(false);
    SetGamma(Row(w.get(), "chan_2"), 1.4);
    SetGamma(Row(w.get(), "chan_3"), 2.0);
    Spin(150);
    d = ViewContents(view);
    EXPECT_EQ(d.labels, QStringList({QStringLiteral("R"), QStringLiteral("G"), QStringLiteral("B")}));
    EXPECT_EQ(d.labelColours, QList<unsigned>({kRed, kGreen, kBlue}));
    EXPECT_EQ(d.pathColours, QList<unsigned>({kRed, kGreen, kBlue}));
    EXPECT_EQ(d.pathPoints, QList<int>({17, 17, 17}));
    // Unlike the video-card rows, whose edits leave the count alone, these rows feed the preview.
    // The number of rebuilds is left open, since several edits were made.
    EXPECT_GT(w->rebuildCount(), rebuilds) << "the RGB redraw updates the preview";
    Child<QTabWidget>(w.get(), "generator")->setCurrentIndex(0);
    Spin(40);
    EXPECT_FALSE(SaveShot(w.get(), QStringLiteral("curve_views_rgb_three")).isEmpty());
}

TEST_F(TessarineCurvesTest, CorrelateViewFollowsTheChosenCorrelates)
{
    auto w = MakeWindow();
    QGraphicsViewMap* view = Child<QGraphicsViewMap>(w.get(), "correlatesGraphicsView");
    ChannelModifier* second = Row(w.get(), "corr_2");
    // Moves the second row off its first choice, to M, so that the return to C after
    // setSlidersCorrelates() is a visible change.
    second->setComponentIndex(1);
    Spin(100);

    const int rebuilds = w->rebuildCount();
    w->setSlidersCorrelates();
    Spin(100);
    EXPECT_GT(w->rebuildCount(), rebuilds) << "the correlate redraw updates the preview";
    Drawn d = ViewContents(view);
    EXPECT_EQ(d.labels, QStringList({QStringLiteral("J - lightness"), QStringLiteral("C - chroma"), QStringLiteral("h - hue")}))
        << "setting the lists returns the choices to J and C";
    EXPECT_EQ(d.labelColours, QList<unsigned>({kWhite, kLightBlue, kYellow}));
    EXPECT_EQ(d.pathColours, QList<unsigned>({kWhite, kLightBlue, kYellow}));
    EXPECT_EQ(d.pathPoints, QList<int>({17, 17, 17}));

    const struct {
        const char* row;
        int index;
        const char* text;
    } choices[] = {
        {"corr_1", 1, "Q - brightness"}, {"corr_1", 0, "J - lightness"}, {"corr_2", 1, "M - colorfulness"},
        {"corr_2", 2, "s - saturation"}, {"corr_2", 0, "C - chroma"},
    };
    // Each row starts at index 0, and each step picks an index other than the row's current one,
    // so no check passes on an old value. Both rows end at 0 again, and component() is expected to
    // answer without waiting for a redraw.
    for (const auto& c : choices) {
        ChannelModifier* row = Row(w.get(), c.row);
        row->setComponentIndex(c.index);
        EXPECT_EQ(row->component(), QString::fromLatin1(c.text));
    }
    second->setComponentIndex(2);
    SetGamma(Row(w.get(), "corr_1"), 0.8);
    SetGamma(second, 1.5);
    Spin(150);
    d = ViewContents(view);
    // Position 1 is the second row's label. value() gives an empty string when the list is too
    // short, so a missing label fails the comparison instead of reading out of range.
    EXPECT_EQ(d.labels.value(1), QStringLiteral("s - saturation")) << "relabelled at the next redraw";
    Child<QTabWidget>(w.get(), "generator")->setCurrentIndex(1);
    Spin(40);
    EXPECT_FALSE(SaveShot(w.get(), QStringLiteral("curve_views_correlates")).isEmpty());
}

} // namespace
