// Handlers of the tag types whose bodies are a fixed record, a flat array, a piece of text or a single tone curve.
//
// Every Read is called after the 8-byte type base with the size of the body that follows it. Counts found in a
// body are checked against that size (by division, so nothing can wrap) before anything is allocated or read, and
// a failed Read frees what it made and returns NULL with the item count left at 0.

#include "kro_profile.h"

#include <cstddef>
#include <cstring>

namespace {

// Languages and countries: "no code" (0) marks the 8-bit text, 0xFFFF the version-2 Unicode text of a 'desc'.
constexpr char kNoCode[3] = {0, 0, 0};
constexpr uint16_t kUnicodeCode = 0xFFFF;

constexpr uint32_t kXYZNumberBytes = 12;
constexpr uint32_t kDateTimeBytes = 12;

// The largest ASCII or Unicode count a 'desc' may declare.
constexpr uint32_t kMaxDescCount = 0x7FFFF;
// The largest data length of a 'data' body.
constexpr uint32_t kMaxDataLength = 0x7FFFFFFF;
// The largest table a 'curv' may hold.
constexpr uint32_t kMaxCurveEntries = 32767;
// The fixed-length ScriptCode part that closes a 'desc': code, count and 67 bytes.
constexpr uint32_t kScriptCodeBytes = 67;

// A block from the handler's context that is freed unless released.
class Owned {
public:
    Owned(kroContext ctx, void* p) : ctx_(ctx), p_(p) {}
    ~Owned()
    {
        if (p_ != nullptr) _kroFree(ctx_, p_);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    template <class T> T* as() const { return static_cast<T*>(p_); }
    explicit operator bool() const { return p_ != nullptr; }
    void* release()
    {
        void* p = p_;
        p_ = nullptr;
        return p;
    }

private:
    kroContext ctx_;
    void* p_;
};

// TRUE when a handler that knows its size can still deliver `bytes` from where it stands. A tag size is only a
// claim: this keeps allocations sized from it proportional to what the stream really holds.
bool StreamHolds(kroIOHandler* io, uint32_t bytes)
{
    if (io->ReportedSize == 0 || io->Tell == nullptr) return true;
    const uint32_t at = io->Tell(io);
    return at <= io->ReportedSize && bytes <= io->ReportedSize - at;
}

// Reads `bytes` raw bytes; a zero-length read succeeds without touching the handler.
bool ReadBytes(kroIOHandler* io, void* dest, uint32_t bytes)
{
    return bytes == 0 || io->Read(io, dest, 1, bytes) == bytes;
}

bool WriteBytes(kroIOHandler* io, const void* src, uint32_t bytes)
{
    return bytes == 0 || io->Write(io, bytes, src);
}

bool WriteZeros(kroIOHandler* io, uint32_t bytes)
{
    static const uint8_t zeros[kScriptCodeBytes] = {};
    while (bytes > 0) {
        const uint32_t n = bytes < sizeof zeros ? bytes : (uint32_t)sizeof zeros;
        if (!io->Write(io, n, zeros)) return false;
        bytes -= n;
    }
    return true;
}

// The 8-bit text of a localised text for "no language": its bytes and a terminator in a block of *size bytes
// (the terminator included), or NULL with *size 0 when the object has no text or memory fails; *outOfMemory
// tells the two apart.
char* FetchASCII(kroContext ctx, const kroMLU* mlu, uint32_t* size, bool* outOfMemory)
{
    *size = 0;
    *outOfMemory = false;
    const uint32_t n = kroMLUgetASCII(mlu, kNoCode, kNoCode, nullptr, 0);
    if (n == 0) return nullptr;
    char* text = static_cast<char*>(_kroMalloc(ctx, n));
    if (text == nullptr) {
        *outOfMemory = true;
        return nullptr;
    }
    *size = kroMLUgetASCII(mlu, kNoCode, kNoCode, text, n);
    if (*size == 0) {
        _kroFree(ctx, text);
        return nullptr;
    }
    return text;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// 'XYZ ' (and its numeric alias): one XYZNumber
// ---------------------------------------------------------------------------------------------------------------

void* _kroType_XYZ_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    *nItems = 0;
    // A larger body is accepted and only its first number taken; a shorter one would read the next tag's bytes.
    if (SizeOfTag < kXYZNumberBytes) return NULL;
    Owned xyz(self->ContextID, _kroMallocZero(self->ContextID, sizeof(kroXYZ)));
    if (!xyz || !_kroReadXYZNumber(io, xyz.as<kroXYZ>())) return NULL;
    *nItems = 1;
    return xyz.release();
}

kroBool _kroType_XYZ_Write(kroTagTypeEntry*, kroIOHandler* io, void* Ptr, uint32_t)
{
    return _kroWriteXYZNumber(io, static_cast<const kroXYZ*>(Ptr));
}

// ---------------------------------------------------------------------------------------------------------------
// 'chrm': channel count, colorant type, then x and y of red, green and blue
// ---------------------------------------------------------------------------------------------------------------

void* _kroType_Chromaticity_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    *nItems = 0;
    constexpr uint32_t kBody = 2 + 2 + 6 * 4;
    constexpr uint32_t kLongerBody = kBody + 4;
    if (SizeOfTag < kBody) return NULL;

