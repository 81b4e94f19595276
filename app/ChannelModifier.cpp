/*
 * Builds one row of a curve editor: a curve family is picked in a chooser, its numbers come from
 * two spin-and-slider pairs or from data lists, and curve() turns them into an engine tone curve.
 * A table describes which controls each family shows and how its pairs are scaled, and
 * setFunctionControls applies it on each change of family. Changes are not announced at once: they
 * set a shared dirty flag, which a timer turns into one valueChanged signal. Saving, loading and
 * streaming share CurveEditorState, which acceptState checks before it touches the row.
 */
#include "ChannelModifier.h"

#include "SpinnedSlider.h"
#include "TabulatedCurveDlg.h"
#include "TabulatedCurveXYDlg.h"
#include "krosigmoid.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QDataStream>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPainterPath>
#include <QSlider>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace {

// The chooser's order of the families.
constexpr std::array<qint32, 10> kChooserOrder = {
    CurvePreserve, CurvePureGamma, CurveGamma, CurveSigmoidal, CurveOffset,
    CurveInverseGamma, CurveInverseSigmoid, CurveTabulated, CurvePointList, CurvePlainSigmoid};

// Appearance of the value slider for a family. Unchanged leaves whatever the previous family set,
// so the look then depends on the path taken through the chooser.
enum class Slider { Unchanged, Inverted, Normal };

// The two arguments of one SpinnedSlider::setScale call, kept together so that a scale is not
// applied without its default. The gamma family, for example, gives its value pair Logarithmic
// with 1.0.
struct PairScale {
    SpinnedSlider::scale_t scale;
    double defaultValue;
};

// What each family shows and how it sets up its pairs; an absent scale leaves the pair's as it was.
struct FamilyControls {
    // Lookup key of ControlsOf; the order of the table rows has no effect, since the chooser takes
    // its order from kChooserOrder.
    qint32 family;
    const char* text;
    // Visibility of the value spin and slider, of the offset spin and slider, and of the data
    // button.
    bool value, offset, data;
    std::optional<PairScale> valueScale, offsetScale;
    Slider slider;
};

// Each family in kChooserOrder needs a row here: setAllowedFunctions uses the result of ControlsOf
// for them without a null check, and curve() returns null for a family that has none.
const FamilyControls kFamilies[] = {
    {CurvePreserve, "preserve", false, false, false, std::nullopt, std::nullopt, Slider::Unchanged},
    {CurvePureGamma, "pure gamma", true, false, false, PairScale{SpinnedSlider::Logarithmic, 1.0}, std::nullopt,
     Slider::Inverted},
    {CurveGamma, "gamma", true, true, false, PairScale{SpinnedSlider::Logarithmic, 1.0},
     PairScale{SpinnedSlider::DefaultScale, 0.0}, Slider::Inverted},
    {CurveSigmoidal, "sigmoidal  ", true, true, false, PairScale{SpinnedSlider::SymmetricNine, 0.0},
     PairScale{SpinnedSlider::DefaultScale, 0.0}, Slider::Normal},
    // The hidden value pair goes back to the linear scale too.
    {CurveOffset, "offset", false, true, false, PairScale{SpinnedSlider::DefaultScale, 0.0},
     PairScale{SpinnedSlider::DefaultScale, 0.0}, Slider::Unchanged},
    {CurveInverseGamma, "inverse gamma", true, true, false, PairScale{SpinnedSlider::Logarithmic, 1.0},
     PairScale{SpinnedSlider::DefaultScale, 0.0}, Slider::Inverted},
    {CurveInverseSigmoid, "inverse sigmoid", true, true, false, PairScale{SpinnedSlider::SymmetricNine, 0.0},
     PairScale{SpinnedSlider::DefaultScale, 0.0}, Slider::Normal},
    {CurveTabulated, "Tabulated", false, false, true, std::nullopt, std::nullopt, Slider::Unchanged},
    {CurvePointList, "Point list", false, false, true, std::nullopt, std::nullopt, Slider::Unchanged},
    // The plain sigmoid is only ever a row's single family, so it has no text of its own.
    {CurvePlainSigmoid, "preserve", true, false, false, PairScale{SpinnedSlider::PositiveNine, 2.5}, std::nullopt,
     Slider::Unchanged},
};

