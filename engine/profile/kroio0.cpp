/*
 * Vorelix colour engine: the profile container and tag access.
 *
 * A profile handle opened from a source or made in memory: its header and tag directory, read from the
 * source and kept in the record, and the tags themselves, decoded lazily on first read, written as
 * objects or raw bytes, and linked to one another.
 */
#include "kro_profile.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

/* ======================================================================== */
/* Profile container                                                        */
/* ======================================================================== */

namespace {

constexpr uint32_t kHeaderSize = 128;
// Three 32-bit numbers: signature, offset and size.
constexpr uint32_t kTagEntrySize = 12;
constexpr kroSignature kMagicNumber = 0x61637370u; /* 'acsp' */
constexpr kroSignature kEngineSignature = KRO_SIG('v', 'k', 'r', 'o');
constexpr kroSignature kPlatformApple = KRO_SIG('A', 'P', 'P', 'L');
constexpr kroProfileClassSignature kDisplayClass = KRO_SIG('m', 'n', 't', 'r');

// The closing 0 is an entry like the others and not an end mark, since IsAcceptedClass walks the
// whole array. A class field of 0 is therefore accepted.
constexpr kroProfileClassSignature kAcceptedClasses[] = {
    KRO_SIG('s', 'c', 'n', 'r'), KRO_SIG('m', 'n', 't', 'r'), KRO_SIG('p', 'r', 't', 'r'), KRO_SIG('l', 'i', 'n', 'k'),
    KRO_SIG('s', 'p', 'a', 'c'), KRO_SIG('a', 'b', 's', 't'), KRO_SIG('n', 'm', 'c', 'l'), KRO_SIG('c', 'e', 'n', 'c'),
    KRO_SIG('m', 'i', 'd', ' '), KRO_SIG('m', 'l', 'n', 'k'), KRO_SIG('m', 'v', 'i', 's'), 0,
};

inline kroProfile* AsProfile(kroHPROFILE h)
{
    return static_cast<kroProfile*>(h);
}

// Builds the number byte by byte, so it works on any host byte order and at any alignment. Put32
// is its reverse.
uint32_t Get32(const uint8_t* p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

void Put32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

/* Reads the digits of a number in one base as digits of another (0x440 <-> 440). */
uint32_t BaseToBase(uint32_t in, uint32_t BaseIn, uint32_t BaseOut)
{
    // Digits are kept lowest first. A 32-bit number has at most 32 of them, even in base 2, so the
    // array is ample.
    uint8_t digits[100];
    int len = 0;
    while (in > 0 && len < 100) {
        digits[len++] = (uint8_t)(in % BaseIn);
        in /= BaseIn;
    }
    uint32_t out = 0;
    // Starts from the highest digit: 0x430 read in base 16 leaves the digits 4, 3, 0, and in base
    // 10 they make 430.
    for (int i = len - 1; i >= 0; --i) out = out * BaseOut + digits[i];
    return out;
}

/* Version bytes as a file has them, made into a word whose digits are all decimal. */
uint32_t ValidatedVersion(const uint8_t v[4])
{
    // Each field is capped at 9, because kroGetProfileVersion reads the word's digits as decimal.
    // Bytes 04 A5 have a minor of 10 and become 0x04950000. The last two version bytes are
    // ignored.
    uint8_t major = v[0] > 9 ? 9 : v[0];
    uint8_t minor = (uint8_t)(v[1] >> 4);
    uint8_t revision = (uint8_t)(v[1] & 0x0F);
    if (minor > 9) minor = 9;
    if (revision > 9) revision = 9;
    return ((uint32_t)major << 24) | ((uint32_t)minor << 20) | ((uint32_t)revision << 16);
}

bool IsAcceptedClass(kroProfileClassSignature c)
{
    for (kroProfileClassSignature k : kAcceptedClasses)
        if (k == c) return true;
    return false;
}

// Returns the first slot with this signature, or -1. kroWriteTag marks a deleted slot with
// signature 0, so a search for 0 must find nothing.
int FindSlotNoLinks(const kroProfile* Icc, kroTagSignature sig)
{
    if (sig == 0) return -1;
    for (uint32_t i = 0; i < Icc->TagCount; ++i)
        if (Icc->TagNames[i] == sig) return (int)i;
    return -1;
}

/* Two tags may share one body when they accept exactly the same content. */
bool RulesAgree(const kroTagRule* a, const kroTagRule* b)
{
    // Two tags without rules do not agree, as nothing is known of their content. The types must
    // also be listed in the same order.
    if (a == NULL || b == NULL) return false;
    if (a->ElemCount != b->ElemCount || a->nSupportedTypes != b->nSupportedTypes) return false;
    // The count is capped to the length of the array before it is used as an index.
    const uint32_t n = a->nSupportedTypes < KRO_MAX_TYPES_IN_TAG_RULE ? a->nSupportedTypes : KRO_MAX_TYPES_IN_TAG_RULE;
    for (uint32_t i = 0; i < n; ++i)
        if (a->SupportedTypes[i] != b->SupportedTypes[i]) return false;
    return true;
}

/* Loads the header and the tag directory; the tags themselves stay in the source. */
kroBool ReadHeader(kroProfile* Icc)
{
    kroIOHandler* io = Icc->IOhandler;
    uint8_t h[kHeaderSize];
    if (io->Read(io, h, sizeof(h), 1) != 1) return FALSE;

    // Tested first, so that data of another kind is turned down before its bytes are taken for
    // header fields.
    if (Get32(h + 36) != kMagicNumber) {
        kroSignalError(Icc->ContextID, kroErrorBadSignature, "not an ICC profile, invalid signature");
        return FALSE;
    }

    Icc->CMM = Get32(h + 4);
    Icc->DeviceClass = Get32(h + 12);
    Icc->ColorSpace = Get32(h + 16);
    Icc->PCS = Get32(h + 20);
    Icc->RenderingIntent = Get32(h + 64);
    Icc->platform = Get32(h + 40);
    Icc->flags = Get32(h + 44);
    Icc->manufacturer = Get32(h + 48);
    Icc->model = Get32(h + 52);
    Icc->creator = Get32(h + 80);
    // The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
    Icc->attributes = ((uint64_t)Get32(h + 56) << 32) | Get32(h + 60);

    Icc->Version = ValidatedVersion(h + 8);
    // 5.0 (0x05000000) still passes, while 5.1 (0x05100000) is refused.
    if (Icc->Version > 0x05000000u) {
        kroSignalError(Icc->ContextID, kroErrorUnsupported, "Unsupported profile version '0x%x'", Icc->Version);
        return FALSE;
    }
    if (!IsAcceptedClass(Icc->DeviceClass)) {
        kroSignalError(Icc->ContextID, kroErrorUnsupported, "Unsupported device class '0x%x'", Icc->DeviceClass);
        return FALSE;
    }

    /* Tag data must lie within what the header claims and what is really there. */
    uint32_t HeaderSize = Get32(h + 0);
    // A header that claims more than the source holds is cut to the real size. A smaller claim
    // stands and limits the tags further.
    if (HeaderSize >= io->ReportedSize) HeaderSize = io->ReportedSize;

    kroDateTimeNumber dt;
    // The copied fields are still big-endian, which is the form _kroDecodeDateTimeNumber expects.
    memcpy(&dt, h + 24, sizeof(dt));
    _kroDecodeDateTimeNumber(&dt, &Icc->Created);
    memcpy(Icc->ProfileID, h + 84, sizeof(Icc->ProfileID));

    uint32_t TagCount;
    if (!_kroReadUInt32Number(io, &TagCount)) return FALSE;
    /* The directory must fit in the data that follows the count. */
    const uint32_t room = io->ReportedSize > kHeaderSize + 4 ? io->ReportedSize - (kHeaderSize + 4) : 0;
    // The first limit protects the fixed slot arrays, the second keeps the directory inside the
    // source. A source of 156 bytes has room for 24, which is two entries. Dividing room avoids a
    // product that could overflow.
    if (TagCount > KRO_MAX_TABLE_TAG || TagCount > room / kTagEntrySize) {
        kroSignalError(Icc->ContextID, kroErrorRange, "Too many tags (%d)", (int)(TagCount > 0x7FFFFFFFu ? 0x7FFFFFFF : TagCount));
        return FALSE;
    }

    for (uint32_t i = 0; i < TagCount; ++i) {
        uint32_t sig, offset, size;
        if (!_kroReadUInt32Number(io, &sig)) return FALSE;
        if (!_kroReadUInt32Number(io, &offset)) return FALSE;
        if (!_kroReadUInt32Number(io, &size)) return FALSE;

        /* 64-bit sum: an entry whose end wraps cannot slip under the limit. */
        if (size == 0 || offset == 0 || (uint64_t)offset + size > HeaderSize) continue;

        // Entries skipped above take no slot, so n can fall behind i.
        const uint32_t n = Icc->TagCount;
        Icc->TagNames[n] = sig;
        Icc->TagOffsets[n] = offset;
        Icc->TagSizes[n] = size;

        /* Tags of the same kind over the same bytes become one tag read through a link. */
        const kroTagRule* rule = NULL;
        bool ruleLooked = false;
        // There is no break, so the last match wins: if A, B and C agree and share the same bytes,
        // B links to A and C links to B. _kroFindTagSlot follows such chains.
        for (uint32_t j = 0; j < n; ++j) {
            if (Icc->TagOffsets[j] != offset || Icc->TagSizes[j] != size) continue;
            // The rule for sig is looked up once at most, and only if an earlier tag has the same
            // offset and size.
            if (!ruleLooked) {
                rule = _kroGetTagRule(Icc->ContextID, sig);
                ruleLooked = true;
            }
            if (RulesAgree(rule, _kroGetTagRule(Icc->ContextID, Icc->TagNames[j]))) Icc->TagLinked[n] = Icc->TagNames[j];
        }
        Icc->TagCount++;
    }

    // Lookup stops at the first slot with a signature, so a second one could not be reached.
    // Entries left out of the directory do not count as duplicates.
    for (uint32_t i = 0; i < Icc->TagCount; ++i) {
        for (uint32_t j = i + 1; j < Icc->TagCount; ++j) {
            if (Icc->TagNames[i] == Icc->TagNames[j]) {
                kroSignalError(Icc->ContextID, kroErrorRange, "Duplicate tag found");
                return FALSE;
            }
        }
    }
    return TRUE;
}

/* Frees a placeholder that never became a profile, with the handler attached to it. */
kroHPROFILE FailOpen(kroProfile* Icc)
{
    // IsWrite is still clear on this path, so closing releases the record without trying to save.
    kroCloseProfile(Icc);
    return NULL;
}

/* Attaches io to a new profile. The profile takes io over: when the open fails, io is closed with it. */
kroHPROFILE OpenFromHandler(kroContext ContextID, kroIOHandler* io, bool write)
{
    kroProfile* Icc = AsProfile(kroCreateProfilePlaceholder(ContextID));
    if (Icc == NULL) {
        // The profile that would have owned io does not exist, so io is closed here to keep the
        // promise to the caller.
        kroCloseIOhandler(io);
        return NULL;
    }
    Icc->IOhandler = io;
    // A profile for writing starts with an empty directory, and nothing is read from io.
    if (write) {
        Icc->IsWrite = TRUE;
        return Icc;
    }
    if (!ReadHeader(Icc)) return FailOpen(Icc);
    return Icc;
}

} // namespace

// Returns a copy so that the registered entry stays as it is. Handler functions receive this copy
// as their first argument and find the profile's context and version in it.
kroTagTypeEntry _kroHandlerForProfile(const kroProfile* Icc, const kroTagTypeEntry* h)
{
    kroTagTypeEntry copy = *h;
    copy.ContextID = Icc->ContextID;
    copy.ICCVersion = Icc->Version;
    return copy;
}

// Uses the offsets that ReadHeader reads from. The buffer is cleared first, so the bytes after the
// profile ID go out as zeros. UsedSpace is the total size stored in the first field.
kroBool _kroWriteProfileHeader(const kroProfile* Icc, kroIOHandler* io, uint32_t UsedSpace)
{
    uint8_t h[kHeaderSize];
    memset(h, 0, sizeof(h));
    Put32(h + 0, UsedSpace);
    Put32(h + 4, Icc->CMM);
    Put32(h + 8, Icc->Version);
    Put32(h + 12, Icc->DeviceClass);
    Put32(h + 16, Icc->ColorSpace);
    Put32(h + 20, Icc->PCS);
    kroDateTimeNumber dt;
    _kroEncodeDateTimeNumber(&dt, &Icc->Created);
    memcpy(h + 24, &dt, sizeof(dt));
    Put32(h + 36, kMagicNumber);
    Put32(h + 40, Icc->platform);
    Put32(h + 44, Icc->flags);
    Put32(h + 48, Icc->manufacturer);
    Put32(h + 52, Icc->model);
    Put32(h + 56, (uint32_t)(Icc->attributes >> 32));
    Put32(h + 60, (uint32_t)Icc->attributes);
    Put32(h + 64, Icc->RenderingIntent);
    /* The PCS illuminant is D50 in every profile. */
    Put32(h + 68, (uint32_t)_kroDoubleTo15Fixed16(0.9642));
    // The three numbers are encoded as 0x0000F6D6, 0x00010000 and 0x0000D32D.
    Put32(h + 72, (uint32_t)_kroDoubleTo15Fixed16(1.0));
    Put32(h + 76, (uint32_t)_kroDoubleTo15Fixed16(0.8249));
    Put32(h + 80, Icc->creator);
    memcpy(h + 84, Icc->ProfileID, sizeof(Icc->ProfileID));
    return io->Write(io, sizeof(h), h);
}

// Base of both opened and new profiles. The zeroed memory matters: it means no tags, no links, no
// I/O handler and IsWrite clear. The caller owns the result and ends it with kroCloseProfile.
kroHPROFILE kroCreateProfilePlaceholder(kroContext ContextID)
{
    kroProfile* Icc = static_cast<kroProfile*>(_kroMallocZero(ContextID, sizeof(kroProfile)));
    if (Icc == NULL) return NULL;

    Icc->ContextID = ContextID;
    Icc->TagCount = 0;
    Icc->Version = 0x02100000u;
    Icc->CMM = kEngineSignature;
    Icc->creator = kEngineSignature;
    Icc->platform = kPlatformApple;
    Icc->DeviceClass = kDisplayClass;

    // Nothing but the record has been allocated so far, so freeing it is the whole clean-up.
    if (!_kroCurrentUTCTime(&Icc->Created)) {
        _kroFree(ContextID, Icc);
        return NULL;
    }
    /* Without its mutex a profile could not be shared between threads safely. */
    Icc->UsrMutex = _kroCreateMutex(ContextID);
    if (Icc->UsrMutex == NULL) {
        _kroFree(ContextID, Icc);
        return NULL;
    }
    return Icc;
}

// NULL can mean either a NULL handle or a profile made with the NULL context.
kroContext kroGetProfileContextID(kroHPROFILE hProfile)
{
    return hProfile == NULL ? NULL : AsProfile(hProfile)->ContextID;
}

kroIOHandler* kroGetProfileIOhandler(kroHPROFILE hProfile)
{
    return hProfile == NULL ? NULL : AsProfile(hProfile)->IOhandler;
}

// The cast is needed because the handler takes a plain pointer; it is opened with "r", for
// reading. The header and directory are read at once, tags only when asked for.
kroHPROFILE kroOpenProfileFromMemTHR(kroContext ContextID, const void* MemPtr, uint32_t dwSize)
{
    kroIOHandler* io = kroOpenIOhandlerFromMem(ContextID, const_cast<void*>(MemPtr), dwSize, "r");
    if (io == NULL) return NULL;
    return OpenFromHandler(ContextID, io, false);
}

kroHPROFILE kroOpenProfileFromMem(const void* MemPtr, uint32_t dwSize)
{
    return kroOpenProfileFromMemTHR(NULL, MemPtr, dwSize);
}

kroHPROFILE kroOpenProfileFromFileTHR(kroContext ContextID, const char* FileName, const char* sAccess)
{
    _kroAssert(FileName != NULL);
    _kroAssert(sAccess != NULL);
    /* A profile for writing leaves its file as it is until the save on close replaces it whole. */
    const bool write = *sAccess == 'w' || *sAccess == 'W';
    // The access string decides the kind of handler as well as the mode: "w" or "W" as its first
    // character means writing, anything else reading.
    kroIOHandler* io = write ? _kroOpenIOhandlerForSaveOnClose(ContextID, FileName, sAccess)
                             : kroOpenIOhandlerFromFile(ContextID, FileName, sAccess);
    if (io == NULL) return NULL;
    return OpenFromHandler(ContextID, io, write);
}

kroHPROFILE kroOpenProfileFromFile(const char* FileName, const char* sAccess)
{
    return kroOpenProfileFromFileTHR(NULL, FileName, sAccess);
}

kroHPROFILE kroOpenProfileFromStreamTHR(kroContext ContextID, FILE* ICCProfile, const char* sAccess)
{
    _kroAssert(ICCProfile != NULL);
    _kroAssert(sAccess != NULL);
    kroIOHandler* io = kroOpenIOhandlerFromStream(ContextID, ICCProfile);
    if (io == NULL) return NULL; /* the stream is closed already */
    // The first character alone decides, as in the opening by file name. From here the new profile
    // owns io, and a failed open closes it.
    return OpenFromHandler(ContextID, io, *sAccess == 'w' || *sAccess == 'W');
}

kroHPROFILE kroOpenProfileFromStream(FILE* ICCProfile, const char* sAccess)
{
    return kroOpenProfileFromStreamTHR(NULL, ICCProfile, sAccess);
}

// Takes io over whatever the outcome, so the caller must not close it after a NULL result.
kroHPROFILE kroOpenProfileFromIOhandlerTHR(kroContext ContextID, kroIOHandler* io)
{
    _kroAssert(io != NULL);
    return OpenFromHandler(ContextID, io, false);
}

// Like kroOpenProfileFromIOhandlerTHR, but with write set the header is not read and the profile
// is saved when it is closed, if io has a file name.
kroHPROFILE kroOpenProfileFromIOhandler2THR(kroContext ContextID, kroIOHandler* io, kroBool write)
{
    _kroAssert(io != NULL);
    return OpenFromHandler(ContextID, io, write != FALSE);
}

/* Frees a slot's object through its type handler (raw bytes and objects without one with
   _kroFree) and clears the slot's object. */
static void _kroReleaseTagObject(kroProfile* Icc, int n)
{
    _kroAssert(Icc != NULL);
    _kroAssert(n >= 0 && n < KRO_MAX_TABLE_TAG);
    void* obj = Icc->TagPtrs[n];
    if (obj == NULL) return;
    const kroTagTypeEntry* h = Icc->TagTypeHandlers[n];
    // Raw bytes come from _kroDupMem and have no type handler, so they are freed directly.
    if (Icc->TagSaveAsRaw[n] || h == NULL || h->FreePtr == NULL) {
        _kroFree(Icc->ContextID, obj);
    } else {
        kroTagTypeEntry copy = _kroHandlerForProfile(Icc, h);
        copy.FreePtr(&copy, obj);
    }
    // With the pointer cleared, a second release of the slot does nothing.
    Icc->TagPtrs[n] = NULL;
}

kroBool kroCloseProfile(kroHPROFILE hProfile)
{
    kroProfile* Icc = AsProfile(hProfile);
    if (Icc == NULL) return FALSE;

    kroBool rc = TRUE;
    // The save comes first, while the tags and the I/O handler are still there; the file name
    // itself belongs to that handler. Without a name the result is FALSE, but everything below is
    // still released.
    if (Icc->IsWrite) {
        Icc->IsWrite = FALSE;
        const char* name = Icc->IOhandler != NULL ? Icc->IOhandler->PhysicalFile : NULL;
        rc = (name != NULL && *name != 0) ? kroSaveProfileToFile(Icc, name) : FALSE;
    }

    // Each object is freed once, because a linked slot holds no object of its own: reading through
    // a link stores the object in the target's slot.
    for (uint32_t i = 0; i < Icc->TagCount; ++i) _kroReleaseTagObject(Icc, (int)i);

    // A handler that fails to close turns the result to FALSE, even after a good save.
    if (Icc->IOhandler != NULL && !kroCloseIOhandler(Icc->IOhandler)) rc = FALSE;

    // The mutex and the record go last, since releasing the tags needs the record. The handle must
    // not be used after this, nor any object obtained from kroReadTag.
    _kroDestroyMutex(Icc->ContextID, Icc->UsrMutex);
    _kroFree(Icc->ContextID, Icc);
    return rc;
}

/* ------------------------------------------------------------- directory */

uint32_t kroGetTagCount(kroHPROFILE hProfile)
{
    // All bits set stands for a NULL handle, as 0 is a valid count. Deleted tags are still
    // counted, because their slots stay in the directory.
    return hProfile == NULL ? 0xFFFFFFFFu : AsProfile(hProfile)->TagCount;
}

kroTagSignature kroGetTagSignature(kroHPROFILE hProfile, uint32_t n)
{
    const kroProfile* Icc = AsProfile(hProfile);
    // A result of 0 also comes from a slot whose tag was deleted, so loops over the directory
    // should expect it in the middle.
    if (Icc == NULL || n >= Icc->TagCount) return 0;
    return Icc->TagNames[n];
}

kroBool kroGetTagOffsetAndSize(kroHPROFILE hProfile, uint32_t n, uint32_t* TagOffset, uint32_t* TagSize)
{
    const kroProfile* Icc = AsProfile(hProfile);
    if (Icc == NULL || n >= Icc->TagCount) return FALSE;
    // kroWriteTag and kroLinkTag store 0 for both numbers; kroWriteRawTag stores the size but an
    // offset of 0. Either output pointer may be NULL.
    if (TagOffset != NULL) *TagOffset = Icc->TagOffsets[n];
    if (TagSize != NULL) *TagSize = Icc->TagSizes[n];
    return TRUE;
}

kroBool kroIsTag(kroHPROFILE hProfile, kroTagSignature sig)
{
    // Looks at the tag's own slot only, so a link counts as present even when its target is
    // missing.
    return _kroFindTagSlot(AsProfile(hProfile), sig, FALSE) >= 0 ? TRUE : FALSE;
}

/* ---------------------------------------------------------------- header */

uint32_t kroGetHeaderRenderingIntent(kroHPROFILE hProfile) { return AsProfile(hProfile)->RenderingIntent; }
// The header accessors here work on the record directly, without a NULL check or the profile's
// lock. The handle must be valid, and callers that share a profile between threads must do their
// own locking.
void kroSetHeaderRenderingIntent(kroHPROFILE hProfile, uint32_t RenderingIntent)
{
    AsProfile(hProfile)->RenderingIntent = RenderingIntent;
}
uint32_t kroGetHeaderFlags(kroHPROFILE hProfile) { return AsProfile(hProfile)->flags; }
void kroSetHeaderFlags(kroHPROFILE hProfile, uint32_t Flags) { AsProfile(hProfile)->flags = Flags; }
uint32_t kroGetHeaderManufacturer(kroHPROFILE hProfile) { return AsProfile(hProfile)->manufacturer; }
void kroSetHeaderManufacturer(kroHPROFILE hProfile, uint32_t manufacturer)
{
    AsProfile(hProfile)->manufacturer = manufacturer;
}
uint32_t kroGetHeaderModel(kroHPROFILE hProfile) { return AsProfile(hProfile)->model; }
void kroSetHeaderModel(kroHPROFILE hProfile, uint32_t model) { AsProfile(hProfile)->model = model; }
uint32_t kroGetHeaderCreator(kroHPROFILE hProfile) { return AsProfile(hProfile)->creator; }
void kroGetHeaderAttributes(kroHPROFILE hProfile, uint64_t* Flags) { *Flags = AsProfile(hProfile)->attributes; }
void kroSetHeaderAttributes(kroHPROFILE hProfile, uint64_t Flags) { AsProfile(hProfile)->attributes = Flags; }
// ProfileID must have room for 16 bytes.
void kroGetHeaderProfileID(kroHPROFILE hProfile, uint8_t* ProfileID)
{
    memcpy(ProfileID, AsProfile(hProfile)->ProfileID, 16);
}
// Reads exactly 16 bytes from ProfileID and keeps a copy.
void kroSetHeaderProfileID(kroHPROFILE hProfile, const uint8_t* ProfileID)
{
    memcpy(AsProfile(hProfile)->ProfileID, ProfileID, 16);
}
kroBool kroGetHeaderCreationDateTime(kroHPROFILE hProfile, struct tm* Dest)
{
    *Dest = AsProfile(hProfile)->Created;
    return TRUE;
}
kroColorSpaceSignature kroGetPCS(kroHPROFILE hProfile) { return AsProfile(hProfile)->PCS; }
void kroSetPCS(kroHPROFILE hProfile, kroColorSpaceSignature pcs) { AsProfile(hProfile)->PCS = pcs; }
kroColorSpaceSignature kroGetColorSpace(kroHPROFILE hProfile) { return AsProfile(hProfile)->ColorSpace; }
void kroSetColorSpace(kroHPROFILE hProfile, kroColorSpaceSignature sig) { AsProfile(hProfile)->ColorSpace = sig; }
kroProfileClassSignature kroGetDeviceClass(kroHPROFILE hProfile) { return AsProfile(hProfile)->DeviceClass; }
void kroSetDeviceClass(kroHPROFILE hProfile, kroProfileClassSignature sig) { AsProfile(hProfile)->DeviceClass = sig; }
uint32_t kroGetEncodedICCversion(kroHPROFILE hProfile) { return AsProfile(hProfile)->Version; }
// Stores the encoded word as given. kroSetProfileVersion is the one that converts a number such as
// 4.3.
void kroSetEncodedICCversion(kroHPROFILE hProfile, uint32_t Version) { AsProfile(hProfile)->Version = Version; }

double kroGetProfileVersion(kroHPROFILE hProfile)
{
    // The upper half holds four digits, two of them after the point: 0x04300000 gives 0x0430, read
    // as 430, and the result is 4.3.
    const uint32_t n = AsProfile(hProfile)->Version >> 16;
    return BaseToBase(n, 16, 10) / 100.0;
}

void kroSetProfileVersion(kroHPROFILE hProfile, double Version)
{
    /* Four decimal digits are all the word holds; other values are brought into that range. */
    double x = std::floor(Version * 100.0 + 0.5);
    // Written as a negated test so that NaN becomes 0 along with negative numbers.
    if (!(x > 0.0)) x = 0.0;
    if (x > 9999.0) x = 9999.0;
    // 4.3 is 430 here, becomes 0x430 and is stored as 0x04300000. The cap of 9999 keeps the result
    // within 16 bits, so the shift loses nothing.
    AsProfile(hProfile)->Version = BaseToBase((uint32_t)x, 10, 16) << 16;
}

/* ======================================================================== */
/* End of profile container                                                 */
/* ======================================================================== */

/* ======================================================================== */
/* Tag access                                                               */
/* ======================================================================== */

/* Releases a slot's data (raw bytes or object); signature, offset and size stay. */
static void _kroDeleteTagByPos(kroProfile* Icc, int i)
{
    _kroAssert(Icc != NULL);
    _kroAssert(i >= 0);
    // An empty slot needs no work; this covers links and tags not yet read from the source.
    if (Icc->TagPtrs[i] == NULL) return;
    if (Icc->TagSaveAsRaw[i]) {
        _kroFree(Icc->ContextID, Icc->TagPtrs[i]);
        // The flag goes with the bytes, so that the empty slot is not taken for a raw one.
        Icc->TagSaveAsRaw[i] = FALSE;
    } else if (Icc->TagTypeHandlers[i] != NULL && Icc->TagTypeHandlers[i]->FreePtr != NULL) {
        // The free function gets a copy of the entry with this profile's context and version, as
        // the other handler calls do.
        kroTagTypeEntry copy = _kroHandlerForProfile(Icc, Icc->TagTypeHandlers[i]);
        copy.FreePtr(&copy, Icc->TagPtrs[i]);
    }
    Icc->TagPtrs[i] = NULL;
}

namespace {

/* Holds a profile's lock for one scope. */
class ProfileLock {
public:
    // Locking can fail, so callers must check Held() before they touch the profile. Icc must not
    // be NULL, as it is read here at once.
    explicit ProfileLock(kroProfile* Icc) : icc_(Icc), held_(_kroLockMutex(Icc->ContextID, Icc->UsrMutex) != FALSE) {}
    // Every return path gives the lock back, including those after an early Release().
    ~ProfileLock() { Release(); }
    ProfileLock(const ProfileLock&) = delete;
    ProfileLock& operator=(const ProfileLock&) = delete;

