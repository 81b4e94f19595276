// Tag types of wide texts and record lists: 'mluc', 'pseq', 'psid', 'clrt', 'ncl2' and 'dict', with the pieces
// they share: texts embedded as whole tags, and the position table.
//
// Every count, size and offset comes from a file anyone may hand us. Each one is checked against the bytes that
// remain in the tag body (by division, so the check cannot wrap) before anything is allocated or read, and no read
// leaves the body.

#include "kro_holders.h"
#include "kro_profile.h"

#include <algorithm>
#include <cwchar>
#include <memory>

static_assert(sizeof(wchar_t) == 4, "wide texts are 32-bit characters");

namespace {

constexpr kroTagTypeSignature kSigMluc = KRO_SIG('m', 'l', 'u', 'c');
constexpr kroTagTypeSignature kSigDesc = KRO_SIG('d', 'e', 's', 'c');
constexpr kroTagTypeSignature kSigText = KRO_SIG('t', 'e', 'x', 't');

constexpr uint32_t kVersion4 = 0x04000000u;
constexpr uint32_t kMluRecordSize = 12;
constexpr uint32_t kNameBytes = 32;       // names, prefixes and suffixes of 'clrt' and 'ncl2'
constexpr uint32_t kMaxDictString = 0x100000u;
// Strings of one tag may share bytes; what all of them decode together is held to this many times the tag size,
// so a small tag whose records all point at the same large string cannot cost gigabytes.
constexpr uint64_t kSharingBudget = 4;

template <typename T>
struct CtxFree {
    kroContext ctx;
    void operator()(T* p) const { _kroFree(ctx, p); }
};
template <typename T>
using CtxPtr = std::unique_ptr<T, CtxFree<T>>;

using MLUPtr = kroMLUHolder;
using SeqPtr = kroSequenceHolder;
using ListPtr = kroNamedColorListHolder;
using DictPtr = kroDictHolder;

// The body of the tag being read: where it starts in the stream and how long it is.
struct Body {
    kroIOHandler* io;
    uint32_t start; // stream position of the first byte after the type base
    uint32_t size;

    static Body Here(kroIOHandler* io, uint32_t size) { return Body{io, io->Tell(io), size}; }

    // Bytes of the body after the current position (0 when the stream stands outside it).
    uint32_t Left() const
    {
        const uint32_t at = io->Tell(io);
        if (at < start || at - start > size) return 0;
        return size - (at - start);
    }
    // True when the whole body lies at stream positions that 32 bits can hold.
    bool Addressable() const { return (uint64_t)start + size <= UINT32_MAX; }
    // The stream position just past the body (callers check Addressable first).
    uint32_t End() const { return start + size; }
    // The tag start (8 bytes before the body), which offsets inside the tag count from.
    bool TagStart(uint32_t* base) const
    {
        if (start < 8) return false;
        *base = start - 8;
        return true;
    }
};

// A byte budget shared by the strings or elements of one tag.
struct Budget {
    uint64_t left;
    explicit Budget(uint32_t SizeOfTag) : left(kSharingBudget * ((uint64_t)SizeOfTag + 8)) {}
    bool Take(uint64_t n)
    {
        if (n > left) return false;
        left -= n;
        return true;
    }
};

uint32_t UnitsOf(wchar_t c) { return ((uint32_t)c >= 0x10000u && (uint32_t)c <= 0x10FFFFu) ? 2 : 1; }

bool ReadName(kroIOHandler* io, char name[kNameBytes + 1])
{
    if (io->Read(io, name, kNameBytes, 1) != 1) return false;
    name[kNameBytes] = 0;
    return true;
}

// A name cut to 32 bytes and padded with zeros.
bool WriteName(kroIOHandler* io, const char* name)
{
    char out[kNameBytes] = {};
    if (name != nullptr) memcpy(out, name, strnlen(name, kNameBytes));
    return io->Write(io, kNameBytes, out) != FALSE;
}

bool Seek(kroIOHandler* io, uint32_t at) { return io->Seek(io, at) != FALSE; }

} // namespace

// ---------------------------------------------------------------------------
// Embedded texts

namespace {

// The length of a 'desc' body from its own counts: the 8-bit text, the Unicode text and the 70-byte ScriptCode
// part. A reader may stop before the end of a body (an empty Unicode part ends it early), so the stream is put
// after the body by this length. False when the counts do not fit in the bytes available. The stream is left at
// the body start.
bool DescBodyLength(kroIOHandler* io, uint32_t available, uint32_t* length)
{
    const uint32_t start = io->Tell(io);
    bool ok = false;
    uint32_t n = 0, lang = 0, m = 0;
    if (available >= 4 && _kroReadUInt32Number(io, &n) && n <= available - 4 && available - 4 - n >= 8 &&
        Seek(io, start + 4 + n) && _kroReadUInt32Number(io, &lang) && _kroReadUInt32Number(io, &m)) {
        const uint64_t total = 4ull + n + 8 + 2ull * m + 70;
        if (total <= available) {
            *length = (uint32_t)total;
            ok = true;
        }
    }
    Seek(io, start);
    return ok;
}

} // namespace

