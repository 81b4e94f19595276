#include "SpinnedSlider.h"

#include "qt_app.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <cmath>
#include <limits>

using SpinnedSliderTest = QtApp;

namespace {

// The two widgets side by side, as the curve editor and the tabulated-curve dialog lay them out.
struct Pair {
    QWidget host;
    QDoubleSpinBox* spin;
    QSlider* slider;
    SpinnedSlider pair;

    Pair() : spin(new QDoubleSpinBox(&host)), slider(new QSlider(Qt::Horizontal, &host)), pair(spin, slider, nullptr)
    {
        auto* layout = new QHBoxLayout(&host);
        layout->addWidget(spin);
        layout->addWidget(slider);
    }
    Pair(SpinnedSlider::scale_t scale, double defaultValue) : Pair()
    {
        pair.setScale(scale, defaultValue);
        pair.reset();
    }
};

// Every reported value, in order.
QList<double> Reported(const QSignalSpy& spy)
{
    QList<double> out;
    for (const QList<QVariant>& args : spy) out.append(args.at(0).toDouble());
    return out;
}

const SpinnedSlider::scale_t kOutsideScales[] = {static_cast<SpinnedSlider::scale_t>(5),
                                                 static_cast<SpinnedSlider::scale_t>(7),
                                                 static_cast<SpinnedSlider::scale_t>(-1),
                                                 static_cast<SpinnedSlider::scale_t>(9),
                                                 static_cast<SpinnedSlider::scale_t>(1000)};

} // namespace

TEST_F(SpinnedSliderTest, EachScaleSetsItsRangesAndSteps)
{
    struct Case {
        SpinnedSlider::scale_t scale;
        double spinMin, spinMax, spinStep;
        int sliderMin, sliderMax;
    };
    QList<Case> cases = {
        {SpinnedSlider::DefaultScale, -1.0, 1.0, 0.01, -100, 100},
        {SpinnedSlider::LinearTen, 0.0, 10.0, 0.1, 0, 1000},
        {SpinnedSlider::Logarithmic, 0.25, 4.0, 0.01, 1, 100},
        {SpinnedSlider::SymmetricNine, -9.0, 9.0, 0.1, -100, 100},
        {SpinnedSlider::PositiveNine, 0.0, 9.0, 0.1, 0, 100},
    };
    // Values outside the known ones act as the default scale.
    for (SpinnedSlider::scale_t s : kOutsideScales) cases.append({s, -1.0, 1.0, 0.01, -100, 100});

    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << int(c.scale));
        Pair p;
        // Until setScale the widgets keep the ranges they came with.
        EXPECT_EQ(p.pair.scale(), SpinnedSlider::Logarithmic);
        EXPECT_DOUBLE_EQ(p.pair.defaultValue(), 1.0);
        EXPECT_DOUBLE_EQ(p.spin->maximum(), 99.99);
        EXPECT_EQ(p.slider->maximum(), 99);

        p.pair.setScale(c.scale, 0.0);
        EXPECT_DOUBLE_EQ(p.spin->minimum(), c.spinMin);
        EXPECT_DOUBLE_EQ(p.spin->maximum(), c.spinMax);
        EXPECT_DOUBLE_EQ(p.spin->singleStep(), c.spinStep);
        EXPECT_EQ(p.slider->minimum(), c.sliderMin);
        EXPECT_EQ(p.slider->maximum(), c.sliderMax);
        EXPECT_EQ(p.slider->singleStep(), 1);
        EXPECT_EQ(p.slider->pageStep(), 5);
    }
}

