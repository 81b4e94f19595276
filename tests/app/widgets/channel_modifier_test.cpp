// The curve editor row: its fixed layout, the family table, the curves it builds against the closed
// forms of their types, the 50 ms coalescing of edits, locking, the context menu, the Data dialogs and
// its state record applied to a row.
#include "ChannelModifier.h"

#include "SpinnedSlider.h"
#include "qt_app.h"

#include "kro.h"
#include "krosigmoid.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QDataStream>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QIODevice>
#include <QLabel>
#include <QMenu>
#include <QPainterPath>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

using ChannelModifierTest = QtApp;

namespace {

// The bits add up as 1 + 2 + 4 + 8 + 16 + 256 + 512 = 799. Bits 32, 64 and 128 are left out, so a
// row with this mask offers neither of the inverse families.
constexpr unsigned kMainWindowMask = 799;  // 1, 2, 4, 8, 16, 256, 512
// All ten low bits, 799 + 32 + 64 + 128. Tests use it when they need a family that the main
// window's mask does not offer.
constexpr unsigned kEveryFamily = 1023;

using Curve = std::unique_ptr<kroToneCurve, void (*)(kroToneCurve*)>;
// row.curve() hands over a curve that the caller has to free, so the deleter is the engine's own
// kroFreeToneCurve and not delete. unique_ptr skips its deleter for a null pointer, which lets a
// test check the result for null without leaking or crashing.
Curve Built(const ChannelModifier& row)
{
    return Curve(row.curve(), kroFreeToneCurve);
}

// Looks a child up by object name, at any depth below the row. The check is an EXPECT because the
// ASSERT macros return void and cannot be used in a function that returns a pointer. A wrong name
// is therefore reported first, and the null pointer still reaches the caller.
template <class T>
T* Part(const ChannelModifier& row, const char* name)
{
    T* w = row.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// The pairs are found as named children of the row, although the row's layout holds only their
// spin boxes and sliders. Tests go through the pair to read its scale and default value, which the
// two widgets do not show.
SpinnedSlider* ValuePair(const ChannelModifier& row) { return Part<SpinnedSlider>(row, "valuePair"); }
SpinnedSlider* OffsetPair(const ChannelModifier& row) { return Part<SpinnedSlider>(row, "offsetPair"); }

// The closed forms of the program's curve types.
double L(double t) { return 1.0 / (1.0 + std::exp(-t)); }
// A logistic stretched to pass through (0, 0), (0.5, 0.5) and (1, 1): at x = 1 the bracket equals
// L(k) - 0.5 and cancels the divisor, leaving 0.5 + 0.5. At k = 0 the divisor is L(0) - 0.5 = 0,
// so the formula has no value there and the zero steepness case below expects x instead.
double S(double k, double x) { return 0.5 / (L(k) - 0.5) * (L(k * (2 * x - 1)) - 0.5) + 0.5; }
// Undoes S for the same k. The first step turns x back into the logistic's output u = L(k(2t -
// 1)); taking -ln(1/u - 1) gives k(2t - 1), and solving for t gives the return line. It shares the
// restriction k != 0.
double InverseS(double k, double x)
{
    const double u = (x - 0.5) * (L(k) - 0.5) / 0.5 + 0.5;
    return 0.5 * (1.0 - std::log(1.0 / u - 1.0) / k);
}

// A row that has emitted the signal every fresh row gives on its first tick.
void Settle(ChannelModifier& row)
{
    // The spy must exist before the event loop runs, or the signal would pass unseen. The result
    // of wait() is ignored on purpose of use: a row with nothing pending merely costs the full 200
    // ms. Without this step the first signal would be counted by the spy a test sets up next.
    QSignalSpy first(&row, &ChannelModifier::valueChanged);
    first.wait(200);
}

// Copies the engine's 16-bit table out of the curve. The copy matters because callers pass
// temporaries, as in Table(tableWith(0.0, bumpy).get()): the curve is freed at the end of that
// expression, while the vector stays valid.
std::vector<uint16_t> Table(const kroToneCurve* c)
{
    const uint16_t* t = kroGetToneCurveEstimatedTable(c);
    return std::vector<uint16_t>(t, t + kroGetToneCurveEstimatedTableEntries(c));
}

// Closes the first popup menu that shows within timeoutMs, after handing it to `look`; the flag turns
// true once a menu was seen.
std::shared_ptr<bool> WhenPopup(std::function<void(QMenu*)> look, int timeoutMs = 1000)
{
    // The flag is shared between the timer's lambda and the caller, so it stays valid whichever of
    // them goes first. It has to be read after the popup could have shown, not right after this
    // call.
    auto seen = std::make_shared<bool>(false);
    // Polling from a timer is needed because an open menu runs its own event loop and holds up the
    // test code that triggered it. The timer must be armed before the event that opens the menu;
    // it then fires inside the menu's loop. What `look` captures by reference must outlive that
    // wait.
    auto timer = new QTimer(qApp);
    auto deadline = std::make_shared<QDeadlineTimer>(timeoutMs);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, seen, deadline, look]() {
        // The active popup can also be something else, such as a combo box list. The cast gives
        // null for those, and polling goes on until a QMenu shows or the deadline passes.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu != nullptr && menu->isVisible()) {
            // Stopped before `look` runs, since `look` may process events and a second timeout
            // would hand it the same menu again. deleteLater() is used because the timer is still
            // in the middle of emitting its own signal.
            timer->stop();
            timer->deleteLater();
            *seen = true;
            // `look` is what ends the menu, by close() or by choosing an entry. If it did neither,
            // the menu's event loop would keep the test waiting.
            look(menu);
        } else if (deadline->hasExpired()) {
            // Nothing showed in time: the flag stays false and the timer removes itself, so it
            // cannot catch a menu opened by a later test.
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
    return seen;
}

} // namespace

TEST_F(ChannelModifierTest, LaysOutTheRowInItsFixedOrderWithItsSettings)
{
    ChannelModifier row;
    auto* layout = qobject_cast<QHBoxLayout*>(row.layout());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->contentsMargins(), QMargins(2, 0, 2, 0));
    EXPECT_EQ(layout->spacing(), 2);
    // The layout holds the bare widgets of both pairs, spin box before slider, and no container
    // around them. The names listed here are the ones the other tests pass to Part(), so renaming
    // a widget breaks more than this test.
    const char* order[] = {"lockButton", "correlateChooser", "componentLabel", "familyChooser", "valueSpin",
                           "valueSlider", "offsetSpin", "offsetSlider", "dataButton"};
    // An ASSERT, because itemAt() returns null for an index past the end and the loop below
    // dereferences it.
    ASSERT_EQ(layout->count(), 9);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(layout->itemAt(i)->widget()->objectName(), QString::fromLatin1(order[i]));

