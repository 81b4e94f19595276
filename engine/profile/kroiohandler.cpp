/*
 * Vorelix colour engine: I/O handlers.
 *
 * The four sources and sinks a profile is read from or written to: the counting handler (measures what
 * a save would write), memory blocks, named files and the caller's open streams.
 */
#include "kro_profile.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

/* The name of every handler that is not over a named file. */
const char kNoPhysicalFile[] = "";

constexpr uint64_t kMaxStreamPosition = 0xFFFFFFFFu;

/* ---------------------------------------------------------------- counting */

/* State of the counting handler: where the next byte would go. */
struct NullState {
    uint32_t Pointer;
};

uint32_t NULLRead(kroIOHandler* iohandler, void*, uint32_t size, uint32_t count)
{
    NullState* st = static_cast<NullState*>(iohandler->stream);
    const uint64_t end = (uint64_t)st->Pointer + (uint64_t)size * count;
    if (end > kMaxStreamPosition) return 0; /* a position past 4 GiB cannot be told */
    st->Pointer = (uint32_t)end;
    return count;
}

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
    uint8_t* Block;
    uint32_t Size;
    uint32_t Pointer;
    uint32_t FreeBlockOnClose;
};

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
    if (n > 0) {
        memmove(Buffer, st->Block + st->Pointer, (size_t)n);
        st->Pointer += (uint32_t)n;
    }
    return count;
}

kroBool MemorySeek(kroIOHandler* iohandler, uint32_t offset)
{
    MemState* st = static_cast<MemState*>(iohandler->stream);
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
        if (st->FreeBlockOnClose) _kroFree(iohandler->ContextID, st->Block);
        _kroFree(iohandler->ContextID, st);
    }
    _kroFree(iohandler->ContextID, iohandler);
    return TRUE;
}

/* ------------------------------------------------------- file and stream */

