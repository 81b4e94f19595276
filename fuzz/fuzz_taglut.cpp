// Arbitrary bytes as the body of an 'mft1', 'mft2', 'mAB ' or 'mBA ' tag (the first byte picks the type): read,
// and when that succeeds, write the pipeline back into a memory block and read what was written.

#include "fuzz_support.h"

#include <vector>

namespace {

struct LutType {
    kroTagTypeSignature sig;
    kroTagTypeReadFn read;
    kroTagTypeWriteFn write;
    kroTagTypeFreeFn free;
};

const LutType kTypes[] = {
    {KRO_SIG('m', 'f', 't', '1'), _kroType_LUT8_Read, _kroType_LUT8_Write, _kroPipelineKind::Free},
    {KRO_SIG('m', 'f', 't', '2'), _kroType_LUT16_Read, _kroType_LUT16_Write, _kroPipelineKind::Free},
    {KRO_SIG('m', 'A', 'B', ' '), _kroType_LUTA2B_Read, _kroType_LUTA2B_Write, _kroPipelineKind::Free},
    {KRO_SIG('m', 'B', 'A', ' '), _kroType_LUTB2A_Read, _kroType_LUTB2A_Write, _kroPipelineKind::Free},
};

// Reads a whole tag (type base first) held in a block.
void* ReadTag(const LutType& t, uint8_t* tag, uint32_t size)
{
    kroTagTypeEntry self = {t.sig, t.read, t.write, NULL, t.free, NULL, 0x04400000};
    uint32_t n = 0;
    return ReadWholeTag(&self, tag, size, &n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kroSetLogErrorHandler(Quiet);
    if (size < 1 || size > (1u << 20)) return 0;
    const LutType& t = kTypes[data[0] % 4];

    std::vector<uint8_t> tag = WholeTag(t.sig, data + 1, size - 1);
    void* lut = ReadTag(t, tag.data(), (uint32_t)tag.size());
    if (lut == NULL) return 0;

    static std::vector<uint8_t> out(4u << 20);
    kroIOHandler* io = kroOpenIOhandlerFromMem(NULL, out.data(), (uint32_t)out.size(), "w");
    kroTagTypeEntry self = {t.sig, t.read, t.write, NULL, t.free, NULL, 0x04400000};
    if (io != NULL) {
        if (_kroWriteTypeBase(io, t.sig) && t.write(&self, io, lut, 1) && io->UsedSpace < out.size()) {
            // What was written reads again.
            void* again = ReadTag(t, out.data(), io->UsedSpace);
            if (again == NULL) __builtin_trap();
            t.free(&self, again);
        }
        kroCloseIOhandler(io);
    }
    t.free(&self, lut);
    return 0;
}