// A text held as a complete tag ('desc', 'mluc' or 'text') inside another tag. SizeOfTag counts the bytes
// available from its type base on; the body reader is given SizeOfTag - 8. On success the stream stands after the
// embedded tag. Any MLU already in the slot is freed.
static kroBool _kroReadEmbeddedText(kroTagTypeEntry* self, kroIOHandler* io, kroMLU** mlu, uint32_t SizeOfTag)
{
    _kroAssert(io != NULL && mlu != NULL);
    if (*mlu != NULL) {
        kroMLUfree(*mlu);
        *mlu = NULL;
    }
    if (SizeOfTag < 8) return FALSE;

    const kroTagTypeSignature sig = _kroReadTypeBase(io);
    if (sig != kSigDesc && sig != kSigMluc && sig != kSigText) return FALSE;
    kroTagTypeEntry handler;
    if (_kroCopyTagTypeHandler(self->ContextID, self->ICCVersion, sig, &handler) == NULL || handler.ReadPtr == NULL)
        return FALSE;

    const uint32_t bodyStart = io->Tell(io);
    const uint32_t bodySize = SizeOfTag - 8;
    uint32_t descLength = 0;
    const bool knownEnd = sig == kSigDesc && DescBodyLength(io, bodySize, &descLength);

    uint32_t n = 0;
    kroMLU* text = (kroMLU*)handler.ReadPtr(&handler, io, &n, bodySize);
    if (text == NULL) return FALSE;
    if (knownEnd && io->Tell(io) < bodyStart + descLength && !Seek(io, bodyStart + descLength)) {
        kroMLUfree(text);
        return FALSE;
    }
    *mlu = text;
    return TRUE;
}

// A 'desc' written on its own is padded to a multiple of 4, but inside a sequence
// the next description follows its last byte, as readers (and other writers)
// expect. The body is written to memory first and copied without the padding.
static kroBool WriteUnpaddedDesc(kroTagTypeEntry* handler, kroIOHandler* io, const kroMLU* mlu)
{
    kroContext ctx = handler->ContextID;
    kroIOHandler* counter = kroOpenIOhandlerFromNULL(ctx);
    if (counter == NULL) return FALSE;
    const kroBool counted = handler->WritePtr(handler, counter, (void*)mlu, 1);
    const uint32_t size = counter->UsedSpace;
    kroCloseIOhandler(counter);
    if (!counted || size == 0) return FALSE;

    uint8_t* body = (uint8_t*)_kroMalloc(ctx, size);
    if (body == NULL) return FALSE;
    kroBool ok = FALSE;
    kroIOHandler* mem = kroOpenIOhandlerFromMem(ctx, body, size, "w");
    if (mem != NULL) {
        ok = handler->WritePtr(handler, mem, (void*)mlu, 1) && mem->UsedSpace == size;
        kroCloseIOhandler(mem);
    }
    if (ok) {
        // ASCII count and text, language code, Unicode count and text, then the
        // 2 + 1 + 67 bytes of the Macintosh part.
        auto be32 = [&](uint64_t at) -> uint64_t {
            return at + 4 <= size ? ((uint64_t)body[at] << 24) | ((uint64_t)body[at + 1] << 16) |
                                        ((uint64_t)body[at + 2] << 8) | body[at + 3]
                                  : UINT64_MAX;
        };
        const uint64_t ascii = be32(0);
        const uint64_t unicodeAt = ascii == UINT64_MAX ? UINT64_MAX : 4 + ascii + 4;
        const uint64_t units = unicodeAt == UINT64_MAX ? UINT64_MAX : be32(unicodeAt);
        const uint64_t used = units == UINT64_MAX ? UINT64_MAX : unicodeAt + 4 + 2 * units + 3 + 67;
        ok = used <= size && io->Write(io, (uint32_t)used, body);
    }
    _kroFree(ctx, body);
    return ok;
}