    uint16_t nChans = 0;
    if (!_kroReadUInt16Number(io, &nChans)) return NULL;
    // Some writers put a 0 and one more word before the real count; such a body is 4 bytes longer.
    if (nChans == 0 && SizeOfTag == kLongerBody) {
        if (!_kroReadUInt16Number(io, NULL)) return NULL;
        if (!_kroReadUInt16Number(io, &nChans)) return NULL;
    }
    if (nChans != 3) return NULL;
    if (!_kroReadUInt16Number(io, NULL)) return NULL; // colorant (phosphor) type, not kept

    Owned obj(self->ContextID, _kroMallocZero(self->ContextID, sizeof(kroxyYPrimaries)));
    if (!obj) return NULL;
    kroxyYPrimaries* p = obj.as<kroxyYPrimaries>();
    kroxyY* primaries[3] = {&p->Red, &p->Green, &p->Blue};
    for (kroxyY* c : primaries) {
        if (!_kroRead15Fixed16Number(io, &c->x) || !_kroRead15Fixed16Number(io, &c->y)) return NULL;
        c->Y = 1.0;
    }
    *nItems = 1;
    return obj.release();
}

kroBool _kroType_Chromaticity_Write(kroTagTypeEntry*, kroIOHandler* io, void* Ptr, uint32_t)
{
    const kroxyYPrimaries* p = static_cast<const kroxyYPrimaries*>(Ptr);
    if (!_kroWriteUInt16Number(io, 3) || !_kroWriteUInt16Number(io, 0)) return FALSE;
    const kroxyY* primaries[3] = {&p->Red, &p->Green, &p->Blue};
    for (const kroxyY* c : primaries) {
        if (!_kroWrite15Fixed16Number(io, c->x) || !_kroWrite15Fixed16Number(io, c->y)) return FALSE;
    }
    return TRUE;
}

// ---------------------------------------------------------------------------------------------------------------
// 'clro': a count and that many colorant numbers; the object is 16 places, the free ones 0xFF
// ---------------------------------------------------------------------------------------------------------------

void* _kroType_ColorantOrder_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    *nItems = 0;
    if (SizeOfTag < 4) return NULL;
    uint32_t count = 0;
    if (!_kroReadUInt32Number(io, &count)) return NULL;
    if (count > KRO_MAX_CHANNELS || count > SizeOfTag - 4) return NULL;

    Owned order(self->ContextID, _kroMalloc(self->ContextID, KRO_MAX_CHANNELS));
    if (!order) return NULL;
    memset(order.as<uint8_t>(), 0xFF, KRO_MAX_CHANNELS);
    if (!ReadBytes(io, order.as<uint8_t>(), count)) return NULL;
    *nItems = 1;
    return order.release();
}

