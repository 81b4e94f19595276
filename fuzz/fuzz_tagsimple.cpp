// Feeds arbitrary tag bodies to the numeric, text and simple tag types. The first byte picks the type, the rest is
// the body. A body that reads is written, duplicated and read again: what a writer produces must read back, and
// writing the second reading gives the same bytes as the first.

#include "kro_profile.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kTypes[] = {
    KRO_SIG('X', 'Y', 'Z', ' '), KRO_SIG('c', 'h', 'r', 'm'), KRO_SIG('c', 'l', 'r', 'o'), KRO_SIG('s', 'f', '3', '2'),
    KRO_SIG('u', 'f', '3', '2'), KRO_SIG('u', 'i', '0', '8'), KRO_SIG('u', 'i', '3', '2'), KRO_SIG('u', 'i', '6', '4'),
    KRO_SIG('s', 'i', 'g', ' '), KRO_SIG('d', 't', 'i', 'm'), KRO_SIG('m', 'e', 'a', 's'), KRO_SIG('v', 'i', 'e', 'w'),
    KRO_SIG('d', 'a', 't', 'a'), KRO_SIG('c', 'i', 'c', 'p'), KRO_SIG('t', 'e', 'x', 't'), KRO_SIG('d', 'e', 's', 'c'),
    KRO_SIG('c', 'u', 'r', 'v'), KRO_SIG('p', 'a', 'r', 'a'),
};

struct Handler {
    kroTagTypeEntry h;
    explicit Handler(uint32_t sig) : h(*_kroGetTagTypeHandler(NULL, sig)) {}
    void* Read(const uint8_t* body, uint32_t size, uint32_t* n)
    {
        std::vector<uint8_t> block(body, body + size);
        block.push_back(0);
        kroIOHandler* io = kroOpenIOhandlerFromMem(NULL, block.data(), size, "r");
        if (io == NULL) return NULL;
        void* obj = h.ReadPtr(&h, io, n, size);
        kroCloseIOhandler(io);
        return obj;
    }
    bool Write(void* obj, uint32_t n, std::vector<uint8_t>& out)
    {
        out.assign(1 << 17, 0);
        kroIOHandler* io = kroOpenIOhandlerFromMem(NULL, out.data(), (uint32_t)out.size(), "w");
        if (io == NULL) return false;
        const bool ok = h.WritePtr(&h, io, obj, n);
        out.resize(io->UsedSpace);
        kroCloseIOhandler(io);
        return ok;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 0x4000) return 0;
    const uint32_t type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    Handler handler(type);
    const uint8_t* body = data + 1;
    const uint32_t bodySize = (uint32_t)size - 1;

    uint32_t n = 0;
    void* obj = handler.Read(body, bodySize, &n);
    if (obj == NULL) {
        if (n != 0) std::abort();
        return 0;
    }

    std::vector<uint8_t> first, second;
    const bool wrote = handler.Write(obj, n, first);
    void* copy = handler.h.DupPtr(&handler.h, obj, n);
    handler.h.FreePtr(&handler.h, obj);
    if (copy == NULL) std::abort();

    if (wrote) {
        uint32_t n2 = 0;
        void* again = handler.Read(first.data(), (uint32_t)first.size(), &n2);
        if (again == NULL) std::abort();
        // A colorant order keeps only as many places as are in use, counted from the start, so an order with a
        // free place before a used one loses the used one; every other type must give the same bytes again.
        const bool keepsValues = type != KRO_SIG('c', 'l', 'r', 'o');
        if (handler.Write(again, n2, second) && keepsValues && second != first) std::abort();
        handler.h.FreePtr(&handler.h, again);
    }
    handler.h.FreePtr(&handler.h, copy);
    return 0;
}