// 'mluc' from version 4.0 on, else 'desc', each with its type base. A NULL MLU writes an empty text.
static kroBool _kroWriteEmbeddedText(kroTagTypeEntry* self, kroIOHandler* io, const kroMLU* mlu)
{
    _kroAssert(io != NULL);
    const kroTagTypeSignature sig = self->ICCVersion >= kVersion4 ? kSigMluc : kSigDesc;
    kroTagTypeEntry handler;
    if (_kroCopyTagTypeHandler(self->ContextID, self->ICCVersion, sig, &handler) == NULL || handler.WritePtr == NULL)
        return FALSE;

    // The 'desc' writer is always handed an object: an absent text is an empty one.
    MLUPtr empty;
    if (mlu == NULL && sig == kSigDesc) {
        empty.reset(kroMLUalloc(self->ContextID, 1));
        if (empty == nullptr) return FALSE;
        mlu = empty.get();
    }
    if (!_kroWriteTypeBase(io, sig)) return FALSE;
    if (sig != kSigDesc) return handler.WritePtr(&handler, io, (void*)mlu, 1);
    return WriteUnpaddedDesc(&handler, io, mlu);
}

// ---------------------------------------------------------------------------
// Position tables

kroBool _kroReadPositionTableBounded(kroTagTypeEntry* self, kroIOHandler* io, uint32_t Count, uint32_t BaseOffset,
                                     uint32_t Limit, void* Cargo, kroPositionTableEntryFn ElementFn)
{
    _kroAssert(io != NULL && ElementFn != NULL);
    const uint32_t at = io->Tell(io);
    if (at > Limit || Count > (Limit - at) / 8) return FALSE;
    if (Count == 0) return TRUE;

    // Two words per element, bounded by the table bytes just checked.
    CtxPtr<uint32_t> pairs((uint32_t*)_kroCalloc(self->ContextID, Count, 2 * sizeof(uint32_t)), {self->ContextID});
    if (pairs == nullptr) return FALSE;
    uint32_t* p = pairs.get();
    for (uint32_t i = 0; i < Count; i++) {
        uint32_t offset = 0, size = 0;
        if (!_kroReadUInt32Number(io, &offset) || !_kroReadUInt32Number(io, &size)) return FALSE;
        const uint64_t from = (uint64_t)offset + BaseOffset;
        if (from > Limit || size > Limit - from) return FALSE;
        p[2 * i] = (uint32_t)from;
        p[2 * i + 1] = size;
    }
    for (uint32_t i = 0; i < Count; i++) {
        if (!Seek(io, p[2 * i])) return FALSE;
        if (!ElementFn(self, io, Cargo, i, p[2 * i + 1])) return FALSE;
    }
    return TRUE;
}

kroBool _kroReadPositionTable(kroTagTypeEntry* self, kroIOHandler* io, uint32_t Count, uint32_t BaseOffset,
                              void* Cargo, kroPositionTableEntryFn ElementFn)
{
    _kroAssert(io != NULL);
    return _kroReadPositionTableBounded(self, io, Count, BaseOffset, io->ReportedSize, Cargo, ElementFn);
}

kroBool _kroWritePositionTable(kroTagTypeEntry* self, kroIOHandler* io, uint32_t Count, uint32_t BaseOffset,
                               void* Cargo, kroPositionTableWriteFn ElementFn)
{
    _kroAssert(io != NULL && ElementFn != NULL);
    if (Count == 0) return TRUE;
    CtxPtr<uint32_t> pairs((uint32_t*)_kroCalloc(self->ContextID, Count, 2 * sizeof(uint32_t)), {self->ContextID});
    if (pairs == nullptr) return FALSE;
    uint32_t* p = pairs.get();

    const uint32_t table = io->Tell(io);
    for (uint32_t i = 0; i < 2 * Count; i++)
        if (!_kroWriteUInt32Number(io, 0)) return FALSE;

    for (uint32_t i = 0; i < Count; i++) {
        const uint32_t before = io->Tell(io);
        if (before < BaseOffset) return FALSE;
        p[2 * i] = before - BaseOffset;
        if (!ElementFn(self, io, Cargo, i)) return FALSE;
        const uint32_t after = io->Tell(io);
        if (after < before) return FALSE;
        p[2 * i + 1] = after - before;
    }

    const uint32_t end = io->Tell(io);
    if (!Seek(io, table)) return FALSE;
    for (uint32_t i = 0; i < 2 * Count; i++)
        if (!_kroWriteUInt32Number(io, p[i])) return FALSE;
    return Seek(io, end);
}

// ---------------------------------------------------------------------------
// 'mluc'