kroBool _kroType_ColorantOrder_Write(kroTagTypeEntry*, kroIOHandler* io, void* Ptr, uint32_t)
{
    const uint8_t* order = static_cast<const uint8_t*>(Ptr);
    uint32_t count = 0;
    for (uint32_t i = 0; i < KRO_MAX_CHANNELS; ++i) {
        if (order[i] != 0xFF) ++count;
    }
    return _kroWriteUInt32Number(io, count) && WriteBytes(io, order, count);
}

// ---------------------------------------------------------------------------------------------------------------
// Arrays: 'sf32' and 'uf32' (doubles), 'ui08', 'ui32' and 'ui64'. The body is as many numbers as fit in it.
// ---------------------------------------------------------------------------------------------------------------

namespace {

// Allocates the array of a body of SizeOfTag bytes holding numbers of `width` bytes each, kept as elements of
// `elementSize` bytes; NULL when not one number fits or the stream is shorter than the body.
void* AllocArray(kroTagTypeEntry* self, kroIOHandler* io, uint32_t SizeOfTag, uint32_t width, uint32_t elementSize,
                 uint32_t* n)
{
    *n = SizeOfTag / width;
    if (*n == 0 || !StreamHolds(io, *n * width)) return nullptr;
    return _kroCalloc(self->ContextID, *n, elementSize);
}

template <class T, class ReadOne>
void* ReadArray(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag, uint32_t width,
                ReadOne readOne)
{
    *nItems = 0;
    uint32_t n = 0;
    Owned array(self->ContextID, AllocArray(self, io, SizeOfTag, width, sizeof(T), &n));
    if (!array) return nullptr;
    T* values = array.as<T>();
    for (uint32_t i = 0; i < n; ++i) {
        if (!readOne(io, &values[i])) return nullptr;
    }
    *nItems = n;
    return array.release();
}

template <class T, class WriteOne> kroBool WriteArray(kroIOHandler* io, const void* Ptr, uint32_t n, WriteOne writeOne)
{
    const T* values = static_cast<const T*>(Ptr);
    for (uint32_t i = 0; i < n; ++i) {
        if (!writeOne(io, values[i])) return FALSE;
    }
    return TRUE;
}

} // namespace

void* _kroType_S15Fixed16_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    return ReadArray<double>(self, io, nItems, SizeOfTag, 4, _kroRead15Fixed16Number);
}

kroBool _kroType_S15Fixed16_Write(kroTagTypeEntry*, kroIOHandler* io, void* Ptr, uint32_t nItems)
{
    return WriteArray<double>(io, Ptr, nItems, _kroWrite15Fixed16Number);
}

void* _kroType_U16Fixed16_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    return ReadArray<double>(self, io, nItems, SizeOfTag, 4, [](kroIOHandler* h, double* v) {
        uint32_t fixed = 0;
        if (!_kroReadUInt32Number(h, &fixed)) return false;
        *v = _kroU16Fixed16toDouble(fixed);
        return true;
    });
}

kroBool _kroType_U16Fixed16_Write(kroTagTypeEntry*, kroIOHandler* io, void* Ptr, uint32_t nItems)
{
    return WriteArray<double>(io, Ptr, nItems, [](kroIOHandler* h, double v) {
        return _kroWriteUInt32Number(h, _kroDoubleToU16Fixed16(v)) != FALSE;
    });
}

void* _kroType_UInt8_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    *nItems = 0;
    uint32_t n = 0;
    Owned array(self->ContextID, AllocArray(self, io, SizeOfTag, 1, 1, &n));
    if (!array || !ReadBytes(io, array.as<uint8_t>(), n)) return NULL;
    *nItems = n;
    return array.release();
}

kroBool _kroType_UInt8_Write(kroTagTypeEntry*, kroIOHandler* io, void* Ptr, uint32_t nItems)
{
    return WriteBytes(io, Ptr, nItems);
}

void* _kroType_UInt32_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    return ReadArray<uint32_t>(self, io, nItems, SizeOfTag, 4, _kroReadUInt32Number);
}

kroBool _kroType_UInt32_Write(kroTagTypeEntry*, kroIOHandler* io, void* Ptr, uint32_t nItems)
{
    return WriteArray<uint32_t>(io, Ptr, nItems, _kroWriteUInt32Number);
}

