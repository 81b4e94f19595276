/*
 * Vorelix colour engine: profile I/O.
 *
 * This unit holds the I/O handlers (counting, memory, file, stream) with the
 * ICC number encoding on top of them, and the profile container and tag
 * access that are built on both.
 */
#include "kro_internal.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

/* ======================================================================== */
/* I/O handlers and ICC number encoding                                     */
/* ======================================================================== */

namespace {

/* The name of every handler that is not over a named file. */
const char kNoPhysicalFile[] = "";

// Seek and Tell carry positions as uint32_t, so this is the largest position a handler can report.
// The handlers compute ends in 64 bits and compare with it before narrowing.
constexpr uint64_t kMaxStreamPosition = 0xFFFFFFFFu;

/* ---------------------------------------------------------------- counting */

/* State of the counting handler: where the next byte would go. */
struct NullState {
    uint32_t Pointer;
};

// Moves the position as a real read would but leaves the caller's buffer untouched, so nothing may
// be taken from it afterwards. On refusal the position stays where it was.
uint32_t NULLRead(kroIOHandler* iohandler, void*, uint32_t size, uint32_t count)
{
    NullState* st = static_cast<NullState*>(iohandler->stream);
    // The sum cannot wrap: the largest product of two 32-bit values plus the largest position is
    // 2^64 - 2^32, which still fits in 64 bits.
    const uint64_t end = (uint64_t)st->Pointer + (uint64_t)size * count;
    if (end > kMaxStreamPosition) return 0; /* a position past 4 GiB cannot be told */
    st->Pointer = (uint32_t)end;
    return count;
}

// Any offset is accepted, even one beyond what was written, and UsedSpace is left alone. Space
// counts as used once a write reaches it.
kroBool NULLSeek(kroIOHandler* iohandler, uint32_t offset)
{
    static_cast<NullState*>(iohandler->stream)->Pointer = offset;
    return TRUE;
}

uint32_t NULLTell(kroIOHandler* iohandler)
{
    return static_cast<NullState*>(iohandler->stream)->Pointer;
}

kroBool NULLWrite(kroIOHandler* iohandler, uint32_t size, const void*)
{
    NullState* st = static_cast<NullState*>(iohandler->stream);
    const uint64_t end = (uint64_t)st->Pointer + size;
    if (end > kMaxStreamPosition) return FALSE; /* the measured size would wrap */
    st->Pointer = (uint32_t)end;
    // UsedSpace is a high-water mark, not a sum. Writing 128 bytes, seeking to 0 and writing the
    // same 128 again leaves it at 128, so a header can be rewritten without changing the measured
    // size.
    if (st->Pointer > iohandler->UsedSpace) iohandler->UsedSpace = st->Pointer;
    return TRUE;
}

kroBool NULLClose(kroIOHandler* iohandler)
{
    _kroFree(iohandler->ContextID, iohandler->stream);
    _kroFree(iohandler->ContextID, iohandler);
    return TRUE;
}

/* ------------------------------------------------------------------ memory */

struct MemState {
    // Owned by the handler when opened for reading, borrowed from the caller when opened for
    // writing; FreeBlockOnClose records which.
    uint8_t* Block;
    // Capacity of Block in bytes, fixed at open. The block is not grown by writes.
    uint32_t Size;
    // Next byte to read or write. Seek and the transfer functions keep it at or below Size; equal
    // to Size means the end.
    uint32_t Pointer;
    uint32_t FreeBlockOnClose;
};

// All or nothing: either the whole request is copied and count returned, or nothing is copied, the
// position stays and 0 is returned. With Size 128 and Pointer 120, asking for 3 items of 4 bytes
// needs 12 where 8 are left, so it fails.
uint32_t MemoryRead(kroIOHandler* iohandler, void* Buffer, uint32_t size, uint32_t count)
{
    MemState* st = static_cast<MemState*>(iohandler->stream);
    if (st == NULL) return 0;

    /* 64-bit: size x count and the end position cannot wrap to a small value. */
    const uint64_t n = (uint64_t)size * count;
    const uint32_t left = st->Pointer <= st->Size ? st->Size - st->Pointer : 0;
    if (n > left) {
        kroSignalError(iohandler->ContextID, kroErrorRead,
                       "Read from memory error. Got %llu bytes, block should be of %llu bytes",
                       (unsigned long long)left, (unsigned long long)n);
        return 0;
    }
    // An empty request succeeds without touching Buffer or Block. Past the check above, n is at
    // most left, so narrowing it to 32 bits loses nothing.
    if (n > 0) {
        memmove(Buffer, st->Block + st->Pointer, (size_t)n);
        st->Pointer += (uint32_t)n;
    }
    return count;
}

kroBool MemorySeek(kroIOHandler* iohandler, uint32_t offset)
{
    MemState* st = static_cast<MemState*>(iohandler->stream);
    // An offset equal to Size is allowed: it is the position reached after reading everything, and
    // a later non-empty read from there fails in MemoryRead.
    if (st == NULL || offset > st->Size) {
        kroSignalError(iohandler->ContextID, kroErrorSeek, "Too few data; probably corrupted profile");
        return FALSE;
    }
    st->Pointer = offset;
    return TRUE;
}

uint32_t MemoryTell(kroIOHandler* iohandler)
{
    const MemState* st = static_cast<const MemState*>(iohandler->stream);
    return st == NULL ? 0 : st->Pointer;
}

kroBool MemoryWrite(kroIOHandler* iohandler, uint32_t size, const void* Ptr)
{
    MemState* st = static_cast<MemState*>(iohandler->stream);
    if (st == NULL) return FALSE;

    /* What does not fit is dropped: the saver measures the size beforehand. */
    const uint32_t left = st->Pointer <= st->Size ? st->Size - st->Pointer : 0;
    // A cut write still returns TRUE. With 4 bytes left and 10 offered, 4 are stored, Pointer ends
    // at Size and UsedSpace counts those 4, so the return value does not tell a caller that data
    // was dropped.
    if (size > left) size = left;
    if (size == 0) return TRUE;

    memmove(st->Block + st->Pointer, Ptr, size);
    st->Pointer += size;
    if (st->Pointer > iohandler->UsedSpace) iohandler->UsedSpace = st->Pointer;
    return TRUE;
}

kroBool MemoryClose(kroIOHandler* iohandler)
{
    MemState* st = static_cast<MemState*>(iohandler->stream);
    if (st != NULL) {
        // A block opened for writing belongs to the caller and holds the result, so it must
        // outlive the handler.
        if (st->FreeBlockOnClose) _kroFree(iohandler->ContextID, st->Block);
        _kroFree(iohandler->ContextID, st);
    }
    _kroFree(iohandler->ContextID, iohandler);
    return TRUE;
}

/* ------------------------------------------------------- file and stream */

uint32_t FileRead(kroIOHandler* iohandler, void* Buffer, uint32_t size, uint32_t count)
{
    // fread returns complete items, so a partial last item is not counted in got. A short read is
    // reported as 0 to match the other handlers, though the file position may already have moved.
    const size_t got = fread(Buffer, size, count, static_cast<FILE*>(iohandler->stream));
    if (got != count) {
        kroSignalError(iohandler->ContextID, kroErrorFile, "Read error. Got %llu bytes, block should be of %llu bytes",
                       (unsigned long long)size * got, (unsigned long long)size * count);
        return 0;
    }
    return count;
}

kroBool FileSeek(kroIOHandler* iohandler, uint32_t offset)
{
    // Unlike MemorySeek, the offset is not compared with the reported size here, so a position
    // beyond the end typically shows up as a failed read later.
    if (fseek(static_cast<FILE*>(iohandler->stream), (long)offset, SEEK_SET) != 0) {
        kroSignalError(iohandler->ContextID, kroErrorFile, "Seek error; probably corrupted file");
        return FALSE;
    }
    return TRUE;
}

uint32_t FileTell(kroIOHandler* iohandler)
{
    const long t = ftell(static_cast<FILE*>(iohandler->stream));
    /* A position past 4 GiB cannot be told in 32 bits: refused rather than wrapped. */
    if (t < 0 || (unsigned long)t > kMaxStreamPosition) {
        kroSignalError(iohandler->ContextID, kroErrorFile, "Tell error; probably corrupted file");
        return 0;
    }
    return (uint32_t)t;
}

kroBool FileWrite(kroIOHandler* iohandler, uint32_t size, const void* Buffer)
{
    // fwrite with a zero size returns 0, which the comparison below would take for a failure, so
    // an empty write is answered here.
    if (size == 0) return TRUE;
    const uint64_t used = (uint64_t)iohandler->UsedSpace + size;
    if (used > kMaxStreamPosition) return FALSE; /* the written size would wrap */
    iohandler->UsedSpace = (uint32_t)used;
    return fwrite(Buffer, size, 1, static_cast<FILE*>(iohandler->stream)) == 1;
}

kroBool FileClose(kroIOHandler* iohandler)
{
    // fclose flushes buffered data, so a write error can first appear here; a caller that saves
    // must look at the result of closing. The handler is freed in either case and must not be used
    // for a second try.
    const bool closed = fclose(static_cast<FILE*>(iohandler->stream)) == 0;
    _kroFree(iohandler->ContextID, iohandler);
    return closed ? TRUE : FALSE;
}

/* The length of an open stream as a reported size; lengths past 4 GiB are cut to the 32-bit limit,
   which is the most any profile can say it holds. */
uint32_t ReportedSizeOf(long length)
{
    // Both callers reject negative lengths first; a negative value would turn into a huge unsigned
    // one here and be reported as the limit.
    return (unsigned long)length > kMaxStreamPosition ? (uint32_t)kMaxStreamPosition : (uint32_t)length;
}

// Shared by the handlers opened by name and those over a caller's stream, so closing either kind
// also closes the underlying FILE.
void InstallFileOperations(kroIOHandler* io)
{
    io->Read = FileRead;
    io->Seek = FileSeek;
    io->Close = FileClose;
    io->Tell = FileTell;
    io->Write = FileWrite;
}

} // namespace

