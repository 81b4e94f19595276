// Tag types: the registry of tag type handlers, the known tags with the types
// each may hold, the choice of the type to write, and the multi-process element
// types. The handlers of the individual types live in the krotag* files.

#include "kro_profile.h"

// ---------------------------------------------------------------------------
// Object kinds: how the objects of the built-in types are copied and freed

void* _kroToneCurveKind::Dup(kroTagTypeEntry*, const void* Ptr, uint32_t)
{
    // The macro rows take Dup and Free from one kind, so whatever Dup returns must be something
    // the same kind's Free can release. This pair serves 'curv', 'para' and the numeric signature
    // read as 'curv'. The handler entry and the item count are ignored.
    return kroDupToneCurve(static_cast<const kroToneCurve*>(Ptr));
}

void _kroToneCurveKind::Free(kroTagTypeEntry*, void* Ptr)
{
    kroFreeToneCurve(static_cast<kroToneCurve*>(Ptr));
}

void* _kroMLUKind::Dup(kroTagTypeEntry*, const void* Ptr, uint32_t)
{
    // Rows for 'text', 'desc', 'mluc' and 'crdi' share this kind. A text object read from one of
    // them can therefore be written as another without being converted first.
    return kroMLUdup(static_cast<const kroMLU*>(Ptr));
}

void _kroMLUKind::Free(kroTagTypeEntry*, void* Ptr)
{
    kroMLUfree(static_cast<kroMLU*>(Ptr));
}

void* _kroPipelineKind::Dup(kroTagTypeEntry*, const void* Ptr, uint32_t)
{
    // Every pipeline type ('mft1', 'mft2', 'mAB ', 'mBA ', 'mpet') uses this kind, which lets
    // _kroChooseSaveType pick another table type at save time while the object in memory stays as
    // it is.
    return kroPipelineDup(static_cast<const kroPipeline*>(Ptr));
}

void _kroPipelineKind::Free(kroTagTypeEntry*, void* Ptr)
{
    kroPipelineFree(static_cast<kroPipeline*>(Ptr));
}

void* _kroStageKind::Dup(kroTagTypeEntry*, const void* Ptr, uint32_t)
{
    // Used only by the multi-process element rows, whose objects are single stages rather than
    // whole pipelines.
    return kroStageDup(static_cast<const kroStage*>(Ptr));
}

void _kroStageKind::Free(kroTagTypeEntry*, void* Ptr)
{
    kroStageFree(static_cast<kroStage*>(Ptr));
}

void* _kroNamedColorListKind::Dup(kroTagTypeEntry*, const void* Ptr, uint32_t)
{
    return kroDupNamedColorList(static_cast<const kroNamedColorList*>(Ptr));
}

void _kroNamedColorListKind::Free(kroTagTypeEntry*, void* Ptr)
{
    kroFreeNamedColorList(static_cast<kroNamedColorList*>(Ptr));
}

void* _kroSequenceKind::Dup(kroTagTypeEntry*, const void* Ptr, uint32_t)
{
    // Shared by 'pseq' and 'psid', so both tags hold the same kind of object.
    return kroDupProfileSequenceDescription(static_cast<const kroProfileSequenceDescription*>(Ptr));
}

void _kroSequenceKind::Free(kroTagTypeEntry*, void* Ptr)
{
    kroFreeProfileSequenceDescription(static_cast<kroProfileSequenceDescription*>(Ptr));
}

void* _kroDictKind::Dup(kroTagTypeEntry*, const void* Ptr, uint32_t)
{
    return kroDictDup(static_cast<const kroDict*>(Ptr));
}

void _kroDictKind::Free(kroTagTypeEntry*, void* Ptr)
{
    // Null is dropped here, so kroDictFree never receives it through this handler.
    if (Ptr != NULL) kroDictFree(static_cast<kroDict*>(Ptr));
}

// Copies n elements of elementSize bytes each. The limit is tested by division so that the product
// is formed only once it is known to be within KRO_MAX_ALLOC; elementSize must not be 0. A null
// pointer, an empty array and a size over the limit all give NULL, so a caller can't tell an empty
// array from a failed copy.
void* _kroDupMemoryBlock(kroTagTypeEntry* self, const void* Ptr, uint32_t n, uint32_t elementSize)
{
    if (Ptr == NULL || n == 0 || n > KRO_MAX_ALLOC / elementSize) return NULL;
    return _kroDupMem(self->ContextID, Ptr, n * elementSize);
}

// Counterpart of _kroDupMemoryBlock: both use the context in self, so an entry whose ContextID was
// filled in by _kroCopyTagTypeHandler must be passed, not the shared row.
void _kroFreeMemoryBlock(kroTagTypeEntry* self, void* Ptr)
{
    _kroFree(self->ContextID, Ptr);
}

// ---------------------------------------------------------------------------
// Built-in tables

