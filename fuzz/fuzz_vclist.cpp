// libFuzzer harness for the viewing-condition preset readers. The first byte of the input chooses the
// reader, the rest is its input:
//   0  a preset text (the rest as UTF-8), decoded with fromPresetText
//   1  one stream record, read with read()
//   2  the list form, read with readList()
//   3  a QVariant of the list type as the settings store streams it (Qt 4.0 stream version), which
//      reaches the list reader through the registered metatype
// Whatever a reader accepts must be a usable preset that writes back to the bytes it came from (the
// built-in flag as 00 or 01) and reads back equal; a list may not hold more records than its bytes could.

#include "ViewingConditionsEntry.h"

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <cstdlib>

namespace {

QByteArray Written(const ViewingConditionsEntry& e)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << e;
    return bytes;
}

// An accepted preset: usable, and its record reads back to an equal preset.
void CheckAccepted(const ViewingConditionsEntry& e)
{
    if (!e.isUsable()) abort(); /* a reader accepted conditions the model refuses */
    const QByteArray bytes = Written(e);
    if (bytes.size() != 57 + 2 * e.name.size()) abort(); /* the record is not 57 + 2n bytes */
    QDataStream in(bytes);
    ViewingConditionsEntry again;
    if (!ViewingConditionsEntry::read(in, again) || !in.atEnd()) abort(); /* a written record is refused */
    if (!(again == e) || again.name != e.name || again.name.isNull() != e.name.isNull())
        abort(); /* a record does not read back equal */
    ViewingConditionsEntry fromText;
    if (!ViewingConditionsEntry::fromPresetText(ViewingConditionsEntry::toPresetText(e), fromText) ||
        !(fromText == e))
        abort(); /* a preset text does not decode to its preset */
}

void FuzzText(const QByteArray& rest)
{
    ViewingConditionsEntry e;
    if (ViewingConditionsEntry::fromPresetText(QString::fromUtf8(rest), e)) CheckAccepted(e);
}

void FuzzRecord(const QByteArray& rest)
{
    QDataStream in(rest);
    ViewingConditionsEntry e;
    const ViewingConditionsEntry before = e;
    if (!ViewingConditionsEntry::read(in, e)) {
        if (in.status() == QDataStream::Ok) abort(); /* a refused record left the status unset */
        if (!(e == before)) abort();                  /* a refused record changed the entry */
        return;
    }
    CheckAccepted(e);
    QByteArray expected = rest.left(Written(e).size());
    expected[0] = e.builtin ? 1 : 0;
    if (Written(e) != expected) abort(); /* an accepted record does not write back to its bytes */
}

void FuzzList(const QByteArray& rest)
{
    QDataStream in(rest);
    QList<ViewingConditionsEntry> list;
    const bool whole = ViewingConditionsEntry::readList(in, list);
    if (!whole && in.status() == QDataStream::Ok) abort(); /* a partial list left the status unset */
    if (list.size() > rest.size() / 57) abort();           /* more records than the bytes can hold */
    for (const ViewingConditionsEntry& e : list) CheckAccepted(e);
}

void FuzzVariant(const QByteArray& rest)
{
    // Only variants of the preset list: other types' readers are not under test here, and some of
    // them (pixmaps, cursors) need a GUI application.
    static const QByteArray kHeader("\0\0\0\x7f\0\0\0\x16ViewingConditionsList\0", 30);
    if (!rest.startsWith(kHeader)) return;
    QDataStream in(rest);
    in.setVersion(QDataStream::Qt_4_0);
    QVariant v;
    in >> v;
    if (v.metaType() != QMetaType::fromType<QList<ViewingConditionsEntry>>()) return;
    const QList<ViewingConditionsEntry> list = v.value<QList<ViewingConditionsEntry>>();
    if (list.size() > rest.size() / 57) abort(); /* more records than the bytes can hold */
    for (const ViewingConditionsEntry& e : list) CheckAccepted(e);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool registered = [] {
        ViewingConditionsEntry::registerMetaType();
        return true;
    }();
    (void)registered;
    if (size < 1 || size > (1u << 20)) return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    switch (data[0] % 4) {
    case 0: FuzzText(rest); break;
    case 1: FuzzRecord(rest); break;
    case 2: FuzzList(rest); break;
    default: FuzzVariant(rest); break;
    }
    return 0;
}