// Opens a handler that stores no data and just tracks positions. Running a save through it yields
// the needed size in UsedSpace, which can then be used to allocate a block for the memory handler.
kroIOHandler* kroOpenIOhandlerFromNULL(kroContext ContextID)
{
    kroIOHandler* iohandler = static_cast<kroIOHandler*>(_kroMallocZero(ContextID, sizeof(kroIOHandler)));
    if (iohandler == NULL) return NULL;

    NullState* st = static_cast<NullState*>(_kroMallocZero(ContextID, sizeof(NullState)));
    if (st == NULL) {
        _kroFree(ContextID, iohandler);
        return NULL;
    }

    iohandler->stream = st;
    iohandler->ContextID = ContextID;
    iohandler->UsedSpace = 0;
    iohandler->ReportedSize = 0;
    iohandler->PhysicalFile = kNoPhysicalFile;
    iohandler->Read = NULLRead;
    iohandler->Seek = NULLSeek;
    iohandler->Close = NULLClose;
    iohandler->Tell = NULLTell;
    iohandler->Write = NULLWrite;
    return iohandler;
}

// Just the first character of AccessMode is examined, so "rb" works as "r". Reading takes a copy
// of Buffer, while writing goes straight into it, so in write mode the caller must keep it alive
// until the handler is closed.
kroIOHandler* kroOpenIOhandlerFromMem(kroContext ContextID, void* Buffer, uint32_t size, const char* AccessMode)
{
    _kroAssert(AccessMode != NULL);

    const char mode = *AccessMode;
    if (mode != 'r' && mode != 'w') {
        kroSignalError(ContextID, kroErrorUnsupported, "Unknown access mode '%c'", mode);
        return NULL;
    }
    if (Buffer == NULL) {
        if (mode == 'r')
            kroSignalError(ContextID, kroErrorRead, "Couldn't read profile from NULL pointer");
        else
            kroSignalError(ContextID, kroErrorWrite, "Couldn't write profile to NULL pointer");
        return NULL;
    }

    kroIOHandler* iohandler = static_cast<kroIOHandler*>(_kroMallocZero(ContextID, sizeof(kroIOHandler)));
    MemState* st = static_cast<MemState*>(_kroMallocZero(ContextID, sizeof(MemState)));
    // Both allocations are tried before either is checked, so one of these pointers may be NULL
    // when passed to _kroFree.
    if (iohandler == NULL || st == NULL) {
        _kroFree(ContextID, st);
        _kroFree(ContextID, iohandler);
        return NULL;
    }

    if (mode == 'r') {
        /* A private copy: the caller may free its block as soon as this returns. */
        st->Block = static_cast<uint8_t*>(_kroDupMem(ContextID, Buffer, size));
        if (st->Block == NULL) {
            _kroFree(ContextID, st);
            _kroFree(ContextID, iohandler);
            kroSignalError(ContextID, kroErrorRead, "Couldn't allocate %ld bytes for profile", (long)size);
            return NULL;
        }
        st->FreeBlockOnClose = TRUE;
        // When reading, the size is known from the start. When writing, it stays 0 and progress is
        // found in UsedSpace instead.
        iohandler->ReportedSize = size;
    } else {
        st->Block = static_cast<uint8_t*>(Buffer);
        st->FreeBlockOnClose = FALSE;
        iohandler->ReportedSize = 0;
    }
    st->Size = size;
    st->Pointer = 0;

    iohandler->stream = st;
    iohandler->ContextID = ContextID;
    iohandler->UsedSpace = 0;
    iohandler->PhysicalFile = kNoPhysicalFile;
    iohandler->Read = MemoryRead;
    iohandler->Seek = MemorySeek;
    iohandler->Close = MemoryClose;
    iohandler->Tell = MemoryTell;
    iohandler->Write = MemoryWrite;
    return iohandler;
}

