// Pieces the tag-type harnesses share: a tag laid out as a profile holds it (type base, then body), reading
// one through a type's handler, writing one into a block of exactly its size, and an error handler that
// keeps the engine's messages out of the fuzzer's output.

#pragma once

#include "kro_profile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Swallows every error the engine reports.
inline void Quiet(kroContext, uint32_t, const char*) {}

// A whole tag: the type base (signature and 4 reserved bytes), then the body.
inline std::vector<uint8_t> WholeTag(kroTagTypeSignature sig, const uint8_t* body, size_t size)
{
    std::vector<uint8_t> tag = {(uint8_t)(sig >> 24), (uint8_t)(sig >> 16), (uint8_t)(sig >> 8), (uint8_t)sig,
                                0, 0, 0, 0};
    tag.insert(tag.end(), body, body + size);
    return tag;
}

// Reads a whole tag of size bytes (at least its type base) through e; NULL when the type base is not e's or
// the handler refuses the body. *n gets the item count the handler reports.
inline void* ReadWholeTag(kroTagTypeEntry* e, const uint8_t* tag, uint32_t size, uint32_t* n)
{
    kroIOHandler* io = kroOpenIOhandlerFromMem(e->ContextID, (void*)tag, size, "r");
    if (io == NULL) return NULL;
    void* obj = NULL;
    *n = 0;
    if (_kroReadTypeBase(io) == e->Signature) obj = e->ReadPtr(e, io, n, size - 8);
    kroCloseIOhandler(io);
    return obj;
}

// The whole tag (type base and body) that one object writes, measured first with the counting handler;
// empty when the writer refuses. A write the counting handler took must fill a block of the measured size
// exactly: anything else traps.
inline std::vector<uint8_t> WriteWholeTag(kroTagTypeEntry* e, void* obj)
{
    kroIOHandler* counter = kroOpenIOhandlerFromNULL(NULL);
    if (counter == NULL) return {};
    const bool measured = _kroWriteTypeBase(counter, e->Signature) && e->WritePtr(e, counter, obj, 1);
    const uint32_t size = counter->UsedSpace;
    kroCloseIOhandler(counter);
    if (!measured || size == 0) return {};

    std::vector<uint8_t> out(size);
    kroIOHandler* io = kroOpenIOhandlerFromMem(NULL, out.data(), size, "w");
    if (io == NULL) return {};
    const bool ok = _kroWriteTypeBase(io, e->Signature) && e->WritePtr(e, io, obj, 1) && io->UsedSpace == size;
    kroCloseIOhandler(io);
    if (!ok) __builtin_trap();
    return out;
}
