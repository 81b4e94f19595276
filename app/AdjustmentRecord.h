// The adjustment record: how a saved profile was made, as a CGATS text of three tables stored in the
// profile's 'targ' tag. Reopening a profile rebuilds the editor from it alone; following the display
// reads its BASE_ICC. Table 0 (sheet type "PRAVELLE") holds the program version, the resolution settings,
// the texts, the tab, the .cube file, the base profile and the switches, with the three base-curve editor
// states; table 1 the destination viewing conditions (DEST_VC) and the three correlate editors; table 2
// the three video-card editors.
//
// A record comes from any profile a user opens: reading is bounded and every value is checked; a record
// that is written always reads back to the same values.
//
// Texts in the record. The texts are UTF-8. A CGATS value cannot hold a line break and ends at its closing
// quote, so the writer percent-encodes, as "%" and two upper-case hex digits of the UTF-8 byte, these bytes
// of every text value (header strings and data cells):
//   '%', '"', the control bytes 0x00 to 0x1F except the tab, and 0x7F.
// In a data cell it also encodes the first byte when it is a digit or '-' (the CGATS reader would take the
// cell for a number) or when the whole cell is a CGATS keyword such as END_DATA. The reader undoes exactly
// these sequences: in header strings "%00" to "%1F", "%22", "%25" and "%7F"; in data cells those too and,
// at the start of a cell, any "%XX". Everything else passes as written, so a text without these bytes (every
// editor state, every viewing-condition preset, the usual description or path, and the texts of records
// written before) is stored and read unchanged; tabs, backslashes, single quotes, non-ASCII characters and
// leading or trailing blanks need no escape.
//
// Numbers are written in the document's "%.10g" form. ICC_SIGMOID_VAL is read as a decimal number; a value
// that is not finite (a huge exponent) reads as 0, as an absent one does, and the writer refuses one.
#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>

#include "kro.h"

struct AdjustmentRecord {
    QString programVersion = QStringLiteral("1.2");
    int iccVersionIndex = 0;   // 0 or less: version 4.4 output, above 0: version 2.1
    int gridLstar = 23;
    int gridCurves = 1024;
    double sigmoid = 3.0;
    bool addMatShaper = false;
    bool matShaperOnly = false;
    QString description;
    QString copyright;
    int generator = 0;         // the tab: 0 RGB curves, 1 CIE CAM16, 2 .cube, 3 video-card gamma
    QString cubeFile;
    QString baseIcc;           // a profile reference
    bool baseSingleCurve = true;
    bool useVcgt = false;
    bool vcgtSingleCurve = true;
    QString destVC;            // a viewing-condition preset text
    std::array<QString, 3> baseCurves;  // editor state texts of chan_1 .. chan_3
    std::array<QString, 3> correlates;  // corr_1 .. corr_3
    std::array<QString, 3> vcgt;        // vcgt_chan_1 .. vcgt_chan_3

    // The largest record text written or read (a record of nine large tabulated curves is about 7 MB).
    static constexpr size_t kMaxTextSize = 16u << 20;
    // The most words (outside quoted values and comments, each quoted value one) a text read may hold; a
    // record has about a hundred. Parsing cost grows with the square of a text's header keys.
    static constexpr size_t kMaxWords = 4096;

    // NotARecord: no 'targ' tag, or a text that is not CGATS with the sheet type "PRAVELLE" (another
    // program's target data). NewerVersion: PRAVELLE_VERSION above this program's 1.2. Damaged: a 'targ'
    // tag that cannot be read, a text over kMaxTextSize or kMaxWords, or a "PRAVELLE" text that does not
    // parse.
    enum class ReadResult { Ok, NotARecord, NewerVersion, Damaged };

    bool operator==(const AdjustmentRecord&) const = default;

    // The record's text, UTF-8, without the terminating NUL; empty when a value cannot be written so
    // that it reads back (the error then says which).
    QByteArray toText(QString* error = nullptr) const;
    // Parses a record text (size bytes, a terminating NUL allowed). record is changed only on Ok.
    static ReadResult fromText(const char* text, size_t size, AdjustmentRecord& record);

    // Stores the record in the profile's 'targ' tag; false when it cannot be written.
    bool writeTo(kroHPROFILE profile, QString* error = nullptr) const;
    // Reads the record from the profile's 'targ' tag.
    static ReadResult readFrom(kroHPROFILE profile, AdjustmentRecord& record);
    // The BASE_ICC of the profile's 'targ' text, whatever its sheet type; empty when there is none.
    static QString baseIccOf(kroHPROFILE profile);
};
