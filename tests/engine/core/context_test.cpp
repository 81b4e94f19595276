// Contexts, plug-in registration, memory, error reporting and mutexes.

#include "kro_profile.h"

#include "error_capture.h"
#include "failing_allocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using WithLog = CapturingErrors;

// Never meant to run. It gives a record a non-null SchedulerFn, since registration refuses a
// record without one (see noScheduler below).
void DummyScheduler(struct _kroTransform_struct*, const void*, void*, uint32_t, uint32_t, const kroStride*) {}

// MaxWorkers doubles as a marker: the tests give each registration a different number and read it
// back to learn whose settings a context holds. Next is null, so a record is a chain of one until
// a test links more.
kroParallelizationPlugin MakeParallel(int32_t workers, uint32_t version = KRO_ENGINE_VERSION)
{
    kroParallelizationPlugin p{};
    p.base.Magic = kroPluginMagic;
    p.base.ExpectedVersion = version;
    p.base.Type = kroPluginKindParallelization;
    p.base.Next = NULL;
    p.MaxWorkers = workers;
    p.WorkerFlags = 0;
    p.SchedulerFn = DummyScheduler;
    return p;
}

// Returns the settings in force for ctx at the time of the call, with NULL standing for the global
// context. The tests call it afresh after each change instead of keeping the pointer.
const _kroParallelizationPluginChunkType* ParallelChunk(kroContext ctx)
{
    return (const _kroParallelizationPluginChunkType*)_kroContextGetClientChunk(ctx, kroChunkParallelization);
}

} // namespace

TEST_F(WithLog, RegisteringAChainStopsAtTheFirstBadRecord)
{
    // An empty chain counts as success.
    EXPECT_TRUE(kroPlugin(NULL));

    kroParallelizationPlugin first = MakeParallel(3);
    kroPluginHeader bad{0x12345678, KRO_ENGINE_VERSION, kroPluginKindParallelization, NULL};
    // The chain is walked in order and not rolled back: first is registered before bad is looked
    // at, so the call returns false yet leaves 3 workers in force.
    first.base.Next = &bad;
    EXPECT_FALSE(kroPlugin(&first));
    EXPECT_EQ(ParallelChunk(NULL)->MaxWorkers, 3) << "the record before the bad one stays registered";
    ASSERT_EQ(g_log.codes.size(), 1u);
    EXPECT_EQ(g_log.codes[0], (uint32_t)kroErrorUnsupported);
    EXPECT_EQ(g_log.texts[0], "Unrecognized plugin");
}

TEST_F(WithLog, PluginVersionAndKindAreChecked)
{
    // 2190 is the engine's own version, the highest a record may ask for; 2191 below is one too
    // many.
    kroParallelizationPlugin ok = MakeParallel(2, 2190);
    EXPECT_TRUE(kroPlugin(&ok));

    kroParallelizationPlugin newer = MakeParallel(2, 2191);
    EXPECT_FALSE(kroPlugin(&newer));
    ASSERT_EQ(g_log.texts.size(), 1u);
    EXPECT_EQ(g_log.texts[0], "plugin needs Vorelix 2191, current version is 2190");

    // The magic and version are right here, so the refusal can only come from the kind, which the
    // message prints as eight hex digits.
    kroPluginHeader unknown{kroPluginMagic, KRO_ENGINE_VERSION, 0x41424344, NULL};
    EXPECT_FALSE(kroPlugin(&unknown));
    EXPECT_EQ(g_log.texts.back(), "Unrecognized plugin type '41424344'");
    EXPECT_EQ(g_log.codes.back(), (uint32_t)kroErrorUnsupported);

    kroParallelizationPlugin noScheduler = MakeParallel(2);
    noScheduler.SchedulerFn = NULL;
    EXPECT_FALSE(kroPlugin(&noScheduler));

    // The record accepted at the start is still in force, because the refused ones changed nothing
    // that this checks. Unregistering must clear both its scheduler and its worker count.
    kroUnregisterPlugins();
    EXPECT_EQ(ParallelChunk(NULL)->SchedulerFn, nullptr);
    EXPECT_EQ(ParallelChunk(NULL)->MaxWorkers, 0);
}

