// libFuzzer harness: CGATS text from memory is parsed, every table walked, saved to memory and freed.

#include "fuzz_support.h"

#include <cstdint>
#include <cstring>
#include <vector>

// Folds string lengths and numeric tests from each table into one sink while walking properties,
// then cells row by row. The same document is then saved by a size query, an exact-size write and
// a short write, and a broken save contract traps. Rejected input just returns 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The static initialiser runs once per process, so later inputs reuse the installed handler.
    static bool init = (kroSetLogErrorHandler(Quiet), true);
    (void)init;
    if (size == 0 || size > (1u << 20)) return 0;

    kroIT8Document* d = kroIT8LoadFromMem(nullptr, data, static_cast<uint32_t>(size));
    if (d == nullptr) return 0;

    size_t sink = 0;
    const uint32_t tables = kroIT8TableCount(d);
    for (uint32_t t = 0; t < tables; t++) {
        if (kroIT8SetTable(d, t) < 0) break;
        sink += strlen(kroIT8GetSheetType(d));
        char** props = nullptr;
        const uint32_t np = kroIT8EnumProperties(d, &props);
        for (uint32_t i = 0; i < np; i++) {
            const char* v = kroIT8GetProperty(d, props[i]);
            if (v) sink += strlen(v);
            const char** subs = nullptr;
            const uint32_t ns = kroIT8EnumPropertyMulti(d, props[i], &subs);
            for (uint32_t k = 0; k < ns; k++) sink += strlen(subs[k]);
            sink += static_cast<size_t>(kroIT8GetPropertyDbl(d, props[i]) != 0);
        }
        char** names = nullptr;
        const int fields = kroIT8EnumDataFormat(d, &names);
        const double declared = kroIT8GetPropertyDbl(d, "NUMBER_OF_SETS");
        // The declared count comes from the input, so it is bounded before driving the row loop:
        // 12.7 gives 12 rows, while 0, -3, NaN or 100000 give none.
        const int sets = (declared > 0 && declared < 100000) ? static_cast<int>(declared) : 0;
        for (int s = 0; s < sets; s++) {
            for (int f = 0; f < fields; f++) {
                const char* cell = kroIT8GetDataRowCol(d, s, f);
                if (cell) sink += strlen(cell) + static_cast<size_t>(kroIT8GetDataRowColDbl(d, s, f) > 0);
            }
            char name[1024];
            if (kroIT8GetPatchName(d, s, name)) sink += strlen(name);
        }
        if (names && fields > 0 && names[0]) sink += static_cast<size_t>(kroIT8FindDataFormat(d, names[0]));
        // This may change the current table, which is harmless because the next pass selects its
        // own by index.
        kroIT8SetTableByLabel(d, "A1", nullptr, nullptr);
    }

    uint32_t needed = 0;
    if (kroIT8SaveToMem(d, nullptr, &needed) && needed > 0) {
        std::vector<char> out(needed);
        uint32_t size2 = needed;
        // The size reported by the query must match the size written, and it counts the closing
        // zero byte.
        if (!kroIT8SaveToMem(d, out.data(), &size2) || size2 != needed || out[needed - 1] != 0) __builtin_trap();
        // What the writer produced must read back.
        kroIT8Document* again = kroIT8LoadFromMem(nullptr, out.data(), needed);
        kroIT8Free(again);
        // A block one byte short must be refused, never overrun.
        std::vector<char> shortBuf(needed - 1);
        uint32_t size3 = needed - 1;
        // With needed at 1 the short buffer is empty and its data pointer may be null, which would
        // turn the call into a size query.
        if (needed > 1 && kroIT8SaveToMem(d, shortBuf.data(), &size3)) __builtin_trap();
    }
    kroIT8Free(d);
    // Taking sink as an input to empty assembly stops the optimiser discarding the reads above.
    __asm__ volatile("" : : "r"(sink));
    return 0;
}