void* _kroType_MLU_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    *nItems = 0;
    const kroContext ctx = self->ContextID;
    uint32_t count = 0, recordSize = 0;
    if (SizeOfTag < 8) return NULL;
    if (!_kroReadUInt32Number(io, &count) || !_kroReadUInt32Number(io, &recordSize)) return NULL;
    if (recordSize != kMluRecordSize) {
        kroSignalError(ctx, kroErrorUnsupported, "multiLocalizedUnicodeType of len != 12 is not supported.");
        return NULL;
    }
    if (count > (SizeOfTag - 8) / kMluRecordSize) return NULL;

    MLUPtr mlu(kroMLUalloc(ctx, count));
    if (mlu == nullptr) return NULL;
    mlu->UsedEntries = count;

    // Offsets count from the tag start; the strings follow the records. While reading, an entry holds its start
    // and length in UTF-16 units from the end of the records.
    const uint64_t stringsAt = 16ull + (uint64_t)kMluRecordSize * count;
    const uint64_t tagEnd = (uint64_t)SizeOfTag + 8;
    uint64_t end = 0; // bytes of string data after the records that some entry reaches
    for (uint32_t i = 0; i < count; i++) {
        uint16_t language = 0, country = 0;
        uint32_t length = 0, offset = 0;
        if (!_kroReadUInt16Number(io, &language) || !_kroReadUInt16Number(io, &country) ||
            !_kroReadUInt32Number(io, &length) || !_kroReadUInt32Number(io, &offset))
            return NULL;
        if ((offset & 1) != 0 || offset < stringsAt || (uint64_t)offset + length > tagEnd) return NULL;
        const uint64_t from = offset - stringsAt;
        kroMLUTranslation& t = mlu->Entries[i];
        t.Language = language;
        t.Country = country;
        t.Offset = (uint32_t)(from / 2);
        t.Len = length / 2;
        end = std::max(end, from + length);
    }

    const uint32_t units = (uint32_t)(end / 2); // end <= SizeOfTag
    if (units == 0) {
        for (uint32_t i = 0; i < count; i++) mlu->Entries[i].Offset = mlu->Entries[i].Len = 0;
        *nItems = 1;
        return mlu.release();
    }
    if (units > KRO_MAX_ALLOC / sizeof(wchar_t)) return NULL;
    mlu->MemPool = (wchar_t*)_kroMallocZero(ctx, units * (uint32_t)sizeof(wchar_t));
    if (mlu->MemPool == NULL) return NULL;
    mlu->PoolSize = units * (uint32_t)sizeof(wchar_t);

    uint32_t chars = 0;
    if (!_kroReadWCharArrayEx(io, units, mlu->MemPool, &chars)) return NULL;
    mlu->PoolUsed = chars * (uint32_t)sizeof(wchar_t);

    // Unit positions become character positions. Without surrogate pairs they are the same; with pairs a table
    // maps every unit position to its character, a position between the halves of a pair to the next character.
    CtxPtr<uint32_t> map(nullptr, {ctx});
    if (chars != units) {
        map.reset((uint32_t*)_kroCalloc(ctx, units + 1, sizeof(uint32_t)));
        if (map == nullptr) return NULL;
        uint32_t u = 0;
        for (uint32_t k = 0; k < chars; k++) {
            map.get()[u++] = k;
            if (UnitsOf(mlu->MemPool[k]) == 2) map.get()[u++] = k + 1;
        }
        map.get()[units] = chars;
    }
    for (uint32_t i = 0; i < count; i++) {
        kroMLUTranslation& t = mlu->Entries[i];
        uint32_t first = t.Offset, last = t.Offset + t.Len; // last <= units
        if (map != nullptr) {
            first = map.get()[first];
            last = map.get()[last];
        }
        t.Offset = first * (uint32_t)sizeof(wchar_t);
        t.Len = (last - first) * (uint32_t)sizeof(wchar_t);
    }
    *nItems = 1;
    return mlu.release();
}