const FamilyControls* ControlsOf(qint32 family)
{
    for (const FamilyControls& f : kFamilies)
        if (f.family == family) return &f;
    return nullptr;
}

// Samples of the point-list curve.
constexpr int kPointListSamples = 4096;

// Gamma 1.0 maps each input to itself. The caller owns the curve.
kroToneCurve* Identity()
{
    return kroBuildGamma(nullptr, 1.0);
}

// A 16-bit table entry of a scaled value: clamped to the table's range (NaN as 0), then rounded half
// away from zero.
uint16_t TableEntry(float scaled)
{
    // Written as a negated comparison because a NaN fails every comparison and so lands here as
    // well. The range must be settled before the cast, as converting a float outside the range of
    // uint16_t is undefined. A value of 0.5 arrives as 32767.5 and becomes 32768.
    if (!(scaled > 0.0f)) return 0;
    if (scaled >= 65535.0f) return 65535;
    return (uint16_t)std::round(scaled);
}

// Linear interpolation of the map at x, flat before the first point and after the last.
float PointListAt(const QMap<float, float>& points, float x)
{
    // The first point with a key above x. When x equals a key, that point becomes the left
    // neighbour and its own y is returned. The map must hold at least one point, which curve()
    // ensures by asking for two.
    auto after = points.upperBound(x);
    if (after == points.cbegin()) return after.value();
    if (after == points.cend()) return std::prev(after).value();
    auto before = std::prev(after);
    const float x0 = before.key(), y0 = before.value();
    const float x1 = after.key(), y1 = after.value();
    // Map keys are distinct, so the divisor is not zero. Between (0, 0) and (0.5, 0.8), x = 0.25
    // gives 0 + 0.8 * 0.25 / 0.5 = 0.4.
    return y0 + (y1 - y0) * (x - x0) / (x1 - x0);
}

} // namespace

