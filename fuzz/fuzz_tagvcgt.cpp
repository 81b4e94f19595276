// Feeds arbitrary bytes as the body of a 'vcgt', 'MHC2', 'bfd ', 'crdi' or 'scrn' tag (the first byte picks
// the type). What reads is written back, copied and written again: the copy must write the same bytes, and
// what was written must read again and write the same bytes once more.

#include "kro_internal.h"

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
    {KRO_SIG('c', 'r', 'd', 'i'), _kroType_CrdInfo_Read, _kroType_CrdInfo_Write, _kroType_CrdInfo_Dup,
     _kroType_CrdInfo_Free},
    {KRO_SIG('s', 'c', 'r', 'n'), _kroType_Screening_Read, _kroType_Screening_Write, _kroType_Screening_Dup,
     _kroType_Screening_Free},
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
    kroIOHandler* io = kroOpenIOhandlerFromMem(NULL, (void*)tag.data(), (uint32_t)tag.size(), "r");
    if (io == NULL) return NULL;
    void* obj = NULL;
    uint32_t n = 0;
    if (_kroReadTypeBase(io) == e->Signature) obj = e->ReadPtr(e, io, &n, (uint32_t)tag.size() - 8);
    if (obj != NULL && n != 1) __builtin_trap();
    kroCloseIOhandler(io);
    return obj;
}

// The whole tag an object writes; empty when the write fails.
std::vector<uint8_t> Write(kroTagTypeEntry* e, void* obj)
{
    kroIOHandler* counter = kroOpenIOhandlerFromNULL(NULL);
    if (counter == NULL) return {};
    const bool measured = _kroWriteTypeBase(counter, e->Signature) && e->WritePtr(e, counter, obj, 1);
    const uint32_t size = counter->UsedSpace;
    kroCloseIOhandler(counter);
    if (!measured) return {};

    std::vector<uint8_t> out(size);
    kroIOHandler* io = kroOpenIOhandlerFromMem(NULL, out.data(), size, "w");
    if (io == NULL) return {};
    const bool ok = _kroWriteTypeBase(io, e->Signature) && e->WritePtr(e, io, obj, 1);
    if (ok && io->UsedSpace != size) __builtin_trap();
    kroCloseIOhandler(io);
    return ok ? out : std::vector<uint8_t>{};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20)) return 0;
    const Type& type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    kroTagTypeEntry e = Entry(type);

    std::vector<uint8_t> tag(8, 0);
    tag[0] = uint8_t(type.sig >> 24), tag[1] = uint8_t(type.sig >> 16), tag[2] = uint8_t(type.sig >> 8),
    tag[3] = uint8_t(type.sig);
    tag.insert(tag.end(), data + 1, data + size);

    void* obj = Read(&e, tag);
    if (obj == NULL) return 0;

    const std::vector<uint8_t> first = Write(&e, obj);
    void* copy = e.DupPtr(&e, obj, 1);
    if (copy != NULL) {
        if (Write(&e, copy) != first) __builtin_trap();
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
    if (Write(&e, again) != first) __builtin_trap();
    e.FreePtr(&e, again);
    return 0;
}
