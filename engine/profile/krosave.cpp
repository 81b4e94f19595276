/*
 * Vorelix colour engine: saving a profile.
 *
 * A save is planned once (what every directory slot becomes: copied from the source, raw bytes,
 * an object encoded by its type handler, or a link to another slot) and written in two passes: the
 * first into the counting handler to learn every offset and size, the second into the real target
 * with those numbers in the directory. Files are written through a temporary beside the target that
 * replaces it only once complete.
 */
#include "kro_profile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/* How one directory slot goes into a saved profile. */
enum class SlotWrite : uint8_t {
    Skip,   /* left out of the directory */
    Copy,   /* the source bytes, copied as they are */
    Raw,    /* raw bytes held in memory */
    Encode, /* the object, written by a type handler */
    Link,   /* listed with the offset and size of another slot */
};

struct SlotPlan {
    SlotWrite kind;
    int target;                     /* Link: the slot whose bytes it lists; Copy: an earlier copy of the same bytes, or -1 */
    uint32_t srcOffset, srcSize;    /* Copy */
    const kroTagTypeEntry* handler; /* Encode */
    kroTagTypeSignature type;       /* Encode */
    uint32_t elemCount;             /* Encode */
    uint32_t offset, size;          /* where the first pass put it */
};

struct SavePlan {
    SlotPlan slot[KRO_MAX_TABLE_TAG];
    uint32_t entries; /* directory entries written */
    uint32_t total;   /* bytes of the whole profile, from the first pass */
};

/* Decides, before anything is written, what every slot becomes, so that both passes write the same
   directory and every entry in it points at bytes this save writes. */
void MakePlan(const kroProfile* Icc, SavePlan* plan)
{
    const double version = kroGetProfileVersion((kroHPROFILE)Icc);
    const bool haveSource = Icc->IOhandler != NULL;

    auto copyOwnBytes = [&](uint32_t i, SlotPlan& p) {
        if (haveSource && Icc->TagPtrs[i] == NULL && Icc->TagSizes[i] > 0) {
            p.kind = SlotWrite::Copy;
            p.srcOffset = Icc->TagOffsets[i];
            p.srcSize = Icc->TagSizes[i];
        } else {
            p.kind = SlotWrite::Skip;
        }
    };

    for (uint32_t i = 0; i < Icc->TagCount; ++i) {
        SlotPlan& p = plan->slot[i];
        memset(&p, 0, sizeof(p));
        p.target = -1;
        if (Icc->TagNames[i] == 0 || Icc->TagLinked[i] != 0) {
            p.kind = SlotWrite::Skip; /* deleted; links are settled below */
            continue;
        }
        if (Icc->TagPtrs[i] == NULL) {
            copyOwnBytes(i, p);
            continue;
        }
        if (Icc->TagSaveAsRaw[i]) {
            p.kind = Icc->TagSizes[i] > 0 ? SlotWrite::Raw : SlotWrite::Skip;
            continue;
        }
        const kroTagRule* rule = _kroGetTagRule(Icc->ContextID, Icc->TagNames[i]);
        if (rule == NULL) {
            p.kind = SlotWrite::Skip;
            continue;
        }
        /* A table keeps the type it was read as or written in where that type can hold it. */
        const kroTagTypeSignature recorded = Icc->TagTypeHandlers[i] != NULL ? Icc->TagTypeHandlers[i]->Signature : 0;
        const kroTagTypeSignature type = _kroChooseSaveType(rule, version, recorded, Icc->TagPtrs[i]);
        const kroTagTypeEntry* handler = _kroGetTagTypeHandler(Icc->ContextID, type);
        if (handler == NULL) {
            kroSignalError(Icc->ContextID, kroErrorInternal, "(Internal) no handler for tag %x", Icc->TagNames[i]);
            p.kind = SlotWrite::Skip;
            continue;
        }
        p.kind = SlotWrite::Encode;
        p.handler = handler;
        p.type = type;
        p.elemCount = rule->ElemCount;
    }

    /* A link lists the bytes of the slot at the end of its chain; when that slot is not written, the link
       keeps the bytes it had in the source, or is left out. */
    for (uint32_t i = 0; i < Icc->TagCount; ++i) {
        if (Icc->TagNames[i] == 0 || Icc->TagLinked[i] == 0) continue;
        SlotPlan& p = plan->slot[i];
        int j = -1;
        kroTagSignature next = Icc->TagLinked[i];
        for (uint32_t hops = 0; hops < KRO_MAX_TABLE_TAG; ++hops) {
            j = _kroFindTagSlot(Icc, next, FALSE);
            if (j < 0 || Icc->TagLinked[j] == 0) break;
            next = Icc->TagLinked[j];
            j = -1;
        }
        if (j >= 0 && j != (int)i && Icc->TagLinked[j] == 0 && plan->slot[j].kind != SlotWrite::Skip) {
            p.kind = SlotWrite::Link;
            p.target = j;
        } else {
            copyOwnBytes(i, p);
        }
    }

    /* Untouched tags that shared one body in the source share one body in the copy. */
    plan->entries = 0;
    for (uint32_t i = 0; i < Icc->TagCount; ++i) {
        SlotPlan& p = plan->slot[i];
        if (p.kind == SlotWrite::Skip) continue;
        plan->entries++;
        if (p.kind != SlotWrite::Copy) continue;
        for (uint32_t k = 0; k < i; ++k) {
            const SlotPlan& q = plan->slot[k];
            if (q.kind == SlotWrite::Copy && q.target < 0 && q.srcOffset == p.srcOffset && q.srcSize == p.srcSize) {
                p.target = (int)k;
                break;
            }
        }
    }

    /* A link to a copy that shares an earlier copy's bytes lists those bytes: the copy it names writes
       nothing of its own and never gets an offset. */
    for (uint32_t i = 0; i < Icc->TagCount; ++i) {
        SlotPlan& p = plan->slot[i];
        if (p.kind != SlotWrite::Link) continue;
        const SlotPlan& t = plan->slot[p.target];
        if (t.kind == SlotWrite::Copy && t.target >= 0) p.target = t.target;
    }
}
/* One pass: header, directory, tags. The first pass (into the counting handler) records where every
   tag goes; the second writes the same bytes with the real offsets and checks that they land there. */