uint32_t FileRead(kroIOHandler* iohandler, void* Buffer, uint32_t size, uint32_t count)
{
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

/* State kept after the record of a file or stream handler: where its writing began. */
struct FileState {
    long start;
};

FileState* StateOf(kroIOHandler* iohandler)
{
    return reinterpret_cast<FileState*>(iohandler + 1);
}

/* Used space is the furthest position written, counted from where the handler began, as in the
   counting and memory handlers: a writer that seeks back to patch earlier bytes (offset tables of
   'mAB ', 'mluc', 'dict') does not count them twice, so both passes of a save agree. */
kroBool FileWrite(kroIOHandler* iohandler, uint32_t size, const void* Buffer)
{
    if (size == 0) return TRUE;
    FILE* f = static_cast<FILE*>(iohandler->stream);
    if (fwrite(Buffer, size, 1, f) != 1) return FALSE;
    const long at = ftell(f);
    const long start = StateOf(iohandler)->start;
    if (at < start || (unsigned long)(at - start) > kMaxStreamPosition) {
        kroSignalError(iohandler->ContextID, kroErrorFile, "Tell error; probably corrupted file");
        return FALSE; /* the written size cannot be told in 32 bits */
    }
    const uint32_t end = (uint32_t)(at - start);
    if (end > iohandler->UsedSpace) iohandler->UsedSpace = end;
    return TRUE;
}

kroBool FileClose(kroIOHandler* iohandler)
{
    const bool closed = fclose(static_cast<FILE*>(iohandler->stream)) == 0;
    _kroFree(iohandler->ContextID, iohandler);
    return closed ? TRUE : FALSE;
}

/* The length of an open stream as a reported size; lengths past 4 GiB are cut to the 32-bit limit,
   which is the most any profile can say it holds. */
uint32_t ReportedSizeOf(long length)
{
    return (unsigned long)length > kMaxStreamPosition ? (uint32_t)kMaxStreamPosition : (uint32_t)length;
}

/* Reads a file mode text character by character: 'r' or 'w' for the direction, 'e' for close-on-exec.
   FALSE for any other character, a second direction or none (the last without a message). */
bool ParseFileMode(kroContext ContextID, const char* AccessMode, char* Direction, bool* CloseOnExec)
{
    *Direction = 0;
    *CloseOnExec = false;
    for (const char* m = AccessMode; *m != 0; ++m) {
        switch (*m) {
        case 'r':
        case 'w':
            if (*Direction != 0) {
                kroSignalError(ContextID, kroErrorFile, "Access mode already specified '%c'", *m);
                return false;
            }
            *Direction = *m;
            break;
        case 'e':
            *CloseOnExec = true;
            break;
        default:
            kroSignalError(ContextID, kroErrorFile, "Wrong access mode '%c'", *m);
            return false;
        }
    }
    return *Direction != 0;
}

/* ------------------------------------------------------- save on close */

/* The handler of a profile opened for writing only names its file; nothing goes through it. */
uint32_t SaveOnCloseRead(kroIOHandler* iohandler, void*, uint32_t, uint32_t)
{
    kroSignalError(iohandler->ContextID, kroErrorRead, "A profile opened for writing has nothing to read");
    return 0;
}

kroBool SaveOnCloseSeek(kroIOHandler* iohandler, uint32_t)
{
    kroSignalError(iohandler->ContextID, kroErrorSeek, "A profile opened for writing has nothing to read");
    return FALSE;
}

uint32_t SaveOnCloseTell(kroIOHandler*)
{
    return 0;
}

kroBool SaveOnCloseWrite(kroIOHandler* iohandler, uint32_t, const void*)
{
    kroSignalError(iohandler->ContextID, kroErrorWrite, "A profile opened for writing is written when it is closed");
    return FALSE;
}

kroBool SaveOnCloseClose(kroIOHandler* iohandler)
{
    _kroFree(iohandler->ContextID, iohandler);
    return TRUE;
}

// The five operations of a kind of handler.
struct Operations {
    decltype(kroIOHandler::Read) Read;
    decltype(kroIOHandler::Seek) Seek;
    decltype(kroIOHandler::Close) Close;
    decltype(kroIOHandler::Tell) Tell;
    decltype(kroIOHandler::Write) Write;
};
constexpr Operations kCountingOperations = {NULLRead, NULLSeek, NULLClose, NULLTell, NULLWrite};
constexpr Operations kMemoryOperations = {MemoryRead, MemorySeek, MemoryClose, MemoryTell, MemoryWrite};
constexpr Operations kFileOperations = {FileRead, FileSeek, FileClose, FileTell, FileWrite};
constexpr Operations kSaveOnCloseOperations = {SaveOnCloseRead, SaveOnCloseSeek, SaveOnCloseClose, SaveOnCloseTell,
                                               SaveOnCloseWrite};

// Fills a new handler with its state, its file name and the operations of its kind; nothing written yet. The
// reported size is the caller's to set.
void Attach(kroIOHandler* io, kroContext ContextID, void* stream, const char* physicalFile, const Operations& ops)
{
    io->stream = stream;
    io->ContextID = ContextID;
    io->UsedSpace = 0;
    io->PhysicalFile = physicalFile;
    io->Read = ops.Read;
    io->Seek = ops.Seek;
    io->Close = ops.Close;
    io->Tell = ops.Tell;
    io->Write = ops.Write;
}

} // namespace

kroIOHandler* kroOpenIOhandlerFromNULL(kroContext ContextID)
{
    kroIOHandler* iohandler = static_cast<kroIOHandler*>(_kroMallocZero(ContextID, sizeof(kroIOHandler)));
    if (iohandler == NULL) return NULL;

    NullState* st = static_cast<NullState*>(_kroMallocZero(ContextID, sizeof(NullState)));
    if (st == NULL) {
        _kroFree(ContextID, iohandler);
        return NULL;
    }

    Attach(iohandler, ContextID, st, kNoPhysicalFile, kCountingOperations);
    iohandler->ReportedSize = 0;
    return iohandler;
}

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
        iohandler->ReportedSize = size;
    } else {
        st->Block = static_cast<uint8_t*>(Buffer);
        st->FreeBlockOnClose = FALSE;
        iohandler->ReportedSize = 0;
    }
    st->Size = size;
    st->Pointer = 0;

    Attach(iohandler, ContextID, st, kNoPhysicalFile, kMemoryOperations);
    return iohandler;
}

