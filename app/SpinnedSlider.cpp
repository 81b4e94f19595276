/*
 * Keeps a spin box and a slider in step through their valueChanged signals. A change in either
 * widget enters the slot that maps the number through the current scale, sets the other widget and
 * then emits this object's own signal. While a slot writes, busy_ is raised, so the other widget's
 * echo returns at once. Call setScale first and reset after it, since setScale leaves the two
 * widgets unsynchronised.
 */
#include "SpinnedSlider.h"

#include <QDoubleSpinBox>
#include <QSlider>

#include <climits>
#include <cmath>

namespace {

struct ScaleRanges {
    double spinMin, spinMax, spinStep;
    int sliderMin, sliderMax;
};

// The test relies on the enumerators being contiguous, with DefaultScale lowest and PositiveNine
// highest; a scale added after PositiveNine needs a new upper bound here.
SpinnedSlider::scale_t Known(SpinnedSlider::scale_t s)
{
    return (s >= SpinnedSlider::DefaultScale && s <= SpinnedSlider::PositiveNine) ? s : SpinnedSlider::DefaultScale;
}

ScaleRanges RangesOf(SpinnedSlider::scale_t s)
{
    switch (Known(s)) {
    case SpinnedSlider::LinearTen: return {0.0, 10.0, 0.1, 0, 1000};
    case SpinnedSlider::Logarithmic: return {0.25, 4.0, 0.01, 1, 100};
    case SpinnedSlider::SymmetricNine: return {-9.0, 9.0, 0.1, -100, 100};
    case SpinnedSlider::PositiveNine: return {0.0, 9.0, 0.1, 0, 100};
    case SpinnedSlider::DefaultScale: break;
    }
    return {-1.0, 1.0, 0.01, -100, 100};
}

} // namespace

SpinnedSlider::SpinnedSlider(QDoubleSpinBox* spin, QSlider* slider, QObject* parent)
    : QObject(parent), spin_(spin), slider_(slider)
{
    connect(spin_, &QDoubleSpinBox::valueChanged, this, &SpinnedSlider::fromSpinToSlider);
    connect(slider_, &QSlider::valueChanged, this, &SpinnedSlider::fromSliderToSpin);
}

// Logarithmic example: x = 1 gives 50.1, so position 50; x = 0.25 gives 0.2, so 0, which the
// slider raises to its minimum of 1.
int SpinnedSlider::positionOf(scale_t scale, double x)
{
    double p;
    switch (Known(scale)) {
    case Logarithmic: p = 35.9917 * std::log(4.023060180957247 * x); break;
    case SymmetricNine:
    case PositiveNine: p = 100.0 * x / 9.0; break;
    default: p = 100.0 * x; break;
    }
    // Positions far outside any slider's range (and the logarithm of 0 or less) end at the range's
    // nearer end anyway; keep them inside int.
    if (std::isnan(p)) return RangesOf(scale).sliderMin;
    if (p < INT_MIN / 2) return INT_MIN / 2;
    if (p > INT_MAX / 2) return INT_MAX / 2;
    return (int)std::round(p);
}

double SpinnedSlider::valueAt(scale_t scale, int p)
{
    switch (Known(scale)) {
    case Logarithmic: return 0.248567 * std::exp(0.0277842 * p);
    case SymmetricNine:
    case PositiveNine: return 9.0 * p / 100.0;
    default: return p / 100.0;
    }
}

void SpinnedSlider::setScale(scale_t scale, double defaultValue)
{
    scale_ = scale;
    default_ = defaultValue;
    const ScaleRanges r = RangesOf(scale);
    // Narrowing a range can move a widget's value and make it signal; unguarded, that would run
    // the slots while only some of the ranges are set.
    busy_ = true;
    spin_->setRange(r.spinMin, r.spinMax);
    spin_->setSingleStep(r.spinStep);
    slider_->setRange(r.sliderMin, r.sliderMax);
    slider_->setSingleStep(1);
    slider_->setPageStep(5);
    busy_ = false;
}

void SpinnedSlider::reset()
{
    spin_->setValue(default_);
    // Setting the spin box signals only if its value changes, so the slider is placed and the
    // default reported here as well. When the value did change, listeners hear the report twice.
    if (busy_) return;
    busy_ = true;
    slider_->setValue(positionOf(scale_, default_));
    busy_ = false;
    emit valueChanged(default_);
}

void SpinnedSlider::setValue(double v)
{
    spin_->setValue(v);
}

double SpinnedSlider::value() const
{
    return spin_->value();
}

void SpinnedSlider::fromSpinToSlider(double v)
{
    if (busy_) return;
    // Without the guard the slider's rounding would come back: in SymmetricNine, 0.3 goes to
    // position 3, which maps to 0.27 and would overwrite the entry.
    busy_ = true;
    slider_->setValue(positionOf(scale_, v));
    busy_ = false;
    emit valueChanged(v);
}

void SpinnedSlider::fromSliderToSpin(int v)
{
    if (busy_) return;
    // This unrounded x is what gets reported; the spin box rounds its own copy to its decimals.
    const double x = valueAt(scale_, v);
    busy_ = true;
    spin_->setValue(x);
    busy_ = false;
    emit valueChanged(x);
}