kroBool WritePass(const kroProfile* Icc, kroIOHandler* io, SavePlan* plan, bool first)
{
    const uint32_t base = io->UsedSpace;
    auto written = [&]() { return io->UsedSpace - base; };

    if (!_kroWriteProfileHeader(Icc, io, first ? 0 : plan->total)) return FALSE;
    if (!_kroWriteUInt32Number(io, plan->entries)) return FALSE;
    for (uint32_t i = 0; i < Icc->TagCount; ++i) {
        const SlotPlan& p = plan->slot[i];
        if (p.kind == SlotWrite::Skip) continue;
        const SlotPlan& at = (p.kind == SlotWrite::Link || (p.kind == SlotWrite::Copy && p.target >= 0)) ? plan->slot[p.target] : p;
        if (!_kroWriteUInt32Number(io, Icc->TagNames[i])) return FALSE;
        if (!_kroWriteUInt32Number(io, first ? 0 : at.offset)) return FALSE;
        if (!_kroWriteUInt32Number(io, first ? 0 : at.size)) return FALSE;
    }

    for (uint32_t i = 0; i < Icc->TagCount; ++i) {
        SlotPlan& p = plan->slot[i];
        if (p.kind == SlotWrite::Skip || p.kind == SlotWrite::Link) continue;
        if (p.kind == SlotWrite::Copy && p.target >= 0) continue;

        const uint32_t start = written();
        switch (p.kind) {
        case SlotWrite::Copy: {
            kroIOHandler* src = Icc->IOhandler;
            void* buf = _kroMalloc(Icc->ContextID, p.srcSize);
            if (buf == NULL) return FALSE;
            const bool ok = src->Seek(src, p.srcOffset) && src->Read(src, buf, p.srcSize, 1) == 1 &&
                            io->Write(io, p.srcSize, buf);
            _kroFree(Icc->ContextID, buf);
            if (!ok) return FALSE;
            break;
        }
        case SlotWrite::Raw:
            if (!io->Write(io, Icc->TagSizes[i], Icc->TagPtrs[i])) return FALSE;
            break;
        case SlotWrite::Encode: {
            kroTagTypeEntry h = _kroHandlerForProfile(Icc, p.handler);
            if (!_kroWriteTypeBase(io, p.type) || !h.WritePtr(&h, io, Icc->TagPtrs[i], p.elemCount)) {
                char text[5];
                _kroSignatureToText(text, p.type);
                /* A table that no layout of its type holds: say which tag and why. */
                const char* refusal = _kroLutTypeRefusal(p.type, static_cast<const kroPipeline*>(Icc->TagPtrs[i]));
                if (refusal != NULL) {
                    char tag[5];
                    _kroSignatureToText(tag, Icc->TagNames[i]);
                    kroSignalError(Icc->ContextID, kroErrorNotSuitable, "Tag '%s' cannot be saved as '%s': %s", tag,
                                   text, refusal);
                } else {
                    kroSignalError(Icc->ContextID, kroErrorWrite, "Couldn't write type '%s'", text);
                }
                return FALSE;
            }
            break;
        }
        default:
            break;
        }
        if (written() < start) return FALSE;
        const uint32_t size = written() - start;

        /* Every tag starts on a multiple of 4 bytes from the start of the profile. */
        static const uint8_t zeros[4] = {0, 0, 0, 0};
        const uint32_t pad = (4u - (written() & 3u)) & 3u;
        if (pad != 0 && !io->Write(io, pad, zeros)) return FALSE;

        if (first) {
            p.offset = start;
            p.size = size;
        } else if (p.offset != start || p.size != size) {
            return FALSE; /* the directory would not describe what was written */
        }
    }

    if (first)
        plan->total = written();
    else if (written() != plan->total)
        return FALSE; /* the handler dropped bytes */
    return TRUE;
}