// A type whose objects are of a shared kind, and one that copies and frees its objects itself.
#define KRO_TYPE_ROW(Sig, Name, Kind)                                                                             \
    {Sig, _kroType_##Name##_Read, _kroType_##Name##_Write, Kind::Dup, Kind::Free, NULL, 0}
// For types whose object needs its own Dup and Free, such as 'vcgt' with its block of three
// curves. The closing NULL and 0 leave the context and version blank, because the row is shared by
// all contexts.
#define KRO_OWN_TYPE_ROW(Sig, Name)                                                                               \
    {Sig, _kroType_##Name##_Read, _kroType_##Name##_Write, _kroType_##Name##_Dup, _kroType_##Name##_Free, NULL, 0}

// Row order has no effect on lookups as long as the signatures differ, since the search takes the
// first match. The assertions below do depend on it: they fix the number of rows and expect 'ui64'
// to come last, so a new row means updating them.
static constexpr kroTagTypeEntry kBuiltinTypeRows[] = {
    KRO_TYPE_ROW(KRO_SIG('c', 'h', 'r', 'm'), Chromaticity, _kroRecordKind<kroxyYPrimaries>),
    KRO_TYPE_ROW(KRO_SIG('c', 'l', 'r', 'o'), ColorantOrder, _kroRecordKind<uint8_t[KRO_MAX_CHANNELS]>),
    KRO_TYPE_ROW(KRO_SIG('s', 'f', '3', '2'), S15Fixed16, _kroArrayKind<double>),
    KRO_TYPE_ROW(KRO_SIG('u', 'f', '3', '2'), U16Fixed16, _kroArrayKind<double>),
    KRO_TYPE_ROW(KRO_SIG('t', 'e', 'x', 't'), Text, _kroMLUKind),
    KRO_TYPE_ROW(KRO_SIG('d', 'e', 's', 'c'), Text_Description, _kroMLUKind),
    KRO_TYPE_ROW(KRO_SIG('c', 'u', 'r', 'v'), Curve, _kroToneCurveKind),
    KRO_TYPE_ROW(KRO_SIG('p', 'a', 'r', 'a'), ParametricCurve, _kroToneCurveKind),
    KRO_TYPE_ROW(KRO_SIG('d', 't', 'i', 'm'), DateTime, _kroRecordKind<struct tm>),
    KRO_TYPE_ROW(KRO_SIG('m', 'f', 't', '1'), LUT8, _kroPipelineKind),
    KRO_TYPE_ROW(KRO_SIG('m', 'f', 't', '2'), LUT16, _kroPipelineKind),
    KRO_TYPE_ROW(KRO_SIG('c', 'l', 'r', 't'), ColorantTable, _kroNamedColorListKind),
    KRO_TYPE_ROW(KRO_SIG('n', 'c', 'l', '2'), NamedColor, _kroNamedColorListKind),
    KRO_TYPE_ROW(KRO_SIG('m', 'l', 'u', 'c'), MLU, _kroMLUKind),
    KRO_TYPE_ROW(KRO_SIG('p', 's', 'e', 'q'), ProfileSequenceDesc, _kroSequenceKind),
    KRO_TYPE_ROW(KRO_SIG('s', 'i', 'g', ' '), Signature, _kroRecordKind<kroSignature>),
    KRO_TYPE_ROW(KRO_SIG('m', 'e', 'a', 's'), Measurement, _kroRecordKind<kroMeasurementConditions>),
    KRO_OWN_TYPE_ROW(KRO_SIG('d', 'a', 't', 'a'), Data),
    KRO_TYPE_ROW(KRO_SIG('m', 'A', 'B', ' '), LUTA2B, _kroPipelineKind),
    KRO_TYPE_ROW(KRO_SIG('m', 'B', 'A', ' '), LUTB2A, _kroPipelineKind),
    KRO_OWN_TYPE_ROW(KRO_SIG('b', 'f', 'd', ' '), UcrBg),
    KRO_TYPE_ROW(KRO_SIG('c', 'r', 'd', 'i'), CrdInfo, _kroMLUKind),
    KRO_TYPE_ROW(KRO_SIG('m', 'p', 'e', 't'), MPE, _kroPipelineKind),
    KRO_TYPE_ROW(KRO_SIG('s', 'c', 'r', 'n'), Screening, _kroRecordKind<kroScreeningRecord>),
    KRO_TYPE_ROW(KRO_SIG('v', 'i', 'e', 'w'), ViewingConditions, _kroRecordKind<kroViewingRecord>),
    KRO_TYPE_ROW(KRO_SIG('X', 'Y', 'Z', ' '), XYZ, _kroRecordKind<kroXYZ>),
    KRO_TYPE_ROW(0x17A505B8u, XYZ, _kroRecordKind<kroXYZ>),     // an old numeric signature read as 'XYZ '
    KRO_TYPE_ROW(0x9478EE00u, Curve, _kroToneCurveKind),        // an old numeric signature read as 'curv'
    KRO_TYPE_ROW(KRO_SIG('p', 's', 'i', 'd'), ProfileSequenceId, _kroSequenceKind),
    KRO_TYPE_ROW(KRO_SIG('d', 'i', 'c', 't'), Dictionary, _kroDictKind),
    KRO_TYPE_ROW(KRO_SIG('c', 'i', 'c', 'p'), VideoSignal, _kroRecordKind<kroVideoSignal>),
    KRO_OWN_TYPE_ROW(KRO_SIG('v', 'c', 'g', 't'), vcgt),
    KRO_OWN_TYPE_ROW(KRO_SIG('M', 'H', 'C', '2'), MHC2),
    KRO_TYPE_ROW(KRO_SIG('u', 'i', '0', '8'), UInt8, _kroArrayKind<uint8_t>),
    KRO_TYPE_ROW(KRO_SIG('u', 'i', '3', '2'), UInt32, _kroArrayKind<uint32_t>),
    KRO_TYPE_ROW(KRO_SIG('u', 'i', '6', '4'), UInt64, _kroArrayKind<uint64_t>),
};

// The first two rows carry no functions. A lookup finds them, which sets them apart from an
// unknown element type, for which it returns NULL; a caller must test a function pointer before
// calling through it.
static constexpr kroTagTypeEntry kBuiltinMpeRows[] = {
    {KRO_SIG('b', 'A', 'C', 'S'), NULL, NULL, NULL, NULL, NULL, 0},
    {KRO_SIG('e', 'A', 'C', 'S'), NULL, NULL, NULL, NULL, NULL, 0},
    KRO_TYPE_ROW(KRO_SIG('c', 'v', 's', 't'), MPEcurve, _kroStageKind),
    KRO_TYPE_ROW(KRO_SIG('m', 'a', 't', 'f'), MPEmatrix, _kroStageKind),
    KRO_TYPE_ROW(KRO_SIG('c', 'l', 'u', 't'), MPEclut, _kroStageKind),
};

#undef KRO_TYPE_ROW
#undef KRO_OWN_TYPE_ROW

constexpr size_t kTypeCount = sizeof(kBuiltinTypeRows) / sizeof(kBuiltinTypeRows[0]);
constexpr size_t kMpeCount = sizeof(kBuiltinMpeRows) / sizeof(kBuiltinMpeRows[0]);
static_assert(kTypeCount == 36, "every built-in tag type has a row");

// The tables as node chains, linked at compile time: they are complete before any code runs, so a profile read
// from another file's static initialiser finds every built-in type and tag.
template <size_t N>
struct NodeTable {
    // The links point into this same array, so a table has to stay where it was built: the nodes
    // of a copy would still lead into the original.
    kroTagTypeNode nodes[N];
    constexpr explicit NodeTable(const kroTagTypeEntry (&rows)[N]) : nodes{}
    {
        for (size_t i = 0; i < N; i++) {
            nodes[i].Handler = rows[i];
            // With three rows, node 0 links to node 1, node 1 to node 2, and node 2 gets NULL,
            // which is what stops every walk along the chain.
            nodes[i].Next = (i + 1 < N) ? &nodes[i + 1] : NULL;
        }
    }
};

static constexpr NodeTable<kTypeCount> kTypeTable(kBuiltinTypeRows);
static constexpr NodeTable<kMpeCount> kMpeTable(kBuiltinMpeRows);

// Compact form of a tag rule, kept apart from the linked node so that the table below can be
// written one line per tag. TagTable unpacks it.
struct TagRow {
    kroTagSignature sig;
    // Number of elements the tag holds: 9 for 'chad' and 'arts', which are stored as 'sf32'
    // arrays, and 1 for all the others.
    uint32_t elemCount;
    // How many leading entries of types are in use. It must not exceed 3, the size of that array.
    uint32_t nTypes;
    // The first entry matters most: _kroChooseSaveType writes that type when the tag has no
    // chooser. The other entries are further types the tag may hold.
    kroTagTypeSignature types[3];
    // Picks the type from the profile version and the object. NULL means the first listed type is
    // chosen whatever the version, as for 'wtpt', which lists an old numeric signature too but is
    // written as 'XYZ '.
    kroTagTypeChooser chooser;
};

#define SIG KRO_SIG
static constexpr kroTagTypeSignature kMft2 = SIG('m', 'f', 't', '2'), kMft1 = SIG('m', 'f', 't', '1'),
                                     kMAB = SIG('m', 'A', 'B', ' '), kMBA = SIG('m', 'B', 'A', ' '),
                                     kXYZ = SIG('X', 'Y', 'Z', ' '), kCurv = SIG('c', 'u', 'r', 'v'),
                                     kPara = SIG('p', 'a', 'r', 'a'), kText = SIG('t', 'e', 'x', 't'),
                                     kDesc = SIG('d', 'e', 's', 'c'), kMluc = SIG('m', 'l', 'u', 'c');

// A type that a chooser can return should also be listed in its row, as _kroChooseLutBtoAType and
// kMBA are for 'gamt'. The tag order matters only to the assertion that checks the first row for
// 'mAB ' and its chooser.
static constexpr TagRow kTagRows[] = {
    {SIG('A', '2', 'B', '0'), 1, 3, {kMft2, kMAB, kMft1}, _kroChooseLutAtoBType},
    {SIG('A', '2', 'B', '1'), 1, 3, {kMft2, kMAB, kMft1}, _kroChooseLutAtoBType},
    {SIG('A', '2', 'B', '2'), 1, 3, {kMft2, kMAB, kMft1}, _kroChooseLutAtoBType},
    {SIG('B', '2', 'A', '0'), 1, 3, {kMft2, kMBA, kMft1}, _kroChooseLutBtoAType},
    {SIG('B', '2', 'A', '1'), 1, 3, {kMft2, kMBA, kMft1}, _kroChooseLutBtoAType},
    {SIG('B', '2', 'A', '2'), 1, 3, {kMft2, kMBA, kMft1}, _kroChooseLutBtoAType},
    {SIG('r', 'X', 'Y', 'Z'), 1, 2, {kXYZ, 0x17A505B8u}, _kroChooseXYZType},
    {SIG('g', 'X', 'Y', 'Z'), 1, 2, {kXYZ, 0x17A505B8u}, _kroChooseXYZType},
    {SIG('b', 'X', 'Y', 'Z'), 1, 2, {kXYZ, 0x17A505B8u}, _kroChooseXYZType},
    {SIG('r', 'T', 'R', 'C'), 1, 3, {kCurv, kPara, 0x9478EE00u}, _kroChooseCurveType},
    {SIG('g', 'T', 'R', 'C'), 1, 3, {kCurv, kPara, 0x9478EE00u}, _kroChooseCurveType},
    {SIG('b', 'T', 'R', 'C'), 1, 3, {kCurv, kPara, 0x9478EE00u}, _kroChooseCurveType},
    {SIG('c', 'a', 'l', 't'), 1, 1, {SIG('d', 't', 'i', 'm')}, NULL},
    {SIG('t', 'a', 'r', 'g'), 1, 1, {kText}, NULL},
    {SIG('c', 'h', 'a', 'd'), 9, 1, {SIG('s', 'f', '3', '2')}, NULL},
    {SIG('c', 'h', 'r', 'm'), 1, 1, {SIG('c', 'h', 'r', 'm')}, NULL},
    {SIG('c', 'l', 'r', 'o'), 1, 1, {SIG('c', 'l', 'r', 'o')}, NULL},
    {SIG('c', 'l', 'r', 't'), 1, 1, {SIG('c', 'l', 'r', 't')}, NULL},
    {SIG('c', 'l', 'o', 't'), 1, 1, {SIG('c', 'l', 'r', 't')}, NULL},
    {SIG('c', 'p', 'r', 't'), 1, 3, {kText, kMluc, kDesc}, _kroChooseTextType},
    {SIG('d', 't', 'i', 'm'), 1, 1, {SIG('d', 't', 'i', 'm')}, NULL},
    {SIG('d', 'm', 'n', 'd'), 1, 3, {kDesc, kMluc, kText}, _kroChooseTextDescriptionType},
    {SIG('d', 'm', 'd', 'd'), 1, 3, {kDesc, kMluc, kText}, _kroChooseTextDescriptionType},
    {SIG('g', 'a', 'm', 't'), 1, 3, {kMft2, kMBA, kMft1}, _kroChooseLutBtoAType},
    {SIG('k', 'T', 'R', 'C'), 1, 2, {kCurv, kPara}, _kroChooseCurveType},
    {SIG('l', 'u', 'm', 'i'), 1, 1, {kXYZ}, NULL},
    {SIG('b', 'k', 'p', 't'), 1, 2, {kXYZ, 0x17A505B8u}, NULL},
    {SIG('w', 't', 'p', 't'), 1, 2, {kXYZ, 0x17A505B8u}, NULL},
    {SIG('n', 'c', 'l', '2'), 1, 1, {SIG('n', 'c', 'l', '2')}, NULL},
    {SIG('p', 'r', 'e', '0'), 1, 3, {kMft2, kMBA, kMft1}, _kroChooseLutBtoAType},
    {SIG('p', 'r', 'e', '1'), 1, 3, {kMft2, kMBA, kMft1}, _kroChooseLutBtoAType},
    {SIG('p', 'r', 'e', '2'), 1, 3, {kMft2, kMBA, kMft1}, _kroChooseLutBtoAType},
    {SIG('d', 'e', 's', 'c'), 1, 3, {kDesc, kMluc, kText}, _kroChooseTextDescriptionType},
    {SIG('p', 's', 'e', 'q'), 1, 1, {SIG('p', 's', 'e', 'q')}, NULL},
    {SIG('t', 'e', 'c', 'h'), 1, 1, {SIG('s', 'i', 'g', ' ')}, NULL},
    {SIG('c', 'i', 'i', 's'), 1, 1, {SIG('s', 'i', 'g', ' ')}, NULL},
    {SIG('r', 'i', 'g', '0'), 1, 1, {SIG('s', 'i', 'g', ' ')}, NULL},
    {SIG('r', 'i', 'g', '2'), 1, 1, {SIG('s', 'i', 'g', ' ')}, NULL},
    {SIG('m', 'e', 'a', 's'), 1, 1, {SIG('m', 'e', 'a', 's')}, NULL},
    {SIG('p', 's', 'd', '0'), 1, 1, {SIG('d', 'a', 't', 'a')}, NULL},
    {SIG('p', 's', 'd', '1'), 1, 1, {SIG('d', 'a', 't', 'a')}, NULL},
    {SIG('p', 's', 'd', '2'), 1, 1, {SIG('d', 'a', 't', 'a')}, NULL},
    {SIG('p', 's', 'd', '3'), 1, 1, {SIG('d', 'a', 't', 'a')}, NULL},
    {SIG('p', 's', '2', 's'), 1, 1, {SIG('d', 'a', 't', 'a')}, NULL},
    {SIG('p', 's', '2', 'i'), 1, 1, {SIG('d', 'a', 't', 'a')}, NULL},
    {SIG('v', 'u', 'e', 'd'), 1, 3, {kDesc, kMluc, kText}, _kroChooseTextDescriptionType},
    {SIG('b', 'f', 'd', ' '), 1, 1, {SIG('b', 'f', 'd', ' ')}, NULL},
    {SIG('c', 'r', 'd', 'i'), 1, 1, {SIG('c', 'r', 'd', 'i')}, NULL},
    {SIG('D', '2', 'B', '0'), 1, 1, {SIG('m', 'p', 'e', 't')}, NULL},
    {SIG('D', '2', 'B', '1'), 1, 1, {SIG('m', 'p', 'e', 't')}, NULL},
    {SIG('D', '2', 'B', '2'), 1, 1, {SIG('m', 'p', 'e', 't')}, NULL},
    {SIG('D', '2', 'B', '3'), 1, 1, {SIG('m', 'p', 'e', 't')}, NULL},
    {SIG('B', '2', 'D', '0'), 1, 1, {SIG('m', 'p', 'e', 't')}, NULL},
    {SIG('B', '2', 'D', '1'), 1, 1, {SIG('m', 'p', 'e', 't')}, NULL},
    {SIG('B', '2', 'D', '2'), 1, 1, {SIG('m', 'p', 'e', 't')}, NULL},
    {SIG('B', '2', 'D', '3'), 1, 1, {SIG('m', 'p', 'e', 't')}, NULL},
    {SIG('s', 'c', 'r', 'd'), 1, 1, {kDesc}, NULL},
    {SIG('v', 'i', 'e', 'w'), 1, 1, {SIG('v', 'i', 'e', 'w')}, NULL},
    {SIG('s', 'c', 'r', 'n'), 1, 1, {SIG('s', 'c', 'r', 'n')}, NULL},
    {SIG('v', 'c', 'g', 't'), 1, 1, {SIG('v', 'c', 'g', 't')}, NULL},
    {SIG('m', 'e', 't', 'a'), 1, 1, {SIG('d', 'i', 'c', 't')}, NULL},
    {SIG('p', 's', 'i', 'd'), 1, 1, {SIG('p', 's', 'i', 'd')}, NULL},
    {SIG('d', 's', 'c', 'm'), 1, 1, {kMluc}, NULL},
    {SIG('c', 'i', 'c', 'p'), 1, 1, {SIG('c', 'i', 'c', 'p')}, NULL},
    {SIG('a', 'r', 't', 's'), 9, 1, {SIG('s', 'f', '3', '2')}, NULL},
    {SIG('M', 'H', 'C', '2'), 1, 1, {SIG('M', 'H', 'C', '2')}, NULL},
};
#undef SIG

constexpr size_t kTagCount = sizeof(kTagRows) / sizeof(kTagRows[0]);
// Adding or removing a tag means changing this number, so a row lost by accident in an edit stops
// the build.
static_assert(kTagCount == 66, "every known tag has a row");

// Turns the rows into the same node type that tag plug-ins use, so _kroGetTagRule can walk both
// lists with the same kind of loop.
struct TagTable {
    kroTagNode nodes[kTagCount];
    constexpr TagTable() : nodes{}
    {
        for (size_t i = 0; i < kTagCount; i++) {
            nodes[i].Signature = kTagRows[i].sig;
            nodes[i].Descriptor.ElemCount = kTagRows[i].elemCount;
            nodes[i].Descriptor.nSupportedTypes = kTagRows[i].nTypes;
            // Only the used entries are copied; the rest stay 0 from the initialiser of nodes.
            for (uint32_t t = 0; t < kTagRows[i].nTypes; t++)
                nodes[i].Descriptor.SupportedTypes[t] = kTagRows[i].types[t];
            nodes[i].Descriptor.DecideType = kTagRows[i].chooser;
            nodes[i].Next = (i + 1 < kTagCount) ? &nodes[i + 1] : NULL;
        }
    }
};

static constexpr TagTable kTagTable;

// The chains are whole at compile time: every row linked in order, the last one ending the chain.
template <typename Node>
static constexpr size_t ChainLength(const Node* n)
{
    size_t k = 0;
    // A skipped or dropped link makes the count differ from the number of rows, which the
    // assertions below turn into a build error.
    for (; n != NULL; n = n->Next) k++;
    return k;
}
static_assert(ChainLength(kTypeTable.nodes) == kTypeCount, "the tag type chain holds every row");
static_assert(ChainLength(kMpeTable.nodes) == kMpeCount, "the element type chain holds every row");
static_assert(ChainLength(kTagTable.nodes) == kTagCount, "the tag chain holds every row");
static_assert(kTypeTable.nodes[kTypeCount - 1].Handler.Signature == KRO_SIG('u', 'i', '6', '4'));
// Spot check that the type list and the chooser reached the node and not just its signature: for
// the first row, 'A2B0', the second type must be 'mAB '.
static_assert(kTagTable.nodes[0].Descriptor.SupportedTypes[1] == kMAB &&
              kTagTable.nodes[0].Descriptor.DecideType == _kroChooseLutAtoBType);

// With constinit the build fails if one of these pointers would need code run at start-up, which
// would break the promise that the tables are usable from other files' static initialisers.
constinit const kroTagTypeNode* const kroBuiltinTagTypes = kTypeTable.nodes;
constinit const kroTagTypeNode* const kroBuiltinMpeTypes = kMpeTable.nodes;
constinit const kroTagNode* const kroBuiltinTags = kTagTable.nodes;


// ---------------------------------------------------------------------------
// Plug-in lists (slots 8, 9 and 11)

_kroTagTypePluginChunkType _kroTagTypePluginChunk = {NULL};
// It has the same chunk type as the tag type list, so one set of functions copies and registers
// both; only the chunk position passed to them differs.
_kroTagTypePluginChunkType _kroMPETypePluginChunk = {NULL};
_kroTagPluginChunkType _kroTagPluginChunk = {NULL};

// Copies a plug-in list (nodes linked through Next, the first held in the chunk's field First) into the new
// context's pool, keeping the order. When the pool runs dry the chunk is left NULL.
template <typename Chunk, typename Node>
static void _kroDupNodeList(struct _kroContext_struct* ctx, const struct _kroContext_struct* src, kroContextChunk loc,
                            Node* Chunk::*First)
{
    // The head is built on the stack and copied into the pool at the end, once its first node is
    // known.
    Chunk newHead = {NULL};
    const Chunk* head = (const Chunk*)src->chunks[loc];
    Node* Anterior = NULL;

    for (const Node* entry = head->*First; entry != NULL; entry = entry->Next) {
        // This duplicates the whole node, including its Next, which still points into the source
        // context's list. That is why Next is cleared right after.
        Node* newEntry = (Node*)_kroPoolDup(ctx->MemPool, entry, sizeof(Node));
        if (newEntry == NULL) {
            // A failed copy leaves no chunk at all, whereas an empty list still has a chunk whose
            // first node is NULL, so the two can be told apart.
            ctx->chunks[loc] = NULL;
            return;
        }
        newEntry->Next = NULL;
        // Appending at the tail keeps the order. For a source list A, B, the copy of A becomes the
        // head and the copy of B is hung on it. Order decides which of two nodes with the same
        // signature is found first.
        if (Anterior != NULL)
            Anterior->Next = newEntry;
        Anterior = newEntry;
        if (newHead.*First == NULL)
            newHead.*First = newEntry;
    }
    // newHead ends with this function, so the context must get a pool copy of it. An empty source
    // list also arrives here, with a NULL first node.
    ctx->chunks[loc] = _kroPoolDup(ctx->MemPool, &newHead, sizeof(Chunk));
}

// Copies a handler list into the new context's pool, keeping the order.
static void _kroDupTypeHandlerList(struct _kroContext_struct* ctx, const struct _kroContext_struct* src,
                                   kroContextChunk loc)
{
    // The member pointer tells the template which field holds the first node, and the chunk and
    // node types are deduced from it.
    _kroDupNodeList(ctx, src, loc, &_kroTagTypePluginChunkType::TagTypes);
}

// With a source context, its plug-ins are copied; without one, the context starts with an empty
// list. Either way the new context owns its head, so a later registration there doesn't alter the
// source.
static void _kroAllocTypesChunk(struct _kroContext_struct* ctx, const struct _kroContext_struct* src,
                                kroContextChunk loc)
{
    if (src != NULL) {
        _kroDupTypeHandlerList(ctx, src, loc);
        return;
    }
    // This constant is only a template for the copy. Registration writes to the chunk, so a
    // context must not be given this object itself.
    static const _kroTagTypePluginChunkType empty = {NULL};
    ctx->chunks[loc] = _kroPoolDup(ctx->MemPool, &empty, sizeof(_kroTagTypePluginChunkType));
}

void _kroAllocTagTypePluginChunk(struct _kroContext_struct* ctx, const struct _kroContext_struct* src)
{
    _kroAllocTypesChunk(ctx, src, kroChunkTagTypes);
}

void _kroAllocMpeTypePluginChunk(struct _kroContext_struct* ctx, const struct _kroContext_struct* src)
{
    _kroAllocTypesChunk(ctx, src, kroChunkMpeTypes);
}

static void _kroDupTagList(struct _kroContext_struct* ctx, const struct _kroContext_struct* src)
{
    _kroDupNodeList(ctx, src, kroChunkTags, &_kroTagPluginChunkType::Tag);
}

void _kroAllocTagPluginChunk(struct _kroContext_struct* ctx, const struct _kroContext_struct* src)
{
    if (src != NULL) {
        _kroDupTagList(ctx, src);
        return;
    }
    static const _kroTagPluginChunkType empty = {NULL};
    ctx->chunks[kroChunkTags] = _kroPoolDup(ctx->MemPool, &empty, sizeof(_kroTagPluginChunkType));
}

// Adds one handler to the front of the context's list, or empties the list when Data is NULL.
// Because lookups stop at the first match, the newest registration of a signature hides both older
// ones and the built-in row. Emptying only drops the head pointer; the nodes belong to the plug-in
// pool and aren't released here.
static kroBool _kroRegisterTypesPlugin(kroContext id, kroPluginHeader* Data, kroContextChunk pos)
{
    _kroTagTypePluginChunkType* ctx = (_kroTagTypePluginChunkType*)_kroContextGetClientChunk(id, pos);

    if (Data == NULL) {
        ctx->TagTypes = NULL;
        return TRUE;
    }

    const kroTagTypePlugin* Plugin = (const kroTagTypePlugin*)Data;
    kroTagTypeNode* pt = (kroTagTypeNode*)_kroAllocFromPluginPool(id, sizeof(kroTagTypeNode));
    if (pt == NULL)
        return FALSE;

    // The handler entry is copied by value, so the list doesn't refer to the plug-in structure
    // afterwards. The functions it names must remain callable while the node is in use.
    pt->Handler = Plugin->Handler;
    // The node is shared by all later calls, so whatever context and version the plug-in carried
    // are wiped. _kroCopyTagTypeHandler sets them for each call on the caller's own copy.
    pt->Handler.ContextID = NULL;
    pt->Handler.ICCVersion = 0;
    // The old head must be saved in Next before the head is replaced. In the reverse order the
    // node would point to itself and the earlier registrations would be lost.
    pt->Next = ctx->TagTypes;
    ctx->TagTypes = pt;
    return TRUE;
}

kroBool _kroRegisterTagTypePlugin(kroContext id, kroPluginHeader* Data)
{
    return _kroRegisterTypesPlugin(id, Data, kroChunkTagTypes);
}

kroBool _kroRegisterMpeTypePlugin(kroContext id, kroPluginHeader* Data)
{
    return _kroRegisterTypesPlugin(id, Data, kroChunkMpeTypes);
}

// Works like the type registration: NULL empties the list and a new rule goes to the front, where
// it hides a built-in rule for the same tag. A rule with signature 0 is what
// _kroTagWildcardRegistered looks for.
kroBool _kroRegisterTagPlugin(kroContext id, kroPluginHeader* Data)
{
    _kroTagPluginChunkType* TagPluginChunk = (_kroTagPluginChunkType*)_kroContextGetClientChunk(id, kroChunkTags);

    if (Data == NULL) {
        TagPluginChunk->Tag = NULL;
        return TRUE;
    }

    const kroTagPlugin* Plugin = (const kroTagPlugin*)Data;
    kroTagNode* pt = (kroTagNode*)_kroAllocFromPluginPool(id, sizeof(kroTagNode));
    if (pt == NULL)
        return FALSE;

    pt->Signature = Plugin->Signature;
    pt->Descriptor = Plugin->Descriptor;
    pt->Next = TagPluginChunk->Tag;
    TagPluginChunk->Tag = pt;
    return TRUE;
}

// ---------------------------------------------------------------------------
// Lookups

kroTagTypeEntry* _kroFindTypeHandler(kroTagTypeSignature sig, const kroTagTypeNode* PluginLinkedList,
                                     const kroTagTypeNode* DefaultLinkedList)
{
    // Plug-ins are searched first, so they can replace a built-in type. The cast removes const
    // only to fit the return type: the result is a shared row, and built-in rows are constants, so
    // callers must not write through it.
    for (const kroTagTypeNode* pt = PluginLinkedList; pt != NULL; pt = pt->Next)
        if (sig == pt->Handler.Signature)
            return (kroTagTypeEntry*)&pt->Handler;

    for (const kroTagTypeNode* pt = DefaultLinkedList; pt != NULL; pt = pt->Next)
        if (sig == pt->Handler.Signature)
            return (kroTagTypeEntry*)&pt->Handler;

    // No row in either list has this signature; callers have to treat the type as unsupported.
    return NULL;
}

kroTagTypeEntry* _kroGetTagTypeHandler(kroContext ContextID, kroTagTypeSignature sig)
{
    const _kroTagTypePluginChunkType* ctx =
        (const _kroTagTypePluginChunkType*)_kroContextGetClientChunk(ContextID, kroChunkTagTypes);
    return _kroFindTypeHandler(sig, ctx->TagTypes, kTypeTable.nodes);
}

// Gives the caller a private copy of the handler row, stamped with the context and version of this
// call. The handler functions take both from self, for instance to allocate, so they should be
// passed call rather than the shared row that is returned. For an unknown type the result is NULL
// and call is left untouched.
kroTagTypeEntry* _kroCopyTagTypeHandler(kroContext ContextID, uint32_t ICCVersion, kroTagTypeSignature sig,
                                        kroTagTypeEntry* call)
{
    kroTagTypeEntry* row = _kroGetTagTypeHandler(ContextID, sig);
    if (row == NULL) return NULL;
    *call = *row;
    call->ContextID = ContextID;
    call->ICCVersion = ICCVersion;
    return row;
}

// Finds the rule for exactly this signature, the context's plug-ins before the built-in tags. A
// wildcard rule doesn't match other tags here, so NULL for an unknown tag doesn't mean that no
// wildcard exists; that is a separate question for _kroTagWildcardRegistered.
kroTagRule* _kroGetTagRule(kroContext ContextID, kroTagSignature sig)
{
    const _kroTagPluginChunkType* TagPluginChunk =
        (const _kroTagPluginChunkType*)_kroContextGetClientChunk(ContextID, kroChunkTags);

    for (const kroTagNode* pt = TagPluginChunk->Tag; pt != NULL; pt = pt->Next)
        if (sig == pt->Signature)
            return (kroTagRule*)&pt->Descriptor;

    for (const kroTagNode* pt = kTagTable.nodes; pt != NULL; pt = pt->Next)
        if (sig == pt->Signature)
            return (kroTagRule*)&pt->Descriptor;

    return NULL;
}

// Searches only the plug-in list, since no built-in tag has signature 0.
kroBool _kroTagWildcardRegistered(kroContext ContextID)
{
    const _kroTagPluginChunkType* TagPluginChunk =
        (const _kroTagPluginChunkType*)_kroContextGetClientChunk(ContextID, kroChunkTags);
    for (const kroTagNode* pt = TagPluginChunk->Tag; pt != NULL; pt = pt->Next)
        if (pt->Signature == 0)
            return TRUE;
    return FALSE;
}

// ---------------------------------------------------------------------------
// Choosing the type to write

// Below 4.0 'mft1' for a pipeline flagged for 8-bit saving, else 'mft2'. From 4.0 the version 4 type, unless
// only the older layout holds the pipeline (a matrix before the curves and CLUT of a device-to-PCS table):
// both types are valid there, and refusing would lose the tag. A type that holds the stages as they are comes
// before one that needs matrices composed or turned into CLUTs (whose values are then rounded to codes).
static kroTagTypeSignature ChooseLutType(double ICCVersion, const void* Data, kroTagTypeSignature Version4Type)
{
    const kroPipeline* lut = (const kroPipeline*)Data;
    const kroTagTypeSignature older = _kroPipelineSaveAs8Bits(lut) ? kMft1 : kMft2;
    // Below 4.0 the pipeline isn't checked against the type at all; only the 8-bit flag counts.
    if (ICCVersion < 4.0) return older;
    kroBool (*const checks[2])(kroTagTypeSignature, const kroPipeline*) = {_kroLutTypeHoldsAsItIs, _kroLutTypeHolds};
    // The first pass accepts only types that hold the stages unchanged, the second also those that
    // need conversion. For a pipeline flagged for 8 bits the order in each pass is version 4 type,
    // 'mft1', 'mft2'. So an 'mft2' that fits as it is wins over a version 4 type that would need
    // conversion.
    for (auto holds : checks) {
        if (holds(Version4Type, lut)) return Version4Type;
        if (holds(older, lut)) return older;
        // This matters only when older is 'mft1'; otherwise it repeats the test just made.
        if (holds(kMft2, lut)) return kMft2;
    }
    // None of the types holds the pipeline. The result doesn't signal this, so a caller can't take
    // the returned type as proof that the object fits it.
    return Version4Type;
}

kroTagTypeSignature _kroChooseLutAtoBType(double ICCVersion, const void* Data)
{
    return ChooseLutType(ICCVersion, Data, kMAB);
}

kroTagTypeSignature _kroChooseLutBtoAType(double ICCVersion, const void* Data)
{
    // Also the chooser for 'gamt' and 'pre0' to 'pre2', whose rows list 'mBA ' as well.
    return ChooseLutType(ICCVersion, Data, kMBA);
}

kroTagTypeSignature _kroChooseSaveType(const kroTagRule* Rule, double ICCVersion, kroTagTypeSignature Recorded,
                                       const void* Data)
{
    const kroTagTypeSignature chosen = Rule->DecideType != NULL ? Rule->DecideType(ICCVersion, Data)
                                                                 : Rule->SupportedTypes[0];
    // A Recorded of 0 means no type is on record. A type the tag's rule doesn't list is ignored
    // too.
    if (Recorded == 0 || Recorded == chosen || !_kroRuleAllowsType(Rule, Recorded)) return chosen;

    // The type a table was read as (or written in) also fixes how its Lab values are encoded ('mft2' in the
    // version 2 encoding, the others in the version 4 one): keeping it keeps the colours. 'mft1' and 'mft2'
    // are valid in every version, 'mAB ' and 'mBA ' from 4.0 on.
    bool known;
    switch (Recorded) {
    case kMft1:
    case kMft2: known = true; break;
    case kMAB:
    case kMBA: known = ICCVersion >= 4.0; break;
    // Curves, texts, XYZ values and the rest follow the rule's choice. A white point read under
    // the old numeric signature is thus written as 'XYZ '.
    default: known = false; break;
    }
    // The test of known must come first: only for the four table types is Data certain to be a
    // pipeline, and _kroLutTypeHolds would otherwise be handed some other object.
    return known && _kroLutTypeHolds(Recorded, (const kroPipeline*)Data) ? Recorded : chosen;
}

kroTagTypeSignature _kroChooseXYZType(double, const void*)
{
    // The old numeric signature is accepted in the tag rows but never chosen for writing.
    return kXYZ;
}

kroTagTypeSignature _kroChooseCurveType(double ICCVersion, const void* Data)
{
    const struct _kroToneCurve_struct* Curve = (const struct _kroToneCurve_struct*)Data;
    // Below 4.0 even a parametric curve gets 'curv', although the curve rows list 'para'.
    if (ICCVersion < 4.0)
        return kCurv;
    // Only a single parametric segment of the ICC's five function types fits 'para'.
    const int32_t t = kroGetToneCurveParametricType(Curve);
    // A type of 5 gives 'para'; 0, a negative number or 6 gives 'curv'.
    if (t >= 1 && t <= 5)
        return kPara;
    return kCurv;
}

kroTagTypeSignature _kroChooseTextType(double ICCVersion, const void*)
{
    // The 'cprt' row also lists 'desc', but this never picks it.
    return ICCVersion >= 4.0 ? kMluc : kText;
}

kroTagTypeSignature _kroChooseTextDescriptionType(double ICCVersion, const void*)
{
    // Serves 'desc', 'dmnd', 'dmdd' and 'vued'. 'scrd' has no chooser and lists only 'desc', so it
    // keeps that type in version 4 profiles too.
    return ICCVersion >= 4.0 ? kMluc : kDesc;
}

