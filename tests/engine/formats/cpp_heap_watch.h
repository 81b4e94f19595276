// Watches the C++ heap (the global operator new) on the calling thread. While a CppHeapWatch lives,
// every allocation through operator new is counted and, when asked, fails with std::bad_alloc as it
// would on a real shortage. The engine allocates through its contexts only, so an engine call made
// under a watch must count none and must not throw.

#pragma once

class CppHeapWatch {
public:
    explicit CppHeapWatch(bool failEvery);
    ~CppHeapWatch();
    CppHeapWatch(const CppHeapWatch&) = delete;
    CppHeapWatch& operator=(const CppHeapWatch&) = delete;

    // Allocations asked of operator new on this thread since the watch began, granted or not.
    long Count() const;
};