kroIOHandler* kroOpenIOhandlerFromFile(kroContext ContextID, const char* FileName, const char* AccessMode)
{
    _kroAssert(FileName != NULL);
    _kroAssert(AccessMode != NULL);

    char direction = 0;
    bool closeOnExec = false;
    if (!ParseFileMode(ContextID, AccessMode, &direction, &closeOnExec)) return NULL;

    const char fopenMode[4] = {direction, 'b', closeOnExec ? 'e' : '\0', '\0'};

    /* The record carries its state and the whole file name after it: a save on close must reach exactly
       this file, however long its name. */
    const size_t nameLen = strlen(FileName);
    if (nameLen >= KRO_MAX_ALLOC - sizeof(kroIOHandler) - sizeof(FileState)) return NULL;
    const uint32_t recordSize = (uint32_t)(sizeof(kroIOHandler) + sizeof(FileState) + nameLen + 1);
    kroIOHandler* iohandler = static_cast<kroIOHandler*>(_kroMallocZero(ContextID, recordSize));
    if (iohandler == NULL) return NULL;
    char* name = reinterpret_cast<char*>(StateOf(iohandler) + 1);
    memcpy(name, FileName, nameLen + 1);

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

    Attach(iohandler, ContextID, fm, name, kFileOperations);
    return iohandler;
}

kroIOHandler* _kroOpenIOhandlerForSaveOnClose(kroContext ContextID, const char* FileName, const char* AccessMode)
{
    _kroAssert(FileName != NULL);
    _kroAssert(AccessMode != NULL);

    /* Close-on-exec needs nothing more: the temporary a save writes is never inherited. */
    char direction = 0;
    bool closeOnExec = false;
    if (!ParseFileMode(ContextID, AccessMode, &direction, &closeOnExec)) return NULL;
    if (direction != 'w') {
        kroSignalError(ContextID, kroErrorFile, "Access mode '%c' does not write", direction);
        return NULL;
    }
    /* The save on close makes its file through a temporary that replaces the target only once complete;
       a target where no file can be made is refused now, as an open for writing always was. */
    if (!_kroCanSaveToFile(ContextID, FileName)) return NULL;

    /* The whole name is kept after the record: the save on close must reach exactly this file. */
    const size_t nameLen = strlen(FileName);
    if (nameLen >= KRO_MAX_ALLOC - sizeof(kroIOHandler)) return NULL;
    kroIOHandler* iohandler =
        static_cast<kroIOHandler*>(_kroMallocZero(ContextID, (uint32_t)(sizeof(kroIOHandler) + nameLen + 1)));
    if (iohandler == NULL) return NULL;
    char* name = reinterpret_cast<char*>(iohandler + 1);
    memcpy(name, FileName, nameLen + 1);

    Attach(iohandler, ContextID, NULL, name, kSaveOnCloseOperations);
    iohandler->ReportedSize = 0;
    return iohandler;
}

kroIOHandler* kroOpenIOhandlerFromStream(kroContext ContextID, FILE* Stream)
{
    _kroAssert(Stream != NULL);

    /* The handler takes the stream over whether or not it can be made: on failure the stream is closed
       here, and the caller never closes it again. */
    const long start = ftell(Stream);
    const long length = start < 0 ? -1 : krofilelength(Stream);
    if (length < 0) {
        fclose(Stream);
        kroSignalError(ContextID, kroErrorFile, "Cannot get size of stream");
        return NULL;
    }

    kroIOHandler* iohandler =
        static_cast<kroIOHandler*>(_kroMallocZero(ContextID, sizeof(kroIOHandler) + sizeof(FileState)));
    if (iohandler == NULL) {
        fclose(Stream);
        return NULL;
    }
    /* Written bytes are counted from where the caller's stream stands. */
    StateOf(iohandler)->start = start;

    Attach(iohandler, ContextID, Stream, kNoPhysicalFile, kFileOperations);
    iohandler->ReportedSize = ReportedSizeOf(length);
    return iohandler;
}

kroBool kroCloseIOhandler(kroIOHandler* io)
{
    if (io == NULL) return FALSE;
    return io->Close(io);
}