// Opens a file by name. The mode needs exactly one of 'r' and 'w', with an optional 'e', in any
// order; a repeated or second direction is an error. The 'b' is added here and is not accepted
// from the caller.
kroIOHandler* kroOpenIOhandlerFromFile(kroContext ContextID, const char* FileName, const char* AccessMode)
{
    _kroAssert(FileName != NULL);
    _kroAssert(AccessMode != NULL);

    char direction = 0;
    bool closeOnExec = false;
    for (const char* m = AccessMode; *m != 0; ++m) {
        switch (*m) {
        case 'r':
        case 'w':
            if (direction != 0) {
                kroSignalError(ContextID, kroErrorFile, "Access mode already specified '%c'", *m);
                return NULL;
            }
            direction = *m;
            break;
        case 'e':
            closeOnExec = true;
            break;
        default:
            kroSignalError(ContextID, kroErrorFile, "Wrong access mode '%c'", *m);
            return NULL;
        }
    }
    // Reached by an empty mode or one made of 'e' alone; this returns NULL without signalling an
    // error.
    if (direction == 0) return NULL;

    // "r" becomes "rb" and "ew" becomes "wbe". Without 'e' the third character is the terminator.
    // The 'e' asks the C library to close the descriptor on exec, where it supports that
    // extension.
    const char fopenMode[4] = {direction, 'b', closeOnExec ? 'e' : '\0', '\0'};

    /* The record carries the whole file name after it: a save on close must reach exactly this file,
       however long its name. */
    const size_t nameLen = strlen(FileName);
    // Comparing by subtraction avoids overflow in the addition. A name that passes leaves room for
    // its terminator within KRO_MAX_ALLOC, so the narrowing to 32 bits below relies on that limit
    // fitting too.
    if (nameLen >= KRO_MAX_ALLOC - sizeof(kroIOHandler)) return NULL;
    const uint32_t recordSize = (uint32_t)(sizeof(kroIOHandler) + nameLen + 1);
    kroIOHandler* iohandler = static_cast<kroIOHandler*>(_kroMallocZero(ContextID, recordSize));
    if (iohandler == NULL) return NULL;
    // The name sits directly behind the record in the same allocation. PhysicalFile points at it,
    // so it is released with the handler and must not be freed on its own.
    char* name = reinterpret_cast<char*>(iohandler + 1);
    memcpy(name, FileName, nameLen + 1);

    // Opened after the allocation on purpose of order: mode 'w' truncates an existing file, so
    // running out of memory earlier leaves that file intact and no FILE to close.
    FILE* fm = fopen(FileName, fopenMode);
    if (direction == 'r') {
        if (fm == NULL) {
            _kroFree(ContextID, iohandler);
            kroSignalError(ContextID, kroErrorFile, "File '%s' not found", FileName);
            return NULL;
        }
        const long length = krofilelength(fm);
        if (length < 0) {
            fclose(fm);
            _kroFree(ContextID, iohandler);
            kroSignalError(ContextID, kroErrorFile, "Cannot get size of file '%s'", FileName);
            return NULL;
        }
        iohandler->ReportedSize = ReportedSizeOf(length);
    } else {
        if (fm == NULL) {
            _kroFree(ContextID, iohandler);
            kroSignalError(ContextID, kroErrorFile, "Couldn't create '%s'", FileName);
            return NULL;
        }
        iohandler->ReportedSize = 0;
    }

    iohandler->stream = fm;
    iohandler->ContextID = ContextID;
    iohandler->UsedSpace = 0;
    iohandler->PhysicalFile = name;
    InstallFileOperations(iohandler);
    return iohandler;
}