void* _kroType_UInt64_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    return ReadArray<uint64_t>(self, io, nItems, SizeOfTag, 8, _kroReadUInt64Number);
}

kroBool _kroType_UInt64_Write(kroTagTypeEntry*, kroIOHandler* io, void* Ptr, uint32_t nItems)
{
    return WriteArray<uint64_t>(io, Ptr, nItems, [](kroIOHandler* h, uint64_t v) {
        return _kroWriteUInt64Number(h, &v) != FALSE;
    });
}

// ---------------------------------------------------------------------------------------------------------------
// 'sig ': one signature
// ---------------------------------------------------------------------------------------------------------------

void* _kroType_Signature_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    *nItems = 0;
    if (SizeOfTag < 4) return NULL;
    Owned sig(self->ContextID, _kroMallocZero(self->ContextID, sizeof(kroSignature)));
    if (!sig || !_kroReadUInt32Number(io, sig.as<kroSignature>())) return NULL;
    *nItems = 1;
    return sig.release();
}

kroBool _kroType_Signature_Write(kroTagTypeEntry*, kroIOHandler* io, void* Ptr, uint32_t)
{
    return _kroWriteUInt32Number(io, *static_cast<const kroSignature*>(Ptr));
}

// ---------------------------------------------------------------------------------------------------------------
// 'dtim': one dateTimeNumber, kept as a broken-down UTC time
// ---------------------------------------------------------------------------------------------------------------

void* _kroType_DateTime_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    *nItems = 0;
    static_assert(sizeof(kroDateTimeNumber) == kDateTimeBytes, "a dateTimeNumber is six 16-bit words");
    if (SizeOfTag < kDateTimeBytes) return NULL;
    kroDateTimeNumber stamp;
    if (io->Read(io, &stamp, sizeof stamp, 1) != 1) return NULL;
    Owned when(self->ContextID, _kroMallocZero(self->ContextID, sizeof(struct tm)));
    if (!when) return NULL;
    _kroDecodeDateTimeNumber(&stamp, when.as<struct tm>());
    *nItems = 1;
    return when.release();
}

kroBool _kroType_DateTime_Write(kroTagTypeEntry*, kroIOHandler* io, void* Ptr, uint32_t)
{
    kroDateTimeNumber stamp;
    _kroEncodeDateTimeNumber(&stamp, static_cast<const struct tm*>(Ptr));
    return io->Write(io, sizeof stamp, &stamp);
}

// ---------------------------------------------------------------------------------------------------------------
// 'meas': observer, backing XYZ, geometry, flare and illuminant type
// ---------------------------------------------------------------------------------------------------------------

void* _kroType_Measurement_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    *nItems = 0;
    if (SizeOfTag < 4 + kXYZNumberBytes + 4 + 4 + 4) return NULL;
    Owned obj(self->ContextID, _kroMallocZero(self->ContextID, sizeof(kroMeasurementConditions)));
    if (!obj) return NULL;
    kroMeasurementConditions* m = obj.as<kroMeasurementConditions>();
    if (!_kroReadUInt32Number(io, &m->Observer) || !_kroReadXYZNumber(io, &m->Backing) ||
        !_kroReadUInt32Number(io, &m->Geometry) || !_kroRead15Fixed16Number(io, &m->Flare) ||
        !_kroReadUInt32Number(io, &m->IlluminantType))
        return NULL;
    *nItems = 1;
    return obj.release();
}

kroBool _kroType_Measurement_Write(kroTagTypeEntry*, kroIOHandler* io, void* Ptr, uint32_t)
{
    const kroMeasurementConditions* m = static_cast<const kroMeasurementConditions*>(Ptr);
    return _kroWriteUInt32Number(io, m->Observer) && _kroWriteXYZNumber(io, &m->Backing) &&
           _kroWriteUInt32Number(io, m->Geometry) && _kroWrite15Fixed16Number(io, m->Flare) &&
           _kroWriteUInt32Number(io, m->IlluminantType);
}

// ---------------------------------------------------------------------------------------------------------------
// 'view': illuminant XYZ, surround XYZ and illuminant type
// ---------------------------------------------------------------------------------------------------------------