/* Saves in two passes under the profile's lock. With a limit, a profile that needs more bytes is not
   written at all; *Needed receives the size it needs. */
uint32_t SaveProfile(kroProfile* Icc, kroIOHandler* io, uint32_t limit, uint32_t* Needed)
{
    if (!_kroLockMutex(Icc->ContextID, Icc->UsrMutex)) return 0;

    uint32_t result = 0;
    SavePlan* plan = static_cast<SavePlan*>(_kroMallocZero(Icc->ContextID, sizeof(SavePlan)));
    kroIOHandler* counter = kroOpenIOhandlerFromNULL(Icc->ContextID);
    if (plan != NULL && counter != NULL) {
        MakePlan(Icc, plan);
        if (WritePass(Icc, counter, plan, true)) {
            if (Needed != NULL) *Needed = plan->total;
            if (io == NULL)
                result = plan->total;
            else if (plan->total <= limit && WritePass(Icc, io, plan, false))
                result = plan->total;
        }
    }
    if (counter != NULL && !kroCloseIOhandler(counter)) result = 0;
    _kroFree(Icc->ContextID, plan);
    _kroUnlockMutex(Icc->ContextID, Icc->UsrMutex);
    return result;
}

/* A name beside the target that no file has yet, opened for writing; -1 when none can be made. */
int CreateTemporaryBeside(kroContext ContextID, const char* Target, char** NameOut)
{
    static unsigned counter = 0;
    const size_t len = strlen(Target);
    if (len > KRO_MAX_ALLOC - 64) return -1;
    char* name = static_cast<char*>(_kroMalloc(ContextID, (uint32_t)(len + 64)));
    if (name == NULL) return -1;

    for (int attempt = 0; attempt < 100; ++attempt) {
        const unsigned n = __atomic_fetch_add(&counter, 1u, __ATOMIC_RELAXED);
        snprintf(name, len + 64, "%s.%ld-%u.tmp", Target, (long)getpid(), n);
        const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *NameOut = name;
            return fd;
        }
        if (errno != EEXIST) break;
    }
    _kroFree(ContextID, name);
    return -1;
}

/* Where a symbolic link leads (to be freed with free()), so that a save replaces the file it names and
   the link stays a link; NULL when FileName is not a link. */
char* ResolveLink(const char* FileName)
{
    struct stat st;
    if (lstat(FileName, &st) == 0 && S_ISLNK(st.st_mode)) return realpath(FileName, NULL);
    return NULL;
}

} // namespace

uint32_t kroSaveProfileToIOhandler(kroHPROFILE hProfile, kroIOHandler* io)
{
    _kroAssert(hProfile != NULL);
    return SaveProfile(static_cast<kroProfile*>(hProfile), io, 0xFFFFFFFFu, NULL);
}

