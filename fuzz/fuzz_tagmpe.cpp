// Feeds arbitrary bytes as the body of an 'mpet' tag. What reads is written back to memory; a copy must write
// the same bytes, and what was written must read again and write the same bytes once more.

#include "kro_internal.h"

#include <cstring>
#include <vector>

namespace {

kroTagTypeEntry Entry()
{
    kroTagTypeEntry e{};
    e.Signature = KRO_SIG('m', 'p', 'e', 't');
    e.ReadPtr = _kroType_MPE_Read;
    e.WritePtr = _kroType_MPE_Write;
    e.DupPtr = _kroType_MPE_Dup;
    e.FreePtr = _kroType_MPE_Free;
    e.ICCVersion = 0x04400000;
    return e;
}

// A whole tag (type base and body) read as 'mpet'; NULL when refused.
kroPipeline* Read(kroTagTypeEntry* e, const std::vector<uint8_t>& tag)
{
    kroIOHandler* io = kroOpenIOhandlerFromMem(NULL, (void*)tag.data(), (uint32_t)tag.size(), "r");
    if (io == NULL) return NULL;
    void* obj = NULL;
    uint32_t n = 0;
    if (_kroReadTypeBase(io) == e->Signature) obj = e->ReadPtr(e, io, &n, (uint32_t)tag.size() - 8);
    if (obj != NULL && n != 1) __builtin_trap();
    kroCloseIOhandler(io);
    return (kroPipeline*)obj;
}

// The whole tag a pipeline writes, measured first with the counting handler; empty when the write fails.
std::vector<uint8_t> Write(kroTagTypeEntry* e, kroPipeline* lut)
{
    kroIOHandler* counter = kroOpenIOhandlerFromNULL(NULL);
    if (counter == NULL) return {};
    const bool measured = _kroWriteTypeBase(counter, e->Signature) && e->WritePtr(e, counter, lut, 1);
    const uint32_t size = counter->UsedSpace;
    kroCloseIOhandler(counter);
    if (!measured || size == 0) return {};

    std::vector<uint8_t> out(size);
    kroIOHandler* io = kroOpenIOhandlerFromMem(NULL, out.data(), size, "w");
    if (io == NULL) return {};
    const bool ok = _kroWriteTypeBase(io, e->Signature) && e->WritePtr(e, io, lut, 1) && io->UsedSpace == size;
    kroCloseIOhandler(io);
    if (!ok) __builtin_trap(); // the counting handler accepted the same write
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1u << 20) return 0;
    std::vector<uint8_t> tag = {'m', 'p', 'e', 't', 0, 0, 0, 0};
    tag.insert(tag.end(), data, data + size);

    kroTagTypeEntry e = Entry();
    kroPipeline* lut = Read(&e, tag);
    if (lut == NULL) return 0;

    const std::vector<uint8_t> written = Write(&e, lut);
    kroPipeline* copy = (kroPipeline*)e.DupPtr(&e, lut, 1);
    if (copy != NULL && Write(&e, copy) != written) __builtin_trap();
    e.FreePtr(&e, copy);

    if (!written.empty()) {
        kroPipeline* again = Read(&e, written);
        if (again == NULL) __builtin_trap();
        if (Write(&e, again) != written) __builtin_trap();
        e.FreePtr(&e, again);
    }
    e.FreePtr(&e, lut);
    return 0;
}
