// A context whose allocator can be told to fail, and that counts the blocks it has handed out and the
// bytes it was asked for.

#pragma once

#include "kro.h"
#include "kro_plugin.h"

#include <cstdint>
#include <cstdlib>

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
    // The next n allocations succeed and every later one fails; -1 lets all succeed.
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

private:
    static bool Take(uint32_t size)
    {
        requested_ += size;
        if (size > largest_) largest_ = size;
        if (budget_ == 0) return false;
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
    static void* Realloc(kroContext, void* p, uint32_t size)
    {
        if (!Take(size)) return NULL;
        return std::realloc(p, size);
    }

    kroMemoryPlugin plugin_;
    kroContext ctx_;
    static inline int budget_ = -1;
    static inline long live_ = 0;
    static inline uint64_t requested_ = 0;
    static inline uint32_t largest_ = 0;
};