kroBool _kroType_MLU_Write(kroTagTypeEntry* self, kroIOHandler* io, void* Ptr, uint32_t)
{
    const kroMLU* mlu = (const kroMLU*)Ptr;
    if (mlu == NULL) return _kroWriteUInt32Number(io, 0) && _kroWriteUInt32Number(io, kMluRecordSize);

    const uint32_t count = mlu->UsedEntries;
    const uint64_t stringsAt = 16ull + (uint64_t)kMluRecordSize * count;
    const uint32_t chars = mlu->MemPool == NULL ? 0 : mlu->PoolUsed / (uint32_t)sizeof(wchar_t);
    if (stringsAt > UINT32_MAX) return FALSE;

    // Characters above U+FFFF take two units, so record offsets and lengths come from a running unit count.
    bool pairs = false;
    for (uint32_t k = 0; k < chars && !pairs; k++) pairs = UnitsOf(mlu->MemPool[k]) == 2;
    CtxPtr<uint32_t> before(nullptr, {self->ContextID}); // units before each character
    if (pairs) {
        before.reset((uint32_t*)_kroCalloc(self->ContextID, chars + 1, sizeof(uint32_t)));
        if (before == nullptr) return FALSE;
        for (uint32_t k = 0; k < chars; k++) before.get()[k + 1] = before.get()[k] + UnitsOf(mlu->MemPool[k]);
    }

    if (!_kroWriteUInt32Number(io, count) || !_kroWriteUInt32Number(io, kMluRecordSize)) return FALSE;
    for (uint32_t i = 0; i < count; i++) {
        const kroMLUTranslation& t = mlu->Entries[i];
        uint32_t first = t.Offset / (uint32_t)sizeof(wchar_t);
        uint32_t last = (uint32_t)(((uint64_t)t.Offset + t.Len) / sizeof(wchar_t));
        if (last > chars) return FALSE; // a text outside the pool
        if (pairs) {
            first = before.get()[first];
            last = before.get()[last];
        }
        const uint64_t offset = stringsAt + 2ull * first;
        const uint64_t length = 2ull * (last - first);
        if (offset > UINT32_MAX || length > UINT32_MAX) return FALSE;
        if (!_kroWriteUInt16Number(io, t.Language) || !_kroWriteUInt16Number(io, t.Country) ||
            !_kroWriteUInt32Number(io, (uint32_t)length) || !_kroWriteUInt32Number(io, (uint32_t)offset))
            return FALSE;
    }
    return _kroWriteWCharArray(io, chars, mlu->MemPool);
}

// ---------------------------------------------------------------------------
// 'pseq'

void* _kroType_ProfileSequenceDesc_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems,
                                        uint32_t SizeOfTag)
{
    *nItems = 0;
    const Body body = Body::Here(io, SizeOfTag);
    uint32_t count = 0;
    if (SizeOfTag < 4 || !_kroReadUInt32Number(io, &count)) return NULL;
    // Each entry takes 20 bytes of numbers and two texts of at least a type base each.
    if (count > (SizeOfTag - 4) / 36) return NULL;

    SeqPtr seq(kroAllocProfileSequenceDescription(self->ContextID, count));
    if (seq == nullptr) return NULL;
    for (uint32_t i = 0; i < count; i++) {
        kroProfileSequenceEntry& e = seq->Entries[i];
        if (body.Left() < 20) return NULL;
        if (!_kroReadUInt32Number(io, &e.DeviceMfg) || !_kroReadUInt32Number(io, &e.DeviceModel) ||
            !_kroReadUInt64Number(io, &e.Attributes) || !_kroReadUInt32Number(io, &e.Technology))
            return NULL;
        if (!_kroReadEmbeddedText(self, io, &e.Manufacturer, body.Left())) return NULL;
        if (!_kroReadEmbeddedText(self, io, &e.Model, body.Left())) return NULL;
    }
    *nItems = 1;
    return seq.release();
}

