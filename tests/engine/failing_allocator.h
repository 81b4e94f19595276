// A context whose allocator can be told to fail, and that counts the blocks it has handed out.

#pragma once

#include "kro.h"

#include <cstdlib>

class FailingAllocator {
public:
    FailingAllocator()
    {
        kroMemoryPlugin m{};
        m.base.Magic = kroPluginMagic;
        m.base.ExpectedVersion = KRO_ENGINE_VERSION;
        m.base.Type = kroPluginKindMemory;
        m.MallocPtr = Malloc;
        m.FreePtr = Free;
        m.ReallocPtr = Realloc;
        plugin_ = m;
        budget_ = -1;
        ctx_ = kroCreateContext(&plugin_, NULL);
    }
    ~FailingAllocator() { kroDeleteContext(ctx_); }
    FailingAllocator(const FailingAllocator&) = delete;
    FailingAllocator& operator=(const FailingAllocator&) = delete;

    kroContext ctx() const { return ctx_; }
    // The next n allocations succeed and every later one fails; -1 lets all succeed.
    void FailAfter(int n) { budget_ = n; }
    void Succeed() { budget_ = -1; }
    // Blocks handed out and not yet freed.
    static long Live() { return live_; }

private:
    static bool Take()
    {
        if (budget_ == 0) return false;
        if (budget_ > 0) budget_--;
        return true;
    }
    static void* Malloc(kroContext, uint32_t size)
    {
        if (!Take()) return NULL;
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
        if (!Take()) return NULL;
        return std::realloc(p, size);
    }

    kroMemoryPlugin plugin_;
    kroContext ctx_;
    static inline int budget_ = -1;
    static inline long live_ = 0;
};