void* _kroType_ViewingConditions_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    *nItems = 0;
    if (SizeOfTag < 2 * kXYZNumberBytes + 4) return NULL;
    Owned obj(self->ContextID, _kroMallocZero(self->ContextID, sizeof(kroViewingRecord)));
    if (!obj) return NULL;
    kroViewingRecord* v = obj.as<kroViewingRecord>();
    if (!_kroReadXYZNumber(io, &v->IlluminantXYZ) || !_kroReadXYZNumber(io, &v->SurroundXYZ) ||
        !_kroReadUInt32Number(io, &v->IlluminantType))
        return NULL;
    *nItems = 1;
    return obj.release();
}

kroBool _kroType_ViewingConditions_Write(kroTagTypeEntry*, kroIOHandler* io, void* Ptr, uint32_t)
{
    const kroViewingRecord* v = static_cast<const kroViewingRecord*>(Ptr);
    return _kroWriteXYZNumber(io, &v->IlluminantXYZ) && _kroWriteXYZNumber(io, &v->SurroundXYZ) &&
           _kroWriteUInt32Number(io, v->IlluminantType);
}

// ---------------------------------------------------------------------------------------------------------------
// 'data': a flag, then the rest of the body as data bytes
// ---------------------------------------------------------------------------------------------------------------

namespace {

constexpr uint32_t kDataHeader = (uint32_t)offsetof(kroDataBlock, data);

// The size of the block holding a record with len data bytes (never below the record itself).
uint32_t DataBlockSize(uint32_t len)
{
    const uint32_t bytes = kDataHeader + len;
    return bytes < sizeof(kroDataBlock) ? (uint32_t)sizeof(kroDataBlock) : bytes;
}

} // namespace

void* _kroType_Data_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    *nItems = 0;
    if (SizeOfTag < 4) return NULL;
    const uint32_t len = SizeOfTag - 4;
    if (len > kMaxDataLength || len > KRO_MAX_ALLOC - kDataHeader) return NULL;
    if (!StreamHolds(io, SizeOfTag)) return NULL;

    Owned obj(self->ContextID, _kroMalloc(self->ContextID, DataBlockSize(len)));
    if (!obj) return NULL;
    kroDataBlock* b = obj.as<kroDataBlock>();
    b->len = len;
    if (!_kroReadUInt32Number(io, &b->flag) || !ReadBytes(io, b->data, len)) return NULL;
    *nItems = 1;
    return obj.release();
}

kroBool _kroType_Data_Write(kroTagTypeEntry*, kroIOHandler* io, void* Ptr, uint32_t)
{
    const kroDataBlock* b = static_cast<const kroDataBlock*>(Ptr);
    return _kroWriteUInt32Number(io, b->flag) && WriteBytes(io, b->data, b->len);
}

void* _kroType_Data_Dup(kroTagTypeEntry* self, const void* Ptr, uint32_t)
{
    const kroDataBlock* b = static_cast<const kroDataBlock*>(Ptr);
    if (b->len > KRO_MAX_ALLOC - kDataHeader) return NULL;
    return _kroDupMem(self->ContextID, Ptr, DataBlockSize(b->len));
}

void _kroType_Data_Free(kroTagTypeEntry* self, void* Ptr)
{
    _kroFree(self->ContextID, Ptr);
}

// ---------------------------------------------------------------------------------------------------------------
// 'cicp': four H.273 code points, exactly
// ---------------------------------------------------------------------------------------------------------------

void* _kroType_VideoSignal_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    *nItems = 0;
    if (SizeOfTag != 4) return NULL;
    Owned obj(self->ContextID, _kroMallocZero(self->ContextID, sizeof(kroVideoSignal)));
    if (!obj) return NULL;
    kroVideoSignal* v = obj.as<kroVideoSignal>();
    if (!_kroReadUInt8Number(io, &v->ColourPrimaries) || !_kroReadUInt8Number(io, &v->TransferCharacteristics) ||
        !_kroReadUInt8Number(io, &v->MatrixCoefficients) || !_kroReadUInt8Number(io, &v->VideoFullRangeFlag))
        return NULL;
    *nItems = 1;
    return obj.release();
}

