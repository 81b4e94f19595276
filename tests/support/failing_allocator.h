// A context whose allocator can be told to fail, and that counts the blocks it has handed out and the
// bytes it was asked for; and the sweep that fails each allocation of an operation in turn.

#pragma once

#include "kro.h"
#include "kro_plugin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

class FailingAllocator {
public:
    FailingAllocator()
    {
        plugin_ = Plugin();
        budget_ = -1;
        ctx_ = kroCreateContext(&plugin_, NULL);
        ResetCounts();
    }
    ~FailingAllocator() { kroDeleteContext(ctx_); }
    FailingAllocator(const FailingAllocator&) = delete;
    FailingAllocator& operator=(const FailingAllocator&) = delete;

    // A memory plug-in record wired to this allocator, for tests that create their own contexts.
    static kroMemoryPlugin Plugin()
    {
        kroMemoryPlugin m{};
        m.base.Magic = kroPluginMagic;
        m.base.ExpectedVersion = KRO_ENGINE_VERSION;
        m.base.Type = kroPluginKindMemory;
        m.MallocPtr = Malloc;
        m.FreePtr = Free;
        m.ReallocPtr = Realloc;
        return m;
    }

    kroContext ctx() const { return ctx_; }
    // The next n allocations (reallocations included) succeed and every later one fails; -1 lets all succeed.
    static void FailAfter(int n) { budget_ = n; }
    static void Succeed() { budget_ = -1; }
    // Blocks handed out and not yet freed.
    static long Live() { return live_; }
    // Bytes asked for (allocations and reallocations, granted or not) and the largest single request,
    // since the context was made or the last ResetCounts().
    static uint64_t Requested() { return requested_; }
    static uint32_t Largest() { return largest_; }
    static void ResetCounts()
    {
        requested_ = 0;
        largest_ = 0;
    }
    // Requests refused so far, a running count that ResetCounts() leaves alone.
    static uint64_t Refused() { return refused_; }

    // While one is in scope, allocations neither use up the budget nor fail: for the set-up of an
    // operation whose own allocations alone are under test.
    class Unmetered {
    public:
        Unmetered() { unmetered_++; }
        ~Unmetered() { unmetered_--; }
        Unmetered(const Unmetered&) = delete;
        Unmetered& operator=(const Unmetered&) = delete;
    };

private:
    static bool Take(uint32_t size)
    {
        requested_ += size;
        if (size > largest_) largest_ = size;
        if (unmetered_ > 0) return true;
        if (budget_ == 0) {
            refused_++;
            return false;
        }
        if (budget_ > 0) budget_--;
        return true;
    }
    static void* Malloc(kroContext, uint32_t size)
    {
        if (!Take(size)) return NULL;
        void* p = std::malloc(size);
        if (p) live_++;
        return p;
    }
    static void Free(kroContext, void* p)
    {
        if (p == NULL) return;
        live_--;
        std::free(p);
    }
    // A reallocation is an allocation: it uses up the budget, and without a block it makes a new one.
    static void* Realloc(kroContext, void* p, uint32_t size)
    {
        if (!Take(size)) return NULL;
        void* q = std::realloc(p, size);
        if (p == NULL && q != NULL) live_++;
        return q;
    }

    kroMemoryPlugin plugin_;
    kroContext ctx_;
    static inline int budget_ = -1;
    static inline int unmetered_ = 0;
    static inline long live_ = 0;
    static inline uint64_t requested_ = 0;
    static inline uint32_t largest_ = 0;
    static inline uint64_t refused_ = 0;
};

// How far ExpectFailsCleanlyAtEveryAllocation goes, and what it lets pass.
struct AllocationSweep {
    // Still failing with this many allocations granted fails the test.
    int maxAllocations = 1000;
    // A run may succeed although an allocation was refused: for operations that drop an optional part
    // when memory for it fails.
    bool successDespiteRefusal = false;
    // The runs work on an object made before the sweep, which may keep blocks a run allocated and free
    // them with itself: blocks a run leaves behind are then not counted against it, and the caller checks
    // that they are given back once it has freed the object.
    bool blocksMayOutliveRuns = false;
};

// Runs attempt on mem's context with its first n allocations granted and every later one refused, for
// n = 0, 1, 2, ... until a run has none refused. The attempt builds, checks what it built when it succeeded
// (allocating checks belong in a FailingAllocator::Unmetered scope), frees it, and returns whether it
// succeeded; a failure the attempt reports names the run it happened in, and a fatal one ends the sweep.
// After every run all its blocks must have been given back; a run that had an allocation refused must
// report failure, and the run that had none refused must succeed. Returns the allocations that run made
// (the number of runs before it), or -1 when the sweep failed.
inline int ExpectFailsCleanlyAtEveryAllocation(FailingAllocator& mem, const std::function<bool(kroContext)>& attempt,
                                                const AllocationSweep& sweep = {})
{
    for (int n = 0; n <= sweep.maxAllocations; n++) {
        const long live = FailingAllocator::Live();
        const uint64_t refused = FailingAllocator::Refused();
        FailingAllocator::FailAfter(n);
        bool ok;
        {
            SCOPED_TRACE("the run with " + std::to_string(n) + " allocation(s) granted");
            ok = attempt(mem.ctx());
        }
        FailingAllocator::Succeed();
        const bool failedAllocation = FailingAllocator::Refused() != refused;
        if (::testing::Test::HasFatalFailure()) return -1;
        if (FailingAllocator::Live() != live && !sweep.blocksMayOutliveRuns) {
            ADD_FAILURE() << FailingAllocator::Live() - live << " block(s) left behind by the run with " << n
                          << " allocation(s) granted" << (ok ? ", which succeeded" : "");
            return -1;
        }
        if (!failedAllocation) {
            if (!ok) ADD_FAILURE() << "the run with " << n << " allocation(s) granted failed without a refused allocation";
            return ok ? n : -1;
        }
        if (ok && !sweep.successDespiteRefusal) {
            ADD_FAILURE() << "the run with " << n << " allocation(s) granted succeeded although one was refused";
            return -1;
        }
    }
    ADD_FAILURE() << "still failing with " << sweep.maxAllocations << " allocations granted";
    return -1;
}