    bool Held() const { return held_; }
    // Clearing held_ makes a second call harmless, which the destructor relies on.
    void Release()
    {
        if (held_) _kroUnlockMutex(icc_->ContextID, icc_->UsrMutex);
        held_ = false;
    }
    // Takes the lock again after Release(). Slots looked up before that may be out of date and
    // must be searched for again.
    bool Acquire()
    {
        if (!held_) held_ = _kroLockMutex(icc_->ContextID, icc_->UsrMutex) != FALSE;
        return held_;
    }

private:
    // Not owned. The profile must outlive this object, because unlocking goes through its context
    // and mutex.
    kroProfile* icc_;
    // True only while this object has the lock to give back.
    bool held_;
};

/* The slot a write of sig goes to, without touching what it holds: its own slot, or the next free one
   (*IsNew set). FALSE when every slot is taken. */
bool SlotForWrite(kroProfile* Icc, kroTagSignature sig, int* Pos, bool* IsNew)
{
    // Links are not followed, so writing to a linked tag changes that tag and leaves the target
    // alone.
    const int i = _kroFindTagSlot(Icc, sig, FALSE);
    if (i >= 0) {
        *Pos = i;
        *IsNew = false;
        return true;
    }
    // Slots of deleted tags are not used again; new tags go to the end until the directory is
    // full.
    if (Icc->TagCount >= KRO_MAX_TABLE_TAG) {
        kroSignalError(Icc->ContextID, kroErrorRange, "Too many tags (%d)", KRO_MAX_TABLE_TAG);
        return false;
    }
    *Pos = (int)Icc->TagCount;
    *IsNew = true;
    return true;
}

/* Makes a prepared slot current: the old data goes only now that its replacement exists. */
void CommitSlot(kroProfile* Icc, int pos, bool isNew)
{
    // A new slot sits at the old TagCount, so raising the count is what makes it part of the
    // directory. The caller must still fill in all its fields, under the same lock as the
    // SlotForWrite call.
    if (isNew)
        Icc->TagCount++;
    else
        _kroDeleteTagByPos(Icc, pos);
}

// text receives four characters and a terminator, hence the five.
void SigText(char text[5], kroSignature sig)
{
    _kroSignatureToText(text, sig);
}

} // namespace

// Returns -1 for a NULL profile, an unknown signature, a link whose target is missing, or a cycle.
// With FollowLinks clear it gives the tag's own slot, which is what writing and deleting need.
int _kroFindTagSlot(const kroProfile* Icc, kroTagSignature sig, kroBool FollowLinks)
{
    if (Icc == NULL) return -1;
    int i = FindSlotNoLinks(Icc, sig);
    if (!FollowLinks) return i;
    /* A chain is never longer than the directory; a longer one is a cycle. */
    for (uint32_t hops = 0; i >= 0 && Icc->TagLinked[i] != 0; ++hops) {
        // If A links to B and B to A, the loop would never end by itself; the limit ends it with
        // -1.
        if (hops >= KRO_MAX_TABLE_TAG) return -1;
        i = FindSlotNoLinks(Icc, Icc->TagLinked[i]);
    }
    return i;
}

kroBool _kroRuleAllowsType(const kroTagRule* Rule, kroTagTypeSignature Type)
{
    // A tag without a rule allows no type.
    if (Rule == NULL) return FALSE;
    const uint32_t n = Rule->nSupportedTypes < KRO_MAX_TYPES_IN_TAG_RULE ? Rule->nSupportedTypes : KRO_MAX_TYPES_IN_TAG_RULE;
    for (uint32_t i = 0; i < n; ++i)
        if (Rule->SupportedTypes[i] == Type) return TRUE;
    return FALSE;
}

// Reports only what is in memory and never starts a read: a tag that is absent, not yet decoded or
// held as raw bytes gives 0. Links are followed.
kroTagTypeSignature _kroTagDecodedType(kroHPROFILE hProfile, kroTagSignature sig)
{
    kroProfile* Icc = AsProfile(hProfile);
    const int n = _kroFindTagSlot(Icc, sig, TRUE);
    if (n < 0 || Icc->TagPtrs[n] == NULL || Icc->TagSaveAsRaw[n] || Icc->TagTypeHandlers[n] == NULL) return 0;
    return Icc->TagTypeHandlers[n]->Signature;
}

/* The slot for writing a tag: its own slot with the data released, or a new one at the end.
   FALSE when all slots are taken. */
static kroBool _kroClaimTagSlot(kroProfile* Icc, kroTagSignature sig, int* NewPos)
{
    int pos;
    bool isNew;
    // On success the old data is gone at once, so this suits callers that have nothing left that
    // can fail. Others use SlotForWrite and CommitSlot as separate steps.
    if (!SlotForWrite(Icc, sig, &pos, &isNew)) return FALSE;
    CommitSlot(Icc, pos, isNew);
    *NewPos = pos;
    return TRUE;
}

// Decodes the tag on first use and keeps the object in its slot, so later calls return the same
// pointer. The profile owns the object: callers must not free it, and it ends when the tag is
// rewritten, deleted or the profile is closed. NULL covers every failure.
void* kroReadTag(kroHPROFILE hProfile, kroTagSignature sig)
{
    kroProfile* Icc = AsProfile(hProfile);
    ProfileLock lock(Icc);
    if (!lock.Held()) return NULL;
    // When a wildcard is registered, the checks against the tag's rule are left out, and rule may
    // then be NULL.
    const bool lenient = _kroTagWildcardRegistered(Icc->ContextID) != FALSE;

    const int n = _kroFindTagSlot(Icc, sig, TRUE);
    if (n < 0) return NULL;

    if (Icc->TagPtrs[n] != NULL) {
        // The caller would take the bytes for a decoded structure. They are available through
        // kroReadRawTag.
        if (Icc->TagSaveAsRaw[n]) return NULL; /* raw bytes are not an object */
        const kroTagTypeEntry* h = Icc->TagTypeHandlers[n];
        // The rule consulted is that of the signature asked for, which differs from the slot's own
        // when a link was followed.
        const kroTagTypeSignature type = h != NULL ? h->Signature : 0;
        if (type != 0 && (lenient || _kroRuleAllowsType(_kroGetTagRule(Icc->ContextID, sig), type)))
            return Icc->TagPtrs[n];
        _kroReleaseTagObject(Icc, n);
        return NULL;
    }

    const uint32_t offset = Icc->TagOffsets[n];
    const uint32_t size = Icc->TagSizes[n];
    // The type base takes eight bytes, so a smaller size has no body and size - 8 below would
    // wrap. It also ends the search for slots that have no place in the source, which have size 0.
    if (size < 8) return NULL;

    kroIOHandler* io = Icc->IOhandler;
    // A profile made in memory has no source to read from.
    if (io == NULL) {
        kroSignalError(Icc->ContextID, kroErrorCorruptData, "Corrupted built-in profile.");
        return NULL;
    }
    if (!io->Seek(io, offset)) return NULL;

    char tagText[5];
    SigText(tagText, sig);
    const kroTagRule* rule = _kroGetTagRule(Icc->ContextID, sig);
    if (!lenient && rule == NULL) {
        kroSignalError(Icc->ContextID, kroErrorUnsupported, "Unknown tag type '%s' found.", tagText);
        return NULL;
    }

    const kroTagTypeSignature type = _kroReadTypeBase(io);
    if (type == 0) return NULL;
    // The type found in the data must be one the rule lists, before any handler gets to parse the
    // body.
    if (!lenient && !_kroRuleAllowsType(rule, type)) return NULL;

    kroTagTypeEntry call;
    kroTagTypeEntry* handler = _kroCopyTagTypeHandler(Icc->ContextID, Icc->Version, type, &call);
    if (handler == NULL) return NULL;
    // The slot keeps handler for freeing the object later, while call is the local entry used for
    // this read.
    Icc->TagTypeHandlers[n] = handler;

    uint32_t items = 0;
    // The type base is already consumed, so the handler is told the size of the body alone: a tag
    // of 20 bytes leaves 12.
    void* obj = call.ReadPtr(&call, io, &items, size - 8);
    if (obj == NULL) {
        kroSignalError(Icc->ContextID, kroErrorCorruptData, "Corrupted tag '%s'", tagText);
        return NULL;
    }
    // rule cannot be NULL here, as the non-lenient path returned above without one.
    if (!lenient && items < rule->ElemCount) {
        kroSignalError(Icc->ContextID, kroErrorCorruptData, "'%s' Inconsistent number of items: expected %d, got %d",
                       tagText, (int)rule->ElemCount, (int)items);
        // The object is not in the slot yet, so closing the profile would not free it.
        if (call.FreePtr != NULL) call.FreePtr(&call, obj);
        return NULL;
    }

    Icc->TagPtrs[n] = obj;
    return obj;
}

kroBool kroWriteTag(kroHPROFILE hProfile, kroTagSignature sig, const void* data)
{
    kroProfile* Icc = AsProfile(hProfile);
    ProfileLock lock(Icc);
    if (!lock.Held()) return FALSE;

    if (data == NULL) {
        // A NULL data deletes the tag. Only its own slot is emptied, so deleting a link keeps the
        // target.
        const int i = _kroFindTagSlot(Icc, sig, FALSE);
        if (i < 0) return FALSE;
        _kroDeleteTagByPos(Icc, i);
        // Signature 0 hides the slot from every search, while the slots after it keep their index.
        Icc->TagNames[i] = 0;
        return TRUE;
    }

    int pos;
    bool isNew;
    if (!SlotForWrite(Icc, sig, &pos, &isNew)) return FALSE;

    char tagText[5], typeText[5];
    SigText(tagText, sig);
    const kroTagRule* rule = _kroGetTagRule(Icc->ContextID, sig);
    if (rule == NULL) {
        kroSignalError(Icc->ContextID, kroErrorUnsupported, "Unsupported tag '%x'", sig);
        return FALSE;
    }
    // A tag that may have several types lets its rule choose by profile version and content;
    // otherwise the first listed type is taken.
    const kroTagTypeSignature type = rule->DecideType != NULL ? rule->DecideType(kroGetProfileVersion(Icc), data)
                                                              : rule->SupportedTypes[0];
    SigText(typeText, type);
    kroTagTypeEntry call;
    kroTagTypeEntry* handler =
        _kroRuleAllowsType(rule, type) ? _kroCopyTagTypeHandler(Icc->ContextID, Icc->Version, type, &call) : NULL;
    if (handler == NULL) {
        kroSignalError(Icc->ContextID, kroErrorUnsupported, "Unsupported type '%s' for tag '%s'", typeText, tagText);
        return FALSE;
    }

    /* The copy is made before the old tag is released: a failure leaves the tag as it was. */
    void* copy = call.DupPtr != NULL ? call.DupPtr(&call, data, rule->ElemCount) : NULL;
    // A handler without a duplicate function ends here as well, since the profile must have a copy
    // of its own. The caller keeps data.
    if (copy == NULL) {
        kroSignalError(Icc->ContextID, kroErrorCorruptData, "Malformed struct in type '%s' for tag '%s'", typeText,
                       tagText);
        return FALSE;
    }

    // Nothing can fail from here on. As the copy exists already, data may even be the object an
    // earlier kroReadTag returned for this tag.
    CommitSlot(Icc, pos, isNew);
    Icc->TagNames[pos] = sig;
    Icc->TagLinked[pos] = 0;
    Icc->TagSaveAsRaw[pos] = FALSE;
    Icc->TagTypeHandlers[pos] = handler;
    // Size and offset describe a place in the source, and a new object has none.
    Icc->TagSizes[pos] = 0;
    Icc->TagOffsets[pos] = 0;
    Icc->TagPtrs[pos] = copy;
    return TRUE;
}

// Gives the tag in its encoded form, type base included. A NULL Buffer asks for the size;
// otherwise the result is the number of bytes delivered, and 0 means failure. Links are followed.
uint32_t kroReadRawTag(kroHPROFILE hProfile, kroTagSignature sig, void* Buffer, uint32_t BufferSize)
{
    if (Buffer != NULL && BufferSize == 0) return 0;
    kroProfile* Icc = AsProfile(hProfile);
    ProfileLock lock(Icc);
    if (!lock.Held()) return 0;

    int n = _kroFindTagSlot(Icc, sig, TRUE);
    if (n < 0) return 0;

    if (Icc->TagPtrs[n] != NULL && Icc->TagSaveAsRaw[n]) {
        const uint32_t size = Icc->TagSizes[n];
        if (Buffer == NULL) return size;
        // A buffer that is too small gets the beginning of the tag and no error: 100 bytes into a
        // buffer of 40 returns 40.
        const uint32_t len = size < BufferSize ? size : BufferSize;
        memmove(Buffer, Icc->TagPtrs[n], len);
        return len;
    }

    if (Icc->TagPtrs[n] != NULL) {
        /* Encode the object again; reading goes through the usual checks, which take the lock. */
        lock.Release();
        void* obj = kroReadTag(hProfile, sig);
        if (!lock.Acquire() || obj == NULL) return 0;
        // The directory may have changed while the lock was open, so the index is looked up again.
        // The comparison of pointers below only goes on with the object that was just checked.
        n = _kroFindTagSlot(Icc, sig, TRUE);
        if (n < 0 || Icc->TagPtrs[n] != obj) return 0; /* rewritten meanwhile */

        const kroTagRule* rule = _kroGetTagRule(Icc->ContextID, sig);
        const kroTagTypeEntry* h = Icc->TagTypeHandlers[n];
        if (rule == NULL || h == NULL) return 0;

        // With no buffer the same encoding runs into a handler without storage, and its position
        // at the end is the size.
        kroIOHandler* mem = Buffer == NULL ? kroOpenIOhandlerFromNULL(Icc->ContextID)
                                           : kroOpenIOhandlerFromMem(Icc->ContextID, Buffer, BufferSize, "w");
        if (mem == NULL) return 0;
        kroTagTypeEntry call = _kroHandlerForProfile(Icc, h);
        uint32_t result = 0;
        // The type base goes first, as WritePtr writes the body only. If either step fails the
        // result stays 0.
        if (_kroWriteTypeBase(mem, h->Signature) && call.WritePtr(&call, mem, obj, rule->ElemCount))
            result = mem->Tell(mem);
        kroCloseIOhandler(mem);
        return result;
    }

    const uint32_t size = Icc->TagSizes[n];
    // The tag is still in the source, so the directory already knows its size and no read is
    // needed.
    if (Buffer == NULL) return size;
    kroIOHandler* io = Icc->IOhandler;
    if (io == NULL || size == 0) return 0;
    const uint32_t len = size < BufferSize ? size : BufferSize;
    if (!io->Seek(io, Icc->TagOffsets[n])) return 0;
    // len is read as one item, so a source that ends early gives 0 and not a partial count.
    if (io->Read(io, Buffer, len, 1) != 1) return 0;
    return len;
}

// Stores the bytes without looking at them: neither the tag's rule nor its type is checked. data
// should start with the type base, as kroReadRawTag returns it. Until the tag is rewritten,
// kroReadTag gives NULL for it.
kroBool kroWriteRawTag(kroHPROFILE hProfile, kroTagSignature sig, const void* data, uint32_t Size)
{
    kroProfile* Icc = AsProfile(hProfile);
    ProfileLock lock(Icc);
    if (!lock.Held()) return FALSE;

    int pos;
    bool isNew;
    if (!SlotForWrite(Icc, sig, &pos, &isNew)) return FALSE;

    /* The copy is made before the old tag is released: a failure leaves the tag as it was. */
    void* copy = _kroDupMem(Icc->ContextID, data, Size);
    if (copy == NULL) return FALSE;

    CommitSlot(Icc, pos, isNew);
    Icc->TagNames[pos] = sig;
    Icc->TagLinked[pos] = 0;
    Icc->TagSaveAsRaw[pos] = TRUE;
    // Raw bytes have no handler; the raw flag set above is what makes the release use _kroFree.
    Icc->TagTypeHandlers[pos] = NULL;
    Icc->TagPtrs[pos] = copy;
    // Unlike an object, raw data has a known size, and kroReadRawTag needs it.
    Icc->TagSizes[pos] = Size;
    Icc->TagOffsets[pos] = 0;
    return TRUE;
}

// Makes sig an alias of dest, dropping any data sig had. dest is not looked up here, so it may be
// added later; until then reading sig finds nothing.
kroBool kroLinkTag(kroHPROFILE hProfile, kroTagSignature sig, kroTagSignature dest)
{
    kroProfile* Icc = AsProfile(hProfile);
    ProfileLock lock(Icc);
    if (!lock.Held()) return FALSE;

    int pos;
    if (!_kroClaimTagSlot(Icc, sig, &pos)) return FALSE;
    Icc->TagNames[pos] = sig;
    Icc->TagSaveAsRaw[pos] = FALSE;
    // The target is stored as a signature and not as a slot index, so the link survives when dest
    // is written again.
    Icc->TagLinked[pos] = dest;
    Icc->TagPtrs[pos] = NULL;
    Icc->TagTypeHandlers[pos] = NULL;
    Icc->TagSizes[pos] = 0;
    Icc->TagOffsets[pos] = 0;
    return TRUE;
}

kroTagSignature kroTagLinkedTo(kroHPROFILE hProfile, kroTagSignature sig)
{
    kroProfile* Icc = AsProfile(hProfile);
    // Reports one step only: if C links to B and B to A, asking for C gives B. 0 means that the
    // tag is absent or not a link.
    const int n = _kroFindTagSlot(Icc, sig, FALSE);
    return n < 0 ? 0 : Icc->TagLinked[n];
}

/* ======================================================================== */
/* End of tag access                                                        */
/* ======================================================================== */
