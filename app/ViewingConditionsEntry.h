// One CIE CAM16 viewing-condition preset: a name, the adopted white, the background, the adapting
// luminance, the surround and discounting, with the eleven built-in presets, the stream record and list
// forms, and the Base64 preset text that adjustment records store.
//
// Stream record (QDataStream defaults, big-endian): built-in (1 byte), name (QString: uint32 byte length,
// 0xFFFFFFFF for a null name, UTF-16BE), X, Y, Z, Yb, La, surround (doubles), discount (int32): 57 + 2n
// bytes. The numbers are always 8-byte doubles, whatever floating-point precision the stream is set to,
// so the layout and the 57-byte lower bound per record hold on any stream. List form: a signed 32-bit
// count, then that many records; a count of 0 or less reads as an empty list.
//
// Records come from settings files and from the profiles users open, so reading is bounded: a record
// cut short, a name longer than the bytes present, or conditions the CAM16 model refuses (non-finite
// numbers, La, Yb or the white's Y not positive) are refused rather than read as zeros.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include "krocam16.h"

class QDataStream;

struct ViewingConditionsEntry {
    // The built-in presets take the combined indices 0 .. 10; user preset k is 11 + k.
    static constexpr int kBuiltinCount = 11;

    bool builtin = false;
    QString name;
    double X = 0.0, Y = 0.0, Z = 0.0;  // adopted white, Y = 100
    double Yb = 0.0;                  // relative luminance of the background, percent
    double La = 0.0;                  // luminance of the adapting field, cd/m2
    double surround = 0.0;            // 0 dark, 1 dim, 2 average
    qint32 discount = 0;              // non-zero: the illuminant is discounted

    // Same built-in flag and name, and every number within 1e-4.
    bool operator==(const ViewingConditionsEntry& other) const;
    bool operator!=(const ViewingConditionsEntry& other) const { return !(*this == other); }

    // The fields from X to discount as the CAM16 model's record.
    kroCAM16Conditions conditions() const;
    // Whether the CAM16 model accepts these conditions.
    bool isUsable() const;

    // The eleven built-in presets, made once, never changed.
    static const QList<ViewingConditionsEntry>& builtins();
    // Registers QList<ViewingConditionsEntry> as "ViewingConditionsList" with its stream form and
    // equality; call it before any settings store reads "vclist". Safe to call more than once.
    static void registerMetaType();

    // The preset text: Base64 (with padding) of one stream record.
    static QString toPresetText(const ViewingConditionsEntry& entry);
    // Decodes a preset text; false for an empty text, text that is not strict Base64, a refused record
    // or bytes after the record. entry is unchanged then.
    static bool fromPresetText(const QString& text, ViewingConditionsEntry& entry);

    // Reads one record; false (and the stream's status set: ReadPastEnd for a record cut short or a name
    // longer than the bytes left, ReadCorruptData for an odd name length or unusable conditions) for a
    // refused record, entry unchanged. A stream whose status is already set reads nothing.
    static bool read(QDataStream& in, ViewingConditionsEntry& entry);
    // Reads the list form, appending to list; the count is bounded by the bytes the stream still holds
    // and reading stops at the first record that fails (the stream's status then says so). Returns
    // whether the whole list was read. A count above what the bytes left could hold is refused before
    // any record is read (ReadPastEnd); nothing is reserved from it.
    static bool readList(QDataStream& in, QList<ViewingConditionsEntry>& list);
};

Q_DECLARE_METATYPE(ViewingConditionsEntry)

QDataStream& operator<<(QDataStream& out, const ViewingConditionsEntry& entry);
QDataStream& operator>>(QDataStream& in, ViewingConditionsEntry& entry);
QDataStream& operator<<(QDataStream& out, const QList<ViewingConditionsEntry>& list);
QDataStream& operator>>(QDataStream& in, QList<ViewingConditionsEntry>& list);
