// The replacement of the global operator new and delete that CppHeapWatch counts through. Outside a
// watch they are plain malloc and free.

#include "cpp_heap_watch.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool t_watching = false;
thread_local bool t_failing = false;
thread_local long t_count = 0;

void* Allocate(std::size_t size)
{
    if (t_watching) {
        t_count++;
        if (t_failing) throw std::bad_alloc();
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

} // namespace

CppHeapWatch::CppHeapWatch(bool failEvery)
{
    t_count = 0;
    t_failing = failEvery;
    t_watching = true;
}

CppHeapWatch::~CppHeapWatch()
{
    t_watching = false;
    t_failing = false;
}

long CppHeapWatch::Count() const { return t_count; }

// Every plain form is replaced, so that memory from one allocator never reaches the other's free
// (the sanitizers' own operators included). The aligned forms stay the library's, with their deletes.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