// The child widgets are parented to the row, so Qt deletes them with it. The signals are connected
// before the first setFunctionControls call, which brings visibility and scales in line with the
// starting family.
ChannelModifier::ChannelModifier(QWidget* parent)
    : QWidget(parent),
      layout_(new QHBoxLayout(this)),
      lockButton_(new QToolButton(this)),
      correlates_(new QComboBox(this)),
      label_(new QLabel(this)),
      families_(new QComboBox(this)),
      valueSpin_(new QDoubleSpinBox(this)),
      valueSlider_(new QSlider(Qt::Horizontal, this)),
      offsetSpin_(new QDoubleSpinBox(this)),
      offsetSlider_(new QSlider(Qt::Horizontal, this)),
      dataButton_(new QToolButton(this)),
      valuePair_(new SpinnedSlider(valueSpin_, valueSlider_, this)),
      offsetPair_(new SpinnedSlider(offsetSpin_, offsetSlider_, this))
{
    lockButton_->setObjectName(QStringLiteral("lockButton"));
    correlates_->setObjectName(QStringLiteral("correlateChooser"));
    label_->setObjectName(QStringLiteral("componentLabel"));
    families_->setObjectName(QStringLiteral("familyChooser"));
    valueSpin_->setObjectName(QStringLiteral("valueSpin"));
    valueSlider_->setObjectName(QStringLiteral("valueSlider"));
    offsetSpin_->setObjectName(QStringLiteral("offsetSpin"));
    offsetSlider_->setObjectName(QStringLiteral("offsetSlider"));
    dataButton_->setObjectName(QStringLiteral("dataButton"));
    valuePair_->setObjectName(QStringLiteral("valuePair"));
    offsetPair_->setObjectName(QStringLiteral("offsetPair"));

    layout_->setContentsMargins(2, 0, 2, 0);
    layout_->setSpacing(2);
    for (QWidget* w : std::initializer_list<QWidget*>{lockButton_, correlates_, label_, families_, valueSpin_,
                                                      valueSlider_, offsetSpin_, offsetSlider_, dataButton_})
        layout_->addWidget(w);

    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    correlates_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    families_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    label_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label_->setMargin(2);

    lockButton_->setCheckable(true);
    lockButton_->setAutoRaise(true);
    lockButton_->setIconSize(QSize(16, 22));
    lockButton_->setToolTip(tr("Check here to protect the curve. Locked curves cannot be modified."));
    correlates_->setToolTip(tr("Select the correlate to use in this family"));
    families_->setToolTip(tr("Select curve family"));
    dataButton_->setText(tr("Data ..."));
    dataButton_->setToolTip(tr("With great power comes great responsibility"));
    // Stays hidden until setComponent is given a list; a row with a single component shows the
    // label in its place.
    correlates_->hide();

    // The clicked signal comes from the user's click but not from setChecked, so code that checks
    // the button itself must call applyLock afterwards.
    connect(lockButton_, &QToolButton::clicked, this, &ChannelModifier::setLockedState);
    connect(correlates_, &QComboBox::currentIndexChanged, this, &ChannelModifier::setFunctionControls);
    connect(families_, &QComboBox::currentIndexChanged, this, &ChannelModifier::setFunctionControls);
    connect(dataButton_, &QToolButton::clicked, this, &ChannelModifier::editCurveData);
    // The pairs only mark the row as changed. Dragging a slider can produce many changes within
    // one timer interval, and tick reports them as a single one.
    connect(valuePair_, &SpinnedSlider::valueChanged, this, [this](double) { dirty_ = true; });
    connect(offsetPair_, &SpinnedSlider::valueChanged, this, [this](double) { dirty_ = true; });
    connect(&timer_, &QTimer::timeout, this, &ChannelModifier::tick);

    setDarkStyle(true);
    setFunctionControls();
    timer_.setInterval(50);
    timer_.start();
}

ChannelModifier::~ChannelModifier() = default;

void ChannelModifier::setDarkStyle(bool dark)
{
    const QString off = dark ? QStringLiteral(":/lock_white_off.png") : QStringLiteral(":/lock_black_off.png");
    const QString on = dark ? QStringLiteral(":/lock_white_on.png") : QStringLiteral(":/lock_black_on.png");
    QIcon icon;
    icon.addFile(off, QSize(16, 22), QIcon::Normal, QIcon::Off);
    icon.addFile(on, QSize(16, 22), QIcon::Normal, QIcon::On);
    lockButton_->setIcon(icon);
}

void ChannelModifier::setLockable(bool lockable)
{
    // Hiding the button also opens the lock, so a row that is not lockable is not left locked by
    // this call.
    lockButton_->setVisible(lockable);
    if (!lockable && lockButton_->isChecked()) {
        // A lock nobody can open again would leave the row frozen.
        lockButton_->setChecked(false);
        applyLock();
    }
}

bool ChannelModifier::lockable() const
{
    // Asks for the explicit hidden state, because isVisible would be false for as long as the
    // row's window is not shown.
    return !lockButton_->isHidden();
}

void ChannelModifier::setLocked(bool locked)
{
    lockButton_->setChecked(locked);
    applyLock();
}

bool ChannelModifier::locked() const
{
    return lockButton_->isChecked();
}

void ChannelModifier::setComponent(const QString& text)
{
    listMode_ = false;
    correlates_->hide();
    label_->setText(text);
    label_->show();
    show();
}