TEST_F(SpinnedSliderTest, SpinValueMovesTheSliderAndIsReportedOnce)
{
    struct Case {
        SpinnedSlider::scale_t scale;
        double defaultValue, x;
        int position;
    };
    QList<Case> cases = {
        {SpinnedSlider::Logarithmic, 2.0, 1.0, 50},
        {SpinnedSlider::Logarithmic, 1.0, 4.0, 100},
        {SpinnedSlider::Logarithmic, 1.0, 0.25, 1},  // position 0, clamped by the slider
        {SpinnedSlider::Logarithmic, 1.0, 0.26, 2},  // 1.62, rounded up
        {SpinnedSlider::PositiveNine, 1.0, 9.0, 100},
        {SpinnedSlider::PositiveNine, 1.0, 2.0, 22},  // 22.2; the spin box keeps 2.0, not 1.98
        {SpinnedSlider::SymmetricNine, 1.0, -4.5, -50},
        {SpinnedSlider::DefaultScale, 0.0, -0.37, -37},
        {SpinnedSlider::LinearTen, 0.0, 2.5, 250},
    };
    for (SpinnedSlider::scale_t s : kOutsideScales) cases.append({s, 0.0, -0.37, -37});

    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << int(c.scale) << ", x " << c.x);
        Pair p(c.scale, c.defaultValue);
        QSignalSpy changed(&p.pair, &SpinnedSlider::valueChanged);
        p.pair.setValue(c.x);
        EXPECT_EQ(p.slider->value(), c.position);
        EXPECT_DOUBLE_EQ(p.spin->value(), c.x);
        EXPECT_DOUBLE_EQ(p.pair.value(), c.x);
        // The slider's own signal comes back while the pair is busy and adds nothing.
        ASSERT_EQ(changed.count(), 1);
        EXPECT_DOUBLE_EQ(changed.at(0).at(0).toDouble(), c.x);
    }
}

TEST_F(SpinnedSliderTest, SliderMoveReportsTheUnroundedValueOnce)
{
    struct Case {
        SpinnedSlider::scale_t scale;
        int position;
        double reported, shown;
    };
    QList<Case> cases = {
        // 0.248567 e^(0.0277842 p), shown with the spin box's two decimals and clamped to its range.
        {SpinnedSlider::Logarithmic, 1, 0.25557007211668636, 0.26},
        {SpinnedSlider::Logarithmic, 50, 0.9971711566596322, 1.0},
        {SpinnedSlider::Logarithmic, 100, 4.000331160909971, 4.0},
        {SpinnedSlider::PositiveNine, 50, 4.5, 4.5},
        {SpinnedSlider::SymmetricNine, -50, -4.5, -4.5},
        {SpinnedSlider::SymmetricNine, 1, 0.09, 0.09},
        {SpinnedSlider::DefaultScale, 100, 1.0, 1.0},
        {SpinnedSlider::DefaultScale, -37, -0.37, -0.37},
        {SpinnedSlider::LinearTen, 1000, 10.0, 10.0},
    };
    for (SpinnedSlider::scale_t s : kOutsideScales) cases.append({s, 100, 1.0, 1.0});

    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << int(c.scale) << ", position " << c.position);
        Pair p(c.scale, 0.0);
        // Start next to the case's position, so that the move changes something.
        p.slider->setValue(c.position < p.slider->maximum() ? c.position + 1 : c.position - 1);
        QSignalSpy changed(&p.pair, &SpinnedSlider::valueChanged);
        p.slider->setValue(c.position);
        ASSERT_EQ(changed.count(), 1);
        EXPECT_NEAR(changed.at(0).at(0).toDouble(), c.reported, 1e-12);
        EXPECT_NEAR(p.spin->value(), c.shown, 1e-12);
        // The spin box's echo does not move the slider back.
        EXPECT_EQ(p.slider->value(), c.position);
    }
}

TEST_F(SpinnedSliderTest, KeysOnTheWidgetsReportOnceEach)
{
    Pair p(SpinnedSlider::Logarithmic, 1.0);
    p.host.show();
    ASSERT_EQ(p.slider->value(), 50);
    QSignalSpy changed(&p.pair, &SpinnedSlider::valueChanged);

    QTest::keyClick(p.slider, Qt::Key_Right);  // one step
    EXPECT_EQ(p.slider->value(), 51);
    QTest::keyClick(p.slider, Qt::Key_PageUp);  // one page: five steps
    EXPECT_EQ(p.slider->value(), 56);
    const QList<double> expected = {0.248567 * std::exp(0.0277842 * 51), 0.248567 * std::exp(0.0277842 * 56)};
    ASSERT_EQ(changed.count(), 2);
    EXPECT_NEAR(changed.at(0).at(0).toDouble(), expected[0], 1e-12);
    EXPECT_NEAR(changed.at(1).at(0).toDouble(), expected[1], 1e-12);
    EXPECT_DOUBLE_EQ(p.spin->value(), 1.18);  // 1.1781 with two decimals

    // A page on the spin box: ten steps of 0.01, and the slider follows (35.9917 ln(4.02306 x 1.28) is
    // 58.99).
    changed.clear();
    QTest::keyClick(p.spin, Qt::Key_PageUp);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_DOUBLE_EQ(changed.at(0).at(0).toDouble(), 1.28);
    EXPECT_EQ(p.slider->value(), 59);
    EXPECT_FALSE(SaveShot(&p.host, QStringLiteral("spinned_slider_logarithmic")).isEmpty());
}