TEST_F(WithLog, UnknownHandlesActAsTheGlobalContext)
{
    int local = 0;
    // A non-null pointer that kroCreateContext never returned. Lookup has to settle on the global
    // context, which is why the error below reaches the fixture's log.
    kroContext fake = (kroContext)&local;
    EXPECT_EQ(_kroLookupContext(fake), _kroLookupContext(NULL));
    kroSignalError(fake, kroErrorRange, "through %s", "global");
    ASSERT_EQ(g_log.texts.size(), 1u);
    EXPECT_EQ(g_log.texts[0], "through global");

    kroContext ctx = kroCreateContext(NULL, &local);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(kroGetContextUserData(ctx), &local);
    kroDeleteContext(ctx);
    // A deleted handle reads as the global context again.
    EXPECT_EQ(_kroLookupContext(ctx), _kroLookupContext(NULL));
    // Null is the global context's user data, not the &local that the deleted context held.
    EXPECT_EQ(kroGetContextUserData(ctx), nullptr);
}

TEST_F(WithLog, UserContextsAreIndependentOfTheGlobalOne)
{
    kroParallelizationPlugin global = MakeParallel(7);
    ASSERT_TRUE(kroPlugin(&global));

    // A new context starts from the built-in defaults, not the global settings.
    kroContext ctx = kroCreateContext(NULL, NULL);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ParallelChunk(ctx)->MaxWorkers, 0);

    kroParallelizationPlugin own = MakeParallel(5);
    ASSERT_TRUE(kroPluginTHR(ctx, &own));
    EXPECT_EQ(ParallelChunk(ctx)->MaxWorkers, 5);

    // A copy carries the plug-ins and the user data of its source.
    kroContext dup = kroDupContext(ctx, NULL);
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(ParallelChunk(dup)->MaxWorkers, 5);

    // The source goes first, so the copy must not depend on it for anything its own deletion
    // needs.
    kroDeleteContext(ctx);
    kroDeleteContext(dup);
    EXPECT_EQ(ParallelChunk(NULL)->MaxWorkers, 7) << "deleting a user context must not reset the global one";

    // A copy of the global context carries the global plug-ins.
    kroContext gdup = kroDupContext(NULL, NULL);
    ASSERT_NE(gdup, nullptr);
    EXPECT_EQ(ParallelChunk(gdup)->MaxWorkers, 7);
    kroDeleteContext(gdup);
}

TEST_F(WithLog, ContextCreationFailingAtAnyAllocationLeavesNothingBehind)
{
    kroParallelizationPlugin global = MakeParallel(9);
    ASSERT_TRUE(kroPlugin(&global));

    kroMemoryPlugin mem = FailingAllocator::Plugin();
    FailingAllocator allocator;
    // Taken once the allocator exists, so blocks it may hold itself are part of the baseline.
    const long before = FailingAllocator::Live();
    // The sweep runs the attempt with 0, 1, 2 and so on allocations granted until it reports
    // success. After each failed run it checks that no block was left behind.
    ExpectFailsCleanlyAtEveryAllocation(
        allocator,
        [&](kroContext) {
            // The context handed in by the sweep is ignored; the one under test is built on mem,
            // so its allocations draw on the same budget.
            kroContext ctx = kroCreateContext(&mem, NULL);
            const bool created = ctx != NULL;
            // Deleted within the run, or its blocks would count as left behind.
            if (created) kroDeleteContext(ctx);
            EXPECT_EQ(ParallelChunk(NULL)->MaxWorkers, 9) << "a failed creation touched the global context";
            return created;
        },
        {.maxAllocations = 200});

    // The same for copies.
    kroContext src = kroCreateContext(&mem, NULL);
    ASSERT_NE(src, nullptr);
    ExpectFailsCleanlyAtEveryAllocation(
        allocator,
        [&](kroContext) {
            kroContext dup = kroDupContext(src, NULL);
            EXPECT_EQ(ParallelChunk(NULL)->MaxWorkers, 9);
            const bool copied = dup != NULL;
            if (copied) kroDeleteContext(dup);
            return copied;
        },
        {.maxAllocations = 200});
    kroDeleteContext(src);
    EXPECT_EQ(FailingAllocator::Live(), before);
}