kroBool _kroCanSaveToFile(kroContext ContextID, const char* FileName)
{
    _kroAssert(FileName != NULL);
    char* resolved = ResolveLink(FileName);
    const char* target = resolved != NULL ? resolved : FileName;
    char* tmpName = NULL;
    const int fd = *target != 0 ? CreateTemporaryBeside(ContextID, target, &tmpName) : -1;
    free(resolved);
    if (fd < 0) {
        kroSignalError(ContextID, kroErrorFile, "Couldn't create '%s'", FileName);
        return FALSE;
    }
    close(fd);
    remove(tmpName);
    _kroFree(ContextID, tmpName);
    return TRUE;
}

kroBool kroSaveProfileToFile(kroHPROFILE hProfile, const char* FileName)
{
    _kroAssert(hProfile != NULL);
    _kroAssert(FileName != NULL);
    kroProfile* Icc = static_cast<kroProfile*>(hProfile);
    kroContext ctx = Icc->ContextID;

    char* resolved = ResolveLink(FileName);
    const char* target = resolved != NULL ? resolved : FileName;

    struct stat st;
    char* tmpName = NULL;
    const int fd = *target != 0 ? CreateTemporaryBeside(ctx, target, &tmpName) : -1;
    if (fd < 0) {
        kroSignalError(ctx, kroErrorFile, "Couldn't create '%s'", FileName);
        free(resolved);
        return FALSE;
    }
    /* A replaced file keeps its permissions. */
    if (stat(target, &st) == 0 && S_ISREG(st.st_mode)) (void)fchmod(fd, st.st_mode & 07777);

    bool ok = false;
    FILE* f = fdopen(fd, "wb");
    if (f == NULL) {
        close(fd);
    } else {
        kroIOHandler* io = kroOpenIOhandlerFromStream(ctx, f); /* closes f when it fails */
        if (io != NULL) {
            ok = kroSaveProfileToIOhandler(Icc, io) != 0;
            /* The content must be on disk before the name moves to it. */
            ok = ok && fflush(f) == 0 && (fsync(fileno(f)) == 0 || errno == EINVAL);
            ok = kroCloseIOhandler(io) && ok;
        }
    }

    if (ok && rename(tmpName, target) != 0) {
        kroSignalError(ctx, kroErrorFile, "Couldn't create '%s'", FileName);
        ok = false;
    }
    if (!ok) remove(tmpName);

    _kroFree(ctx, tmpName);
    free(resolved);
    return ok ? TRUE : FALSE;
}

kroBool kroSaveProfileToStream(kroHPROFILE hProfile, FILE* Stream)
{
    _kroAssert(hProfile != NULL);
    _kroAssert(Stream != NULL);
    kroIOHandler* io = kroOpenIOhandlerFromStream(kroGetProfileContextID(hProfile), Stream);
    if (io == NULL) return FALSE;
    const bool saved = kroSaveProfileToIOhandler(hProfile, io) != 0;
    const bool closed = kroCloseIOhandler(io) != FALSE;
    return saved && closed ? TRUE : FALSE;
}

kroBool kroSaveProfileToMem(kroHPROFILE hProfile, void* MemPtr, uint32_t* BytesNeeded)
{
    _kroAssert(hProfile != NULL);
    _kroAssert(BytesNeeded != NULL);
    kroProfile* Icc = static_cast<kroProfile*>(hProfile);

    if (MemPtr == NULL) {
        *BytesNeeded = SaveProfile(Icc, NULL, 0, NULL);
        return *BytesNeeded != 0 ? TRUE : FALSE;
    }

    kroIOHandler* io = kroOpenIOhandlerFromMem(Icc->ContextID, MemPtr, *BytesNeeded, "w");
    if (io == NULL) return FALSE;
    uint32_t needed = 0;
    const uint32_t saved = SaveProfile(Icc, io, *BytesNeeded, &needed);
    const bool closed = kroCloseIOhandler(io) != FALSE;
    if (saved == 0 && needed > *BytesNeeded) {
        kroSignalError(Icc->ContextID, kroErrorWrite, "Profile needs %u bytes, block holds %u", needed, *BytesNeeded);
        *BytesNeeded = needed;
        return FALSE;
    }
    return saved != 0 && closed ? TRUE : FALSE;
}
