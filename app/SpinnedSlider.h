// A spin box and a slider that show one number: the spin box holds the value, the slider an integer
// position that the current scale maps to it, linearly or logarithmically. Whichever of the two the user
// moves, the other follows and one valueChanged(double) reports the new value.
#pragma once

#include <QObject>

class QDoubleSpinBox;
class QSlider;

class SpinnedSlider : public QObject {
    Q_OBJECT
public:
    // Scales, with their spin box range and step and their slider range:
    //   DefaultScale   -1 .. 1 step 0.01,   slider -100 .. 100, position 100 x
    //   LinearTen       0 .. 10 step 0.1,   slider 0 .. 1000,   position 100 x
    //   Logarithmic  0.25 .. 4 step 0.01,   slider 1 .. 100,    position 35.9917 ln(4.023060180957247 x)
    //   SymmetricNine  -9 .. 9 step 0.1,    slider -100 .. 100, position 100 x / 9
    //   PositiveNine    0 .. 9 step 0.1,    slider 0 .. 100,    position 100 x / 9
    // Any other value acts as DefaultScale. The scale is an int underneath, so that any int read from
    // elsewhere (a setting, a record) is a valid scale_t.
    enum scale_t : int { DefaultScale = 0, LinearTen = 1, Logarithmic = 2, SymmetricNine = 3, PositiveNine = 4 };

    // Neither widget is owned; their ranges stay as they are until setScale.
    SpinnedSlider(QDoubleSpinBox* spin, QSlider* slider, QObject* parent);

    // Applies the scale's ranges and steps to both widgets without synchronising them or emitting
    // anything (any clamping echo is ignored); owners call reset() next.
    void setScale(scale_t scale, double defaultValue);
    // Returns the spin box to the default and reports it.
    void reset();
    // Sets the spin box; the slider follows.
    void setValue(double v);
    double value() const;

    scale_t scale() const { return scale_; }
    double defaultValue() const { return default_; }

    // The scale's mappings: a value to its slider position (rounded half away from zero, before the
    // slider's clamping; non-finite values go to the nearer end of the range) and a position to its value.
    static int positionOf(scale_t scale, double x);
    static double valueAt(scale_t scale, int p);

signals:
    void valueChanged(double val);

public slots:
    void fromSliderToSpin(int v);
    void fromSpinToSlider(double v);

private:
    bool busy_ = false;
    scale_t scale_ = Logarithmic;
    QDoubleSpinBox* spin_;
    QSlider* slider_;
    double default_ = 1.0;
};