// On success the handler takes over Stream, and closing the handler closes it. On failure Stream
// is left open and still belongs to the caller.
kroIOHandler* kroOpenIOhandlerFromStream(kroContext ContextID, FILE* Stream)
{
    _kroAssert(Stream != NULL);

    const long length = krofilelength(Stream);
    if (length < 0) {
        kroSignalError(ContextID, kroErrorFile, "Cannot get size of stream");
        return NULL;
    }

    kroIOHandler* iohandler = static_cast<kroIOHandler*>(_kroMallocZero(ContextID, sizeof(kroIOHandler)));
    if (iohandler == NULL) return NULL;

    iohandler->stream = Stream;
    iohandler->ContextID = ContextID;
    iohandler->UsedSpace = 0;
    iohandler->ReportedSize = ReportedSizeOf(length);
    iohandler->PhysicalFile = kNoPhysicalFile;
    InstallFileOperations(iohandler);
    return iohandler;
}

// Dispatches to the handler's own Close, which frees the record even when it returns FALSE, so io
// is invalid after this call whatever the result. A NULL io gives FALSE.
kroBool kroCloseIOhandler(kroIOHandler* io)
{
    if (io == NULL) return FALSE;
    return io->Close(io);
}

/* ------------------------------------------------------------- byte order */