void ChannelModifier::setComponent(const QList<QString>& texts)
{
    listMode_ = true;
    label_->hide();
    // Refilling the chooser moves its current index, which runs setFunctionControls and so resets
    // the pairs of an unlocked row. Values to be kept have to be set after this call.
    correlates_->clear();
    correlates_->addItems(texts);
    correlates_->setCurrentIndex(0);
    correlates_->show();
    show();
}

int ChannelModifier::componentIndex() const
{
    return listMode_ ? correlates_->currentIndex() : 0;
}

void ChannelModifier::setComponentIndex(int index)
{
    if (listMode_) correlates_->setCurrentIndex(index);
}

QString ChannelModifier::component() const
{
    return listMode_ ? correlates_->currentText() : label_->text();
}

void ChannelModifier::setAllowedFunctions(unsigned mask)
{
    {
        // One run of setFunctionControls at the end, not one per item.
        const QSignalBlocker quiet(families_);
        families_->clear();
        for (qint32 family : kChooserOrder) {
            // Each family is tested as a bit of the mask. An empty mask adds no item and leaves
            // singleFamily_ as it was.
            if ((mask & (unsigned)family) == 0) continue;
            families_->addItem(tr(ControlsOf(family)->text), family);
            // Ends as the last family added, which matters only when it is the sole one: for a
            // mask of CurveGamma alone the count is 1, the chooser is hidden and currentFunction
            // returns CurveGamma from here.
            singleFamily_ = family;
        }
        chooserInUse_ = families_->count() >= 2;
        if (chooserInUse_) families_->setCurrentIndex(0);
    }
    families_->setVisible(chooserInUse_);
    // The blocked signals would have done this for a chooser; a row with a single family has no
    // index change to rely on at all.
    setFunctionControls();
}

ChannelModifier::function ChannelModifier::currentFunction() const
{
    if (chooserInUse_) return (function)families_->currentData(Qt::UserRole).toInt();
    return (function)singleFamily_;
}

void ChannelModifier::setCurrentFunction(function f)
{
    // Without a chooser only the stored family changes, with no signal and no update of the
    // controls. With one, the index change runs setFunctionControls, which resets the pairs of an
    // unlocked row.
    if (!chooserInUse_) {
        singleFamily_ = f;
        return;
    }
    const int index = families_->findData((qint32)f, Qt::UserRole);
    if (index >= 0) families_->setCurrentIndex(index);
}

bool ChannelModifier::allowsFamily(qint32 family) const
{
    if (chooserInUse_) return families_->findData(family, Qt::UserRole) >= 0;
    return family == singleFamily_;
}