TEST_F(SpinnedSliderTest, SetScaleClampsSilentlyAndResetReports)
{
    {
        Pair p(SpinnedSlider::LinearTen, 0.0);
        p.pair.setValue(5.0);
        ASSERT_EQ(p.slider->value(), 500);
        QSignalSpy changed(&p.pair, &SpinnedSlider::valueChanged);

        p.pair.setScale(SpinnedSlider::Logarithmic, 1.0);
        EXPECT_DOUBLE_EQ(p.spin->value(), 4.0);  // clamped to the new range
        EXPECT_EQ(p.slider->value(), 100);       // clamped too, not synchronised
        EXPECT_EQ(changed.count(), 0);

        // The value changes: once through the spin box's own signal, once from reset itself.
        p.pair.reset();
        EXPECT_EQ(Reported(changed), QList<double>({1.0, 1.0}));
        EXPECT_DOUBLE_EQ(p.spin->value(), 1.0);
        EXPECT_EQ(p.slider->value(), 50);

        // Unchanged: reset alone reports.
        changed.clear();
        p.pair.reset();
        EXPECT_EQ(Reported(changed), QList<double>({1.0}));
        EXPECT_EQ(p.slider->value(), 50);
    }
    {
        // The clamp lands on the new default, so reset finds nothing to change and reports once; the
        // slider, left where the clamp put it, is brought to the default's position.
        Pair p(SpinnedSlider::LinearTen, 0.0);
        p.pair.setValue(5.0);
        QSignalSpy changed(&p.pair, &SpinnedSlider::valueChanged);
        p.pair.setScale(SpinnedSlider::DefaultScale, 1.0);
        EXPECT_DOUBLE_EQ(p.spin->value(), 1.0);
        EXPECT_EQ(changed.count(), 0);
        p.pair.reset();
        EXPECT_EQ(Reported(changed), QList<double>({1.0}));
        EXPECT_EQ(p.slider->value(), 100);
    }
}

TEST_F(SpinnedSliderTest, PositionsRoundHalfAwayFromZeroAndStayInsideInt)
{
    // 12.5 and -12.5 exactly: neither to even nor upwards.
    EXPECT_EQ(SpinnedSlider::positionOf(SpinnedSlider::LinearTen, 0.125), 13);
    EXPECT_EQ(SpinnedSlider::positionOf(SpinnedSlider::LinearTen, -0.125), -13);
    EXPECT_EQ(SpinnedSlider::positionOf(SpinnedSlider::DefaultScale, -0.375), -38);

    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The logarithm of 0 or less, and huge values, end beyond the slider's nearer end.
    EXPECT_LT(SpinnedSlider::positionOf(SpinnedSlider::Logarithmic, 0.0), 1);
    EXPECT_LE(SpinnedSlider::positionOf(SpinnedSlider::Logarithmic, -1.0), 1);
    EXPECT_GT(SpinnedSlider::positionOf(SpinnedSlider::DefaultScale, 1e300), 100);
    EXPECT_LT(SpinnedSlider::positionOf(SpinnedSlider::SymmetricNine, -inf), -100);
    EXPECT_GT(SpinnedSlider::positionOf(SpinnedSlider::LinearTen, inf), 1000);
    EXPECT_EQ(SpinnedSlider::positionOf(SpinnedSlider::PositiveNine, nan), 0);
    EXPECT_EQ(SpinnedSlider::positionOf(SpinnedSlider::Logarithmic, nan), 1);
}
