// Pixel-format words and formatter lookup: the formatter plug-ins (slot 7), the stock tables'
// lookup and the format words of a profile's spaces.

#include "kro_xform.h"

extern "C" {

// ---------------------------------------------------------------------------
// Slot 7: formatter factories, newest first.

_kroFormattersPluginChunkType _kroFormattersPluginChunk = {NULL};

// Gives ctx its own factory list in slot 7: empty when src is NULL, otherwise a duplicate of the
// one in src. Later registrations in either context then leave the other's list alone.
void _kroAllocFormattersPluginChunk(struct _kroContext_struct* ctx, const struct _kroContext_struct* src)
{
    _kroFormattersPluginChunkType newHead = {NULL};

    if (src != NULL) {
        const _kroFormattersPluginChunkType* head = (const _kroFormattersPluginChunkType*)src->chunks[kroChunkFormatters];
        _kroFormattersFactoryList* last = NULL;

        // Copied node by node, keeping the order: the factories are the nodes' own, so the copy
        // does not depend on the source context staying alive.
        for (const _kroFormattersFactoryList* entry = head != NULL ? head->FactoryList : NULL; entry != NULL;
             entry = entry->Next) {
            _kroFormattersFactoryList* newEntry =
                (_kroFormattersFactoryList*)_kroPoolDup(ctx->MemPool, entry, sizeof(_kroFormattersFactoryList));
            if (newEntry == NULL)
                return;
            // The duplicated node still holds the source's Next pointer. Clearing it ends the new
            // list here until the next pass links a successor, so the copy never runs on into the
            // source's nodes.
            newEntry->Next = NULL;
            if (last != NULL)
                last->Next = newEntry;
            else
                newHead.FactoryList = newEntry;
            last = newEntry;
        }
    }
    // newHead lives on the stack, so the slot gets a pool copy of it; the nodes it points to are
    // already in the pool.
    ctx->chunks[kroChunkFormatters] = _kroPoolDup(ctx->MemPool, &newHead, sizeof(_kroFormattersPluginChunkType));
}

kroBool _kroRegisterFormattersPlugin(kroContext ContextID, kroPluginHeader* Data)
{
    _kroFormattersPluginChunkType* chunk =
        (_kroFormattersPluginChunkType*)_kroContextGetClientChunk(ContextID, kroChunkFormatters);

    // NULL data unregisters every factory of this context by dropping the list head, which leaves
    // only the stock tables.
    if (Data == NULL) {
        chunk->FactoryList = NULL;
        return TRUE;
    }

    const kroFormattersPlugin* Plugin = (const kroFormattersPlugin*)Data;
    // _kroGetFormatter calls each Factory without checking it, so a NULL one must not enter the
    // list.
    if (Plugin->FormattersFactory == NULL)
        return FALSE;

    _kroFormattersFactoryList* node =
        (_kroFormattersFactoryList*)_kroAllocFromPluginPool(ContextID, sizeof(_kroFormattersFactoryList));
    if (node == NULL)
        return FALSE;

    node->Factory = Plugin->FormattersFactory;
    // Linking at the front lets a later plug-in override an earlier one for the same format, since
    // the lookup stops at the first answer.
    node->Next = chunk->FactoryList;
    chunk->FactoryList = node;
    return TRUE;
}

// ---------------------------------------------------------------------------
// Lookup

kroFormatter _kroGetFormatter(kroContext ContextID, kroPixelFormat Type, kroFormatterDirection Dir, uint32_t Kind)
{
    kroFormatter none;
    none.Fmt16 = NULL;

    // This also catches the word 0 that FormatOfSpace returns for an unknown colour space, before
    // any factory sees it.
    if (KRO_CHANNELS(Type) == 0)
        return none;

    const _kroFormattersPluginChunkType* chunk =
        (const _kroFormattersPluginChunkType*)_kroContextGetClientChunk(ContextID, kroChunkFormatters);
    for (const _kroFormattersFactoryList* f = chunk->FactoryList; f != NULL; f = f->Next) {
        // Factories get the format word as the caller passed it; the optimized bit is cleared only
        // afterwards, for the stock output tables.
        const kroFormatter fn = f->Factory(Type, Dir, Kind);
        if (fn.Fmt16 != NULL)
            return fn;
    }

    uint32_t count = 0;
    kroFormatter found = none;
    if (Dir == kroFormatterOutput)
        Type &= ~KRO_OPTIMIZED_SH(1); // the stock packers write exact 8-bit steps either way

    switch (Kind) {
    case kroFormatterKind16: {
        const _kroFormatters16Row* rows =
            Dir == kroFormatterInput ? _kroStockInputFormatters16(&count) : _kroStockOutputFormatters16(&count);
        for (uint32_t i = 0; i < count; i++) {
            // Mask holds the bits a row ignores; all others must equal its Type. With Mask 0x0F
            // and Type 0x30, the word 0x35 reduces to 0x30 and matches, while 0x45 gives 0x40 and
            // does not. The first match wins, so narrower rows must precede broader ones.
            if ((Type & ~rows[i].Mask) == rows[i].Type) {
                found.Fmt16 = rows[i].Frm;
                break;
            }
        }
        break;
    }
    case kroFormatterKindFloat: {
        const _kroFormattersFloatRow* rows =
            Dir == kroFormatterInput ? _kroStockInputFormattersFloat(&count) : _kroStockOutputFormattersFloat(&count);
        for (uint32_t i = 0; i < count; i++) {
            if ((Type & ~rows[i].Mask) == rows[i].Type) {
                found.FmtFloat = rows[i].Frm;
                break;
            }
        }
        break;
    }
    default:
        break;
    }
    return found;
}

// ---------------------------------------------------------------------------
// Format words

kroBool _kroPixelFormatIsFloat(kroPixelFormat Type)
{
    return KRO_FLOAT(Type) ? TRUE : FALSE;
}

kroBool _kroPixelFormatIs8Bit(kroPixelFormat Type)
{
    return KRO_BYTES(Type) == 1 ? TRUE : FALSE;
}

uint32_t _kroBytesPerSample(kroPixelFormat Type)
{
    const uint32_t n = KRO_BYTES(Type);
    // A byte field of 0 stands for 8-byte samples, so 2 yields 2 but 0 yields 8.
    return n == 0 ? 8 : n;
}

static kroPixelFormat FormatOfSpace(kroColorSpaceSignature Space, uint32_t nBytes, kroBool lIsFloat)
{
    const int32_t nChannels = kroChannelsOfColorSpace(Space);
    if (nChannels < 0)
        return 0;
    // Any nonzero lIsFloat becomes exactly 1, so a value such as 2 cannot spill into neighbouring
    // bits.
    return KRO_FLOAT_SH(lIsFloat ? 1 : 0) | KRO_COLORSPACE_SH(_kroVKROcolorSpace(Space)) |
           KRO_CHANNELS_SH(nChannels) | KRO_BYTES_SH(nBytes);
}

kroPixelFormat kroFormatterForColorspaceOfProfile(kroHPROFILE hProfile, uint32_t nBytes, kroBool lIsFloat)
{
    return FormatOfSpace(kroGetColorSpace(hProfile), nBytes, lIsFloat);
}

kroPixelFormat kroFormatterForPCSOfProfile(kroHPROFILE hProfile, uint32_t nBytes, kroBool lIsFloat)
{
    return FormatOfSpace(kroGetPCS(hProfile), nBytes, lIsFloat);
}

} // extern "C"