kroBool _kroType_ProfileSequenceDesc_Write(kroTagTypeEntry* self, kroIOHandler* io, void* Ptr, uint32_t)
{
    const kroProfileSequenceDescription* seq = (const kroProfileSequenceDescription*)Ptr;
    if (!_kroWriteUInt32Number(io, seq->Count)) return FALSE;
    for (uint32_t i = 0; i < seq->Count; i++) {
        const kroProfileSequenceEntry& e = seq->Entries[i];
        if (!_kroWriteUInt32Number(io, e.DeviceMfg) || !_kroWriteUInt32Number(io, e.DeviceModel) ||
            !_kroWriteUInt64Number(io, &e.Attributes) || !_kroWriteUInt32Number(io, e.Technology))
            return FALSE;
        if (!_kroWriteEmbeddedText(self, io, e.Manufacturer) || !_kroWriteEmbeddedText(self, io, e.Model))
            return FALSE;
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// 'psid'

namespace {

struct SeqIdCargo {
    kroProfileSequenceDescription* seq;
    Budget budget;
};

kroBool ReadSeqIdElement(kroTagTypeEntry* self, kroIOHandler* io, void* Cargo, uint32_t n, uint32_t SizeOfTag)
{
    SeqIdCargo* c = (SeqIdCargo*)Cargo;
    kroProfileSequenceEntry& e = c->seq->Entries[n];
    if (SizeOfTag < sizeof(e.ProfileID) || !c->budget.Take(SizeOfTag)) return FALSE;
    if (io->Read(io, e.ProfileID, sizeof(e.ProfileID), 1) != 1) return FALSE;
    return _kroReadEmbeddedText(self, io, &e.Description, SizeOfTag - (uint32_t)sizeof(e.ProfileID));
}

kroBool WriteSeqIdElement(kroTagTypeEntry* self, kroIOHandler* io, void* Cargo, uint32_t n)
{
    const kroProfileSequenceEntry& e = ((const kroProfileSequenceDescription*)Cargo)->Entries[n];
    if (!io->Write(io, sizeof(e.ProfileID), e.ProfileID)) return FALSE;
    return _kroWriteEmbeddedText(self, io, e.Description);
}

} // namespace

void* _kroType_ProfileSequenceId_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    *nItems = 0;
    const Body body = Body::Here(io, SizeOfTag);
    uint32_t base = 0, count = 0;
    if (!body.TagStart(&base) || !body.Addressable() || SizeOfTag < 4 || !_kroReadUInt32Number(io, &count))
        return NULL;
    if (count > (SizeOfTag - 4) / 8) return NULL;

    SeqPtr seq(kroAllocProfileSequenceDescription(self->ContextID, count));
    if (seq == nullptr) return NULL;
    SeqIdCargo cargo{seq.get(), Budget(SizeOfTag)};
    if (!_kroReadPositionTableBounded(self, io, count, base, body.End(), &cargo, ReadSeqIdElement)) return NULL;
    *nItems = 1;
    return seq.release();
}

kroBool _kroType_ProfileSequenceId_Write(kroTagTypeEntry* self, kroIOHandler* io, void* Ptr, uint32_t)
{
    kroProfileSequenceDescription* seq = (kroProfileSequenceDescription*)Ptr;
    const uint32_t at = io->Tell(io);
    if (at < 8) return FALSE;
    if (!_kroWriteUInt32Number(io, seq->Count)) return FALSE;
    return _kroWritePositionTable(self, io, seq->Count, at - 8, seq, WriteSeqIdElement);
}

// ---------------------------------------------------------------------------
// 'clrt'

void* _kroType_ColorantTable_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    *nItems = 0;
    uint32_t count = 0;
    if (SizeOfTag < 4 || !_kroReadUInt32Number(io, &count)) return NULL;
    if (count > KRO_MAX_CHANNELS) {
        kroSignalError(self->ContextID, kroErrorRange, "Too many colorants '%d'", (int)count);
        return NULL;
    }
    if (count > (SizeOfTag - 4) / (kNameBytes + 6)) return NULL;

    ListPtr list(kroAllocNamedColorList(self->ContextID, count, 0, "", ""));
    if (list == nullptr) return NULL;
    for (uint32_t i = 0; i < count; i++) {
        char name[kNameBytes + 1];
        uint16_t pcs[3];
        if (!ReadName(io, name) || !_kroReadUInt16Array(io, 3, pcs)) return NULL;
        if (!kroAppendNamedColor(list.get(), name, pcs, NULL)) return NULL;
    }
    *nItems = 1;
    return list.release();
}