TEST_F(WithLog, MemoryPluginNeedsItsThreeRequiredFunctions)
{
    kroMemoryPlugin mem = FailingAllocator::Plugin();
    // A record without a free function is refused as a whole: no context comes back, rather than
    // one that falls back to the default.
    mem.FreePtr = NULL;
    EXPECT_EQ(kroCreateContext(&mem, NULL), nullptr);

    kroMemoryPlugin good = FailingAllocator::Plugin();
    const long before = FailingAllocator::Live();
    kroContext ctx = kroCreateContext(&good, NULL);
    ASSERT_NE(ctx, nullptr);
    void* p = _kroMalloc(ctx, 100);
    // Not an exact count, since the context's own blocks may be included.
    EXPECT_GT(FailingAllocator::Live(), before);
    void* z = _kroCalloc(ctx, 10, 10); // default Calloc goes through the plug-in's Malloc
    ASSERT_NE(z, nullptr);
    // The last of the 10 * 10 bytes. Malloc promises no cleared memory, so the default Calloc has
    // to zero the block itself.
    EXPECT_EQ(((unsigned char*)z)[99], 0);
    _kroFree(ctx, z);
    _kroFree(ctx, p);
    kroDeleteContext(ctx);
    EXPECT_EQ(FailingAllocator::Live(), before);
}

TEST(Memory, DefaultAllocatorsRefuseZeroOversizeAndOverflow)
{
    EXPECT_EQ(_kroMalloc(NULL, 0), nullptr);
    // One byte over the 512 MiB limit, which is 0x20000000.
    EXPECT_EQ(_kroMalloc(NULL, 0x20000001u), nullptr);
    EXPECT_EQ(_kroRealloc(NULL, NULL, 0x20000001u), nullptr);
    // The size is refused before the null source matters.
    EXPECT_EQ(_kroDupMem(NULL, NULL, 0x20000001u), nullptr);
    // The product is 2^32, which wraps to 0 in 32 bits, so the overflow has to be caught before
    // the size is used.
    EXPECT_EQ(_kroCalloc(NULL, 0x10000, 0x10000), nullptr);
    EXPECT_EQ(_kroCalloc(NULL, 0, 8), nullptr);
    EXPECT_EQ(_kroCalloc(NULL, 0xFFFFFFFFu, 2), nullptr);
    EXPECT_EQ(_kroCalloc(NULL, 0x20000001u, 1), nullptr);

    void* big = _kroMalloc(NULL, 0x20000000u); // exactly 512 MiB is allowed
    // The result is not asserted, because the system may be unable to supply this much. Freeing
    // null is allowed, as the last line of the test shows.
    _kroFree(NULL, big);

    const char text[] = "abc";
    // sizeof counts the terminator, so four bytes are copied and the result can be read as a
    // string.
    char* d = (char*)_kroDupMem(NULL, text, sizeof text);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d, "abc");
    _kroFree(NULL, d);
    _kroFree(NULL, NULL);
}