    EXPECT_EQ(row.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(row.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    for (const char* chooser : {"correlateChooser", "familyChooser"}) {
        auto* c = Part<QComboBox>(row, chooser);
        EXPECT_EQ(c->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred) << chooser;
        EXPECT_EQ(c->sizePolicy().verticalPolicy(), QSizePolicy::Preferred) << chooser;
    }
    auto* label = Part<QLabel>(row, "componentLabel");
    EXPECT_EQ(label->sizePolicy().horizontalPolicy(), QSizePolicy::Maximum);
    EXPECT_EQ(label->sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
    EXPECT_EQ(label->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    EXPECT_EQ(label->margin(), 2);
    EXPECT_EQ(Part<QSlider>(row, "valueSlider")->orientation(), Qt::Horizontal);
    EXPECT_EQ(Part<QSlider>(row, "offsetSlider")->orientation(), Qt::Horizontal);

    auto* lock = Part<QToolButton>(row, "lockButton");
    EXPECT_TRUE(lock->isCheckable());
    EXPECT_TRUE(lock->autoRaise());
    EXPECT_EQ(lock->toolTip(), QStringLiteral("Check here to protect the curve. Locked curves cannot be modified."));
    EXPECT_EQ(Part<QComboBox>(row, "correlateChooser")->toolTip(), QStringLiteral("Select the correlate to use in this family"));
    EXPECT_EQ(Part<QComboBox>(row, "familyChooser")->toolTip(), QStringLiteral("Select curve family"));
    auto* data = Part<QToolButton>(row, "dataButton");
    EXPECT_EQ(data->text(), QStringLiteral("Data ..."));
    EXPECT_EQ(data->toolTip(), QStringLiteral("With great power comes great responsibility"));
}

// Each icon holds the _off image for unchecked and the _on image for checked, 16 x 22; dark by default.
TEST_F(ChannelModifierTest, LockIconsFollowTheStyle)
{
    ChannelModifier row;
    auto* lock = Part<QToolButton>(row, "lockButton");
    // Asks the icon for the pixmap of one state at the size of the files. Both sides are converted
    // to ARGB32 because QImage's comparison also looks at the format, so equal pixels in different
    // formats would count as different.
    const auto image = [&](QIcon::State state) {
        return lock->icon().pixmap(QSize(16, 22), QIcon::Normal, state).toImage().convertToFormat(QImage::Format_ARGB32);
    };
    const auto file = [](const char* name) {
        return QImage(QString::fromLatin1(name)).convertToFormat(QImage::Format_ARGB32);
    };
    // A missing resource loads as a null image, and two null images compare equal. Without this
    // check the comparisons below could pass with no picture at all.
    ASSERT_FALSE(file(":/lock_white_off.png").isNull());
    EXPECT_EQ(file(":/lock_white_off.png").size(), QSize(16, 22));
    // The icon must hold the 16 x 22 picture itself, so that the pixel comparison is made against
    // the file and not against a scaled copy.
    EXPECT_TRUE(lock->icon().availableSizes(QIcon::Normal, QIcon::Off).contains(QSize(16, 22)));
    EXPECT_EQ(image(QIcon::Off), file(":/lock_white_off.png"));
    EXPECT_EQ(image(QIcon::On), file(":/lock_white_on.png"));
    // If the two files were the same picture, the checks above could not tell an icon that ignores
    // its state from one that follows it.
    EXPECT_NE(file(":/lock_white_off.png"), file(":/lock_white_on.png"));
    row.setDarkStyle(false);
    EXPECT_EQ(image(QIcon::Off), file(":/lock_black_off.png"));
    EXPECT_EQ(image(QIcon::On), file(":/lock_black_on.png"));
    row.setDarkStyle(true);
    // Switching back shows that the style can change repeatedly on a live row, and not just once
    // from the default.
    EXPECT_EQ(image(QIcon::Off), file(":/lock_white_off.png"));
}

// The order is a property of the chooser, not of the bit values: 512 comes second and 32 last.
// Bits 1 and 32 also share the text "preserve", so the family has to be read from the item's user
// data and never from its text or position.
TEST_F(ChannelModifierTest, ChooserListsAllowedFamiliesInItsFixedOrder)
{
    struct Case {
        unsigned mask;
        std::vector<std::pair<int, const char*>> items;
    };
    const Case cases[] = {
        {kMainWindowMask,
         {{1, "preserve"}, {512, "pure gamma"}, {2, "gamma"}, {4, "sigmoidal  "}, {8, "offset"}, {16, "Tabulated"},
          {256, "Point list"}}},
        {kEveryFamily,
         {{1, "preserve"}, {512, "pure gamma"}, {2, "gamma"}, {4, "sigmoidal  "}, {8, "offset"},
          {64, "inverse gamma"}, {128, "inverse sigmoid"}, {16, "Tabulated"}, {256, "Point list"}, {32, "preserve"}}},
        {64 | 2, {{2, "gamma"}, {64, "inverse gamma"}}},
    };
    for (const Case& c : cases) {
        ChannelModifier row;
        row.setAllowedFunctions(c.mask);
        auto* chooser = Part<QComboBox>(row, "familyChooser");
        // Stops here on a wrong count, because the loop runs over the chooser's items and would
        // read past the end of c.items if there were too many.
        ASSERT_EQ(chooser->count(), (int)c.items.size()) << "mask " << c.mask;
        for (int i = 0; i < chooser->count(); ++i) {
            EXPECT_EQ(chooser->itemData(i, Qt::UserRole).toInt(), c.items[(size_t)i].first) << "mask " << c.mask;
            EXPECT_EQ(chooser->itemText(i), QString::fromLatin1(c.items[(size_t)i].second)) << "mask " << c.mask;
        }
        EXPECT_EQ(chooser->currentIndex(), 0);
        // isHidden() looks at the widget's own state. isVisible() would be false for every child
        // here, since the row itself has not been shown.
        EXPECT_FALSE(chooser->isHidden());
        // Setting the mask also selects the first item it allows: family 1 for the two larger
        // masks, but 2 for 64 | 2 = 66, where "preserve" is not on offer.
        EXPECT_EQ(row.currentFunction(), c.items.front().first);
    }
    // One family: no chooser, the row is always that family.
    ChannelModifier single;
    // With one bit set, the family must be applied although there is no choice for a user to make:
    // its value slider, its scale and its default of 2.5 are in place straight after this call.
    single.setAllowedFunctions(CurvePlainSigmoid);
    EXPECT_TRUE(Part<QComboBox>(single, "familyChooser")->isHidden());
    EXPECT_EQ(single.currentFunction(), ChannelModifier::PlainSigmoid);
    EXPECT_FALSE(Part<QSlider>(single, "valueSlider")->isHidden());
    EXPECT_EQ(ValuePair(single)->scale(), SpinnedSlider::PositiveNine);
    EXPECT_DOUBLE_EQ(single.value(), 2.5);
}

// Which controls each family shows, the scales and defaults it gives its pairs, and the value slider's
// appearance; "unchanged" is checked from both appearances and from two different earlier scales.
TEST_F(ChannelModifierTest, EachFamilySetsUpItsControls)
{
    enum Look { Inverted, Normal, Unchanged };
    struct Case {
        ChannelModifier::function family;
        bool value, offset, data;
        // An empty optional means that selecting the family must leave that pair's scale and
        // default alone. This is separate from being visible: Offset hides the value pair yet
        // still sets it to DefaultScale with default 0.
        std::optional<std::pair<SpinnedSlider::scale_t, double>> valueScale, offsetScale;
        Look look;
    };
    using P = std::pair<SpinnedSlider::scale_t, double>;
    // Columns are the family, whether the value controls, offset controls and Data button show,
    // the scale and default for each pair, and the value slider's direction. The logarithmic
    // families run inverted, the two SymmetricNine ones run normally, and the others keep whatever
    // direction they find.
    const Case cases[] = {
        {ChannelModifier::Preserve, false, false, false, std::nullopt, std::nullopt, Unchanged},
        {ChannelModifier::PureGamma, true, false, false, P{SpinnedSlider::Logarithmic, 1.0}, std::nullopt, Inverted},
        {ChannelModifier::Gamma, true, true, false, P{SpinnedSlider::Logarithmic, 1.0}, P{SpinnedSlider::DefaultScale, 0.0}, Inverted},
        {ChannelModifier::Sigmoidal, true, true, false, P{SpinnedSlider::SymmetricNine, 0.0}, P{SpinnedSlider::DefaultScale, 0.0}, Normal},
        {ChannelModifier::Offset, false, true, false, P{SpinnedSlider::DefaultScale, 0.0}, P{SpinnedSlider::DefaultScale, 0.0}, Unchanged},
        {ChannelModifier::InverseGamma, true, true, false, P{SpinnedSlider::Logarithmic, 1.0}, P{SpinnedSlider::DefaultScale, 0.0}, Inverted},
        {ChannelModifier::InverseSigmoid, true, true, false, P{SpinnedSlider::SymmetricNine, 0.0}, P{SpinnedSlider::DefaultScale, 0.0}, Normal},
        {ChannelModifier::Tabulated, false, false, true, std::nullopt, std::nullopt, Unchanged},
        {ChannelModifier::PointList, false, false, true, std::nullopt, std::nullopt, Unchanged},
        {ChannelModifier::PlainSigmoid, true, false, false, P{SpinnedSlider::PositiveNine, 2.5}, std::nullopt, Unchanged},
    };
    // Gamma leaves the value pair logarithmic and inverted, Sigmoidal leaves it SymmetricNine and normal;
    // both leave the offset pair DefaultScale, so the offset's earlier scale is set by hand.
    for (ChannelModifier::function before : {ChannelModifier::Gamma, ChannelModifier::Sigmoidal}) {
        for (const Case& c : cases) {
            if (c.family == before) continue;  // selecting the current family again changes nothing
            ChannelModifier row;
            row.setAllowedFunctions(kEveryFamily);
            row.setCurrentFunction(before);
            // No family in the table uses LinearTen with default 5, so an offset pair that still
            // has it afterwards was left alone, and one that was set to DefaultScale can be told
            // apart from it.
            OffsetPair(row)->setScale(SpinnedSlider::LinearTen, 5.0);
            // These three are read after the preparation and before the switch, because they are
            // the expected result wherever the table says "unchanged".
            const SpinnedSlider::scale_t scaleBefore = ValuePair(row)->scale();
            const double defaultBefore = ValuePair(row)->defaultValue();
            const bool invertedBefore = Part<QSlider>(row, "valueSlider")->invertedAppearance();
            row.setCurrentFunction(c.family);
            ASSERT_EQ(row.currentFunction(), c.family);
            const std::string what = "family " + std::to_string(c.family) + " after " + std::to_string(before);

            EXPECT_EQ(!Part<QDoubleSpinBox>(row, "valueSpin")->isHidden(), c.value) << what;
            EXPECT_EQ(!Part<QSlider>(row, "valueSlider")->isHidden(), c.value) << what;
            EXPECT_EQ(!Part<QDoubleSpinBox>(row, "offsetSpin")->isHidden(), c.offset) << what;
            EXPECT_EQ(!Part<QSlider>(row, "offsetSlider")->isHidden(), c.offset) << what;
            EXPECT_EQ(!Part<QToolButton>(row, "dataButton")->isHidden(), c.data) << what;

            // Where the table gives no scale, the state from before the switch is expected.
            // Tabulated, for example, must keep Logarithmic with 1.0 after Gamma, but
            // SymmetricNine with 0.0 after Sigmoidal.
            const P valueExpected = c.valueScale.value_or(P{scaleBefore, defaultBefore});
            EXPECT_EQ(ValuePair(row)->scale(), valueExpected.first) << what;
            EXPECT_DOUBLE_EQ(ValuePair(row)->defaultValue(), valueExpected.second) << what;
            const P offsetExpected = c.offsetScale.value_or(P{SpinnedSlider::LinearTen, 5.0});
            EXPECT_EQ(OffsetPair(row)->scale(), offsetExpected.first) << what;
            EXPECT_DOUBLE_EQ(OffsetPair(row)->defaultValue(), offsetExpected.second) << what;
            // The pairs are back at their defaults.
            EXPECT_DOUBLE_EQ(row.value(), valueExpected.second) << what;
            // For a family that leaves the offset pair alone this is 5.0, the default set by hand
            // above, even though the offset controls are hidden.
            EXPECT_DOUBLE_EQ(row.offset(), offsetExpected.second) << what;

            const bool inverted = Part<QSlider>(row, "valueSlider")->invertedAppearance();
            // "Unchanged" is compared with the direction before the switch, so PlainSigmoid is
            // expected inverted after Gamma and normal after Sigmoidal.
            EXPECT_EQ(inverted, c.look == Inverted ? true : c.look == Normal ? false : invertedBefore) << what;
        }
    }
}

// Each family's curve against the closed form of its type, at sample points inside the unit range.
TEST_F(ChannelModifierTest, CurvesFollowTheirFamilysFormula)
{
    struct Case {
        ChannelModifier::function family;
        double value, offset;
        std::function<double(double)> expected;
    };
    // The row's offset enters a curve as a third of its number: 0.3 adds 0.1 and -0.15 subtracts
    // 0.05. The inverse families give 1 minus the forward result, and InverseGamma uses the
    // reciprocal exponent, so 2.0 means a square root. A negative Sigmoidal value selects the
    // inverse S with its absolute value as steepness.
    const Case cases[] = {
        {ChannelModifier::Preserve, 0, 0, [](double x) { return x; }},
        {ChannelModifier::PureGamma, 2.2, 0, [](double x) { return std::pow(x, 2.2); }},
        {ChannelModifier::Gamma, 1.7, 0.3, [](double x) { return std::pow(x, 1.7) + 0.1; }},
        {ChannelModifier::Gamma, 1.0, 0.3, [](double x) { return x + 0.1; }},
        {ChannelModifier::Gamma, 1.0, 0.0, [](double x) { return x; }},
        {ChannelModifier::Gamma, 0.5, -0.15, [](double x) { return std::sqrt(x) - 0.05; }},
        {ChannelModifier::Sigmoidal, 4.5, 0.3, [](double x) { return S(4.5, x) + 0.1; }},
        {ChannelModifier::Sigmoidal, -3.6, 0.0, [](double x) { return InverseS(3.6, x); }},
        {ChannelModifier::Sigmoidal, 0.0, 0.6, [](double x) { return x; }},  // no steepness: offset ignored
        {ChannelModifier::Offset, 0, 0.45, [](double x) { return x + 0.15; }},
        {ChannelModifier::InverseGamma, 2.0, 0.15, [](double x) { return 1.0 - (std::sqrt(x) + 0.05); }},
        {ChannelModifier::InverseSigmoid, 2.7, -0.3, [](double x) { return 1.0 - (S(2.7, x) - 0.1); }},
        {ChannelModifier::PlainSigmoid, 4.5, 0, [](double x) { return S(4.5, x); }},
    };
    for (const Case& c : cases) {
        ChannelModifier row;
        row.setAllowedFunctions(kEveryFamily);
        // The family has to come before the numbers, since selecting one puts its pairs back to
        // their defaults. With the calls the other way round, 2.2 for PureGamma would be lost and
        // the curve built with 1.0.
        row.setCurrentFunction(c.family);
        row.setValue(c.value);
        row.setOffset(c.offset);
        Curve curve = Built(row);
        ASSERT_NE(curve, nullptr);
        // Results are not clipped to 1 in the float evaluation: the Sigmoidal case (4.5, 0.3) at
        // 0.8 expects about 0.947 + 0.1 = 1.047. Clamping the curve itself would break this test;
        // path() does its own clamping for drawing.
        for (double x : {0.1, 0.25, 0.5, 0.7, 0.8})
            EXPECT_NEAR(kroEvalToneCurveFloat(curve.get(), (float)x), c.expected(x), 2e-5)
                << "family " << c.family << " (" << c.value << ", " << c.offset << ") at " << x;
    }
}

TEST_F(ChannelModifierTest, TabulatedCurveScalesAndRoundsItsList)
{
    struct Case {
        const char* what;
        QList<float> values;
        bool normalize;
        std::vector<uint16_t> expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Normalising divides by the largest value: 0.25 / 0.5 * 65535 = 32767.5, which rounds to
    // 32768. As given, 0.25 * 65535 = 16383.75 gives 16384. A NaN entry becomes 0 and does not
    // count as the maximum, so the two numbers next to it are still scaled by 1.0.
    const Case cases[] = {
        {"normalised", {0.0f, 0.25f, 0.5f}, true, {0, 32768, 65535}},
        // 16383.75 rounds half away from zero.
        {"as given", {0.0f, 0.25f, 0.5f}, false, {0, 16384, 32768}},
        // Outside the table's range: clamped to its ends, never wrapped.
        {"beyond the range", {-0.5f, 0.5f, 2.0f}, false, {0, 32768, 65535}},
        {"NaN entry", {nan, 0.5f, 1.0f}, true, {0, 32768, 65535}},
        // Nothing positive to normalise by: scaled as given.
        {"no positive value", {0.0f, -0.25f, 0.0f}, true, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        ChannelModifier row;
        row.setAllowedFunctions(kMainWindowMask);
        row.setCurrentFunction(ChannelModifier::Tabulated);
        // The arguments are the normalise flag, the smoothing strength and the list. Strength 0
        // keeps smoothing out of this test, so the table shows scaling and rounding alone.
        row.setUserData(c.normalize, 0.0, c.values);
        Curve curve = Built(row);
        ASSERT_NE(curve, nullptr) << c.what;
        EXPECT_EQ(Table(curve.get()), c.expected) << c.what;
    }
}

// Smoothing runs only for a positive finite strength; the list that cannot become a 16-bit table, and
// the one-entry list, give the identity.
TEST_F(ChannelModifierTest, TabulatedCurveSmoothsOnlyForAPositiveFiniteStrength)
{
    // Rises and falls on purpose: smoothing has something to flatten, so a smoothed table is sure
    // to differ from the raw one.
    const QList<float> bumpy = {0.0f, 0.6f, 0.1f, 0.9f, 0.3f, 1.0f};
    const auto tableWith = [&](double smoothing, QList<float> values) {
        ChannelModifier row;
        row.setAllowedFunctions(kMainWindowMask);
        row.setCurrentFunction(ChannelModifier::Tabulated);
        row.setUserData(false, smoothing, values);
        Curve curve = Built(row);
        EXPECT_NE(curve, nullptr) << "smoothing " << smoothing;
        return curve;
    };
    // The unsmoothed table is the reference for both directions: strength 2 must change it, while
    // -1, infinity and NaN must reproduce it exactly instead of failing or passing a useless
    // number to the smoother.
    const std::vector<uint16_t> raw = Table(tableWith(0.0, bumpy).get());
    EXPECT_NE(Table(tableWith(2.0, bumpy).get()), raw);
    for (double s : {-1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(Table(tableWith(s, bumpy).get()), raw) << "smoothing " << s;

    // One entry more than the limit. The parentheses matter, as braces would not mean "this many
    // copies of 0.5". A constant list also makes a wrong result obvious: a table built from it
    // would be flat, while the identity gives back x.
    const QList<float> tooLong(CurveEditorState::kMaxValues + 1, 0.5f);
    for (const QList<float>& identityList : {tooLong, QList<float>{0.5f}, QList<float>{}}) {
        // Both strengths are tried because the short and the overlong list must be caught on the
        // smoothing path as well as on the plain one.
        for (double s : {0.0, 1.0}) {
            Curve curve = tableWith(s, identityList);
            ASSERT_NE(curve, nullptr);
            for (float x : {0.0f, 0.3f, 0.8f, 1.0f})
                EXPECT_NEAR(kroEvalToneCurveFloat(curve.get(), x), x, 1e-6) << identityList.size() << " values";
        }
    }
}

TEST_F(ChannelModifierTest, PointListCurveInterpolatesItsMap)
{
    struct Case {
        QMap<float, float> points;
        bool normalize;
        std::vector<std::pair<float, float>> samples;  // x, expected y
    };
    // Normalising divides inputs and outputs separately, each by its largest value when that
    // exceeds 1. In the first case only x is scaled: input 0.2 becomes 0.2 * 1.5 = 0.3, still
    // before the first point at 0.5, so the result is 0.2. In the fourth only y is: 0.5 maps to
    // 1.0 and is halved to 0.5. Past the last point the curve stays flat, hence 0.6 at 1.0 in the
    // third.
    const Case cases[] = {
        // sx = 1.5: sample 0 is flat before the first point, sample 4095 the last point, and x = 1 of the
        // map (input 2/3) is halfway between the points.
        {{{0.5f, 0.2f}, {1.5f, 0.9f}}, true, {{0.0f, 0.2f}, {1.0f, 0.9f}, {2.0f / 3.0f, 0.55f}, {0.2f, 0.2f}}},
        {{{0.5f, 0.2f}, {1.5f, 0.9f}}, false, {{0.0f, 0.2f}, {0.5f, 0.2f}, {1.0f, 0.55f}}},
        // Normalising only scales down: a map inside the unit square stays as it is.
        {{{0.0f, 0.0f}, {0.5f, 0.1f}, {0.75f, 0.6f}}, true, {{0.25f, 0.05f}, {0.625f, 0.35f}, {1.0f, 0.6f}}},
        {{{0.0f, 0.0f}, {1.0f, 2.0f}}, true, {{0.5f, 0.5f}, {1.0f, 1.0f}}},
        {{{0.4f, 0.7f}}, true, {{0.0f, 0.0f}, {0.4f, 0.4f}, {1.0f, 1.0f}}},  // one point: identity
        {{}, true, {{0.3f, 0.3f}}},
    };
    for (const Case& c : cases) {
        ChannelModifier row;
        row.setAllowedFunctions(kMainWindowMask);
        row.setCurrentFunction(ChannelModifier::PointList);
        // This overload takes no smoothing strength; the map type is what selects the point list
        // instead of the tabulated data.
        row.setUserData(c.normalize, c.points);
        Curve curve = Built(row);
        ASSERT_NE(curve, nullptr);
        // The tolerance is wider than for the formulas because the curve is sampled at 4096
        // places, which slightly cuts its corners. In the second case the corner at 0.5 lies
        // between samples 2047 and 2048, and the later one has already begun to rise, so a reading
        // there comes out about 0.00004 above 0.2.
        for (const auto& [x, y] : c.samples)
            EXPECT_NEAR(kroEvalToneCurveFloat(curve.get(), x), y, 2e-4) << c.points.size() << " points at " << x;
    }
}

// With its curve type gone from the engine, a family still gives a curve: the identity.
TEST_F(ChannelModifierTest, CurveIsTheIdentityWhenItsTypeIsMissing)
{
    ChannelModifier row;
    row.setAllowedFunctions(kEveryFamily);
    row.setCurrentFunction(ChannelModifier::Gamma);
    row.setValue(2.0);
    // Removes the plug-ins for the whole process, not just for this row, so nothing that may leave
    // the test early can stand between this line and the registration below.
    kroUnregisterPlugins();
    Curve curve = Built(row);
    // Registered again before the first ASSERT. A failing ASSERT returns from the test at once,
    // and the tests after it would then run without the curve types.
    kroPlugin(kroSigmoidals());
    ASSERT_NE(curve, nullptr);
    for (float x : {0.0f, 0.3f, 1.0f}) EXPECT_NEAR(kroEvalToneCurveFloat(curve.get(), x), x, 1e-6);
    // The row must not hold on to the identity it gave before: once the type is back, value 2
    // gives 0.5 squared = 0.25.
    Curve again = Built(row);
    EXPECT_NEAR(kroEvalToneCurveFloat(again.get(), 0.5f), 0.25f, 1e-6);
}

TEST_F(ChannelModifierTest, PathRunsCornerToCornerAndNeedsTwoPoints)
{
    ChannelModifier row;
    // The caller owns the returned path. 64 points make 63 equal steps over the width, and each
    // point is moved by -1 in both directions: the first is (0 - 1, 511 - 1), the last (1023 - 1,
    // 0 - 1). Y grows downwards, so curve value 0 lies at the bottom.
    std::unique_ptr<QPainterPath> path(row.path(1023, 511, 64));
    ASSERT_NE(path, nullptr);
    ASSERT_EQ(path->elementCount(), 64);
    EXPECT_EQ(QPointF(path->elementAt(0)), QPointF(-1, 510));
    EXPECT_EQ(QPointF(path->elementAt(63)), QPointF(1022, -1));
    EXPECT_TRUE(path->elementAt(0).isMoveTo());
    EXPECT_TRUE(path->elementAt(1).isLineTo());
    // A line needs two ends, so 0 and 1 points give a null path and callers have to check for it.
    for (unsigned n : {0u, 1u}) EXPECT_EQ(std::unique_ptr<QPainterPath>(row.path(1023, 511, n)), nullptr) << n;

    // Values beyond the unit range are drawn at its edge.
    row.setAllowedFunctions(kEveryFamily);
    row.setCurrentFunction(ChannelModifier::Offset);
    // 0.9 raises the curve by 0.3. At x = 0 the point is at 50 * 0.7 - 1 = 34; at x = 1 the value
    // would be 1.3 and is drawn as 1, at y = -1.
    row.setOffset(0.9);
    std::unique_ptr<QPainterPath> lifted(row.path(100, 50, 11));
    ASSERT_NE(lifted, nullptr);
    EXPECT_DOUBLE_EQ(lifted->elementAt(0).x, -1.0);
    EXPECT_NEAR(lifted->elementAt(0).y, 50 * (1 - 0.3) - 1, 1e-4);
    EXPECT_EQ(QPointF(lifted->elementAt(10)), QPointF(99, -1));
}

TEST_F(ChannelModifierTest, EditsWithinOneTickEmitOnce)
{
    ChannelModifier row;
    row.setAllowedFunctions(kMainWindowMask);
    row.setCurrentFunction(ChannelModifier::Gamma);
    {
        // The spy lives in its own block so that the one created after it starts from zero.
        // Selecting Gamma above has to merge with the signal of the fresh row, which is why one
        // emission is expected and not two.
        QSignalSpy fresh(&row, &ChannelModifier::valueChanged);
        ASSERT_TRUE(fresh.wait(200));
        // Waits for more than two further 50 ms ticks after the first signal. wait() returns as
        // soon as one arrives, so a surplus signal would show up only during this time.
        Spin(120);
        EXPECT_EQ(fresh.count(), 1) << "a fresh row emits once on its first tick";
    }
    QSignalSpy changed(&row, &ChannelModifier::valueChanged);
    // Three values and an offset are four edits in a row without the event loop running in
    // between, so they all fall into one tick and must give a single signal.
    for (double v : {1.2, 1.4, 1.6}) row.setValue(v);
    row.setOffset(0.2);
    ASSERT_TRUE(changed.wait(200));
    Spin(120);
    EXPECT_EQ(changed.count(), 1);

    // A user's drag of the slider: one signal again.
    auto* slider = Part<QSlider>(row, "valueSlider");
    // Keys stand in for the mouse, as they change the slider without depending on its geometry.
    // Both presses come before the event loop runs again, so they must merge, taking the total
    // from 1 to 2.
    QTest::keyClick(slider, Qt::Key_PageUp);
    QTest::keyClick(slider, Qt::Key_Right);
    ASSERT_TRUE(changed.wait(200));
    Spin(120);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_NE(row.value(), 1.6);
}

TEST_F(ChannelModifierTest, LockedRowRefusesEveryEdit)
{
    ChannelModifier row;
    row.setComponent(QStringLiteral("RGB"));
    row.setAllowedFunctions(kMainWindowMask);
    row.setCurrentFunction(ChannelModifier::Gamma);
    row.setValue(2.0);
    row.setOffset(0.5);
    QTest::mouseClick(Part<QToolButton>(row, "lockButton"), Qt::LeftButton);
    ASSERT_TRUE(row.locked());
    // Lets the signal of the edits above go out before the spy is created; 80 ms is longer than
    // one tick. Otherwise it would be counted as an edit made while locked.
    Spin(80);
    // All the row's controls except the lock button, which has to stay enabled because it is the
    // way back.
    for (const char* name : {"correlateChooser", "componentLabel", "familyChooser", "valueSpin", "valueSlider",
                             "offsetSpin", "offsetSlider", "dataButton"})
        EXPECT_FALSE(Part<QWidget>(row, name)->isEnabled()) << name;
    EXPECT_TRUE(Part<QWidget>(row, "lockButton")->isEnabled());

    QSignalSpy changed(&row, &ChannelModifier::valueChanged);
    QTest::keyClick(Part<QSlider>(row, "valueSlider"), Qt::Key_PageUp);
    QTest::keyClicks(Part<QDoubleSpinBox>(row, "offsetSpin"), QStringLiteral("9"));
    QTest::keyClick(Part<QComboBox>(row, "familyChooser"), Qt::Key_Down);
    row.reset();
    // Armed before the event is sent, as a menu that opened would block inside sendEvent().
    // Closing it turns such a mistake into a failed check instead of a hanging test.
    auto menuSeen = WhenPopup([](QMenu* m) { m->close(); }, 300);
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(5, 5), row.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&row, &rightClick);
    // Longer than the 300 ms the popup watcher runs and than one signal tick, so both the flag and
    // the signal count are final when they are checked.
    Spin(350);
    EXPECT_FALSE(*menuSeen) << "the context menu opened on a locked row";
    EXPECT_EQ(row.currentFunction(), ChannelModifier::Gamma);
    EXPECT_DOUBLE_EQ(row.value(), 2.0);
    EXPECT_DOUBLE_EQ(row.offset(), 0.5);
    EXPECT_EQ(changed.count(), 0);

    // Unlocked again by a click, the row edits and resets.
    QTest::mouseClick(Part<QToolButton>(row, "lockButton"), Qt::LeftButton);
    ASSERT_FALSE(row.locked());
    EXPECT_TRUE(Part<QWidget>(row, "valueSlider")->isEnabled());
    // The same call that did nothing while locked now brings back Gamma's defaults, 1.0 and 0.0.
    row.reset();
    EXPECT_DOUBLE_EQ(row.value(), 1.0);
    EXPECT_DOUBLE_EQ(row.offset(), 0.0);
}

TEST_F(ChannelModifierTest, LockableShowsTheLockAndUnlockingWhenHidden)
{
    ChannelModifier row;
    EXPECT_TRUE(row.lockable());
    row.setLocked(true);
    // Hiding the lock button also releases the lock. A row that stayed locked would leave the user
    // with disabled controls and no button to enable them.
    row.setLockable(false);
    EXPECT_FALSE(row.lockable());
    EXPECT_FALSE(row.locked());
    EXPECT_TRUE(Part<QWidget>(row, "familyChooser")->isEnabled());
    row.setLockable(true);
    EXPECT_TRUE(row.lockable());
}

TEST_F(ChannelModifierTest, ContextMenuOffersResetAtTheClick)
{
    ChannelModifier row;
    row.setComponent(QStringLiteral("RGB"));
    row.setAllowedFunctions(kMainWindowMask);
    row.setCurrentFunction(ChannelModifier::Gamma);
    row.setValue(2.5);
    row.setOffset(-0.4);
    QStringList texts;
    QPoint where;
    const QPoint global = row.mapToGlobal(QPoint(20, 4));
    // Capturing locals by reference works here because sendEvent() below returns only once the
    // menu has closed. The texts and the position are read before the keys are sent, since
    // choosing an entry closes the menu.
    auto seen = WhenPopup([&](QMenu* menu) {
        for (QAction* a : menu->actions()) texts << a->text();
        where = menu->pos();
        // Down highlights the first entry and Return triggers it, so the reset goes through the
        // menu's action as it would for a user.
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(20, 4), global);
    QApplication::sendEvent(&row, &rightClick);
    // Checked directly after sendEvent() with no further waiting: the menu is opened, answered and
    // closed within that call.
    ASSERT_TRUE(*seen);
    EXPECT_EQ(texts, QStringList{QStringLiteral("Reset")});
    EXPECT_EQ(where, global);
    EXPECT_DOUBLE_EQ(row.value(), 1.0);
    EXPECT_DOUBLE_EQ(row.offset(), 0.0);
}

TEST_F(ChannelModifierTest, DataButtonOpensTheFamilysDialogAndMarksTheRowDirty)
{
    struct Case {
        ChannelModifier::function family;
        const char* dialog;
    };
    for (const Case& c : {Case{ChannelModifier::Tabulated, "tabulatedCurveDialog"},
                          Case{ChannelModifier::PointList, "tabulatedCurveXYDialog"}}) {
        ChannelModifier row;
        row.setComponent(QStringLiteral("RGB"));
        row.setAllowedFunctions(kMainWindowMask);
        row.setCurrentFunction(c.family);
        // The signal of the fresh row has to be out of the way, because the count below must show
        // the one caused by the dialog.
        Settle(row);
        QSignalSpy changed(&row, &ChannelModifier::valueChanged);
        QString opened;
        bool modal = false;
        // Set up before the click for the same reason as the popup watcher: the modal dialog keeps
        // mouseClick() from returning until it is answered.
        auto answered = WhenModal([&](QWidget* w) {
            opened = w->objectName();
            modal = w->isModal();
            // The dialog is cancelled, and the row still has to signal once afterwards. Listeners
            // must therefore accept a valueChanged that brings no new data.
            qobject_cast<QDialog*>(w)->reject();
        });
        QTest::mouseClick(Part<QToolButton>(row, "dataButton"), Qt::LeftButton);
        ASSERT_TRUE(*answered) << c.dialog;
        EXPECT_EQ(opened, QString::fromLatin1(c.dialog));
        EXPECT_TRUE(modal);
        ASSERT_TRUE(changed.wait(200)) << c.dialog;
        Spin(120);
        EXPECT_EQ(changed.count(), 1) << c.dialog;
    }
}

TEST_F(ChannelModifierTest, ComponentModes)
{
    ChannelModifier row;
    // A single string selects label mode. There is nothing to choose from, so the index is 0 and
    // setting it to 2 further down has no effect.
    row.setComponent(QStringLiteral("PCS prelin:"));
    EXPECT_EQ(row.component(), QStringLiteral("PCS prelin:"));
    EXPECT_EQ(row.componentIndex(), 0);
    EXPECT_TRUE(Part<QWidget>(row, "correlateChooser")->isHidden());
    EXPECT_FALSE(Part<QWidget>(row, "componentLabel")->isHidden());
    // The test never calls show(), so a row that is given a component shows itself. Code that
    // needs it hidden has to hide it after setComponent().
    EXPECT_TRUE(row.isVisible());
    row.setComponentIndex(2);
    EXPECT_EQ(row.componentIndex(), 0);

    const QList<QString> correlates = {QStringLiteral("J - lightness"), QStringLiteral("Q - brightness"),
                                       QStringLiteral("C - chroma")};
    // A list selects list mode: the chooser replaces the label, the index starts at the first
    // entry, and component() returns the text of the chosen one.
    row.setComponent(correlates);
    EXPECT_EQ(row.componentIndex(), 0);
    EXPECT_EQ(row.component(), QStringLiteral("J - lightness"));
    EXPECT_FALSE(Part<QWidget>(row, "correlateChooser")->isHidden());
    EXPECT_TRUE(Part<QWidget>(row, "componentLabel")->isHidden());
    row.setComponentIndex(2);
    EXPECT_EQ(row.componentIndex(), 2);
    EXPECT_EQ(row.component(), QStringLiteral("C - chroma"));
}

TEST_F(ChannelModifierTest, FreshPreserveRowSavesNineBytes)
{
    ChannelModifier row;
    row.setComponent(QStringLiteral("RGB"));
    row.setAllowedFunctions(kMainWindowMask);
    // Nine bytes are a multiple of three, so the Base64 text has twelve characters and no padding.
    // It encodes the same bytes that the stream operator writes below, which ties the two formats
    // together.
    EXPECT_EQ(row.save(), QStringLiteral("AAAAAAAAAAEA"));
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << row;
    // Four bytes for the correlate index 0, four for the family 1 with the high byte first, and
    // one for the lock, here off. Preserve has no numbers, so the record ends there. Changing this
    // layout would make stored records unreadable.
    EXPECT_EQ(bytes, QByteArray::fromHex("000000000000000100"));
}

namespace {

// A row of the main window's kind (every family allowed), in label or list mode.
std::unique_ptr<ChannelModifier> MakeRow(bool listMode)
{
    // Returned through a pointer because a QObject can be neither copied nor moved.
    auto row = std::make_unique<ChannelModifier>();
    if (listMode)
        row->setComponent(QList<QString>{QStringLiteral("J - lightness"), QStringLiteral("Q - brightness"),
                                         QStringLiteral("M - colourfulness"), QStringLiteral("h - hue")});
    else
        row->setComponent(QStringLiteral("G"));
    row->setAllowedFunctions(kEveryFamily);
    return row;
}

// One state to give a fresh row. The same listMode has to be used for the row that saves and the
// row that loads, since the stored index is checked against the chooser's entries.
struct RowSetup {
    const char* what;
    bool listMode;
    std::function<void(ChannelModifier&)> set;
};

// One entry for each of the ten families, with list mode and the lock spread among them. The
// functions select the family before setting numbers, as selecting it resets the pairs, and they
// lock the row last.
const RowSetup kRowSetups[] = {
    {"preserve", false, [](ChannelModifier&) {}},
    {"gamma", false, [](ChannelModifier& r) { r.setCurrentFunction(ChannelModifier::Gamma); r.setValue(1.7); r.setOffset(0.3); }},
    {"pure gamma", false, [](ChannelModifier& r) { r.setCurrentFunction(ChannelModifier::PureGamma); r.setValue(2.2); }},
    {"sigmoidal, locked", false, [](ChannelModifier& r) {
         r.setCurrentFunction(ChannelModifier::Sigmoidal); r.setValue(-4.5); r.setOffset(0.12); r.setLocked(true);
     }},
    {"offset", false, [](ChannelModifier& r) { r.setCurrentFunction(ChannelModifier::Offset); r.setOffset(-0.45); }},
    {"inverse gamma", false, [](ChannelModifier& r) { r.setCurrentFunction(ChannelModifier::InverseGamma); r.setValue(0.4); r.setOffset(0.05); }},
    {"inverse sigmoid, list", true, [](ChannelModifier& r) {
         r.setComponentIndex(2); r.setCurrentFunction(ChannelModifier::InverseSigmoid); r.setValue(8.7); r.setOffset(-1.0);
     }},
    {"plain sigmoid", false, [](ChannelModifier& r) { r.setCurrentFunction(ChannelModifier::PlainSigmoid); r.setValue(6.3); }},
    {"tabulated, list, locked", true, [](ChannelModifier& r) {
         r.setComponentIndex(3); r.setCurrentFunction(ChannelModifier::Tabulated);
         r.setUserData(false, 1.25, QList<float>{0.0f, 0.125f, 0.3f, 1.0f}); r.setLocked(true);
     }},
    {"point list", false, [](ChannelModifier& r) {
         r.setCurrentFunction(ChannelModifier::PointList);
         // The points are given out of order; QMap sorts them by key, so 0.75 ends up between 0.5
         // and 1.5 in the record.
         r.setUserData(true, QMap<float, float>{{0.5f, 0.2f}, {1.5f, 0.9f}, {0.75f, 0.33f}});
     }},
};

} // namespace

TEST_F(ChannelModifierTest, SaveThenLoadRestoresEveryFamilysState)
{
    for (const RowSetup& setup : kRowSetups) {
        auto source = MakeRow(setup.listMode);
        setup.set(*source);
        // Taken before the round trip as the reference for both ways of restoring: load() with the
        // Base64 text, and the stream operator with the raw bytes.
        const CurveEditorState saved = source->state();
        const QString text = source->save();

        auto target = MakeRow(setup.listMode);
        target->load(text);
        // The record carries only the family's own fields; a hidden pair may differ.
        EXPECT_EQ(target->state().toBytes().toHex(), saved.toBytes().toHex()) << setup.what;
        EXPECT_EQ(target->currentFunction(), saved.family) << setup.what;
        // Saving the restored row must give the identical text, so repeated loading and saving
        // cannot make the numbers drift.
        EXPECT_EQ(target->save(), text) << setup.what;

        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << *source;
        auto streamed = MakeRow(setup.listMode);
        QDataStream in(bytes);
        in >> *streamed;
        EXPECT_EQ(in.status(), QDataStream::Ok) << setup.what;
        EXPECT_EQ(streamed->state().toBytes().toHex(), saved.toBytes().toHex()) << setup.what;
        EXPECT_EQ(streamed->locked(), saved.locked) << setup.what;
        // The lock has to reach the controls as well as the flag; a row that only reported being
        // locked could still be edited.
        EXPECT_EQ(Part<QWidget>(*streamed, "valueSpin")->isEnabled(), !saved.locked) << setup.what;
    }
}

namespace {

// Builds a record field by field, so a test can write what save() would never produce. The writer
// has to use the exact types, such as qint32 and quint32, because the type decides how many bytes
// a field takes. The order is index, family, lock, then the fields of the family.
QString Text(const std::function<void(QDataStream&)>& write)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    write(out);
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace

// Records from a hostile profile leave the row as it was: family, lock, numbers and data, and no signal.
TEST_F(ChannelModifierTest, RefusedRecordsLeaveTheRowUnchanged)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const QString valid = [] {
        auto r = MakeRow(true);
        r->setComponentIndex(1);
        r->setCurrentFunction(ChannelModifier::Tabulated);
        r->setUserData(true, 0.5, QList<float>{0.0f, 0.4f, 1.0f});
        return r->save();
    }();
    // The huge count claims 4294967280 values but supplies one, so a reader that reserved memory
    // by the count would fail here. The two records just over a limit carry all their data, so
    // they are refused for their count and not for being short. Index 4 is the first past the four
    // entries of MakeRow(true). Several records have the lock set, which would reveal a row that
    // applied part of a record before refusing it.
    std::vector<std::pair<std::string, QString>> hostile = {
        {"huge value count", Text([](QDataStream& o) { o << qint32(0) << qint32(16) << false << true << 0.0 << quint32(0xFFFFFFF0u) << 0.5; })},
        {"null value count", Text([](QDataStream& o) { o << qint32(0) << qint32(16) << false << true << 0.0 << quint32(0xFFFFFFFFu); })},
        {"value count over the limit", Text([](QDataStream& o) {
             o << qint32(0) << qint32(16) << false << true << 0.0 << quint32(65531);
             for (int i = 0; i < 65531; ++i) o << 0.5;
         })},
        {"point count over the limit", Text([](QDataStream& o) {
             o << qint32(0) << qint32(256) << false << true << quint32(4097);
             for (int i = 0; i < 4097; ++i) o << double(i) << 0.5;
         })},
        {"NaN value", Text([=](QDataStream& o) { o << qint32(0) << qint32(2) << true << nan << 0.0; })},
        {"infinite offset", Text([=](QDataStream& o) { o << qint32(0) << qint32(2) << true << 1.5 << inf; })},
        {"infinite list value", Text([=](QDataStream& o) { o << qint32(0) << qint32(16) << true << true << 0.0 << quint32(2) << 0.0 << -inf; })},
        {"NaN point", Text([=](QDataStream& o) { o << qint32(0) << qint32(256) << true << true << quint32(1) << nan << 0.0; })},
        {"unknown family", Text([](QDataStream& o) { o << qint32(0) << qint32(3) << true << 1.5 << 0.1; })},
        {"correlate index past the chooser", Text([](QDataStream& o) { o << qint32(4) << qint32(2) << true << 1.5 << 0.1; })},
        {"negative correlate index", Text([](QDataStream& o) { o << qint32(-1) << qint32(2) << true << 1.5 << 0.1; })},
        {"bad Base64", QStringLiteral("AAAA*AAAAAEA")},
        {"not Base64 at all", QStringLiteral("\u00e9t\u00e9")},
    };
    const QByteArray whole = QByteArray::fromBase64(valid.toLatin1());
    // Cuts the valid record after each byte, which covers an end in the middle of a field as well
    // as between two. It starts at 1 because an empty text is not an error for load() but simply
    // changes nothing.
    for (qsizetype n = 1; n < whole.size(); ++n)
        hostile.emplace_back("first " + std::to_string(n) + " bytes", QString::fromLatin1(whole.left(n).toBase64()));

    for (const auto& [what, text] : hostile) {
        auto row = MakeRow(true);
        // Index, family and data all differ from those in the valid record, so any field taken
        // over from a shortened one would show. The list and the points are filled in although
        // Gamma uses neither, since a refused record must not touch them either.
        row->setComponentIndex(2);
        row->setCurrentFunction(ChannelModifier::Gamma);
        row->setValue(2.2);
        row->setOffset(-0.3);
        row->setUserData(false, 0.25, QList<float>{0.5f, 0.6f});
        row->setUserData(false, QMap<float, float>{{0.1f, 0.2f}});
        const CurveEditorState before = row->state();
        Settle(*row);
        QSignalSpy changed(row.get(), &ChannelModifier::valueChanged);

        row->load(text);
        EXPECT_EQ(row->state(), before) << what;
        EXPECT_FALSE(row->locked()) << what;
        EXPECT_TRUE(Part<QWidget>(*row, "valueSpin")->isEnabled()) << what;

        // fromBase64() skips characters it does not know, so the bad texts arrive here as bytes
        // that are too few: "AAAA*AAAAAEA" leaves eleven characters, which is eight bytes where a
        // record needs at least nine. The stream path refuses them for being short.
        QDataStream in(QByteArray::fromBase64(text.toLatin1()));
        in >> *row;
        // The stream's status is how a caller learns of the refusal, as the operator leaves the
        // row itself unchanged.
        EXPECT_NE(in.status(), QDataStream::Ok) << what;
        EXPECT_EQ(row->state(), before) << what;
        // Longer than the 50 ms tick, so a signal queued by a refused record would have arrived by
        // now.
        Spin(70);
        EXPECT_EQ(changed.count(), 0) << what;
    }
    // The valid record itself is taken.
    auto row = MakeRow(true);
    // The counterpart to the loop: the same kind of row accepts the uncut record, so the refusals
    // above come from the records and not from the target.
    row->load(valid);
    EXPECT_EQ(row->currentFunction(), ChannelModifier::Tabulated);
    EXPECT_EQ(row->componentIndex(), 1);
}

TEST_F(ChannelModifierTest, LoadingGammaSelectsItAndSignalsOnce)
{
    const QString gamma = [] {
        ChannelModifier r;
        r.setAllowedFunctions(kMainWindowMask);
        r.setCurrentFunction(ChannelModifier::Gamma);
        r.setValue(1.73);
        r.setOffset(0.31);
        return r.save();
    }();
    ChannelModifier row;
    row.setComponent(QStringLiteral("R"));
    row.setAllowedFunctions(kMainWindowMask);
    Settle(row);
    QSignalSpy changed(&row, &ChannelModifier::valueChanged);
    row.load(gamma);
    EXPECT_EQ(row.currentFunction(), ChannelModifier::Gamma);
    EXPECT_DOUBLE_EQ(row.value(), 1.73);
    EXPECT_DOUBLE_EQ(row.offset(), 0.31);
    // Family, value and offset all change in one load, yet they count as edits within one tick and
    // give one signal.
    ASSERT_TRUE(changed.wait(100));
    Spin(120);
    EXPECT_EQ(changed.count(), 1);

    // An empty text changes nothing.
    row.load(QString());
    // The count is the total since the spy was created, so it must still be 1 after another 120
    // ms.
    Spin(120);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(row.currentFunction(), ChannelModifier::Gamma);
}

// A family the row does not offer keeps the row's own; the lock and the numbers still apply. An empty
// correlate chooser ignores the index.
TEST_F(ChannelModifierTest, LoadingAFamilyTheRowDoesNotOfferKeepsTheFamily)
{
    const QString inverseSigmoid = [] {
        ChannelModifier r;
        r.setAllowedFunctions(kEveryFamily);
        r.setCurrentFunction(ChannelModifier::InverseSigmoid);
        r.setValue(2.7);
        r.setOffset(-0.3);
        r.setLocked(true);
        return r.save();
    }();
    ChannelModifier row;
    // An empty list gives a chooser without entries, where not even the stored index 0 exists.
    // Such a row skips the index and takes the rest, whereas a filled chooser refuses the record
    // if the index lies past its end.
    row.setComponent(QList<QString>{});
    row.setAllowedFunctions(kMainWindowMask);
    row.setCurrentFunction(ChannelModifier::Gamma);
    QDataStream in(QByteArray::fromBase64(inverseSigmoid.toLatin1()));
    in >> row;
    // A family the row does not offer is not an error, unlike the unknown number 3 in the refused
    // records: InverseSigmoid is 128, a real family that is merely absent from the mask 799.
    EXPECT_EQ(in.status(), QDataStream::Ok);
    EXPECT_EQ(row.currentFunction(), ChannelModifier::Gamma);
    EXPECT_TRUE(row.locked());
    EXPECT_FALSE(Part<QWidget>(row, "valueSlider")->isEnabled());
    // The numbers go into the pairs of the family the row kept, so 2.7 now acts as a gamma
    // although it was saved as a steepness.
    EXPECT_DOUBLE_EQ(row.value(), 2.7);
    EXPECT_DOUBLE_EQ(row.offset(), -0.3);

    // The Preferences row: its one family stays a plain sigmoid.
    ChannelModifier prefs;
    prefs.setComponent(QStringLiteral("PCS prelin:"));
    prefs.setAllowedFunctions(CurvePlainSigmoid);
    prefs.load(inverseSigmoid);
    // The row's single family is fixed by its mask, so a record of another family cannot change
    // it, while the lock is still taken over.
    EXPECT_EQ(prefs.currentFunction(), ChannelModifier::PlainSigmoid);
    EXPECT_TRUE(prefs.locked());
}

TEST_F(ChannelModifierTest, LoadingOtherDataIntoATabulatedRowSignals)
{
    const QString data = [] {
        ChannelModifier r;
        r.setAllowedFunctions(kMainWindowMask);
        r.setCurrentFunction(ChannelModifier::Tabulated);
        r.setUserData(false, 0.0, QList<float>{0.0f, 1.0f, 0.5f});
        return r.save();
    }();
    ChannelModifier row;
    row.setAllowedFunctions(kMainWindowMask);
    // The row is already Tabulated, so neither the family nor a slider changes with the load. The
    // signal can come only from the data being different.
    row.setCurrentFunction(ChannelModifier::Tabulated);
    Settle(row);
    QSignalSpy changed(&row, &ChannelModifier::valueChanged);
    row.load(data);
    ASSERT_TRUE(changed.wait(200));
    Curve curve = Built(row);
    // The record was saved without normalising or smoothing, so 0, 1 and 0.5 become 0, 65535 and
    // 32768. The falling end shows that the order of the list is kept.
    EXPECT_EQ(Table(curve.get()), (std::vector<uint16_t>{0, 65535, 32768}));
    // Loading equal data is compared, not just stored: the count stays at the 1 from the first
    // load, which spares listeners a needless update.
    row.load(data);
    Spin(120);
    EXPECT_EQ(changed.count(), 1) << "the same data again changes nothing";
}

TEST_F(ChannelModifierTest, Screenshots)
{
    ChannelModifier gamma;
    gamma.setComponent(QStringLiteral("RGB"));
    gamma.setAllowedFunctions(kMainWindowMask);
    gamma.setCurrentFunction(ChannelModifier::Gamma);
    gamma.setValue(1.8);
    gamma.setOffset(0.2);
    // A fixed width keeps the pictures comparable, and the height comes from the size hint because
    // the row's vertical policy is Fixed.
    gamma.resize(640, gamma.sizeHint().height());
    // The check covers only that SaveShot() returns a non-empty string. No picture is compared, so
    // a change in appearance has to be judged by eye.
    EXPECT_FALSE(SaveShot(&gamma, QStringLiteral("channel_modifier_gamma")).isEmpty());

    ChannelModifier list;
    list.setComponent(QList<QString>{QStringLiteral("J - lightness"), QStringLiteral("Q - brightness"),
                                     QStringLiteral("C - chroma"), QStringLiteral("M - colourfulness"),
                                     QStringLiteral("s - saturation"), QStringLiteral("h - hue")});
    list.setAllowedFunctions(kMainWindowMask);
    list.setCurrentFunction(ChannelModifier::Sigmoidal);
    list.setValue(3.6);
    list.resize(640, list.sizeHint().height());
    EXPECT_FALSE(SaveShot(&list, QStringLiteral("channel_modifier_list")).isEmpty());

    ChannelModifier locked;
    locked.setComponent(QStringLiteral("G"));
    locked.setAllowedFunctions(kMainWindowMask);
    locked.setCurrentFunction(ChannelModifier::Tabulated);
    // Locked before the picture is taken, so it shows the disabled controls and the checked lock
    // together with the Data button.
    locked.setLocked(true);
    locked.resize(640, locked.sizeHint().height());
    EXPECT_FALSE(SaveShot(&locked, QStringLiteral("channel_modifier_locked")).isEmpty());

    ChannelModifier light;
    light.setDarkStyle(false);
    light.setComponent(QStringLiteral("PCS prelin:"));
    light.setAllowedFunctions(CurvePlainSigmoid);
    light.resize(640, light.sizeHint().height());
    EXPECT_FALSE(SaveShot(&light, QStringLiteral("channel_modifier_light")).isEmpty());
}
