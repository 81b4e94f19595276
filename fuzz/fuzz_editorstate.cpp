// libFuzzer harness: bytes are read as a curve editor state record, as the adjustment record's Base64
// text carries it from a profile's 'targ' tag. A record that reads must write back to bytes that read as
// the same record again; the bytes are also given to the Base64 reader as text. QtCore only: no
// application object is needed.

#include "CurveEditorState.h"

#include <QByteArray>
#include <QDataStream>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (size_t)INT32_MAX) return 0;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), (qsizetype)size);

    QDataStream in(bytes);
    CurveEditorState first;
    if (first.read(in)) {
        if (in.status() != QDataStream::Ok) abort(); /* a record accepted from a failed stream */
        const QByteArray written = first.toBytes();
        QDataStream again(written);
        CurveEditorState second;
        if (!second.read(again)) abort();     /* a record written from an accepted one is refused */
        if (!(second == first)) abort();      /* the written record reads as another */
        if (!again.atEnd()) abort();          /* the written record has bytes its reader does not take */
        if (second.toBytes() != written) abort(); /* writing is not stable */
    }

    CurveEditorState fromText;
    if (fromText.fromBase64(QString::fromUtf8(bytes))) {
        const QString text = fromText.toBase64();
        CurveEditorState back;
        if (!back.fromBase64(text) || !(back == fromText)) abort(); /* the Base64 text does not read back */
    }
    return 0;
}