kroBool _kroType_VideoSignal_Write(kroTagTypeEntry*, kroIOHandler* io, void* Ptr, uint32_t)
{
    const kroVideoSignal* v = static_cast<const kroVideoSignal*>(Ptr);
    return _kroWriteUInt8Number(io, v->ColourPrimaries) && _kroWriteUInt8Number(io, v->TransferCharacteristics) &&
           _kroWriteUInt8Number(io, v->MatrixCoefficients) && _kroWriteUInt8Number(io, v->VideoFullRangeFlag);
}

// ---------------------------------------------------------------------------------------------------------------
// 'text': the whole body is 8-bit text, with or without a terminator
// ---------------------------------------------------------------------------------------------------------------

void* _kroType_Text_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    *nItems = 0;
    if (SizeOfTag == 0xFFFFFFFFu || !StreamHolds(io, SizeOfTag)) return NULL;

    Owned text(self->ContextID, _kroMalloc(self->ContextID, SizeOfTag + 1));
    if (!text || !ReadBytes(io, text.as<char>(), SizeOfTag)) return NULL;
    text.as<char>()[SizeOfTag] = 0;

    kroMLU* mlu = kroMLUalloc(self->ContextID, 1);
    if (mlu == NULL) return NULL;
    if (!kroMLUsetASCII(mlu, kNoCode, kNoCode, text.as<char>())) {
        kroMLUfree(mlu);
        return NULL;
    }
    *nItems = 1;
    return mlu;
}

kroBool _kroType_Text_Write(kroTagTypeEntry* self, kroIOHandler* io, void* Ptr, uint32_t)
{
    uint32_t size = 0;
    bool outOfMemory = false;
    Owned text(self->ContextID, FetchASCII(self->ContextID, static_cast<const kroMLU*>(Ptr), &size, &outOfMemory));
    if (!text) return FALSE;
    return WriteBytes(io, text.as<char>(), size); // the terminator included
}

// ---------------------------------------------------------------------------------------------------------------
// 'desc' (textDescription): an ASCII part, then optionally a Unicode part and a ScriptCode part
// ---------------------------------------------------------------------------------------------------------------

namespace {

// The optional Unicode and ScriptCode parts after the ASCII text. A malformed or missing part ends the read
// without undoing what was already set, so a body cut short after its ASCII part still reads; FALSE only when
// memory fails, which fails the whole read rather than dropping a text that is there.
bool ReadDescriptionTail(kroIOHandler* io, kroMLU* mlu, uint32_t remaining)
{
    if (remaining < 8) return true;
    uint32_t count = 0;
    if (!_kroReadUInt32Number(io, NULL) || !_kroReadUInt32Number(io, &count)) return true; // language code, not kept
    remaining -= 8;
    if (count == 0 || count > kMaxDescCount || count > remaining / 2) return true;

    Owned wide(mlu->ContextID, _kroCalloc(mlu->ContextID, count + 1, sizeof(wchar_t)));
    if (!wide) return false;
    uint32_t made = 0;
    if (!_kroReadWCharArrayEx(io, count, wide.as<wchar_t>(), &made)) return true;
    remaining -= 2 * count;

    // The stored text ends at its first terminator; an empty one is kept as a single 0 character.
    const wchar_t* w = wide.as<wchar_t>();
    uint32_t n = 0;
    while (n < made && w[n] != 0) ++n;
    // The pair is new in a text that holds only the 8-bit part, so a refusal here is a memory failure.
    if (!_kroMLUAddBlock(mlu, n == 0 ? (uint32_t)sizeof(wchar_t) : n * (uint32_t)sizeof(wchar_t), w, kUnicodeCode,
                         kUnicodeCode))
        return false;

    if (remaining < 2 + 1 + kScriptCodeBytes) return true;
    uint8_t script[kScriptCodeBytes];
    if (!_kroReadUInt16Number(io, NULL) || !_kroReadUInt8Number(io, NULL)) return true;
    (void)ReadBytes(io, script, kScriptCodeBytes);
    return true;
}

} // namespace

