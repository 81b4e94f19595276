// Contexts, the plug-in registry and context chunks.
//
// Every per-context setting and plug-in list lives in one of sixteen chunk
// slots. The global context (handle NULL) is a static record whose slots point
// at static defaults; user contexts get pool copies of the built-in defaults or
// of another context's chunks.

#include "kro_core.h"
// The one exception to the layering: the context holds every chunk, including the
// tag-type and tag registries of the profile layer.
#include "kro_profile.h"

#include <pthread.h>

extern "C" {

// Writable state behind slot 15 of the global context: registering with a NULL handle changes this
// record in place. kroCreateContext does not read it, because it starts from built-in defaults,
// while kroDupContext(NULL, ...) copies whatever it holds at that moment.
_kroParallelizationPluginChunkType _kroParallelizationPluginChunk = {0, 0, NULL};

// Returns the shared record behind the NULL handle. It is a function-local static, so the lambda
// runs once, on the first call, even when several threads arrive together. Later calls return the
// same address, which lets kroDupContext recognise the global context by comparing pointers.
static struct _kroContext_struct* GlobalContext()
{
    static struct _kroContext_struct globalContext = [] {
        struct _kroContext_struct c;
        // Also zeroes DefaultMemoryManager, so the global record has no usable allocator functions
        // there. kroDupContext has to treat this source differently for that reason.
        memset(&c, 0, sizeof(c));
        c.Next = NULL;
        c.MemPool = NULL;
        c.chunks[kroChunkUserData] = NULL;
        c.chunks[kroChunkLogError] = &_kroLogErrorChunk;
        c.chunks[kroChunkAlarmCodes] = &_kroAlarmCodesChunk;
        c.chunks[kroChunkAdaptationState] = &_kroAdaptationStateChunk;
        c.chunks[kroChunkMemory] = &_kroMemPluginChunk;
        c.chunks[kroChunkInterpolation] = &_kroInterpPluginChunk;
        c.chunks[kroChunkCurves] = &_kroCurvesPluginChunk;
        c.chunks[kroChunkFormatters] = &_kroFormattersPluginChunk;
        c.chunks[kroChunkTagTypes] = &_kroTagTypePluginChunk;
        c.chunks[kroChunkTags] = &_kroTagPluginChunk;
        c.chunks[kroChunkIntents] = &_kroIntentsPluginChunk;
        c.chunks[kroChunkMpeTypes] = &_kroMPETypePluginChunk;
        c.chunks[kroChunkOptimization] = &_kroOptimizationPluginChunk;
        c.chunks[kroChunkTransforms] = &_kroTransformPluginChunk;
        c.chunks[kroChunkMutex] = &_kroMutexPluginChunk;
        c.chunks[kroChunkParallelization] = &_kroParallelizationPluginChunk;
        return c;
    }();
    return &globalContext;
}

// The list of live user contexts, guarded by one statically initialised mutex.
static struct _kroContext_struct* _kroContextPoolHead = NULL;
// Must not be held while calling anything that may reach _kroLookupContext, which locks it again.
// A default pthread mutex is not recursive, so the thread could block on itself.
static pthread_mutex_t _kroContextPoolHeadMutex = PTHREAD_MUTEX_INITIALIZER;

// Turns a handle into a record by comparing addresses along the live list. The handle is not
// dereferenced before it matches, so a deleted or unknown pointer resolves to the global context.
// The lock covers only the search: the caller must make sure that nobody deletes the context while
// the result is in use.
struct _kroContext_struct* _kroLookupContext(kroContext ContextID)
{
    struct _kroContext_struct* id = (struct _kroContext_struct*)ContextID;
    if (id == NULL)
        return GlobalContext();

    struct _kroContext_struct* found = NULL;
    pthread_mutex_lock(&_kroContextPoolHeadMutex);
    for (struct _kroContext_struct* ctx = _kroContextPoolHead; ctx != NULL; ctx = ctx->Next) {
        if (id == ctx) {
            found = ctx;
            break;
        }
    }
    pthread_mutex_unlock(&_kroContextPoolHeadMutex);
    return found != NULL ? found : GlobalContext();
}

void* _kroContextGetClientChunk(kroContext ContextID, kroContextChunk mc)
{
    // The cast catches negative values even if the enum is unsigned. With sixteen slots, 0 to 15
    // pass and 16 is refused before it can index past the array.
    if ((int)mc < 0 || mc >= kroChunkMax) {
        kroSignalError(ContextID, kroErrorInternal, "Bad context client -- possible corruption");
        _kroAssert(0);
        return GlobalContext()->chunks[kroChunkUserData];
    }

    struct _kroContext_struct* ctx = _kroLookupContext(ContextID);
    void* ptr = ctx->chunks[mc];
    // An empty slot reads through to the global context. For settings this means that a write
    // through the returned pointer would change global state, which is why contexts with missing
    // chunks are not handed out.
    if (ptr != NULL)
        return ptr;
    return GlobalContext()->chunks[mc];
}

// Allocates memory that lives as long as the context's pool. There is no matching free here: the
// blocks go when kroDeleteContext releases the pool.
void* _kroAllocFromPluginPool(kroContext ContextID, uint32_t size)
{
    struct _kroContext_struct* ctx = _kroLookupContext(ContextID);

    if (ctx->MemPool == NULL) {
        // The global pool is made on first use, starting from a 2048-byte request, and made again
        // after kroDeleteContext(NULL) has dropped it. User contexts get their pool at creation,
        // so a missing one is reported as corruption.
        if (ContextID == NULL) {
            ctx->MemPool = _kroCreatePool(NULL, 2 * 1024);
            if (ctx->MemPool == NULL)
                return NULL;
        }
        else {
            kroSignalError(ContextID, kroErrorCorruptData, "NULL memory pool on context");
            return NULL;
        }
    }
    return _kroPoolAlloc(ctx->MemPool, size);
}

// ---------------------------------------------------------------------------
// Generic plug-in lists: a pointer to the first node, newest first.

kroBool _kroPluginListPush(kroContext ContextID, kroContextChunk slot, const void* Record, uint32_t Size)
{
    // Adds a record at the front of the list in the given slot. A non-zero Size copies that many
    // bytes into the pool, so the caller may discard the original. With Size 0 only the pointer is
    // kept, and the record must outlive the list and any context duplicated from it.
    _kroPluginListChunkType* chunk = (_kroPluginListChunkType*)_kroContextGetClientChunk(ContextID, slot);

    _kroPluginListNode* node = (_kroPluginListNode*)_kroAllocFromPluginPool(ContextID, sizeof(_kroPluginListNode));
    if (node == NULL)
        return FALSE;
    const void* kept = Record;
    if (Size != 0) {
        void* copy = _kroAllocFromPluginPool(ContextID, Size);
        if (copy == NULL)
            return FALSE;
        memcpy(copy, Record, Size);
        kept = copy;
    }

    // The list is touched only after both allocations have succeeded, so a failure leaves it as it
    // was. Pushing C onto B, A gives C, B, A.
    node->Record = kept;
    node->Size = Size;
    node->Next = chunk->Head;
    chunk->Head = node;
    return TRUE;
}

// Builds the list chunk of a new context. A NULL src gives an empty list; otherwise the nodes are
// duplicated, so later pushes to either context do not show in the other. Failure is reported only
// by leaving the slot NULL, which AllocAllChunks checks afterwards.
void _kroPluginListAllocChunk(struct _kroContext_struct* ctx, const struct _kroContext_struct* src, kroContextChunk slot)
{
    _kroPluginListChunkType newHead = {NULL};

    if (src != NULL) {
        const _kroPluginListChunkType* head = (const _kroPluginListChunkType*)src->chunks[slot];
        _kroPluginListNode* Anterior = NULL;

        // Copied node by node, keeping the order. Pool copies of records are copied into the new
        // context's pool, which outlives the source's; a caller's own record is shared.
        for (const _kroPluginListNode* entry = head != NULL ? head->Head : NULL; entry != NULL; entry = entry->Next) {
            _kroPluginListNode* newEntry = (_kroPluginListNode*)_kroPoolDup(ctx->MemPool, entry, sizeof(_kroPluginListNode));
            if (newEntry == NULL) {
                ctx->chunks[slot] = NULL;
                return;
            }
            if (entry->Size != 0) {
                newEntry->Record = _kroPoolDup(ctx->MemPool, entry->Record, entry->Size);
                if (newEntry->Record == NULL) {
                    ctx->chunks[slot] = NULL;
                    return;
                }
            }
            // The duplicated node still points into the source list. Clearing Next ends the new
            // list here until the following node is attached, and keeps the two lists apart.
            newEntry->Next = NULL;
            if (Anterior != NULL)
                Anterior->Next = newEntry;
            Anterior = newEntry;
            if (newHead.Head == NULL)
                newHead.Head = newEntry;
        }
    }
    ctx->chunks[slot] = _kroPoolDup(ctx->MemPool, &newHead, sizeof(_kroPluginListChunkType));
}

// ---------------------------------------------------------------------------
// Parallelisation chunk (slot 15)

static void _kroAllocParallelizationPluginChunk(struct _kroContext_struct* ctx, const struct _kroContext_struct* src)
{
    // Constant defaults for a context made without a source. Using the global chunk instead would
    // leak globally registered settings into new contexts.
    static const _kroParallelizationPluginChunkType chunk = {0, 0, NULL};
    const void* from = src != NULL ? src->chunks[kroChunkParallelization] : &chunk;
    ctx->chunks[kroChunkParallelization] =
        _kroPoolDup(ctx->MemPool, from, sizeof(_kroParallelizationPluginChunkType));
}

static kroBool _kroRegisterParallelizationPlugin(kroContext ContextID, kroPluginHeader* Data)
{
    kroParallelizationPlugin* Plugin = (kroParallelizationPlugin*)Data;
    _kroParallelizationPluginChunkType* ctx =
        (_kroParallelizationPluginChunkType*)_kroContextGetClientChunk(ContextID, kroChunkParallelization);

    // NULL means reset: a zeroed chunk is the same state as the built-in default.
    // kroUnregisterPluginsTHR relies on this.
    if (Data == NULL) {
        ctx->MaxWorkers = 0;
        ctx->WorkerFlags = 0;
        ctx->SchedulerFn = NULL;
        return TRUE;
    }
    // Refused before anything is written, so the previous settings stay in force. This chunk holds
    // one set of values and not a list, so a later successful registration replaces an earlier
    // one.
    if (Plugin->SchedulerFn == NULL)
        return FALSE;

    ctx->MaxWorkers = Plugin->MaxWorkers;
    ctx->WorkerFlags = Plugin->WorkerFlags;
    ctx->SchedulerFn = Plugin->SchedulerFn;
    return TRUE;
}

// ---------------------------------------------------------------------------
// Registration

kroBool kroPluginTHR(kroContext id, void* Plug_in)
{
    // Walks the chain in order and stops at the first failure. Plug-ins before the failing one
    // stay registered: if the second of three is refused, the first remains active and the third
    // is not looked at. An empty chain succeeds.
    for (kroPluginHeader* Plugin = (kroPluginHeader*)Plug_in; Plugin != NULL; Plugin = Plugin->Next) {
        if (Plugin->Magic != kroPluginMagic) {
            kroSignalError(id, kroErrorUnsupported, "Unrecognized plugin");
            return FALSE;
        }
        // Plug-ins built for the current engine version or an older one pass; only a higher
        // requirement is refused.
        if (Plugin->ExpectedVersion > KRO_ENGINE_VERSION) {
            kroSignalError(id, kroErrorUnsupported, "plugin needs Vorelix %d, current version is %d",
                           (int)Plugin->ExpectedVersion, KRO_ENGINE_VERSION);
            return FALSE;
        }

        kroBool ok;
        switch (Plugin->Type) {
        case kroPluginKindMemory: ok = _kroRegisterMemoryPlugin(id, Plugin); break;
        case kroPluginKindInterpolation: ok = _kroRegisterInterpPlugin(id, Plugin); break;
        case kroPluginKindTagType: ok = _kroRegisterTagTypePlugin(id, Plugin); break;
        case kroPluginKindTag: ok = _kroRegisterTagPlugin(id, Plugin); break;
        case kroPluginKindFormatters: ok = _kroRegisterFormattersPlugin(id, Plugin); break;
        case kroPluginKindRenderingIntent: ok = _kroRegisterIntentPlugin(id, Plugin); break;
        case kroPluginKindParametricCurves: ok = _kroRegisterParametricCurvesPlugin(id, Plugin); break;
        case kroPluginKindMpeType: ok = _kroRegisterMpeTypePlugin(id, Plugin); break;
        case kroPluginKindOptimization: ok = _kroRegisterOptimizationPlugin(id, Plugin); break;
        case kroPluginKindTransform: ok = _kroRegisterTransformPlugin(id, Plugin); break;
        case kroPluginKindMutex: ok = _kroRegisterMutexPlugin(id, Plugin); break;
        case kroPluginKindParallelization: ok = _kroRegisterParallelizationPlugin(id, Plugin); break;
        default:
            kroSignalError(id, kroErrorUnsupported, "Unrecognized plugin type '%X'", Plugin->Type);
            return FALSE;
        }
        if (!ok)
            return FALSE;
    }
    return TRUE;
}

kroBool kroPlugin(void* Plug_in)
{
    return kroPluginTHR(NULL, Plug_in);
}

// Calls the registration functions with NULL data, the reset request. A new plug-in kind needs a
// line here as well as a case in kroPluginTHR, or its registrations would survive this call.
void kroUnregisterPluginsTHR(kroContext ContextID)
{
    _kroRegisterMemoryPlugin(ContextID, NULL);
    _kroRegisterInterpPlugin(ContextID, NULL);
    _kroRegisterTagTypePlugin(ContextID, NULL);
    _kroRegisterTagPlugin(ContextID, NULL);
    _kroRegisterFormattersPlugin(ContextID, NULL);
    _kroRegisterIntentPlugin(ContextID, NULL);
    _kroRegisterParametricCurvesPlugin(ContextID, NULL);
    _kroRegisterMpeTypePlugin(ContextID, NULL);
    _kroRegisterOptimizationPlugin(ContextID, NULL);
    _kroRegisterTransformPlugin(ContextID, NULL);
    _kroRegisterMutexPlugin(ContextID, NULL);
    _kroRegisterParallelizationPlugin(ContextID, NULL);
}

void kroUnregisterPlugins(void)
{
    kroUnregisterPluginsTHR(NULL);
}

// ---------------------------------------------------------------------------
// Creating, copying and deleting contexts

typedef void (*ChunkAllocator)(struct _kroContext_struct*, const struct _kroContext_struct*);

// Slots 1 to 15 in the order their chunks are made.
static const struct {
    kroContextChunk slot;
    // Must fill its slot in the first argument, from the second argument's chunk or from defaults
    // when that is NULL. It returns nothing, so a failure has to show as a NULL slot.
    ChunkAllocator alloc;
} kChunkAllocators[] = {
    {kroChunkLogError, _kroAllocLogErrorChunk},
    {kroChunkAlarmCodes, _kroAllocAlarmCodesChunk},
    {kroChunkAdaptationState, _kroAllocAdaptationStateChunk},
    {kroChunkMemory, _kroAllocMemPluginChunk},
    {kroChunkInterpolation, _kroAllocInterpPluginChunk},
    {kroChunkCurves, _kroAllocCurvesPluginChunk},
    {kroChunkFormatters, _kroAllocFormattersPluginChunk},
    {kroChunkTagTypes, _kroAllocTagTypePluginChunk},
    {kroChunkMpeTypes, _kroAllocMpeTypePluginChunk},
    {kroChunkTags, _kroAllocTagPluginChunk},
    {kroChunkIntents, _kroAllocIntentsPluginChunk},
    {kroChunkOptimization, _kroAllocOptimizationPluginChunk},
    {kroChunkTransforms, _kroAllocTransformPluginChunk},
    {kroChunkMutex, _kroAllocMutexPluginChunk},
    {kroChunkParallelization, _kroAllocParallelizationPluginChunk},
};

// Runs every chunk allocator; FALSE when any slot stayed empty.
static kroBool AllocAllChunks(struct _kroContext_struct* ctx, const struct _kroContext_struct* src)
{
    // The allocators all run even if one fails, and the slots are checked together afterwards. The
    // check starts after the user data slot, where NULL is a valid value.
    for (const auto& a : kChunkAllocators)
        a.alloc(ctx, src);
    for (int i = kroChunkLogError; i < kroChunkMax; i++)
        if (ctx->chunks[i] == NULL)
            return FALSE;
    return TRUE;
}

// Puts the context at the head of the live list, from which point _kroLookupContext recognises its
// handle. Callers must have zeroed the record and set its allocator functions first.
static void LinkContext(struct _kroContext_struct* ctx)
{
    pthread_mutex_lock(&_kroContextPoolHeadMutex);
    ctx->Next = _kroContextPoolHead;
    _kroContextPoolHead = ctx;
    pthread_mutex_unlock(&_kroContextPoolHeadMutex);
}

// Builds a context from defaults, then registers the given plug-in chain on it. The memory plug-in
// is searched for up front because the context record itself has to come from that allocator. Any
// failure returns NULL, and from linking onwards kroDeleteContext does the cleanup.
kroContext kroCreateContext(void* Plugin, void* UserData)
{
    _kroMemPluginChunkType fakeMemPlugin;
    const kroMemoryPlugin* memPlugin = _kroFindMemoryPlugin(Plugin);

    // A memory plug-in that cannot free would be refused by its registration
    // anyway; refuse it before anything is allocated with it.
    if (memPlugin != NULL &&
        (memPlugin->MallocPtr == NULL || memPlugin->FreePtr == NULL || memPlugin->ReallocPtr == NULL))
        return NULL;

    _kroInstallAllocFunctions(memPlugin, &fakeMemPlugin);

    struct _kroContext_struct* ctx =
        (struct _kroContext_struct*)fakeMemPlugin.MallocPtr(NULL, sizeof(struct _kroContext_struct));
    if (ctx == NULL)
        return NULL;
    // Zeroed slots let AllocAllChunks and kroDeleteContext tell a missing chunk from a finished
    // one.
    memset(ctx, 0, sizeof(struct _kroContext_struct));

    memcpy(&ctx->DefaultMemoryManager, &fakeMemPlugin, sizeof(_kroMemPluginChunkType));
    // Linking comes before the pool is created: until then the handle would resolve to the global
    // context, and kroDeleteContext would return without freeing anything.
    LinkContext(ctx);

    ctx->chunks[kroChunkUserData] = UserData;
    // A temporary home for the allocator functions, needed while there is no pool to hold a memory
    // chunk. It must be set before the pool is created, or a lookup of this slot would give the
    // global functions.
    ctx->chunks[kroChunkMemory] = &ctx->DefaultMemoryManager;

    ctx->MemPool = _kroCreatePool(ctx, 22 * sizeof(void*));
    if (ctx->MemPool == NULL) {
        kroDeleteContext(ctx);
        return NULL;
    }

    // Every chunk is checked: a half-built context must never read through to
    // the global context's lists.
    if (!AllocAllChunks(ctx, NULL)) {
        kroDeleteContext(ctx);
        return NULL;
    }

    // Registration needs the finished chunks and pool, so it comes last. Here a partly registered
    // chain does not survive, because the whole context is deleted.
    if (!kroPluginTHR(ctx, Plugin)) {
        kroDeleteContext(ctx);
        return NULL;
    }
    return (kroContext)ctx;
}

// Copies the source's settings and plug-in lists into a new context with its own pool. NULL, or a
// handle that is not live, duplicates the global context.
kroContext kroDupContext(kroContext ContextID, void* NewUserData)
{
    struct _kroContext_struct* src = _kroLookupContext(ContextID);
    // A NULL argument means inherit, so a duplicate cannot be given empty user data when the
    // source has some. Only the pointer is copied, and both contexts then share the object.
    void* userData = (NewUserData != NULL) ? NewUserData : src->chunks[kroChunkUserData];

    const _kroMemPluginChunkType* srcMem = (const _kroMemPluginChunkType*)src->chunks[kroChunkMemory];
    struct _kroContext_struct* ctx =
        (struct _kroContext_struct*)srcMem->MallocPtr(ContextID, sizeof(struct _kroContext_struct));
    if (ctx == NULL)
        return NULL;
    memset(ctx, 0, sizeof(struct _kroContext_struct));

    // The global record's DefaultMemoryManager is all zeros, and copying it would leave the new
    // context with a NULL FreePtr for its own deletion.
    if (src == GlobalContext())
        _kroInstallAllocFunctions(NULL, &ctx->DefaultMemoryManager);
    else
        memcpy(&ctx->DefaultMemoryManager, &src->DefaultMemoryManager, sizeof(_kroMemPluginChunkType));

    LinkContext(ctx);

    ctx->chunks[kroChunkUserData] = userData;
    ctx->chunks[kroChunkMemory] = &ctx->DefaultMemoryManager;

    ctx->MemPool = _kroCreatePool(ctx, 22 * sizeof(void*));
    if (ctx->MemPool == NULL) {
        kroDeleteContext(ctx);
        return NULL;
    }

    if (!AllocAllChunks(ctx, src)) {
        kroDeleteContext(ctx);
        return NULL;
    }
    return (kroContext)ctx;
}

// Tears a context down in a fixed order: reset plug-ins, free the pool, unlink, free the record.
// With NULL it only resets the global context, whose static record stays usable.
void kroDeleteContext(kroContext ContextID)
{
    if (ContextID == NULL) {
        // Plug-ins are reset before the pool goes, because list nodes pushed on the global context
        // live in that pool and the static chunks would otherwise keep pointing at them.
        kroUnregisterPlugins();
        struct _kroContext_struct* g = GlobalContext();
        if (g->MemPool != NULL) {
            _kroFreePool(g->MemPool);
            g->MemPool = NULL;
        }
        return;
    }

    struct _kroContext_struct* ctx = (struct _kroContext_struct*)ContextID;

    // Only a live user context is deleted; anything else would act on the global one.
    pthread_mutex_lock(&_kroContextPoolHeadMutex);
    kroBool live = FALSE;
    for (struct _kroContext_struct* c = _kroContextPoolHead; c != NULL; c = c->Next)
        if (c == ctx) {
            live = TRUE;
            break;
        }
    // Released before the reset below, whose lookups take the same mutex. A handle that is not on
    // the list, such as one already deleted, makes the call a no-op.
    pthread_mutex_unlock(&_kroContextPoolHeadMutex);
    if (!live)
        return;

    // Reset only the kinds whose chunks this context owns; an empty slot of a
    // half-built context must not reach the global context.
    kroBool complete = TRUE;
    for (int i = kroChunkLogError; i < kroChunkMax; i++)
        if (ctx->chunks[i] == NULL)
            complete = FALSE;
    if (complete)
        kroUnregisterPluginsTHR(ContextID);

    // The memory chunk may itself live in the pool (a copied context): free the
    // pool through a copy of it that outlives the pool.
    _kroMemPluginChunkType mem = *(const _kroMemPluginChunkType*)(ctx->chunks[kroChunkMemory] != NULL
                                                                      ? ctx->chunks[kroChunkMemory]
                                                                      : &ctx->DefaultMemoryManager);
    ctx->chunks[kroChunkMemory] = &mem;
    if (ctx->MemPool != NULL)
        _kroFreePool(ctx->MemPool);
    ctx->MemPool = NULL;

    // Unlinked only after the pool is freed, so that the handle still resolves to this context
    // while its memory functions are needed.
    pthread_mutex_lock(&_kroContextPoolHeadMutex);
    if (_kroContextPoolHead == ctx) {
        _kroContextPoolHead = ctx->Next;
    }
    else {
        for (struct _kroContext_struct* prev = _kroContextPoolHead; prev != NULL; prev = prev->Next) {
            // Deleting B from C, B, A stops at C and points it at A. The head has no predecessor,
            // hence the separate branch above.
            if (prev->Next == ctx) {
                prev->Next = ctx->Next;
                break;
            }
        }
    }
    pthread_mutex_unlock(&_kroContextPoolHeadMutex);

    // Freed with the context's own allocator set.
    ctx->DefaultMemoryManager.FreePtr(NULL, ctx);
}

// When the context's own user data is NULL, the lookup falls through to the global context's slot,
// which starts out NULL.
void* kroGetContextUserData(kroContext ContextID)
{
    return _kroContextGetClientChunk(ContextID, kroChunkUserData);
}

kroBool _kroCurrentUTCTime(struct tm* ptr_time)
{
    time_t now = time(NULL);
    // gmtime_r writes into the caller's buffer and not into shared static storage, so threads do
    // not overwrite each other's result. FALSE means that the time could not be converted.
    return gmtime_r(&now, ptr_time) != NULL;
}

} // extern "C"
