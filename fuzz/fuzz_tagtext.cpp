// Feeds arbitrary bytes as the body of each wide-text and record-list tag type ('mluc', 'pseq', 'psid', 'clrt',
// 'ncl2', 'dict'), under both version words; whatever reads is written back to memory, read again and freed.
// The first byte picks the type and version; the rest is the body after the type base.

#include "fuzz_support.h"

#include <cstdlib>
#include <vector>

namespace {

// The handlers named directly: the registry only refers to them weakly, which would not pull them out of the
// static engine library into this program.
#define ROW(a, b, c, d, Name, Kind)                                                                                \
    {KRO_SIG(a, b, c, d), _kroType_##Name##_Read, _kroType_##Name##_Write, Kind::Dup, Kind::Free, NULL, 0}
const kroTagTypeEntry kTypes[] = {ROW('m', 'l', 'u', 'c', MLU, _kroMLUKind),
                                  ROW('p', 's', 'e', 'q', ProfileSequenceDesc, _kroSequenceKind),
                                  ROW('p', 's', 'i', 'd', ProfileSequenceId, _kroSequenceKind),
                                  ROW('c', 'l', 'r', 't', ColorantTable, _kroNamedColorListKind),
                                  ROW('n', 'c', 'l', '2', NamedColor, _kroNamedColorListKind),
                                  ROW('d', 'i', 'c', 't', Dictionary, _kroDictKind)};
#undef ROW

void* ReadBody(kroTagTypeEntry* h, const uint8_t* tag, uint32_t size)
{
    uint32_t n = 0;
    return ReadWholeTag(h, tag, size, &n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20)) return 0;
    static bool once = [] {
        kroSetLogErrorHandler(Quiet);
        return true;
    }();
    (void)once;

    kroTagTypeEntry h = kTypes[data[0] % 6];
    const kroTagTypeSignature sig = h.Signature;
    h.ICCVersion = (data[0] & 0x80) ? 0x04400000u : 0x02100000u;

    // The tag as a profile holds it: type base, then the fuzzed body.
    std::vector<uint8_t> tag = WholeTag(sig, data + 1, size - 1);

    void* obj = ReadBody(&h, tag.data(), (uint32_t)tag.size());
    if (obj == NULL) return 0;

    // Written into a block with room to spare; a writer may refuse (an empty dictionary), never crash.
    std::vector<uint8_t> out(tag.size() * 8 + 65536);
    kroIOHandler* io = kroOpenIOhandlerFromMem(NULL, out.data(), (uint32_t)out.size(), "w");
    bool written = io != NULL && _kroWriteTypeBase(io, sig) && h.WritePtr(&h, io, obj, 1);
    const uint32_t used = io != NULL ? io->UsedSpace : 0;
    kroCloseIOhandler(io);

    // What was written reads back.
    if (written && used <= out.size()) {
        void* again = ReadBody(&h, out.data(), used);
        if (again == NULL && sig != KRO_SIG('p', 's', 'e', 'q') && sig != KRO_SIG('p', 's', 'i', 'd')) __builtin_trap();
        if (again != NULL) h.FreePtr(&h, again);
    }

    void* copy = h.DupPtr(&h, obj, 1);
    if (copy != NULL) h.FreePtr(&h, copy);
    h.FreePtr(&h, obj);
    return 0;
}
