#include "AdjustmentRecord.h"

// Placeholder while the record is being built.
QByteArray AdjustmentRecord::toText(QString*) const { return {}; }
AdjustmentRecord::ReadResult AdjustmentRecord::fromText(const char*, size_t, AdjustmentRecord&) { return ReadResult::NotARecord; }
bool AdjustmentRecord::writeTo(kroHPROFILE, QString*) const { return false; }
AdjustmentRecord::ReadResult AdjustmentRecord::readFrom(kroHPROFILE, AdjustmentRecord&) { return ReadResult::NotARecord; }
QString AdjustmentRecord::baseIccOf(kroHPROFILE) { return {}; }