// Builds a new curve on each call from the spins and data lists; the caller owns it and frees it
// with kroFreeToneCurve, as path() does. The result is null for a family without a table row, or
// if even the identity cannot be built.
kroToneCurve* ChannelModifier::curve() const
{
    const qint32 family = currentFunction();
    if (ControlsOf(family) == nullptr) return nullptr;

    kroToneCurve* built = nullptr;
    // Parameter order is value first, then offset. The offset family has no value, so its case
    // moves the offset to the front.
    double params[KRO_MAX_CURVE_PARAMS] = {valueSpin_->value(), offsetSpin_->value()};
    switch (family) {
    case Preserve: built = kroBuildGamma(nullptr, 1.0); break;
    case PureGamma: built = kroBuildGamma(nullptr, valueSpin_->value()); break;
    case PlainSigmoid: built = kroBuildParametricToneCurve(nullptr, KRO_SIGMOID_PLAIN, params); break;
    case Gamma: built = kroBuildParametricToneCurve(nullptr, KRO_SIGMOID_GAMMA, params); break;
    case Sigmoidal: built = kroBuildParametricToneCurve(nullptr, KRO_SIGMOID_SCURVE, params); break;
    case InverseGamma: built = kroBuildParametricToneCurve(nullptr, KRO_SIGMOID_INVERSE_GAMMA, params); break;
    case InverseSigmoid: built = kroBuildParametricToneCurve(nullptr, KRO_SIGMOID_INVERSE_SCURVE, params); break;
    case Offset:
        params[0] = offsetSpin_->value();
        params[1] = 0.0;
        built = kroBuildParametricToneCurve(nullptr, KRO_SIGMOID_OFFSET, params);
        break;
    case Tabulated:
        // With fewer than two values there is no curve to tabulate, and the identity at the end
        // takes over.
        if (values_.size() >= 2) {
            // Normalising maps the largest value to 65535; a list with no positive value has nothing to
            // normalise by and is scaled as without normalising.
            float m = 0.0f;
            if (normalize_)
                for (float v : values_)
                    if (v > m) m = v;
            std::vector<uint16_t> table;
            table.reserve((size_t)values_.size());
            // For the values 0, 1, 2 with normalising, m is 2 and the entries are 0, 32768 and
            // 65535. Without it they are 0, 65535 and 65535, as TableEntry clamps what lies above
            // 1.
            for (float v : values_) table.push_back(TableEntry(m > 0.0f ? v * 65535.0f / m : v * 65535.0f));
            built = kroBuildTabulatedToneCurve16(nullptr, (uint32_t)std::min<qsizetype>(values_.size(), UINT32_MAX),
                                                 table.data());
            // A smoothing of zero or less, NaN or infinity skips this step. The result is ignored,
            // so a failed smoothing does not replace the curve by the identity.
            if (built != nullptr && smoothing_ > 0.0 && std::isfinite(smoothing_))
                (void)kroSmoothToneCurve(built, -smoothing_);
        }
        break;
    case PointList:
        if (points_.size() >= 2) {
            // Both scales start at 1 and can only grow, so normalising shrinks lists that reach
            // beyond 1 and leaves those within 0 to 1 as they are.
            float sx = 1.0f, sy = 1.0f;
            if (normalize_) {
                sx = std::max(1.0f, points_.lastKey());
                for (float y : points_) sy = std::max(sy, y);
            }
            std::vector<float> samples(kPointListSamples);
            for (int i = 0; i < kPointListSamples; ++i) {
                // Sample i of 0 to 4095 spreads the engine's 0 to 1 input over 0 to sx. With a
                // last key of 100 and a largest y of 50, the final sample reads the list at 100
                // and divides the result by 50.
                const float x = (float)i * sx / (float)(kPointListSamples - 1);
                const float y = PointListAt(points_, x) / sy;
                samples[(size_t)i] = std::isfinite(y) ? y : 0.0f;
            }
            built = kroBuildTabulatedToneCurveFloat(nullptr, kPointListSamples, samples.data());
        }
        break;
    default: break;
    }
    // A family of the table always gives a curve: the identity when its own cannot be built.
    return built != nullptr ? built : Identity();
}

// Samples the curve at n evenly spaced points as a line in a w by h pixel area. The caller owns
// the path; it is null when n is below 2, which would divide by zero, or when there is no curve.
QPainterPath* ChannelModifier::path(unsigned w, unsigned h, unsigned n) const
{
    if (n < 2) return nullptr;
    std::unique_ptr<kroToneCurve, void (*)(kroToneCurve*)> c(curve(), kroFreeToneCurve);
    if (c == nullptr) return nullptr;
    auto* p = new QPainterPath;
    for (unsigned i = 0; i < n; ++i) {
        const double x = (double)i / (double)(n - 1);
        double y = kroEvalToneCurveFloat(c.get(), (float)x);
        // NaN is handled first because std::clamp would pass it through into the path.
        y = std::isnan(y) ? 0.0 : std::clamp(y, 0.0, 1.0);
        // Pixel rows grow downwards, so y is flipped, and both axes are shifted by one pixel. In a
        // 256 by 256 area the point (0, 0) lands at (-1, 255) and (1, 1) at (255, -1).
        const QPointF pt(x * w - 1.0, (1.0 - y) * h - 1.0);
        if (i == 0)
            p->moveTo(pt);
        else
            p->lineTo(pt);
    }
    return p;
}

