// libFuzzer harness: bytes are read as an adjustment record text, as a profile's 'targ' tag hands it over.
// A record that reads must write a text that reads as the same record again: the same values, with the
// sigmoid slope as its "%.10g" form keeps it; writing that record again gives the same text. QtCore only.

#include "AdjustmentRecord.h"
#include "fuzz_support.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The slope as the record's text keeps it.
double AsWritten(double v)
{
    char text[64];
    snprintf(text, sizeof text, "%.10g", v);
    return strtod(text, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool init = (kroSetLogErrorHandler(Quiet), true);
    (void)init;
    // Escapes at most triple a text, so what reads from this much can always be written again.
    if (size > AdjustmentRecord::kMaxTextSize / 4) return 0;

    AdjustmentRecord first;
    const char* text = reinterpret_cast<const char*>(data);
    if (AdjustmentRecord::fromText(text, size, first) != AdjustmentRecord::ReadResult::Ok) return 0;

    QString error;
    const QByteArray written = first.toText(&error);
    if (written.isEmpty()) abort(); /* a record that was read cannot be written */

    AdjustmentRecord second;
    if (AdjustmentRecord::fromText(written.constData(), static_cast<size_t>(written.size()), second) !=
        AdjustmentRecord::ReadResult::Ok)
        abort(); /* a written record does not read */
    if (AsWritten(second.sigmoid) != AsWritten(first.sigmoid)) abort(); /* the slope changed */
    AdjustmentRecord same = first;
    same.sigmoid = second.sigmoid;
    if (!(second == same)) abort(); /* a written record reads as another */
    if (second.toText() != written) abort(); /* writing what was read is not stable */
    return 0;
}
