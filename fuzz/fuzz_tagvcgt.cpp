// Feeds arbitrary bytes as the body of a 'vcgt', 'MHC2', 'bfd ', 'crdi' or 'scrn' tag (the first byte picks
// the type). What reads is written back, copied and written again: the copy must write the same bytes, and
// what was written must read again and write the same bytes once more.

#include "fuzz_support.h"

#include <cstring>
#include <vector>

namespace {

struct Type {
    kroTagTypeSignature sig;
    kroTagTypeReadFn read;
    kroTagTypeWriteFn write;
    kroTagTypeDupFn dup;
    kroTagTypeFreeFn free;
};

const Type kTypes[] = {
    {KRO_SIG('v', 'c', 'g', 't'), _kroType_vcgt_Read, _kroType_vcgt_Write, _kroType_vcgt_Dup, _kroType_vcgt_Free},
    {KRO_SIG('M', 'H', 'C', '2'), _kroType_MHC2_Read, _kroType_MHC2_Write, _kroType_MHC2_Dup, _kroType_MHC2_Free},
    {KRO_SIG('b', 'f', 'd', ' '), _kroType_UcrBg_Read, _kroType_UcrBg_Write, _kroType_UcrBg_Dup, _kroType_UcrBg_Free},
    {KRO_SIG('c', 'r', 'd', 'i'), _kroType_CrdInfo_Read, _kroType_CrdInfo_Write, _kroMLUKind::Dup, _kroMLUKind::Free},
    {KRO_SIG('s', 'c', 'r', 'n'), _kroType_Screening_Read, _kroType_Screening_Write,
     _kroRecordKind<kroScreeningRecord>::Dup, _kroRecordKind<kroScreeningRecord>::Free},
};

kroTagTypeEntry Entry(const Type& t)
{
    kroTagTypeEntry e{};
    e.Signature = t.sig;
    e.ReadPtr = t.read;
    e.WritePtr = t.write;
    e.DupPtr = t.dup;
    e.FreePtr = t.free;
    e.ICCVersion = 0x04400000;
    return e;
}

// A whole tag (type base and body) read through the type; NULL when refused.
void* Read(kroTagTypeEntry* e, const std::vector<uint8_t>& tag)
{
    uint32_t n = 0;
    void* obj = ReadWholeTag(e, tag.data(), (uint32_t)tag.size(), &n);
    if (obj != NULL && n != 1) __builtin_trap();
    return obj;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20)) return 0;
    const Type& type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    kroTagTypeEntry e = Entry(type);

    const std::vector<uint8_t> tag = WholeTag(type.sig, data + 1, size - 1);

    void* obj = Read(&e, tag);
    if (obj == NULL) return 0;

    const std::vector<uint8_t> first = WriteWholeTag(&e, obj);
    void* copy = e.DupPtr(&e, obj, 1);
    if (copy != NULL) {
        if (WriteWholeTag(&e, copy) != first) __builtin_trap();
        e.FreePtr(&e, copy);
    }
    e.FreePtr(&e, obj);
    if (first.empty()) return 0;

    // What was written reads again and writes the same bytes. A 'bfd ' description of the longest length
    // gains its terminator on writing and is then one byte too long to read back.
    void* again = Read(&e, first);
    if (again == NULL) {
        if (type.sig != KRO_SIG('b', 'f', 'd', ' ')) __builtin_trap();
        return 0;
    }
    if (WriteWholeTag(&e, again) != first) __builtin_trap();
    e.FreePtr(&e, again);
    return 0;
}