uint16_t _kroAdjustEndianess16(uint16_t Word)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return Word;
#else
    // Word is promoted to int before the left shift, so for 0x1234 the combined value is 0x123412;
    // the cast keeps the low 16 bits, 0x3412.
    return (uint16_t)((Word >> 8) | (Word << 8));
#endif
}

uint32_t _kroAdjustEndianess32(uint32_t DWord)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return DWord;
#else
    // For 0x11223344 the four terms are 0x11, 0x2200, 0x330000 and 0x44000000, giving 0x44332211.
    // The masks drop the neighbouring bytes that the 8-bit shifts carry along.
    return (DWord >> 24) | ((DWord >> 8) & 0x0000FF00u) | ((DWord << 8) & 0x00FF0000u) | (DWord << 24);
#endif
}

void _kroAdjustEndianess64(uint64_t* Result, const uint64_t* QWord)
{
    _kroAssert(Result != NULL);
    _kroAssert(QWord != NULL);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    *Result = *QWord;
#else
    // Going through two local arrays lets Result and QWord be the same variable, since the source
    // is fully copied before anything is stored.
    uint8_t src[8];
    uint8_t dst[8];
    memcpy(src, QWord, 8);
    for (int i = 0; i < 8; ++i) dst[i] = src[7 - i];
    memcpy(Result, dst, 8);
#endif
}

/* ---------------------------------------------------- fixed-point numbers */

kroFloat64Number _kro15Fixed16toDouble(kroS15Fixed16Number fix32)
{
    // The low 16 bits are the fraction: 0x00018000 is 98304, and 98304 / 65536 gives 1.5. A double
    // holds every such value exactly.
    return (kroFloat64Number)fix32 / 65536.0;
}