double ChannelModifier::value() const
{
    return valueSpin_->value();
}

double ChannelModifier::offset() const
{
    return offsetSpin_->value();
}

void ChannelModifier::userData(bool& normalized, double& smoothing, QList<float>& data) const
{
    normalized = normalize_;
    smoothing = smoothing_;
    data = values_;
}

void ChannelModifier::userData(bool& normalized, QMap<float, float>& data) const
{
    normalized = normalize_;
    data = points_;
}

QString ChannelModifier::save() const
{
    return state().toBase64();
}

void ChannelModifier::load(const QString& text)
{
    CurveEditorState s;
    // Text that is empty or does not decode leaves the row as it is.
    if (text.isEmpty() || !s.fromBase64(text)) return;
    (void)acceptState(s);
}

// Takes everything the row holds, the data lists and hidden numbers included, whatever the family.
// acceptState puts back only the parts that the family uses.
CurveEditorState ChannelModifier::state() const
{
    CurveEditorState s;
    s.componentIndex = componentIndex();
    s.family = currentFunction();
    s.locked = locked();
    s.value = value();
    s.offset = offset();
    s.normalize = normalize_;
    s.smoothing = smoothing_;
    s.values = values_;
    s.points = points_;
    return s;
}

void ChannelModifier::applyState(const CurveEditorState& s)
{
    (void)acceptState(s);
}

// Applies a saved state, or returns false with the row untouched: both checks come before the
// first change. The index is checked only when the row has a filled list of correlates.
bool ChannelModifier::acceptState(const CurveEditorState& s)
{
    if (!CurveEditorState::isKnownFamily(s.family)) return false;
    const bool listed = listMode_ && correlates_->count() > 0;
    if (listed && (s.componentIndex < 0 || s.componentIndex >= correlates_->count())) return false;

    // The component and family go first, since a change of either can reset the pairs through
    // setFunctionControls and would wipe out numbers set earlier. The lock may precede the numbers
    // because setValue and setOffset do not ask for it.
    if (listed) setComponentIndex(s.componentIndex);
    // A family the row does not offer keeps the row's own; the lock and the numbers still apply.
    if (allowsFamily(s.family)) setCurrentFunction((function)s.family);
    setLocked(s.locked);
    switch (s.family) {
    case Gamma:
    case Sigmoidal:
    case InverseGamma:
    case InverseSigmoid:
        setValue(s.value);
        setOffset(s.offset);
        break;
    case Offset:
        setValue(1.0);
        setOffset(s.offset);
        break;
    case PlainSigmoid:
    case PureGamma:
        setValue(s.value);
        setOffset(0.0);
        break;
    case Tabulated:
        // The data lists do not pass through the pairs, whose signals would set the flag, and
        // setUserData does not set it either. Comparing first means that loading identical data
        // announces nothing by itself.
        if (s.normalize != normalize_ || s.smoothing != smoothing_ || s.values != values_) dirty_ = true;
        setUserData(s.normalize, s.smoothing, s.values);
        break;
    case PointList:
        if (s.normalize != normalize_ || s.points != points_) dirty_ = true;
        setUserData(s.normalize, s.points);
        break;
    default: break;
    }
    return true;
}

void ChannelModifier::reset()
{
    // A locked row keeps its numbers, also when setFunctionControls calls this. The data lists and
    // the family are not reset in either case.
    if (locked()) return;
    valuePair_->reset();
    offsetPair_->reset();
}

void ChannelModifier::setValue(double v)
{
    // Goes through the spin box, which limits the number to its range and decimals; value(),
    // curve() and state() read it back from there.
    valueSpin_->setValue(v);
}

void ChannelModifier::setOffset(double o)
{
    offsetSpin_->setValue(o);
}