void* _kroType_Text_Description_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    *nItems = 0;
    if (SizeOfTag < 4) return NULL;
    uint32_t count = 0;
    if (!_kroReadUInt32Number(io, &count)) return NULL;
    const uint32_t remaining = SizeOfTag - 4;
    if (count > kMaxDescCount || count > remaining) return NULL;

    Owned text(self->ContextID, _kroMalloc(self->ContextID, count + 1));
    if (!text || !ReadBytes(io, text.as<char>(), count)) return NULL;
    text.as<char>()[count] = 0;

    kroMLU* mlu = kroMLUalloc(self->ContextID, 2);
    if (mlu == NULL) return NULL;
    if (!kroMLUsetASCII(mlu, kNoCode, kNoCode, text.as<char>())) {
        kroMLUfree(mlu);
        return NULL;
    }
    if (!ReadDescriptionTail(io, mlu, remaining - count)) {
        kroMLUfree(mlu);
        return NULL;
    }
    *nItems = 1;
    return mlu;
}

kroBool _kroType_Text_Description_Write(kroTagTypeEntry* self, kroIOHandler* io, void* Ptr, uint32_t)
{
    const kroMLU* mlu = static_cast<const kroMLU*>(Ptr);
    kroContext ctx = self->ContextID;

    // The 8-bit text; an object without text writes an empty one.
    uint32_t size = 0;
    bool outOfMemory = false;
    Owned fetched(ctx, FetchASCII(ctx, mlu, &size, &outOfMemory));
    if (outOfMemory) return FALSE;
    static const char kEmpty[1] = {0};
    const char* ascii = fetched ? fetched.as<char>() : kEmpty;
    if (size == 0) size = 1;
    if (size > KRO_MAX_ALLOC / sizeof(wchar_t)) return FALSE;

    // The Unicode text, cut to as many characters as the 8-bit one has (its terminator included).
    Owned wide(ctx, _kroCalloc(ctx, size, sizeof(wchar_t)));
    if (!wide) return FALSE;
    const char unicode[3] = {(char)0xFF, (char)0xFF, 0};
    kroMLUgetWide(mlu, unicode, unicode, wide.as<wchar_t>(), size * (uint32_t)sizeof(wchar_t));
    // The count is of UTF-16 units: one per character, two for a character above U+FFFF.
    const uint32_t units = _kroWCharArrayUnits(size, wide.as<wchar_t>());

    if (!_kroWriteUInt32Number(io, size) || !WriteBytes(io, ascii, size)) return FALSE;
    if (!_kroWriteUInt32Number(io, 0) || !_kroWriteUInt32Number(io, units)) return FALSE;
    if (!_kroWriteWCharArray(io, size, wide.as<wchar_t>())) return FALSE;
    if (!_kroWriteUInt16Number(io, 0) || !_kroWriteUInt8Number(io, 0) || !WriteZeros(io, kScriptCodeBytes))
        return FALSE;

    // With its type base the tag now holds 3 L + 93 bytes for a text of L characters within U+FFFF; it is brought
    // to a multiple of 4 here.
    const uint32_t tagBytes = 8 + 4 + size + 4 + 4 + 2 * units + 2 + 1 + kScriptCodeBytes;
    return WriteZeros(io, (4 - tagBytes % 4) % 4);
}

// ---------------------------------------------------------------------------------------------------------------
// 'curv' (and its numeric alias): an entry count, then a u8Fixed8 gamma (count 1) or a 16-bit table
// ---------------------------------------------------------------------------------------------------------------