TEST(Memory, PoolGrowsByDoublingOrByTheRequest)
{
    kroMemoryPool* pool = _kroCreatePool(NULL, 176);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->h->BlockSize, 176u);

    // 200 bytes do not fit in the first block of 176, so a new one is added. Twice 176 is 352,
    // which is enough, so doubling decides the size.
    void* a = _kroPoolAlloc(pool, 200);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(pool->h->BlockSize, 352u);
    EXPECT_EQ(pool->h->Used, 200u);

    // 152 bytes are left and doubling gives only 704, so the request itself sets the block size.
    void* b = _kroPoolAlloc(pool, 1000);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(pool->h->BlockSize, 1000u);

    // Requests are rounded to 8 bytes.
    void* c = _kroPoolAlloc(pool, 3);
    void* d = _kroPoolAlloc(pool, 3);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(d, nullptr);
    // The 1000-byte block is full, so c opens a new one and d follows in it. Both must share a
    // block for the difference of the pointers to mean anything.
    EXPECT_EQ((char*)d - (char*)c, 8);

    EXPECT_EQ(_kroPoolDup(pool, NULL, 8), nullptr);
    // Rounding this up to a multiple of 8 would wrap to 0 in 32 bits; it must fail, not yield an
    // empty piece.
    EXPECT_EQ(_kroPoolAlloc(pool, 0xFFFFFFFFu), nullptr);
    // Frees a, b, c and d along with the pool; pieces are not freed one by one.
    _kroFreePool(pool);

    kroMemoryPool* deflt = _kroCreatePool(NULL, 0);
    ASSERT_NE(deflt, nullptr);
    EXPECT_EQ(deflt->h->BlockSize, 20480u);
    _kroFreePool(deflt);
}

TEST_F(WithLog, MessagesAreCutTo1022Characters)
{
    std::string longText(1500, 'x');
    // The format is two characters long, so the limit is seen to apply to the expanded message.
    kroSignalError(NULL, kroErrorRange, "%s", longText.c_str());
    ASSERT_EQ(g_log.texts.size(), 1u);
    EXPECT_EQ(g_log.texts[0].size(), 1022u);
    EXPECT_EQ(g_log.codes[0], (uint32_t)kroErrorRange);

    // A context's own handler sees only its errors.
    kroContext ctx = kroCreateContext(NULL, NULL);
    ASSERT_NE(ctx, nullptr);
    // This context has no handler yet. The error is dropped, not passed to the global handler, so
    // the log stays at one entry.
    kroSignalError(ctx, kroErrorFile, "silent");
    EXPECT_EQ(g_log.texts.size(), 1u);
    kroSetLogErrorHandlerTHR(ctx, CaptureHandler);
    kroSignalError(ctx, kroErrorFile, "heard");
    EXPECT_EQ(g_log.texts.back(), "heard");
    kroDeleteContext(ctx);
}

namespace {
// These run on from test to test and are not reset here, so the later profile test compares
// against a saved count.
int g_created = 0, g_destroyed = 0, g_locks = 0;
// The one-byte block is just a distinct non-null handle. It is far too small to be a real mutex,
// so treating it as one would touch memory outside it.
void* CountCreate(kroContext)
{
    g_created++;
    return malloc(1);
}
void CountDestroy(kroContext, void* m)
{
    g_destroyed++;
    free(m);
}
kroBool CountLock(kroContext, void*)
{
    g_locks++;
    return TRUE;
}
// Has nothing to count but must exist: a record with a null unlock function is refused, as the end
// of the next test shows.
void CountUnlock(kroContext, void*) {}
} // namespace

TEST_F(WithLog, MutexesAreDestroyedByTheFunctionsThatMadeThem)
{
    void* posix = _kroCreateMutex(NULL);
    ASSERT_NE(posix, nullptr);
    EXPECT_TRUE(_kroLockMutex(NULL, posix));
    _kroUnlockMutex(NULL, posix);

    kroMutexPlugin mp{};
    mp.base = {kroPluginMagic, KRO_ENGINE_VERSION, kroPluginKindMutex, NULL};
    mp.CreateMutexPtr = CountCreate;
    mp.DestroyMutexPtr = CountDestroy;
    mp.LockMutexPtr = CountLock;
    mp.UnlockMutexPtr = CountUnlock;
    ASSERT_TRUE(kroPlugin(&mp));

    void* counted = _kroCreateMutex(NULL);
    ASSERT_NE(counted, nullptr);
    EXPECT_EQ(g_created, 1);

    kroUnregisterPlugins(); // back to POSIX mutexes

    // The plug-in is gone from the context, yet the mutex still reaches CountLock, so the choice
    // of functions travels with the mutex and not with the context.
    EXPECT_TRUE(_kroLockMutex(NULL, counted));
    EXPECT_EQ(g_locks, 1) << "a mutex is locked by the functions that made it";
    _kroUnlockMutex(NULL, counted);
    _kroDestroyMutex(NULL, counted);
    EXPECT_EQ(g_destroyed, 1);

    // The POSIX mutex made before the plug-in is still a POSIX mutex.
    EXPECT_TRUE(_kroLockMutex(NULL, posix));
    _kroUnlockMutex(NULL, posix);
    _kroDestroyMutex(NULL, posix);

    void* fresh = _kroCreateMutex(NULL);
    ASSERT_NE(fresh, nullptr);
    // Still 1: the new mutex did not come from CountCreate.
    EXPECT_EQ(g_created, 1);
    EXPECT_TRUE(_kroLockMutex(NULL, fresh));
    _kroUnlockMutex(NULL, fresh);
    _kroDestroyMutex(NULL, fresh);

    mp.UnlockMutexPtr = NULL;
    EXPECT_FALSE(kroPlugin(&mp));
}

