// Memory, error reporting and mutexes.
//
// The engine never calls the C allocator, prints or locks directly: memory goes
// through the six functions of the context's memory chunk, errors through
// kroSignalError to the context's log handler, locks through the four functions
// of the context's mutex chunk.

#include "kro_core.h"

#include <pthread.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

extern "C" {

// Same constant that _kroFindMemoryPlugin compares with a plug-in's ExpectedVersion.
int kroGetEncodedCMMversion(void)
{
    return KRO_ENGINE_VERSION;
}

// Case-insensitive comparison with the sign convention of strcmp. The bytes are read as unsigned
// char because toupper is only defined for those values and EOF; a plain char above 127 could be
// negative.
int krostrcasecmp(const char* s1, const char* s2)
{
    const unsigned char* us1 = (const unsigned char*)s1;
    const unsigned char* us2 = (const unsigned char*)s2;

    while (toupper(*us1) == toupper(*us2++)) {
        if (*us1++ == '\0')
            return 0;
    }
    // The loop test has already moved us2 past the differing byte, while us1 moves only after a
    // match, so us2 steps back first. For "ab" and "AC" the loop stops at 'b' against 'C', and the
    // result is 'B' - 'C' = -1.
    return toupper(*us1) - toupper(*--us2);
}

// Measures by seeking to the end, then puts the stream back at the position it had, so it can be
// called in the middle of reading. The stream must be seekable; -1 means that the position or the
// end could not be reached.
long int krofilelength(FILE* f)
{
    const long int p = ftell(f);
    if (p == -1L)
        return -1L;
    if (fseek(f, 0, SEEK_END) != 0)
        return -1L;
    const long int n = ftell(f);
    fseek(f, p, SEEK_SET);
    return n;
}

// Writes to stderr instead of the context's log handler, since no context is passed in, and does
// not return.
void _kroAssertFailed(const char* function, const char* file, int line, const char* condition)
{
    fprintf(stderr, "%s: %s:%d: Assertion '%s' failed.\n", function, file, line, condition);
    abort();
}

// ---------------------------------------------------------------------------
// Default memory functions

static void* _kroMallocDefaultFn(kroContext, uint32_t size)
{
    // A size of 0 gives NULL, so a caller cannot tell an empty request from a failed one by the
    // result alone.
    if (size == 0 || size > KRO_MAX_ALLOC)
        return NULL;
    return malloc(size);
}

// Allocates through _kroMalloc, not malloc, so a plug-in that supplies only the required functions
// also serves zeroed requests, and its FreePtr gets back blocks that its own MallocPtr made.
static void* _kroMallocZeroDefaultFn(kroContext ContextID, uint32_t size)
{
    void* pt = _kroMalloc(ContextID, size);
    if (pt == NULL)
        return NULL;
    memset(pt, 0, size);
    return pt;
}

static void _kroFreeDefaultFn(kroContext, void* Ptr)
{
    if (Ptr != NULL)
        free(Ptr);
}

// A NULL Ptr makes this a plain allocation. When the size is over the cap or memory runs out, the
// old block stays valid and still belongs to the caller, so keep the old pointer until the result
// is checked.
static void* _kroReallocDefaultFn(kroContext, void* Ptr, uint32_t size)
{
    if (size > KRO_MAX_ALLOC)
        return NULL;
    return realloc(Ptr, size);
}

static void* _kroCallocDefaultFn(kroContext ContextID, uint32_t num, uint32_t size)
{
    // The product is computed in 64 bits, so a count that wraps 32 bits is refused.
    const uint64_t Total = (uint64_t)num * (uint64_t)size;
    // A product of 0 is refused as well, so zero elements give NULL. Past this test the product
    // fits the 32-bit size passed on.
    if (Total == 0 || Total > KRO_MAX_ALLOC)
        return NULL;
    return _kroMallocZero(ContextID, (uint32_t)Total);
}

// With a NULL Org the block is still returned, but its contents are uninitialised.
static void* _kroDupDefaultFn(kroContext ContextID, const void* Org, uint32_t size)
{
    if (size > KRO_MAX_ALLOC)
        return NULL;
    void* mem = _kroMalloc(ContextID, size);
    if (mem != NULL && Org != NULL)
        memmove(mem, Org, size);
    return mem;
}

// The global context's memory chunk; user contexts point at their own set.
_kroMemPluginChunkType _kroMemPluginChunk = {_kroMallocDefaultFn, _kroMallocZeroDefaultFn, _kroFreeDefaultFn,
                                             _kroReallocDefaultFn, _kroCallocDefaultFn,    _kroDupDefaultFn};

// Fills a chunk from a plug-in, or with the built-in six when Plugin is NULL, whatever
// _kroMemPluginChunk holds at that moment. The three required pointers are copied unchecked, so
// the caller must have tested them, as _kroRegisterMemoryPlugin does.
void _kroInstallAllocFunctions(const kroMemoryPlugin* Plugin, _kroMemPluginChunkType* ptr)
{
    if (Plugin == NULL) {
        *ptr = _kroMemPluginChunk;
        ptr->MallocPtr = _kroMallocDefaultFn;
        ptr->MallocZeroPtr = _kroMallocZeroDefaultFn;
        ptr->FreePtr = _kroFreeDefaultFn;
        ptr->ReallocPtr = _kroReallocDefaultFn;
        ptr->CallocPtr = _kroCallocDefaultFn;
        ptr->DupPtr = _kroDupDefaultFn;
        return;
    }
    ptr->MallocPtr = Plugin->MallocPtr;
    ptr->FreePtr = Plugin->FreePtr;
    ptr->ReallocPtr = Plugin->ReallocPtr;
    // The optional ones fall back to defaults that call the context's Malloc slot.
    ptr->MallocZeroPtr = Plugin->MallocZeroPtr != NULL ? Plugin->MallocZeroPtr : _kroMallocZeroDefaultFn;
    ptr->CallocPtr = Plugin->CallocPtr != NULL ? Plugin->CallocPtr : _kroCallocDefaultFn;
    ptr->DupPtr = Plugin->DupPtr != NULL ? Plugin->DupPtr : _kroDupDefaultFn;
}

// With a source, ctx->MemPool must already exist, because the copy is taken from it. Without one,
// the slot points at the set stored inside the context itself and needs no allocation.
void _kroAllocMemPluginChunk(struct _kroContext_struct* ctx, const struct _kroContext_struct* src)
{
    _kroAssert(ctx != NULL);
    if (src != NULL) {
        // A pool copy of the source's six functions.
        ctx->chunks[kroChunkMemory] = _kroPoolDup(ctx->MemPool, src->chunks[kroChunkMemory], sizeof(_kroMemPluginChunkType));
    }
    else {
        ctx->chunks[kroChunkMemory] = &ctx->DefaultMemoryManager;
    }
}

kroBool _kroRegisterMemoryPlugin(kroContext ContextID, kroPluginHeader* Data)
{
    const kroMemoryPlugin* Plugin = (const kroMemoryPlugin*)Data;

    if (Data == NULL) {
        // The global context keeps whatever set it has; a user context goes back to its own.
        struct _kroContext_struct* ctx = _kroLookupContext(ContextID);
        if (ctx != _kroLookupContext(NULL))
            ctx->chunks[kroChunkMemory] = &ctx->DefaultMemoryManager;
        return TRUE;
    }

    // Tested before anything is written, so a refused plug-in leaves the current set whole.
    if (Plugin->MallocPtr == NULL || Plugin->FreePtr == NULL || Plugin->ReallocPtr == NULL)
        return FALSE;

    _kroMemPluginChunkType* ptr = (_kroMemPluginChunkType*)_kroContextGetClientChunk(ContextID, kroChunkMemory);
    // Overwrites the set in place. Blocks carry no record of the function that made them and
    // _kroFree uses whichever set is current, so a block should be freed under the same set that
    // allocated it.
    _kroInstallAllocFunctions(Plugin, ptr);
    return TRUE;
}

// Returns the first memory plug-in in the linked bundle, or NULL. Entries with another magic
// number, or that expect a newer engine than this one, are passed over without an error.
const kroMemoryPlugin* _kroFindMemoryPlugin(void* PluginBundle)
{
    for (kroPluginHeader* Plugin = (kroPluginHeader*)PluginBundle; Plugin != NULL; Plugin = Plugin->Next) {
        if (Plugin->Magic == kroPluginMagic && Plugin->ExpectedVersion <= KRO_ENGINE_VERSION &&
            Plugin->Type == kroPluginKindMemory)
            return (const kroMemoryPlugin*)Plugin;
    }
    return NULL;
}

// Looked up again on each call, so a newly registered set takes effect from the next allocation.
static _kroMemPluginChunkType* MemChunk(kroContext ContextID)
{
    return (_kroMemPluginChunkType*)_kroContextGetClientChunk(ContextID, kroChunkMemory);
}

void* _kroMalloc(kroContext ContextID, uint32_t size)
{
    return MemChunk(ContextID)->MallocPtr(ContextID, size);
}

void* _kroMallocZero(kroContext ContextID, uint32_t size)
{
    return MemChunk(ContextID)->MallocZeroPtr(ContextID, size);
}

void* _kroCalloc(kroContext ContextID, uint32_t num, uint32_t size)
{
    return MemChunk(ContextID)->CallocPtr(ContextID, num, size);
}

void* _kroRealloc(kroContext ContextID, void* Ptr, uint32_t size)
{
    return MemChunk(ContextID)->ReallocPtr(ContextID, Ptr, size);
}

void _kroFree(kroContext ContextID, void* Ptr)
{
    // NULL is filtered here, so a plug-in's FreePtr is not called with NULL through this path.
    if (Ptr != NULL)
        MemChunk(ContextID)->FreePtr(ContextID, Ptr);
}

void* _kroDupMem(kroContext ContextID, const void* Org, uint32_t size)
{
    return MemChunk(ContextID)->DupPtr(ContextID, Org, size);
}

// ---------------------------------------------------------------------------
// Pool: per-context memory freed only as a whole

static _kroSubAllocator_chunk* _kroCreateSubAllocChunk(kroContext ContextID, uint32_t Initial)
{
    // An Initial of 0 selects a block of 20480 bytes.
    if (Initial == 0)
        Initial = 20 * 1024;

    _kroSubAllocator_chunk* chunk = (_kroSubAllocator_chunk*)_kroMallocZero(ContextID, sizeof(_kroSubAllocator_chunk));
    if (chunk == NULL)
        return NULL;

    // The block is not zeroed, so memory from _kroPoolAlloc starts with undefined contents.
    chunk->Block = (uint8_t*)_kroMalloc(ContextID, Initial);
    if (chunk->Block == NULL) {
        _kroFree(ContextID, chunk);
        return NULL;
    }
    chunk->BlockSize = Initial;
    chunk->Used = 0;
    chunk->next = NULL;
    return chunk;
}

kroMemoryPool* _kroCreatePool(kroContext ContextID, uint32_t Initial)
{
    kroMemoryPool* sub = (kroMemoryPool*)_kroMallocZero(ContextID, sizeof(kroMemoryPool));
    if (sub == NULL)
        return NULL;

    sub->ContextID = ContextID;
    sub->h = _kroCreateSubAllocChunk(ContextID, Initial);
    if (sub->h == NULL) {
        _kroFree(ContextID, sub);
        return NULL;
    }
    return sub;
}

// Releases every chunk and then the pool header, which ends the life of all pointers handed out
// from it. The header goes last because its ContextID is needed for the earlier frees, and each
// next is read before its chunk is freed.
void _kroFreePool(kroMemoryPool* sub)
{
    if (sub == NULL)
        return;
    _kroSubAllocator_chunk* n;
    for (_kroSubAllocator_chunk* chunk = sub->h; chunk != NULL; chunk = n) {
        n = chunk->next;
        if (chunk->Block != NULL)
            _kroFree(sub->ContextID, chunk->Block);
        _kroFree(sub->ContextID, chunk);
    }
    _kroFree(sub->ContextID, sub);
}

// Hands out the next bytes of the head chunk and adds a larger chunk in front when they do not
// suffice. Existing blocks never move, so earlier pointers stay valid; the unused tail of an older
// chunk is not used again.
void* _kroPoolAlloc(kroMemoryPool* sub, uint32_t size)
{
    if (sub == NULL)
        return NULL;

    // Rounded up to a multiple of 8, checked so that the rounding cannot wrap.
    if (size > KRO_MAX_ALLOC)
        return NULL;
    // Keeps Used a multiple of 8, so each piece starts at an 8-byte offset in its block: 13
    // becomes 20 & ~7 = 16.
    size = (size + 7u) & ~7u;

    const uint32_t Free = sub->h->BlockSize - sub->h->Used;
    if (size > Free) {
        // Each new chunk doubles the last one unless the request is larger. After a 20480-byte
        // block, a request of 100000 exceeds 40960 and gets a chunk of exactly 100000. If doubling
        // would pass the cap, the chunk is just the size asked for.
        uint64_t newSize = (uint64_t)sub->h->BlockSize * 2;
        if (newSize < size)
            newSize = size;
        if (newSize > KRO_MAX_ALLOC)
            newSize = size;

        _kroSubAllocator_chunk* chunk = _kroCreateSubAllocChunk(sub->ContextID, (uint32_t)newSize);
        if (chunk == NULL)
            return NULL;
        // Linked in only after the chunk was fully built, so a failed allocation leaves the pool
        // as it was.
        chunk->next = sub->h;
        sub->h = chunk;
    }

    uint8_t* ptr = sub->h->Block + sub->h->Used;
    sub->h->Used += size;
    return (void*)ptr;
}

// A flat byte copy: pointers inside the record still refer to the source's data. The copy lives
// until the pool is freed and must not be passed to _kroFree.
void* _kroPoolDup(kroMemoryPool* s, const void* ptr, uint32_t size)
{
    if (ptr == NULL)
        return NULL;
    void* NewPtr = _kroPoolAlloc(s, size);
    if (NewPtr == NULL)
        return NULL;
    memcpy(NewPtr, ptr, size);
    return NewPtr;
}

// ---------------------------------------------------------------------------
// Error reporting

static void DefaultLogErrorHandlerFunction(kroContext, uint32_t, const char*)
{
}

_kroLogErrorChunkType _kroLogErrorChunk = {DefaultLogErrorHandlerFunction};

// Without a source the context starts with the silent handler from a constant, not with whatever
// handler _kroLogErrorChunk holds by then.
void _kroAllocLogErrorChunk(struct _kroContext_struct* ctx, const struct _kroContext_struct* src)
{
    static const _kroLogErrorChunkType LogErrorChunk = {DefaultLogErrorHandlerFunction};
    const void* from = src != NULL ? src->chunks[kroChunkLogError] : &LogErrorChunk;
    ctx->chunks[kroChunkLogError] = _kroPoolDup(ctx->MemPool, from, sizeof(_kroLogErrorChunkType));
}

// A NULL Fn restores the silent handler, so the slot does not become NULL through this call.
void kroSetLogErrorHandlerTHR(kroContext ContextID, kroLogErrorHandler Fn)
{
    _kroLogErrorChunkType* lhg = (_kroLogErrorChunkType*)_kroContextGetClientChunk(ContextID, kroChunkLogError);
    if (lhg != NULL)
        lhg->LogErrorHandler = Fn != NULL ? Fn : DefaultLogErrorHandlerFunction;
}

void kroSetLogErrorHandler(kroLogErrorHandler Fn)
{
    kroSetLogErrorHandlerTHR(NULL, Fn);
}

// ErrorText is a printf format, and the arguments must match it. Formatting uses a stack buffer
// and no engine memory, so this also works after a failed allocation. The handler must copy the
// text if it wants to keep it after returning.
void kroSignalError(kroContext ContextID, uint32_t ErrorCode, const char* ErrorText, ...)
{
    enum { kMaxErrorText = 1024 };
    char Buffer[kMaxErrorText];
    va_list args;

    va_start(args, ErrorText);
    // Longer messages are cut at 1022 characters plus the terminator.
    vsnprintf(Buffer, kMaxErrorText - 1, ErrorText, args);
    va_end(args);

    _kroLogErrorChunkType* lhg = (_kroLogErrorChunkType*)_kroContextGetClientChunk(ContextID, kroChunkLogError);
    if (lhg->LogErrorHandler != NULL)
        lhg->LogErrorHandler(ContextID, ErrorCode, Buffer);
}

// Takes the highest byte first whatever the machine's byte order: 0x52474220 gives "RGB ". String
// needs room for five bytes.
void _kroSignatureToText(char String[5], kroSignature sig)
{
    String[0] = (char)((sig >> 24) & 0xFF);
    String[1] = (char)((sig >> 16) & 0xFF);
    String[2] = (char)((sig >> 8) & 0xFF);
    String[3] = (char)(sig & 0xFF);
    String[4] = 0;
}

// ---------------------------------------------------------------------------
// Mutexes
//
// A mutex handle remembers the functions that made it, so it is locked,
// unlocked and destroyed by those same functions even after the mutex kind of
// the context was changed or reset.

struct MutexHandle {
    // What CreateMutexPtr returned; only the three functions stored beside it should be given this
    // pointer.
    void* Native;
    kroDestroyMutexFn Destroy;
    kroLockMutexFn Lock;
    kroUnlockMutexFn Unlock;
};

// The mutex has default attributes, so a thread must not lock it again while holding it. Its
// memory comes from the context, so defMtxDestroy needs the same one.
static void* defMtxCreate(kroContext id)
{
    pthread_mutex_t* ptr_mutex = (pthread_mutex_t*)_kroMalloc(id, sizeof(pthread_mutex_t));
    if (ptr_mutex == NULL)
        return NULL;
    if (pthread_mutex_init(ptr_mutex, NULL) != 0) {
        _kroFree(id, ptr_mutex);
        return NULL;
    }
    return (void*)ptr_mutex;
}

static void defMtxDestroy(kroContext id, void* mtx)
{
    pthread_mutex_destroy((pthread_mutex_t*)mtx);
    _kroFree(id, mtx);
}

static kroBool defMtxLock(kroContext, void* mtx)
{
    return pthread_mutex_lock((pthread_mutex_t*)mtx) == 0;
}

static void defMtxUnlock(kroContext, void* mtx)
{
    pthread_mutex_unlock((pthread_mutex_t*)mtx);
}

_kroMutexPluginChunkType _kroMutexPluginChunk = {defMtxCreate, defMtxDestroy, defMtxLock, defMtxUnlock};

// As with the log handler, a context without a source gets the built-in set from a constant,
// untouched by changes to _kroMutexPluginChunk.
void _kroAllocMutexPluginChunk(struct _kroContext_struct* ctx, const struct _kroContext_struct* src)
{
    static const _kroMutexPluginChunkType MutexChunk = {defMtxCreate, defMtxDestroy, defMtxLock, defMtxUnlock};
    const void* from = src != NULL ? src->chunks[kroChunkMutex] : &MutexChunk;
    ctx->chunks[kroChunkMutex] = _kroPoolDup(ctx->MemPool, from, sizeof(_kroMutexPluginChunkType));
}

kroBool _kroRegisterMutexPlugin(kroContext ContextID, kroPluginHeader* Data)
{
    kroMutexPlugin* Plugin = (kroMutexPlugin*)Data;
    _kroMutexPluginChunkType* ctx = (_kroMutexPluginChunkType*)_kroContextGetClientChunk(ContextID, kroChunkMutex);

    if (Data == NULL) {
        // Back to the built-in POSIX mutexes. Mutexes made earlier keep the
        // functions that made them.
        ctx->CreateMutexPtr = defMtxCreate;
        ctx->DestroyMutexPtr = defMtxDestroy;
        ctx->LockMutexPtr = defMtxLock;
        ctx->UnlockMutexPtr = defMtxUnlock;
        return TRUE;
    }

    // All four are required, and they are checked before the first slot is written, so a refusal
    // cannot leave a mix of two sets.
    if (Plugin->CreateMutexPtr == NULL || Plugin->DestroyMutexPtr == NULL || Plugin->LockMutexPtr == NULL ||
        Plugin->UnlockMutexPtr == NULL)
        return FALSE;

    ctx->CreateMutexPtr = Plugin->CreateMutexPtr;
    ctx->DestroyMutexPtr = Plugin->DestroyMutexPtr;
    ctx->LockMutexPtr = Plugin->LockMutexPtr;
    ctx->UnlockMutexPtr = Plugin->UnlockMutexPtr;
    return TRUE;
}

void* _kroCreateMutex(kroContext ContextID)
{
    _kroMutexPluginChunkType* ptr = (_kroMutexPluginChunkType*)_kroContextGetClientChunk(ContextID, kroChunkMutex);
    if (ptr->CreateMutexPtr == NULL)
        return NULL;

    // The handle is allocated before the native mutex, so if memory runs out there is no native
    // mutex to undo; if the native one fails, only the handle is freed.
    MutexHandle* h = (MutexHandle*)_kroMallocZero(ContextID, sizeof(MutexHandle));
    if (h == NULL)
        return NULL;

    h->Native = ptr->CreateMutexPtr(ContextID);
    if (h->Native == NULL) {
        _kroFree(ContextID, h);
        return NULL;
    }
    h->Destroy = ptr->DestroyMutexPtr;
    h->Lock = ptr->LockMutexPtr;
    h->Unlock = ptr->UnlockMutexPtr;
    return h;
}

// The native mutex is destroyed first, because its pointer and its destroy function are read from
// the handle. Pass the context that created the mutex, and make sure that no thread still holds
// it. NULL is ignored.
void _kroDestroyMutex(kroContext ContextID, void* mtx)
{
    MutexHandle* h = (MutexHandle*)mtx;
    if (h == NULL)
        return;
    if (h->Destroy != NULL)
        h->Destroy(ContextID, h->Native);
    _kroFree(ContextID, h);
}

// A NULL handle reports TRUE without locking anything, and _kroUnlockMutex ignores it in the same
// way, so paired calls need no test of their own. Otherwise the result is that of the stored lock
// function, and FALSE from the built-in one means that the lock was not taken.
kroBool _kroLockMutex(kroContext ContextID, void* mtx)
{
    MutexHandle* h = (MutexHandle*)mtx;
    if (h == NULL || h->Lock == NULL)
        return TRUE;
    return h->Lock(ContextID, h->Native);
}

void _kroUnlockMutex(kroContext ContextID, void* mtx)
{
    MutexHandle* h = (MutexHandle*)mtx;
    if (h != NULL && h->Unlock != NULL)
        h->Unlock(ContextID, h->Native);
}

} // extern "C"