void* _kroType_Curve_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    *nItems = 0;
    if (SizeOfTag < 4) return NULL;
    uint32_t count = 0;
    if (!_kroReadUInt32Number(io, &count)) return NULL;
    const uint32_t remaining = SizeOfTag - 4;

    kroToneCurve* curve = NULL;
    if (count <= 1) {
        // No entry is the identity; one entry is a power curve.
        double params[KRO_MAX_CURVE_PARAMS] = {1.0};
        if (count == 1) {
            uint16_t gamma = 0;
            if (remaining < 2 || !_kroReadUInt16Number(io, &gamma)) return NULL;
            params[0] = _kro8Fixed8toDouble(gamma);
        }
        curve = kroBuildParametricToneCurve(self->ContextID, 1, params);
    } else {
        if (count > kMaxCurveEntries || count > remaining / 2 || !StreamHolds(io, count * 2)) return NULL;
        Owned table(self->ContextID, _kroCalloc(self->ContextID, count, sizeof(uint16_t)));
        if (!table || !_kroReadUInt16Array(io, count, table.as<uint16_t>())) return NULL;
        curve = kroBuildTabulatedToneCurve16(self->ContextID, count, table.as<uint16_t>());
    }
    if (curve == NULL) return NULL;
    *nItems = 1;
    return curve;
}

kroBool _kroType_Curve_Write(kroTagTypeEntry*, kroIOHandler* io, void* Ptr, uint32_t)
{
    const kroToneCurve* curve = static_cast<const kroToneCurve*>(Ptr);
    if (curve->nSegments == 1 && curve->Segments[0].Type == 1) {
        // A pure power curve keeps its exponent rather than a sampled table.
        const kroU8Fixed8Number gamma = _kroDoubleTo8Fixed8(curve->Segments[0].Params[0]);
        return _kroWriteUInt32Number(io, 1) && _kroWriteUInt16Number(io, gamma);
    }
    return _kroWriteUInt32Number(io, curve->nEntries) && _kroWriteUInt16Array(io, curve->nEntries, curve->Table16);
}

// ---------------------------------------------------------------------------------------------------------------
// 'para' (parametricCurve): a function type 0 to 4 and its 1, 3, 4, 5 or 7 parameters g, a, b, c, d, e, f
// ---------------------------------------------------------------------------------------------------------------

namespace {

// Parameters of the ICC function types 0 to 4; the engine's curve type is the function type + 1.
constexpr uint32_t kParametricCount[5] = {1, 3, 4, 5, 7};

} // namespace

void* _kroType_ParametricCurve_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    *nItems = 0;
    if (SizeOfTag < 4) return NULL;
    uint16_t type = 0;
    if (!_kroReadUInt16Number(io, &type) || !_kroReadUInt16Number(io, NULL)) return NULL;
    if (type > 4) {
        kroSignalError(self->ContextID, kroErrorUnsupported, "Unknown parametric curve type '%d'", (int)type);
        return NULL;
    }

    const uint32_t n = kParametricCount[type];
    if ((SizeOfTag - 4) / 4 < n) return NULL;
    double params[KRO_MAX_CURVE_PARAMS] = {};
    for (uint32_t i = 0; i < n; ++i) {
        if (!_kroRead15Fixed16Number(io, &params[i])) return NULL;
    }

    kroToneCurve* curve = kroBuildParametricToneCurve(self->ContextID, (int32_t)type + 1, params);
    if (curve == NULL) return NULL;
    *nItems = 1;
    return curve;
}

kroBool _kroType_ParametricCurve_Write(kroTagTypeEntry* self, kroIOHandler* io, void* Ptr, uint32_t)
{
    const kroToneCurve* curve = static_cast<const kroToneCurve*>(Ptr);
    const int32_t type = curve->nSegments == 1 ? curve->Segments[0].Type : 0;
    if (curve->nSegments != 1 || type < 1) {
        kroSignalError(self->ContextID, kroErrorUnsupported,
                       "Multisegment or Inverted parametric curves cannot be written");
        return FALSE;
    }
    if (type > 5) {
        kroSignalError(self->ContextID, kroErrorUnsupported, "Unsupported parametric curve");
        return FALSE;
    }

    if (!_kroWriteUInt16Number(io, (uint16_t)(type - 1)) || !_kroWriteUInt16Number(io, 0)) return FALSE;
    const double* params = curve->Segments[0].Params;
    for (uint32_t i = 0; i < kParametricCount[type - 1]; ++i) {
        if (!_kroWrite15Fixed16Number(io, params[i])) return FALSE;
    }
    return TRUE;
}
