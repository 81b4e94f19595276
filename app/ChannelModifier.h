// One row that edits one tone curve: a curve family, its value and offset controls (or a table of values
// or points), and a lock. Owners ask the row for an engine tone curve (curve()) or a drawable path of it
// (path()); edits are reported by valueChanged(), at most once every 50 ms. The row's whole state travels
// as the curve editor state record (CurveEditorState.h), and as Base64 text of it (save() / load()).
#pragma once

#include "CurveEditorState.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "kro.h"

class QComboBox;
class QDataStream;
class QDoubleSpinBox;
class QHBoxLayout;
class QLabel;
class QPainterPath;
class QSlider;
class QToolButton;
class SpinnedSlider;

class ChannelModifier : public QWidget {
    Q_OBJECT
public:
    // The curve families; the chooser lists the allowed ones in the order 1, 512, 2, 4, 8, 64, 128, 16,
    // 256, 32.
    enum function : qint32 {
        Preserve = CurvePreserve,
        Gamma = CurveGamma,
        Sigmoidal = CurveSigmoidal,
        Offset = CurveOffset,
        Tabulated = CurveTabulated,
        PlainSigmoid = CurvePlainSigmoid,
        InverseGamma = CurveInverseGamma,
        InverseSigmoid = CurveInverseSigmoid,
        PointList = CurvePointList,
        PureGamma = CurvePureGamma
    };

    explicit ChannelModifier(QWidget* parent = nullptr);
    ~ChannelModifier() override;

    void setDarkStyle(bool dark);
    void setLockable(bool lockable);
    bool lockable() const;
    void setLocked(bool locked);
    bool locked() const;

    // Label mode: the label shows the text ("RGB", "R", "PCS prelin:").
    void setComponent(const QString& text);
    // List mode: the correlate chooser holds the texts, index 0 selected.
    void setComponent(const QList<QString>& texts);
    int componentIndex() const;
    void setComponentIndex(int index);
    QString component() const;

    void setAllowedFunctions(unsigned mask);
    function currentFunction() const;
    void setCurrentFunction(function f);

    // A new engine tone curve of the current family, which the caller frees; NULL only for a family
    // outside the table (a family in it that cannot be built gives the identity).
    kroToneCurve* curve() const;
    // A new path of the curve through n points scaled to w x h (the caller owns it); NULL for n < 2 or
    // when no curve can be built.
    QPainterPath* path(unsigned w, unsigned h, unsigned n) const;

    double value() const;
    double offset() const;
    void userData(bool& normalized, double& smoothing, QList<float>& data) const;
    void userData(bool& normalized, QMap<float, float>& data) const;

    // The curve editor state as Base64 text, and applying such a text (nothing for an empty text; a
    // refused record leaves the row as it was).
    QString save() const;
    void load(const QString& text);

    // The row's state as a record, and applying a record read whole (see operator>>).
    // Clears a change that the row has not reported yet and says whether there was one. Owners that
    // change several rows in one batch and then redraw once use it, so the rows' own ticks do not
    // bring a second redraw.
    bool takePendingChange();

    CurveEditorState state() const;
    void applyState(const CurveEditorState& s);

signals:
    void valueChanged();

public slots:
    void reset();
    void setValue(double v);
    void setOffset(double o);
    void setUserData(bool normalized, double smoothing, QList<float> data);
    void setUserData(bool normalized, QMap<float, float> data);

protected slots:
    void setLockedState();
    void setFunctionControls();
    void editCurveData();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    friend QDataStream& operator>>(QDataStream& in, ChannelModifier& row);

    void tick();
    void applyLock();
    // Whether the row lists the family (or holds it as its only one).
    bool allowsFamily(qint32 family) const;
    // Applies a record that was read whole; false, with the row unchanged, when its component index does
    // not name an entry of the correlate chooser in list mode.
    bool acceptState(const CurveEditorState& s);

    QHBoxLayout* layout_;
    QToolButton* lockButton_;
    QComboBox* correlates_;
    QLabel* label_;
    QComboBox* families_;
    QDoubleSpinBox* valueSpin_;
    QSlider* valueSlider_;
    QDoubleSpinBox* offsetSpin_;
    QSlider* offsetSlider_;
    QToolButton* dataButton_;
    SpinnedSlider* valuePair_;
    SpinnedSlider* offsetPair_;
    QTimer timer_;
    bool dirty_ = false;
    bool listMode_ = false;
    bool chooserInUse_ = false;
    qint32 singleFamily_ = Preserve;
    QList<float> values_;
    QMap<float, float> points_;
    bool normalize_ = true;
    double smoothing_ = 0.0;
};

// The curve editor state record. Reading refuses a hostile record as a whole, leaving the row unchanged
// and setting the stream's status to ReadCorruptData (or ReadPastEnd for a short one).
QDataStream& operator<<(QDataStream& out, const ChannelModifier& row);
QDataStream& operator>>(QDataStream& in, ChannelModifier& row);
