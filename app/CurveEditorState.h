// The curve editor's state record: what a ChannelModifier row writes with operator<< and reads back with
// operator>>, and the Base64 text of it that the adjustment record stores.
//
// The record is a QDataStream with Qt's default settings (big-endian, every float as an 8-byte double),
// with no version tag:
//   component index (int32), family (int32), locked (1 byte), then by family:
//     Gamma, Sigmoidal, InverseGamma, InverseSigmoid   value, offset (doubles)
//     Offset                                           offset
//     PlainSigmoid, PureGamma                          value
//     Tabulated     normalise (1 byte), smoothing (double), count (uint32), each value (double)
//     PointList     normalise (1 byte), count (uint32), x and y (doubles) of each point in ascending x
//     Preserve                                         nothing
// An unlocked Preserve row in label mode is the 9 bytes 00 00 00 00 00 00 00 01 00, "AAAAAAAAAAEA".
//
// Records arrive from the 'targ' tag of any profile a user opens, so reading is bounded: a family the
// editor does not know, a count above the limits below, a non-finite number or a record that ends early
// is refused as a whole.
#pragma once

#include <QList>
#include <QMap>
#include <QString>

class QDataStream;

// The curve families of the editor, as bit values so that a set of them is a mask.
enum CurveFamily : qint32 {
    CurvePreserve = 1,
    CurveGamma = 2,
    CurveSigmoidal = 4,
    CurveOffset = 8,
    CurveTabulated = 16,
    CurvePlainSigmoid = 32,
    CurveInverseGamma = 64,
    CurveInverseSigmoid = 128,
    CurvePointList = 256,
    CurvePureGamma = 512
};

struct CurveEditorState {
    // The largest 16-bit table the engine builds, and the points of the sampled point-list curve.
    static constexpr quint32 kMaxValues = 65530;
    static constexpr quint32 kMaxPoints = 4096;

    qint32 componentIndex = 0;
    qint32 family = CurvePreserve;
    bool locked = false;
    double value = 0.0;   // the families with a value
    double offset = 0.0;  // the families with an offset
    bool normalize = true;   // Tabulated and PointList
    double smoothing = 0.0;  // Tabulated
    QList<float> values;     // Tabulated
    QMap<float, float> points;  // PointList

    // Whether the family is one of the ten above.
    static bool isKnownFamily(qint32 family);

    // Writes the record; lists longer than the limits are written whole (readers refuse them).
    void write(QDataStream& out) const;
    // Reads one record; false, with *this unchanged, when the record is refused. The stream's status is
    // set to ReadCorruptData for a refused record whose bytes were there (ReadPastEnd for a short one).
    bool read(QDataStream& in);

    bool operator==(const CurveEditorState&) const = default;

    QByteArray toBytes() const;
    // Standard Base64 with padding.
    QString toBase64() const;
    // False, with *this unchanged, for an empty text, text that is not Base64, or a refused record.
    bool fromBase64(const QString& text);
};
