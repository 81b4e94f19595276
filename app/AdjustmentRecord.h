// The adjustment record: how a saved profile was made, as a CGATS text of three tables stored in the
// profile's 'targ' tag. Reopening a profile rebuilds the editor from it alone; following the display
// reads its BASE_ICC. Table 0 (sheet type "PRAVELLE") holds the program version, the resolution settings,
// the texts, the tab, the .cube file, the base profile and the switches, with the three base-curve editor
// states; table 1 the destination viewing conditions (DEST_VC) and the three correlate editors; table 2
// the three video-card editors.
//
// A record comes from any profile a user opens: reading is bounded and every value is checked; a record
// that is written always reads back to the same values.
#pragma once

#include <QByteArray>
#include <QString>

#include <array>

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

    enum class ReadResult { Ok, NotARecord, NewerVersion, Damaged };

    // The record's text, UTF-8, without the terminating NUL; empty when a value cannot be written so
    // that it reads back (the error then says which).
    QByteArray toText(QString* error = nullptr) const;
    // Parses a record text (size bytes, a terminating NUL allowed).
    static ReadResult fromText(const char* text, size_t size, AdjustmentRecord& record);

    // Stores the record in the profile's 'targ' tag; false when it cannot be written.
    bool writeTo(kroHPROFILE profile, QString* error = nullptr) const;
    // Reads the record from the profile's 'targ' tag.
    static ReadResult readFrom(kroHPROFILE profile, AdjustmentRecord& record);
    // The BASE_ICC of the profile's 'targ' text, whatever its sheet type; empty when there is none.
    static QString baseIccOf(kroHPROFILE profile);
};
