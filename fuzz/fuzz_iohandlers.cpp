// Drives the memory handler and the ICC number readers with arbitrary bytes: the input is both the
// block being read and the script of operations (reads of every width, seeks, sized reads, writes).

#include "kro_profile.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Builds the value most significant byte first and moves p past what it used. Near the end it
// takes what is left: two bytes 01 02 give 0x0102, none gives 0.
uint32_t Take32(const uint8_t*& p, const uint8_t* end)
{
    uint32_t v = 0;
    for (int i = 0; i < 4 && p < end; ++i) v = (v << 8) | *p++;
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 0x10000) return 0;

    kroIOHandler* in = kroOpenIOhandlerFromMem(NULL, const_cast<uint8_t*>(data), (uint32_t)size, "r");
    if (in == NULL) return 0;
    uint8_t out[64];
    kroIOHandler* sink = kroOpenIOhandlerFromMem(NULL, out, sizeof out, "w");
    kroIOHandler* counter = kroOpenIOhandlerFromNULL(NULL);

    static uint8_t scratch[0x10000];
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    // Each step consumes at least its opcode byte, so the script ends within 256 steps or at the
    // end of the input. p moves independently of the position in the handler reading the same
    // bytes.
    for (int step = 0; step < 256 && p < end; ++step) {
        const uint8_t op = *p++;
        uint8_t b;
        uint16_t w, arr[16] = {};
        uint32_t d;
        uint64_t q;
        float f;
        // Zeroed, like arr and xyz, because cases 5 to 7 write these to the sink without checking
        // that the read succeeded.
        double x = 0;
        kroXYZ xyz = {0, 0, 0};
        switch (op % 16) {
        case 0: _kroReadUInt8Number(in, &b); break;
        case 1: _kroReadUInt16Number(in, &w); break;
        case 2: _kroReadUInt32Number(in, &d); break;
        case 3: _kroReadUInt64Number(in, &q); break;
        case 4: _kroReadFloat32Number(in, &f); break;
        case 5: _kroRead15Fixed16Number(in, &x); _kroWrite15Fixed16Number(sink, x); break;
        case 6: _kroReadXYZNumber(in, &xyz); _kroWriteXYZNumber(sink, &xyz); break;
        // The high nibble is the count, at most 15, so arr's 16 places suffice: op 0x37 lands here
        // with count 3.
        case 7: _kroReadUInt16Array(in, op >> 4, arr); _kroWriteUInt16Array(sink, op >> 4, arr); break;
        case 8: _kroReadUInt16Array(in, Take32(p, end), NULL); break;
        case 9: in->Seek(in, Take32(p, end)); break;
        case 10: {
            const uint32_t s = Take32(p, end), c = Take32(p, end);
            if ((uint64_t)s * c <= sizeof scratch) in->Read(in, scratch, s, c);
            else in->Read(in, scratch, s, c); // must be refused whatever the product
            break;
        }
        case 11: _kroReadTypeBase(in); _kroReadAlignment(in); break;
        // The modulus is 65, so position 64, just past the last byte, is reachable too.
        case 12: sink->Seek(sink, Take32(p, end) % (sizeof out + 1)); break;
        case 13: {
            const uint32_t s = Take32(p, end);
            sink->Write(sink, s, scratch);
            counter->Write(counter, s, NULL);
            break;
        }
        case 14: {
            kroDateTimeNumber dt;
            struct tm t;
            // A short read would leave dt partly unset, so only a full one is decoded.
            if (in->Read(in, &dt, sizeof dt, 1) == 1) {
                _kroDecodeDateTimeNumber(&dt, &t);
                _kroEncodeDateTimeNumber(&dt, &t);
            }
            break;
        }
        // The signed cast gives negatives too: FF FF FC 00 is -1024, so x is -1.0.
        default: _kroDoubleTo8Fixed8(x = (double)(int32_t)Take32(p, end) / 1024.0); _kroWriteAlignment(sink); break;
        }
    }

    kroCloseIOhandler(counter);
    kroCloseIOhandler(sink);
    kroCloseIOhandler(in);
    return 0;
}
