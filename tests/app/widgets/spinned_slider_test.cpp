#include "SpinnedSlider.h"

#include "qt_app.h"

#include <QDoubleSpinBox>
#include <QSignalSpy>
#include <QSlider>

TEST_F(QtApp, SpinnedSliderScaffoldBuilds)
{
    QDoubleSpinBox spin;
    QSlider slider;
    SpinnedSlider pair(&spin, &slider, nullptr);
    pair.setScale(SpinnedSlider::PositiveNine, 2.5);
    QSignalSpy changed(&pair, &SpinnedSlider::valueChanged);
    slider.setValue(50);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_DOUBLE_EQ(changed.at(0).at(0).toDouble(), 4.5);
}