TEST(Utilities, CaseInsensitiveCompareSignatureTextAndVersion)
{
    EXPECT_EQ(krostrcasecmp("abc", "ABC"), 0);
    EXPECT_LT(krostrcasecmp("abc", "abd"), 0);
    EXPECT_GT(krostrcasecmp("abd", "ABC"), 0);
    EXPECT_LT(krostrcasecmp("ab", "abc"), 0);

    char text[5];
    // The high byte comes first: 6D, 6E, 74, 72 are m, n, t, r. The fifth element of text holds
    // the terminator.
    _kroSignatureToText(text, 0x6D6E7472);
    EXPECT_STREQ(text, "mntr");
    EXPECT_EQ(kroGetEncodedCMMversion(), 2190);

    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    fputs("0123456789", f);
    // Moved off the start so that the ftell below can show the length was measured without losing
    // the position.
    fseek(f, 3, SEEK_SET);
    EXPECT_EQ(krofilelength(f), 10);
    EXPECT_EQ(ftell(f), 3);
    fclose(f);

    struct tm t;
    EXPECT_TRUE(_kroCurrentUTCTime(&t));
    // tm_year counts from 1900, so 125 is 2025.
    EXPECT_GE(t.tm_year, 125);
}

TEST_F(WithLog, ProfilesOpenAndSaveAfterTheMutexKindIsReset)
{
    kroMutexPlugin mp{};
    mp.base = {kroPluginMagic, KRO_ENGINE_VERSION, kroPluginKindMutex, NULL};
    mp.CreateMutexPtr = CountCreate;
    mp.DestroyMutexPtr = CountDestroy;
    mp.LockMutexPtr = CountLock;
    mp.UnlockMutexPtr = CountUnlock;
    ASSERT_TRUE(kroPlugin(&mp));
    kroHPROFILE early = kroCreateProfilePlaceholder(NULL); // its mutex comes from the plug-in
    ASSERT_NE(early, nullptr);
    // A null record puts only the mutex kind back to its default, while early keeps the mutex it
    // was made with.
    _kroRegisterMutexPlugin(NULL, NULL);

    kroHPROFILE h = kroCreateProfilePlaceholder(NULL);
    ASSERT_NE(h, nullptr);
    for (kroHPROFILE p : {early, h}) {
        uint32_t n = 0;
        // With no buffer, the call only reports the size in n; the second call fills a buffer of
        // that size.
        ASSERT_TRUE(kroSaveProfileToMem(p, NULL, &n));
        std::vector<uint8_t> bytes(n);
        ASSERT_TRUE(kroSaveProfileToMem(p, bytes.data(), &n));
        kroHPROFILE back = kroOpenProfileFromMem(bytes.data(), n);
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(kroCloseProfile(back));
    }
    // Read after the loop, so mutexes made and destroyed by the round trips cannot affect the
    // difference.
    const int destroyedBefore = g_destroyed;
    kroCloseProfile(early);
    EXPECT_EQ(g_destroyed, destroyedBefore + 1) << "the plug-in's mutex goes back to the plug-in";
    kroCloseProfile(h);
}
