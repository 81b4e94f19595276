// The failing allocator the memory tests rely on, and its sweep: a reallocation is an allocation to the
// budget and the counts, and the sweep catches the faults it exists for (a block kept by a failed run, a
// refused allocation passed off as success, an operation that never succeeds).

#include "kro_plugin.h"

#include "failing_allocator.h"

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <vector>

namespace {

TEST(FailingAllocator, ReallocationsUseTheBudgetAndAreCounted)
{
    FailingAllocator mem;
    const kroContext ctx = mem.ctx();
    const long before = FailingAllocator::Live();

    // Without a block, a reallocation makes one.
    void* p = _kroRealloc(ctx, NULL, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(FailingAllocator::Live(), before + 1);

    FailingAllocator::ResetCounts();
    const uint64_t refused = FailingAllocator::Refused();
    FailingAllocator::FailAfter(1);
    void* q = _kroRealloc(ctx, p, 64);
    ASSERT_NE(q, nullptr) << "the one granted allocation";
    EXPECT_EQ(_kroRealloc(ctx, q, 128), nullptr) << "the budget is spent";
    EXPECT_EQ(_kroMalloc(ctx, 8), nullptr);
    FailingAllocator::Succeed();
    EXPECT_EQ(FailingAllocator::Refused(), refused + 2);
    EXPECT_EQ(FailingAllocator::Requested(), 64u + 128u + 8u);
    EXPECT_EQ(FailingAllocator::Largest(), 128u);
    EXPECT_EQ(FailingAllocator::Live(), before + 1) << "a moved block is still one block";

    _kroFree(ctx, q);
    EXPECT_EQ(FailingAllocator::Live(), before);
}

TEST(FailingAllocator, UnmeteredAllocationsNeitherFailNorSpendTheBudget)
{
    FailingAllocator mem;
    FailingAllocator::FailAfter(1);
    void* a;
    {
        FailingAllocator::Unmetered setup;
        a = _kroMalloc(mem.ctx(), 8);
    }
    void* b = _kroMalloc(mem.ctx(), 8);
    void* c = _kroMalloc(mem.ctx(), 8);
    FailingAllocator::Succeed();
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    _kroFree(mem.ctx(), a);
    _kroFree(mem.ctx(), b);
}

// Builds an object of three blocks and frees them. A faulty one keeps what it made when it fails, or
// ignores a refused block; kept blocks stay in `kept` for the test to free.
std::vector<void*> kept;
bool BuildThree(kroContext ctx, bool freeOnFailure, bool ignoreFailure)
{
    std::vector<void*> blocks;
    bool ok = true;
    for (int i = 0; i < 3; i++) {
        void* p = _kroMalloc(ctx, 32);
        if (p == NULL) {
            if (ignoreFailure) continue;
            ok = false;
            break;
        }
        blocks.push_back(p);
    }
    for (void* p : blocks) {
        if (ok || freeOnFailure)
            _kroFree(ctx, p);
        else
            kept.push_back(p);
    }
    return ok;
}

TEST(FailingAllocator, SweepFailsEachAllocationInTurnUntilTheOperationSucceeds)
{
    FailingAllocator mem;
    std::vector<bool> runs;
    const int needed = ExpectFailsCleanlyAtEveryAllocation(mem, [&](kroContext ctx) {
        runs.push_back(BuildThree(ctx, true, false));
        return runs.back();
    });
    EXPECT_EQ(needed, 3);
    EXPECT_EQ(runs, (std::vector<bool>{false, false, false, true}));
}

TEST(FailingAllocator, SweepCatchesBlocksLeftByAFailedRun)
{
    FailingAllocator mem;
    const long before = FailingAllocator::Live();
    EXPECT_NONFATAL_FAILURE(
        ExpectFailsCleanlyAtEveryAllocation(mem, [](kroContext ctx) { return BuildThree(ctx, false, false); }),
        "block(s) left behind by the run with 1 allocation(s) granted");
    // The block the faulty run kept, at the first allocation it was allowed.
    EXPECT_EQ(FailingAllocator::Live(), before + 1);
    for (void* p : kept) _kroFree(mem.ctx(), p);
    kept.clear();
}

TEST(FailingAllocator, SweepCatchesARefusedAllocationPassedOffAsSuccess)
{
    FailingAllocator mem;
    EXPECT_NONFATAL_FAILURE(
        ExpectFailsCleanlyAtEveryAllocation(mem, [](kroContext ctx) { return BuildThree(ctx, true, true); }),
        "the run with 0 allocation(s) granted succeeded although one was refused");
}

TEST(FailingAllocator, SweepThatToleratesDroppedPartsStillFailsEveryAllocation)
{
    FailingAllocator mem;
    int runs = 0;
    const int needed = ExpectFailsCleanlyAtEveryAllocation(
        mem,
        [&](kroContext ctx) {
            runs++;
            return BuildThree(ctx, true, true);
        },
        {.successDespiteRefusal = true});
    EXPECT_EQ(needed, 3);
    EXPECT_EQ(runs, 4);
}

TEST(FailingAllocator, SweepFailsAnOperationThatNeverSucceeds)
{
    FailingAllocator mem;
    EXPECT_NONFATAL_FAILURE(ExpectFailsCleanlyAtEveryAllocation(
                                mem, [](kroContext ctx) { return BuildThree(ctx, true, false) && false; }),
                            "failed without a refused allocation");
    EXPECT_NONFATAL_FAILURE(ExpectFailsCleanlyAtEveryAllocation(
                                mem, [](kroContext ctx) { return BuildThree(ctx, true, false); }, {.maxAllocations = 2}),
                            "still failing with 2 allocations granted");
}

TEST(FailingAllocator, SweepNamesTheRunAFailureHappenedIn)
{
    FailingAllocator mem;
    int run = 0;
    EXPECT_NONFATAL_FAILURE(ExpectFailsCleanlyAtEveryAllocation(mem,
                                                                [&](kroContext ctx) {
                                                                    EXPECT_NE(run++, 2) << "a check of the attempt";
                                                                    return BuildThree(ctx, true, false);
                                                                }),
                            "the run with 2 allocation(s) granted");
}

// A run that hands a block to an object made before the sweep has not leaked it, when the sweep is told so.
TEST(FailingAllocator, SweepLetsAnOlderObjectKeepBlocksOfTheRuns)
{
    FailingAllocator mem;
    const long before = FailingAllocator::Live();
    std::vector<void*> owner;
    const int needed = ExpectFailsCleanlyAtEveryAllocation(
        mem,
        [&](kroContext ctx) {
            void* p = _kroMalloc(ctx, 16);
            if (p == NULL) return false;
            owner.push_back(p);
            return BuildThree(ctx, true, false);
        },
        {.blocksMayOutliveRuns = true});
    EXPECT_EQ(needed, 4);
    EXPECT_EQ(owner.size(), 4u) << "every run but the first kept one block";
    EXPECT_EQ(FailingAllocator::Live(), before + 4);
    for (void* p : owner) _kroFree(mem.ctx(), p);
}

} // namespace