void ChannelModifier::setUserData(bool normalized, double smoothing, QList<float> data)
{
    normalize_ = normalized;
    smoothing_ = smoothing;
    values_ = std::move(data);
}

void ChannelModifier::setUserData(bool normalized, QMap<float, float> data)
{
    normalize_ = normalized;
    points_ = std::move(data);
}

void ChannelModifier::setLockedState()
{
    applyLock();
}

void ChannelModifier::setFunctionControls()
{
    const FamilyControls* f = ControlsOf(currentFunction());
    const bool value = f != nullptr && f->value;
    const bool offset = f != nullptr && f->offset;
    const bool data = f != nullptr && f->data;
    valueSpin_->setVisible(value);
    valueSlider_->setVisible(value);
    offsetSpin_->setVisible(offset);
    offsetSlider_->setVisible(offset);
    dataButton_->setVisible(data);
    // The scales are set before the reset below, so the pairs are reset under the new family's
    // scale. An absent scale keeps the one of the family before.
    if (f != nullptr) {
        if (f->slider != Slider::Unchanged) valueSlider_->setInvertedAppearance(f->slider == Slider::Inverted);
        if (f->valueScale) valuePair_->setScale(f->valueScale->scale, f->valueScale->defaultValue);
        if (f->offsetScale) offsetPair_->setScale(f->offsetScale->scale, f->offsetScale->defaultValue);
    }
    reset();
    // Set even if no pair moved, since a new family gives a new curve from the same numbers, and a
    // new correlate has to be announced too.
    dirty_ = true;
}

void ChannelModifier::editCurveData()
{
    // The data button is visible only for the point list and the tabulated family, so the other
    // branch means tabulated values.
    if (currentFunction() == PointList) {
        TabulatedCurveXYDlg dialog(points_, normalize_, this);
        dialog.exec();
    } else {
        TabulatedCurveDlg dialog(values_, normalize_, smoothing_, this);
        dialog.exec();
    }
    // Set once the dialog closes, whatever its result, so a cancelled edit is announced as well.
    dirty_ = true;
}

void ChannelModifier::contextMenuEvent(QContextMenuEvent* event)
{
    // Accepted even on a locked row, because Qt would hand an ignored event on to the parent
    // widget.
    event->accept();
    if (locked()) return;
    QMenu menu(this);
    menu.addAction(tr("Reset"), this, &ChannelModifier::reset);
    menu.exec(event->globalPos());
}

void ChannelModifier::tick()
{
    if (!dirty_) return;
    // Cleared before the signal, so that a change made by a receiver is kept for the next tick and
    // not lost.
    dirty_ = false;
    emit valueChanged();
}

void ChannelModifier::applyLock()
{
    // The lock button is left out of the list, or a locked row could not be opened again.
    // Disabling stops the user only; the setters still work on a locked row.
    const bool enabled = !locked();
    for (QWidget* w : std::initializer_list<QWidget*>{correlates_, label_, families_, valueSpin_, valueSlider_,
                                                      offsetSpin_, offsetSlider_, dataButton_})
        w->setEnabled(enabled);
    update();
}

QDataStream& operator<<(QDataStream& out, const ChannelModifier& row)
{
    row.state().write(out);
    return out;
}

QDataStream& operator>>(QDataStream& in, ChannelModifier& row)
{
    CurveEditorState s;
    // A failed read has left its state in the stream, so it is returned as it is. A state that
    // reads well but does not suit the row marks the stream as corrupt, which lets a caller check
    // the stream status alone.
    if (!s.read(in)) return in;
    if (!row.acceptState(s)) in.setStatus(QDataStream::ReadCorruptData);
    return in;
}

// Hands a waiting change to the caller in place of the signal: the flag is cleared, so the next
// tick stays silent unless something changes again.
bool ChannelModifier::takePendingChange()
{
    const bool pending = dirty_;
    dirty_ = false;
    return pending;
}