kroBool _kroType_ColorantTable_Write(kroTagTypeEntry*, kroIOHandler* io, void* Ptr, uint32_t)
{
    const kroNamedColorList* list = (const kroNamedColorList*)Ptr;
    if (!_kroWriteUInt32Number(io, list->nColors)) return FALSE;
    for (uint32_t i = 0; i < list->nColors; i++) {
        const kroNamedColor& c = list->List[i];
        if (!WriteName(io, c.Name) || !_kroWriteUInt16Array(io, 3, c.PCS)) return FALSE;
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// 'ncl2'

void* _kroType_NamedColor_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    *nItems = 0;
    const kroContext ctx = self->ContextID;
    constexpr uint32_t kHeader = 12 + 2 * kNameBytes;
    uint32_t vendorFlag = 0, count = 0, coords = 0;
    char prefix[kNameBytes + 1], suffix[kNameBytes + 1];
    if (SizeOfTag < kHeader) return NULL;
    if (!_kroReadUInt32Number(io, &vendorFlag) || !_kroReadUInt32Number(io, &count) ||
        !_kroReadUInt32Number(io, &coords) || !ReadName(io, prefix) || !ReadName(io, suffix))
        return NULL;
    if (coords > KRO_MAX_CHANNELS) {
        kroSignalError(ctx, kroErrorRange, "Too many device coordinates '%d'", (int)coords);
        return NULL;
    }
    // A list holds at most 65536 colours; the count is refused before anything is allocated for it.
    if (count > 65536) {
        kroSignalError(ctx, kroErrorRange, "Too many named colors '%d'", (int)count);
        return NULL;
    }
    if (count > (SizeOfTag - kHeader) / (kNameBytes + 6 + 2 * coords)) return NULL;

    ListPtr list(kroAllocNamedColorList(ctx, count, coords, prefix, suffix));
    if (list == nullptr) {
        kroSignalError(ctx, kroErrorRange, "Too many named colors '%d'", (int)count);
        return NULL;
    }
    for (uint32_t i = 0; i < count; i++) {
        char root[kNameBytes + 1];
        uint16_t pcs[3];
        uint16_t colorant[KRO_MAX_CHANNELS] = {};
        if (!ReadName(io, root) || !_kroReadUInt16Array(io, 3, pcs) || !_kroReadUInt16Array(io, coords, colorant))
            return NULL;
        if (!kroAppendNamedColor(list.get(), root, pcs, colorant)) return NULL;
    }
    *nItems = 1;
    return list.release();
}

kroBool _kroType_NamedColor_Write(kroTagTypeEntry*, kroIOHandler* io, void* Ptr, uint32_t)
{
    const kroNamedColorList* list = (const kroNamedColorList*)Ptr;
    if (!_kroWriteUInt32Number(io, 0) || !_kroWriteUInt32Number(io, list->nColors) ||
        !_kroWriteUInt32Number(io, list->ColorantCount) || !WriteName(io, list->Prefix) ||
        !WriteName(io, list->Suffix))
        return FALSE;
    for (uint32_t i = 0; i < list->nColors; i++) {
        const kroNamedColor& c = list->List[i];
        if (!WriteName(io, c.Name) || !_kroWriteUInt16Array(io, 3, c.PCS) ||
            !_kroWriteUInt16Array(io, list->ColorantCount, c.DeviceColorant))
            return FALSE;
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// 'dict'

namespace {

// Offset and size of the four parts of a record: name, value, display name, display value.
enum { kName, kValue, kDisplayName, kDisplayValue, kParts };

struct DictRecord {
    uint32_t offset[kParts];
    uint32_t size[kParts];
};

// Where a part lies; offset 0 means absent. False when a present part leaves the tag.
bool PartInTag(const DictRecord& r, int part, uint32_t SizeOfTag)
{
    const uint64_t end = (uint64_t)r.offset[part] + r.size[part];
    return r.offset[part] == 0 || end <= (uint64_t)SizeOfTag + 8;
}

// A name or value: size / 2 UTF-16 units, terminated. *text stays NULL when the part is absent.
bool ReadDictString(kroContext ctx, kroIOHandler* io, uint32_t base, const DictRecord& r, int part, Budget* budget,
                    CtxPtr<wchar_t>* text)
{
    if (r.offset[part] == 0) return true;
    const uint32_t size = r.size[part];
    if (size >= kMaxDictString || !budget->Take(size)) return false;
    const uint32_t units = size / 2;
    text->reset((wchar_t*)_kroMalloc(ctx, (units + 1) * (uint32_t)sizeof(wchar_t)));
    if (*text == nullptr) return false;
    uint32_t chars = 0;
    if (!Seek(io, base + r.offset[part]) || !_kroReadWCharArrayEx(io, units, text->get(), &chars)) return false;
    text->get()[chars] = 0;
    return true;
}

// A display name or value: an 'mluc' body without its type base.
bool ReadDictMLU(kroTagTypeEntry* self, kroIOHandler* io, uint32_t base, const DictRecord& r, int part,
                 Budget* budget, MLUPtr* mlu)
{
    if (r.offset[part] == 0 || r.size[part] == 0) return true;
    if (!budget->Take(r.size[part]) || !Seek(io, base + r.offset[part])) return false;
    uint32_t n = 0;
    mlu->reset((kroMLU*)_kroType_MLU_Read(self, io, &n, r.size[part]));
    return *mlu != nullptr;
}

} // namespace

void* _kroType_Dictionary_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    *nItems = 0;
    const kroContext ctx = self->ContextID;
    const Body body = Body::Here(io, SizeOfTag);
    uint32_t base = 0, count = 0, length = 0;
    if (!body.TagStart(&base) || !body.Addressable() || SizeOfTag < 8) return NULL;
    if (!_kroReadUInt32Number(io, &count) || !_kroReadUInt32Number(io, &length)) return NULL;
    if (length != 16 && length != 24 && length != 32) {
        kroSignalError(ctx, kroErrorUnsupported, "Unknown record length in dictionary '%d'", (int)length);
        return NULL;
    }
    if (count == 0 || count > (SizeOfTag - 8) / length) return NULL;

    CtxPtr<DictRecord> records((DictRecord*)_kroCalloc(ctx, count, sizeof(DictRecord)), {ctx});
    if (records == nullptr) return NULL;
    const int parts = (int)length / 8;
    for (uint32_t i = 0; i < count; i++) {
        DictRecord& r = records.get()[i];
        for (int p = 0; p < parts; p++) {
            if (!_kroReadUInt32Number(io, &r.offset[p]) || !_kroReadUInt32Number(io, &r.size[p])) return NULL;
            if (!PartInTag(r, p, SizeOfTag)) return NULL;
        }
    }

    DictPtr dict(kroDictAlloc(ctx));
    if (dict == nullptr) return NULL;
    Budget budget(SizeOfTag);
    for (uint32_t i = 0; i < count; i++) {
        const DictRecord& r = records.get()[i];
        CtxPtr<wchar_t> name(nullptr, {ctx}), value(nullptr, {ctx});
        MLUPtr displayName, displayValue;
        if (!ReadDictString(ctx, io, base, r, kName, &budget, &name) ||
            !ReadDictString(ctx, io, base, r, kValue, &budget, &value))
            return NULL;
        if (parts > kDisplayName && !ReadDictMLU(self, io, base, r, kDisplayName, &budget, &displayName)) return NULL;
        if (parts > kDisplayValue && !ReadDictMLU(self, io, base, r, kDisplayValue, &budget, &displayValue))
            return NULL;
        if (name == nullptr || value == nullptr) {
            kroSignalError(ctx, kroErrorCorruptData, "Bad dictionary Name/Value");
            return NULL;
        }
        if (!kroDictAddEntry(dict.get(), name.get(), value.get(), displayName.get(), displayValue.get())) return NULL;
    }
    *nItems = 1;
    return dict.release();
}

namespace {

bool WriteDictString(kroIOHandler* io, uint32_t base, const wchar_t* text, DictRecord* r, int part)
{
    if (text == NULL) return true; // offset and size stay 0
    const uint32_t before = io->Tell(io);
    r->offset[part] = before - base;
    if (!_kroWriteWCharArray(io, (uint32_t)wcslen(text), text)) return false;
    r->size[part] = io->Tell(io) - before;
    return true;
}

bool WriteDictMLU(kroTagTypeEntry* self, kroIOHandler* io, uint32_t base, const kroMLU* mlu, DictRecord* r, int part)
{
    if (mlu == NULL) return true;
    const uint32_t before = io->Tell(io);
    r->offset[part] = before - base;
    if (!_kroType_MLU_Write(self, io, (void*)mlu, 1)) return false;
    r->size[part] = io->Tell(io) - before;
    return true;
}

} // namespace

kroBool _kroType_Dictionary_Write(kroTagTypeEntry* self, kroIOHandler* io, void* Ptr, uint32_t)
{
    const kroDict* dict = (const kroDict*)Ptr;
    if (dict == NULL) return FALSE;
    uint32_t count = 0;
    bool anyName = false, anyValue = false;
    for (const kroDictEntry* e = kroDictGetEntryList(dict); e != NULL; e = kroDictNextEntry(e)) {
        count++;
        anyName = anyName || e->DisplayName != NULL;
        anyValue = anyValue || e->DisplayValue != NULL;
    }
    const uint32_t length = anyValue ? 32 : anyName ? 24 : 16;
    const int parts = (int)length / 8;
    if (count == 0) return FALSE; // an empty dictionary has no records to write

    const uint32_t at = io->Tell(io);
    if (at < 8) return FALSE;
    const uint32_t base = at - 8;
    CtxPtr<DictRecord> records((DictRecord*)_kroCalloc(self->ContextID, count, sizeof(DictRecord)),
                               {self->ContextID});
    if (records == nullptr) return FALSE;

    if (!_kroWriteUInt32Number(io, count) || !_kroWriteUInt32Number(io, length)) return FALSE;
    const uint32_t table = io->Tell(io);
    for (uint32_t i = 0; i < count * (uint32_t)parts * 2; i++)
        if (!_kroWriteUInt32Number(io, 0)) return FALSE;

    uint32_t i = 0;
    for (const kroDictEntry* e = kroDictGetEntryList(dict); e != NULL; e = kroDictNextEntry(e), i++) {
        DictRecord* r = &records.get()[i];
        if (!WriteDictString(io, base, e->Name, r, kName) || !WriteDictString(io, base, e->Value, r, kValue))
            return FALSE;
        if (parts > kDisplayName && !WriteDictMLU(self, io, base, e->DisplayName, r, kDisplayName)) return FALSE;
        if (parts > kDisplayValue && !WriteDictMLU(self, io, base, e->DisplayValue, r, kDisplayValue)) return FALSE;
    }

    const uint32_t end = io->Tell(io);
    if (!Seek(io, table)) return FALSE;
    for (uint32_t k = 0; k < count; k++) {
        const DictRecord& r = records.get()[k];
        for (int p = 0; p < parts; p++)
            if (!_kroWriteUInt32Number(io, r.offset[p]) || !_kroWriteUInt32Number(io, r.size[p])) return FALSE;
    }
    return Seek(io, end);
}