kroS15Fixed16Number _kroDoubleTo15Fixed16(kroFloat64Number v)
{
    // Rounds to the nearest 1/65536, with ties going upward: a scaled value of 0.5 becomes 1,
    // while -1.5 becomes -1. The NaN test below works because NaN differs from itself, and
    // infinities fall to the saturating comparisons.
    const double x = std::floor(v * 65536.0 + 0.5);
    /* Out-of-range values saturate; converting them directly would be undefined. */
    if (x != x) return 0;
    if (x <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    if (x >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    return (kroS15Fixed16Number)x;
}

kroFloat64Number _kro8Fixed8toDouble(kroU8Fixed8Number fixed8)
{
    return (kroFloat64Number)fixed8 / 256.0;
}

kroU8Fixed8Number _kroDoubleTo8Fixed8(kroFloat64Number val)
{
    /* The 15.16 value with its low byte dropped; outside 0 .. 255.996 the result saturates rather
       than wrapping to an unrelated value. */
    const kroS15Fixed16Number fixed32 = _kroDoubleTo15Fixed16(val);
    if (fixed32 < 0) return 0;
    // Rounding happened at 1/65536, so this step truncates: 0.999 becomes 65470 in 15.16 and 255
    // here, which reads back as about 0.996. For 300.0 the shift gives 76800, which is over 0xFFFF
    // and saturates. NaN arrives as 0.
    const int32_t fixed8 = fixed32 >> 8;
    return fixed8 > 0xFFFF ? (kroU8Fixed8Number)0xFFFF : (kroU8Fixed8Number)fixed8;
}

kroFloat64Number _kroU16Fixed16toDouble(kroU16Fixed16Number fix32)
{
    return (kroFloat64Number)fix32 / 65536.0;
}

kroU16Fixed16Number _kroDoubleToU16Fixed16(kroFloat64Number v)
{
    const double x = std::floor(v * 65536.0 + 0.5);
    // Negative input and NaN both give 0, as the format has no sign. The upper bound is compared
    // as a double, which represents 4294967295 exactly.
    if (x != x || x <= 0.0) return 0;
    if (x >= 4294967295.0) return 0xFFFFFFFFu;
    return (kroU16Fixed16Number)x;
}

/* ------------------------------------------------------------ date and time */

namespace {

// Clamps to 0 .. 65535, so -1 becomes 0 and 70000 becomes 65535 instead of wrapping to 4464.
uint16_t SaturateToWord(int64_t v)
{
    return v < 0 ? (uint16_t)0 : v > 0xFFFF ? (uint16_t)0xFFFF : (uint16_t)v;
}

} // namespace

void _kroDecodeDateTimeNumber(const kroDateTimeNumber* Source, struct tm* Dest)
{
    _kroAssert(Source != NULL);
    _kroAssert(Dest != NULL);

    Dest->tm_sec = _kroAdjustEndianess16(Source->seconds);
    Dest->tm_min = _kroAdjustEndianess16(Source->minutes);
    Dest->tm_hour = _kroAdjustEndianess16(Source->hours);
    Dest->tm_mday = _kroAdjustEndianess16(Source->day);
    // struct tm counts months from 0 and years from 1900, so a stored month 3 of 2024 becomes
    // tm_mon 2 and tm_year 124. The stored fields are not range-checked here: a month of 0 comes
    // out as -1.
    Dest->tm_mon = _kroAdjustEndianess16(Source->month) - 1;
    Dest->tm_year = _kroAdjustEndianess16(Source->year) - 1900;
    // The profile stores no weekday or day of year; -1 marks them as unset, so they must not be
    // used as indexes.
    Dest->tm_wday = -1;
    Dest->tm_yday = -1;
    Dest->tm_isdst = 0;
}

void _kroEncodeDateTimeNumber(kroDateTimeNumber* Dest, const struct tm* Source)
{
    _kroAssert(Source != NULL);
    _kroAssert(Dest != NULL);

    /* 64-bit sums: a year near INT_MAX cannot overflow on its way to 16 bits. */
    Dest->seconds = _kroAdjustEndianess16(SaturateToWord(Source->tm_sec));
    Dest->minutes = _kroAdjustEndianess16(SaturateToWord(Source->tm_min));
    Dest->hours = _kroAdjustEndianess16(SaturateToWord(Source->tm_hour));
    Dest->day = _kroAdjustEndianess16(SaturateToWord(Source->tm_mday));
    // The offsets removed in decoding are added back before the clamp, so tm_year 124 is stored as
    // 2024 and a year before 0 is stored as 0.
    Dest->month = _kroAdjustEndianess16(SaturateToWord((int64_t)Source->tm_mon + 1));
    Dest->year = _kroAdjustEndianess16(SaturateToWord((int64_t)Source->tm_year + 1900));
}

/* ----------------------------------------------------------------- readers */

kroBool _kroReadUInt8Number(kroIOHandler* io, uint8_t* n)
{
    _kroAssert(io != NULL);
    uint8_t tmp;
    if (io->Read(io, &tmp, sizeof(tmp), 1) != 1) return FALSE;
    if (n != NULL) *n = tmp;
    return TRUE;
}

kroBool _kroReadUInt16Number(kroIOHandler* io, uint16_t* n)
{
    _kroAssert(io != NULL);
    uint16_t tmp;
    if (io->Read(io, &tmp, sizeof(tmp), 1) != 1) return FALSE;
    if (n != NULL) *n = _kroAdjustEndianess16(tmp);
    return TRUE;
}

// Reads one element at a time, so a failure midway leaves the earlier elements filled in and the
// position after them. A NULL Array skips n numbers, and n of 0 succeeds without reading.
kroBool _kroReadUInt16Array(kroIOHandler* io, uint32_t n, uint16_t* Array)
{
    _kroAssert(io != NULL);
    for (uint32_t i = 0; i < n; ++i) {
        if (!_kroReadUInt16Number(io, Array != NULL ? Array + i : NULL)) return FALSE;
    }
    return TRUE;
}

kroBool _kroReadUInt32Number(kroIOHandler* io, uint32_t* n)
{
    _kroAssert(io != NULL);
    uint32_t tmp;
    if (io->Read(io, &tmp, sizeof(tmp), 1) != 1) return FALSE;
    if (n != NULL) *n = _kroAdjustEndianess32(tmp);
    return TRUE;
}

kroBool _kroReadFloat32Number(kroIOHandler* io, kroFloat32Number* n)
{
    _kroAssert(io != NULL);
    uint32_t tmp;
    if (io->Read(io, &tmp, sizeof(tmp), 1) != 1) return FALSE;
    // Skipping also skips the checks on the value, so TRUE with a NULL destination says just that
    // four bytes were read.
    if (n == NULL) return TRUE;

    tmp = _kroAdjustEndianess32(tmp);
    float v;
    static_assert(sizeof(v) == sizeof(tmp), "float32Number is 4 bytes");
    // The bits are swapped as an integer and copied into the float afterwards; handling a
    // byte-swapped pattern as a float could alter it. The value is stored before it is judged, so
    // *n may hold a rejected number when FALSE is returned.
    memcpy(&v, &tmp, sizeof(v));
    *n = v;

    /* Magnitudes this large, NaNs, infinities and subnormals do not occur in sound profiles. */
    if (v > 1e20f || v < -1e20f) return FALSE;
    // NaN passes the two comparisons above, since any ordering with NaN is false, and is caught
    // here along with subnormals.
    const int kind = std::fpclassify(v);
    return (kind == FP_ZERO || kind == FP_NORMAL) ? TRUE : FALSE;
}

kroBool _kroReadUInt64Number(kroIOHandler* io, uint64_t* n)
{
    _kroAssert(io != NULL);
    uint64_t tmp;
    if (io->Read(io, &tmp, sizeof(tmp), 1) != 1) return FALSE;
    if (n != NULL) _kroAdjustEndianess64(n, &tmp);
    return TRUE;
}

kroBool _kroRead15Fixed16Number(kroIOHandler* io, kroFloat64Number* n)
{
    _kroAssert(io != NULL);
    uint32_t tmp;
    if (io->Read(io, &tmp, sizeof(tmp), 1) != 1) return FALSE;
    if (n != NULL) *n = _kro15Fixed16toDouble((kroS15Fixed16Number)_kroAdjustEndianess32(tmp));
    return TRUE;
}

kroBool _kroReadXYZNumber(kroIOHandler* io, kroXYZ* XYZ)
{
    _kroAssert(io != NULL);
    // Read in one call, so the layout of kroEncodedXYZNumber has to match the profile: X, Y and Z
    // in order, without padding.
    kroEncodedXYZNumber xyz;
    if (io->Read(io, &xyz, sizeof(xyz), 1) != 1) return FALSE;
    if (XYZ != NULL) {
        XYZ->X = _kro15Fixed16toDouble((kroS15Fixed16Number)_kroAdjustEndianess32((uint32_t)xyz.X));
        XYZ->Y = _kro15Fixed16toDouble((kroS15Fixed16Number)_kroAdjustEndianess32((uint32_t)xyz.Y));
        XYZ->Z = _kro15Fixed16toDouble((kroS15Fixed16Number)_kroAdjustEndianess32((uint32_t)xyz.Z));
    }
    return TRUE;
}

/* ----------------------------------------------------------------- writers */

kroBool _kroWriteUInt8Number(kroIOHandler* io, uint8_t n)
{
    _kroAssert(io != NULL);
    return io->Write(io, sizeof(n), &n);
}

kroBool _kroWriteUInt16Number(kroIOHandler* io, uint16_t n)
{
    _kroAssert(io != NULL);
    const uint16_t tmp = _kroAdjustEndianess16(n);
    return io->Write(io, sizeof(tmp), &tmp);
}

// Stops at the first failed write, leaving the earlier elements written. Unlike the reader, it
// does not allow a NULL Array.
kroBool _kroWriteUInt16Array(kroIOHandler* io, uint32_t n, const uint16_t* Array)
{
    _kroAssert(io != NULL);
    _kroAssert(Array != NULL);
    for (uint32_t i = 0; i < n; ++i) {
        if (!_kroWriteUInt16Number(io, Array[i])) return FALSE;
    }
    return TRUE;
}

kroBool _kroWriteUInt32Number(kroIOHandler* io, uint32_t n)
{
    _kroAssert(io != NULL);
    const uint32_t tmp = _kroAdjustEndianess32(n);
    return io->Write(io, sizeof(tmp), &tmp);
}

kroBool _kroWriteFloat32Number(kroIOHandler* io, kroFloat32Number n)
{
    _kroAssert(io != NULL);
    uint32_t tmp;
    static_assert(sizeof(n) == sizeof(tmp), "float32Number is 4 bytes");
    memcpy(&tmp, &n, sizeof(tmp));
    tmp = _kroAdjustEndianess32(tmp);
    return io->Write(io, sizeof(tmp), &tmp);
}

kroBool _kroWriteUInt64Number(kroIOHandler* io, const uint64_t* n)
{
    _kroAssert(io != NULL);
    _kroAssert(n != NULL);
    uint64_t tmp;
    _kroAdjustEndianess64(&tmp, n);
    return io->Write(io, sizeof(tmp), &tmp);
}

// Values beyond the 15.16 range are written saturated and NaN as 0, with no error, because
// _kroDoubleTo15Fixed16 does not report them.
kroBool _kroWrite15Fixed16Number(kroIOHandler* io, kroFloat64Number n)
{
    _kroAssert(io != NULL);
    const uint32_t tmp = _kroAdjustEndianess32((uint32_t)_kroDoubleTo15Fixed16(n));
    return io->Write(io, sizeof(tmp), &tmp);
}

// The three coordinates go out in a single write, converted and swapped in place in the encoded
// struct, which mirrors _kroReadXYZNumber.
kroBool _kroWriteXYZNumber(kroIOHandler* io, const kroXYZ* XYZ)
{
    _kroAssert(io != NULL);
    _kroAssert(XYZ != NULL);
    kroEncodedXYZNumber xyz;
    xyz.X = (kroS15Fixed16Number)_kroAdjustEndianess32((uint32_t)_kroDoubleTo15Fixed16(XYZ->X));
    xyz.Y = (kroS15Fixed16Number)_kroAdjustEndianess32((uint32_t)_kroDoubleTo15Fixed16(XYZ->Y));
    xyz.Z = (kroS15Fixed16Number)_kroAdjustEndianess32((uint32_t)_kroDoubleTo15Fixed16(XYZ->Z));
    return io->Write(io, sizeof(xyz), &xyz);
}

/* --------------------------------------------------- type base, alignment */

kroSignature _kroReadTypeBase(kroIOHandler* io)
{
    _kroAssert(io != NULL);
    uint32_t base[2]; /* signature, reserved */
    if (io->Read(io, base, sizeof(base), 1) != 1) return 0;
    return _kroAdjustEndianess32(base[0]);
}

kroBool _kroWriteTypeBase(kroIOHandler* io, kroSignature sig)
{
    _kroAssert(io != NULL);
    const uint32_t base[2] = {_kroAdjustEndianess32(sig), 0};
    return io->Write(io, sizeof(base), base);
}

namespace {

/* Bytes from the current position to the next multiple of 4. */
uint32_t AlignmentGap(kroIOHandler* io)
{
    const uint64_t at = io->Tell(io);
    // Position 13 gives 16 & ~3 = 16 and a gap of 3; position 16 gives 19 & ~3 = 16 and a gap of
    // 0. In 64 bits, adding 3 near the 4 GiB limit cannot wrap.
    const uint64_t next = (at + 3) & ~(uint64_t)3;
    return (uint32_t)(next - at);
}

} // namespace

kroBool _kroReadAlignment(kroIOHandler* io)
{
    _kroAssert(io != NULL);
    uint8_t skip[4];
    const uint32_t gap = AlignmentGap(io);
    if (gap == 0) return TRUE;
    if (gap > sizeof(skip)) return FALSE;
    // The padding is read as one item and discarded without checking that it is zero. If the data
    // ends before the boundary, the alignment fails.
    return io->Read(io, skip, gap, 1) == 1;
}

kroBool _kroWriteAlignment(kroIOHandler* io)
{
    _kroAssert(io != NULL);
    const uint8_t zeros[4] = {0, 0, 0, 0};
    const uint32_t gap = AlignmentGap(io);
    if (gap == 0) return TRUE;
    if (gap > sizeof(zeros)) return FALSE;
    return io->Write(io, gap, zeros);
}

kroBool _kroIOPrintf(kroIOHandler* io, const char* frm, ...)
{
    _kroAssert(io != NULL);
    _kroAssert(frm != NULL);

    char buffer[2048];
    va_list args;
    va_start(args, frm);
    // At most 2046 characters plus the terminator fit, so a return of 2047 or more means the text
    // was cut; it is then refused whole and nothing is written.
    const int len = vsnprintf(buffer, 2047, frm, args);
    va_end(args);
    if (len < 0 || len >= 2047) return FALSE; /* failed or cut */

    /* Numbers go out with a decimal point whatever the C locale says. */
    for (int i = 0; i < len; ++i) {
        // Every comma is replaced, not just those inside numbers: "1,5" becomes "1.5", but "a,b"
        // also becomes "a.b". Text that needs a comma cannot go through this function.
        if (buffer[i] == ',') buffer[i] = '.';
    }
    // The length excludes the terminator, so no zero byte reaches the output. Empty text becomes a
    // zero-sized write, which the handlers above accept.
    return io->Write(io, (uint32_t)len, buffer);
}

/* ======================================================================== */
/* End of I/O handlers and ICC number encoding                              */
/* ======================================================================== */
