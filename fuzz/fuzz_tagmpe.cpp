// Feeds arbitrary bytes as the body of an 'mpet' tag. What reads is written back to memory; a copy must write
// the same bytes, and what was written must read again and write the same bytes once more.

#include "fuzz_support.h"

#include <cstring>
#include <vector>

namespace {

kroTagTypeEntry Entry()
{
    kroTagTypeEntry e{};
    e.Signature = KRO_SIG('m', 'p', 'e', 't');
    e.ReadPtr = _kroType_MPE_Read;
    e.WritePtr = _kroType_MPE_Write;
    e.DupPtr = _kroPipelineKind::Dup;
    e.FreePtr = _kroPipelineKind::Free;
    e.ICCVersion = 0x04400000;
    return e;
}

// A whole tag (type base and body) read as 'mpet'; NULL when refused.
kroPipeline* Read(kroTagTypeEntry* e, const std::vector<uint8_t>& tag)
{
    uint32_t n = 0;
    void* obj = ReadWholeTag(e, tag.data(), (uint32_t)tag.size(), &n);
    if (obj != NULL && n != 1) __builtin_trap();
    return (kroPipeline*)obj;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1u << 20) return 0;
    kroTagTypeEntry e = Entry();
    const std::vector<uint8_t> tag = WholeTag(e.Signature, data, size);
    kroPipeline* lut = Read(&e, tag);
    if (lut == NULL) return 0;

    const std::vector<uint8_t> written = WriteWholeTag(&e, lut);
    kroPipeline* copy = (kroPipeline*)e.DupPtr(&e, lut, 1);
    if (copy != NULL && WriteWholeTag(&e, copy) != written) __builtin_trap();
    e.FreePtr(&e, copy);

    if (!written.empty()) {
        kroPipeline* again = Read(&e, written);
        if (again == NULL) __builtin_trap();
        if (WriteWholeTag(&e, again) != written) __builtin_trap();
        e.FreePtr(&e, again);
    }
    e.FreePtr(&e, lut);
    return 0;
}
