/*
 * Vorelix colour engine: I/O handlers, ICC numbers, the profile container, tag access, tag types, pipelines by intent and built-in profiles.
 * Internal to the engine; not part of the public API.
 */
#ifndef KRO_PROFILE_H
#define KRO_PROFILE_H

#include "kro_core.h"

#ifdef __cplusplus
extern "C" {
#endif
/* ------------------------------------------------------------------------ */
/* I/O handlers and ICC numbers                                            */
/* ------------------------------------------------------------------------ */

/* Byte order between files (big-endian) and the host. */
uint16_t _kroAdjustEndianess16(uint16_t Word);
uint32_t _kroAdjustEndianess32(uint32_t DWord);
void _kroAdjustEndianess64(uint64_t* Result, const uint64_t* QWord);

/* ICC numbers through a handler. Readers store only through a non-NULL destination; every one
   returns TRUE only when the whole value was read or written. */
kroBool _kroReadUInt8Number(kroIOHandler* io, uint8_t* n);
kroBool _kroReadUInt16Number(kroIOHandler* io, uint16_t* n);
/* Reads n values one by one; a NULL array skips them. */
kroBool _kroReadUInt16Array(kroIOHandler* io, uint32_t n, uint16_t* Array);
kroBool _kroReadUInt32Number(kroIOHandler* io, uint32_t* n);
/* FALSE for NaN, infinities, subnormals and magnitudes above 1e20 (the value is stored anyway). */
kroBool _kroReadFloat32Number(kroIOHandler* io, kroFloat32Number* n);
kroBool _kroReadUInt64Number(kroIOHandler* io, uint64_t* n);
kroBool _kroRead15Fixed16Number(kroIOHandler* io, kroFloat64Number* n);
kroBool _kroReadXYZNumber(kroIOHandler* io, kroXYZ* XYZ);

kroBool _kroWriteUInt8Number(kroIOHandler* io, uint8_t n);
kroBool _kroWriteUInt16Number(kroIOHandler* io, uint16_t n);
kroBool _kroWriteUInt16Array(kroIOHandler* io, uint32_t n, const uint16_t* Array);
kroBool _kroWriteUInt32Number(kroIOHandler* io, uint32_t n);
kroBool _kroWriteFloat32Number(kroIOHandler* io, kroFloat32Number n);
kroBool _kroWriteUInt64Number(kroIOHandler* io, const uint64_t* n);
kroBool _kroWrite15Fixed16Number(kroIOHandler* io, kroFloat64Number n);
kroBool _kroWriteXYZNumber(kroIOHandler* io, const kroXYZ* XYZ);

/* UTF-16 big-endian text. The reader decodes n units into at most n characters: a surrogate pair gives one
   character, an unpaired surrogate fails; the rest of Array up to n characters is set to 0. A NULL Array skips
   the n units. The Ex form also reports the characters stored (may be NULL). */
kroBool _kroReadWCharArray(kroIOHandler* io, uint32_t n, wchar_t* Array);
kroBool _kroReadWCharArrayEx(kroIOHandler* io, uint32_t n, wchar_t* Array, uint32_t* nChars);
/* Writes n characters as UTF-16: characters above U+FFFF as surrogate pairs, sign-extended 8-bit characters
   (0xFFFFFF80 to 0xFFFFFFFF) as their low byte, surrogate codes and values above U+10FFFF as U+FFFD. */
kroBool _kroWriteWCharArray(kroIOHandler* io, uint32_t n, const wchar_t* Array);
/* The number of units the writer emits for these n characters (n when none lies above U+FFFF). */
uint32_t _kroWCharArrayUnits(uint32_t n, const wchar_t* Array);

/* Fixed-point conversions. Doubles beyond a type's range saturate at its limits; NaN gives 0. */
kroFloat64Number _kro15Fixed16toDouble(kroS15Fixed16Number fix32);
kroS15Fixed16Number _kroDoubleTo15Fixed16(kroFloat64Number v);
kroFloat64Number _kro8Fixed8toDouble(kroU8Fixed8Number fixed8);
kroU8Fixed8Number _kroDoubleTo8Fixed8(kroFloat64Number val);
kroFloat64Number _kroU16Fixed16toDouble(kroU16Fixed16Number fix32);
kroU16Fixed16Number _kroDoubleToU16Fixed16(kroFloat64Number v);

/* dateTimeNumber to broken-down time and back (fields outside 0..65535 saturate). */
void _kroDecodeDateTimeNumber(const kroDateTimeNumber* Source, struct tm* Dest);
void _kroEncodeDateTimeNumber(kroDateTimeNumber* Dest, const struct tm* Source);

/* The 8-byte type base of a tag body: the type signature (0 when the read fails), 4 reserved bytes. */
kroSignature _kroReadTypeBase(kroIOHandler* io);
kroBool _kroWriteTypeBase(kroIOHandler* io, kroSignature sig);

/* Skips or zero-fills up to the next multiple of 4. */
kroBool _kroReadAlignment(kroIOHandler* io);
kroBool _kroWriteAlignment(kroIOHandler* io);

/* Writes printf-style text (at most 2046 characters) with every ',' turned into '.'. */
kroBool _kroIOPrintf(kroIOHandler* io, const char* frm, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;


/* ------------------------------------------------------------------------ */
/* Tag-type registry                                                       */
/* ------------------------------------------------------------------------ */

/* A chain of tag type handlers: the built-in tables and the plug-in lists. */
typedef struct _kroTagTypeNode_struct {
    kroTagTypeEntry Handler;
    struct _kroTagTypeNode_struct* Next;
} kroTagTypeNode;

/* A chain of known tags. */
typedef struct _kroTagNode_struct {
    kroTagSignature Signature;
    kroTagRule Descriptor;
    struct _kroTagNode_struct* Next;
} kroTagNode;

/* Slots 8 and 11 (handler lists) and 9 (tags). */
typedef struct {
    kroTagTypeNode* TagTypes;
} _kroTagTypePluginChunkType;

typedef struct {
    kroTagNode* Tag;
} _kroTagPluginChunkType;

extern _kroTagTypePluginChunkType _kroTagTypePluginChunk;
extern _kroTagTypePluginChunkType _kroMPETypePluginChunk;
extern _kroTagPluginChunkType _kroTagPluginChunk;

/* The built-in tables, as chains in search order. */
extern const kroTagTypeNode* const kroBuiltinTagTypes;
extern const kroTagTypeNode* const kroBuiltinMpeTypes;
extern const kroTagNode* const kroBuiltinTags;

/* The handler of a tag type: the context's plug-ins first, then the built-in table. */
kroTagTypeEntry* _kroGetTagTypeHandler(kroContext ContextID, kroTagTypeSignature sig);
/* Looks up the handler of a tag type as _kroGetTagTypeHandler does and copies its row into *call, with the
   caller's context and ICC version set, ready to call through. Returns the registry's row, or NULL (leaving
   *call as it was) when no handler has the type. */
kroTagTypeEntry* _kroCopyTagTypeHandler(kroContext ContextID, uint32_t ICCVersion, kroTagTypeSignature sig,
                                        kroTagTypeEntry* call);
/* The first node of either list whose signature matches, or NULL. */
kroTagTypeEntry* _kroFindTypeHandler(kroTagTypeSignature sig, const kroTagTypeNode* PluginLinkedList,
                                     const kroTagTypeNode* DefaultLinkedList);
/* The rule of a known tag, or NULL. */
kroTagRule* _kroGetTagRule(kroContext ContextID, kroTagSignature sig);
/* TRUE when a tag plug-in with tag signature 0 is registered. */
kroBool _kroTagWildcardRegistered(kroContext ContextID);

/* The save-as-8-bits flag of a pipeline (defined with the pipelines). */
struct _kroPipeline_struct;
kroBool _kroPipelineSaveAs8Bits(const struct _kroPipeline_struct* lut);
struct _kroToneCurve_struct;
int32_t kroGetToneCurveParametricType(const struct _kroToneCurve_struct* t);

kroTagTypeSignature _kroChooseLutAtoBType(double ICCVersion, const void* Data);
kroTagTypeSignature _kroChooseLutBtoAType(double ICCVersion, const void* Data);
kroTagTypeSignature _kroChooseXYZType(double ICCVersion, const void* Data);
kroTagTypeSignature _kroChooseCurveType(double ICCVersion, const void* Data);
kroTagTypeSignature _kroChooseTextType(double ICCVersion, const void* Data);
kroTagTypeSignature _kroChooseTextDescriptionType(double ICCVersion, const void* Data);
/* The type a tag's object is saved in. A LUT tag keeps the type it was decoded from or written in (Recorded,
   0 when none) while the rule allows it, the version knows it and its layout holds the pipeline; otherwise,
   and for every other tag, the rule's chooser decides, or the rule's first type. */
kroTagTypeSignature _kroChooseSaveType(const kroTagRule* Rule, double ICCVersion, kroTagTypeSignature Recorded,
                                       const void* Data);

/* The reader and writer of every built-in type, defined by the type components. */
#define KRO_DECLARE_TYPE_HANDLER(Name)                                                                          \
    void* _kroType_##Name##_Read(kroTagTypeEntry* self, struct _kroIOHandler_struct* io, uint32_t* nItems,       \
                                 uint32_t SizeOfTag);                                                            \
    kroBool _kroType_##Name##_Write(kroTagTypeEntry* self, struct _kroIOHandler_struct* io, void* Ptr,           \
                                    uint32_t nItems);

#define KRO_TYPE_HANDLER_LIST(X)                                                                                \
    X(Chromaticity) X(ColorantOrder) X(S15Fixed16) X(U16Fixed16) X(Text) X(Text_Description) X(Curve)            \
    X(ParametricCurve) X(DateTime) X(LUT8) X(LUT16) X(ColorantTable) X(NamedColor) X(MLU) X(ProfileSequenceDesc) \
    X(Signature) X(Measurement) X(Data) X(LUTA2B) X(LUTB2A) X(UcrBg) X(CrdInfo) X(MPE) X(Screening)              \
    X(ViewingConditions) X(XYZ) X(ProfileSequenceId) X(Dictionary) X(VideoSignal) X(vcgt) X(MHC2) X(UInt8)       \
    X(UInt32) X(UInt64) X(MPEcurve) X(MPEmatrix) X(MPEclut)

KRO_TYPE_HANDLER_LIST(KRO_DECLARE_TYPE_HANDLER)

/* The copy and free of the built-in types whose objects are records of their own; every other type shares
   the pair of its object kind (below). */
#define KRO_DECLARE_TYPE_COPY(Name)                                                                             \
    void* _kroType_##Name##_Dup(kroTagTypeEntry* self, const void* Ptr, uint32_t n);                            \
    void _kroType_##Name##_Free(kroTagTypeEntry* self, void* Ptr);

#define KRO_OWN_COPY_TYPE_LIST(X) X(Data) X(UcrBg) X(vcgt) X(MHC2)

KRO_OWN_COPY_TYPE_LIST(KRO_DECLARE_TYPE_COPY)

/* Plain memory: a copy of n elements of elementSize bytes (NULL for a NULL object, for n 0 or when the size
   does not fit one block), and its release. */
void* _kroDupMemoryBlock(kroTagTypeEntry* self, const void* Ptr, uint32_t n, uint32_t elementSize);
void _kroFreeMemoryBlock(kroTagTypeEntry* self, void* Ptr);

#ifdef __cplusplus
extern "C++" {
/* Object kinds: Dup and Free of every built-in type whose objects are of the kind. Dup ignores n unless the
   kind is an array. */
struct _kroToneCurveKind {
    static void* Dup(kroTagTypeEntry* self, const void* Ptr, uint32_t n);
    static void Free(kroTagTypeEntry* self, void* Ptr);
};
struct _kroMLUKind {
    static void* Dup(kroTagTypeEntry* self, const void* Ptr, uint32_t n);
    static void Free(kroTagTypeEntry* self, void* Ptr);
};
struct _kroPipelineKind {
    static void* Dup(kroTagTypeEntry* self, const void* Ptr, uint32_t n);
    static void Free(kroTagTypeEntry* self, void* Ptr);
};
/* Multi-process elements. */
struct _kroStageKind {
    static void* Dup(kroTagTypeEntry* self, const void* Ptr, uint32_t n);
    static void Free(kroTagTypeEntry* self, void* Ptr);
};
struct _kroNamedColorListKind {
    static void* Dup(kroTagTypeEntry* self, const void* Ptr, uint32_t n);
    static void Free(kroTagTypeEntry* self, void* Ptr);
};
/* Profile sequence descriptions. */
struct _kroSequenceKind {
    static void* Dup(kroTagTypeEntry* self, const void* Ptr, uint32_t n);
    static void Free(kroTagTypeEntry* self, void* Ptr);
};
struct _kroDictKind {
    static void* Dup(kroTagTypeEntry* self, const void* Ptr, uint32_t n);
    static void Free(kroTagTypeEntry* self, void* Ptr);
};
/* One T in a plain block. */
template <typename T>
struct _kroRecordKind {
    static void* Dup(kroTagTypeEntry* self, const void* Ptr, uint32_t)
    {
        return _kroDupMemoryBlock(self, Ptr, 1, (uint32_t)sizeof(T));
    }
    static constexpr kroTagTypeFreeFn Free = _kroFreeMemoryBlock;
};
/* n Ts in a plain block. */
template <typename T>
struct _kroArrayKind {
    static void* Dup(kroTagTypeEntry* self, const void* Ptr, uint32_t n)
    {
        return _kroDupMemoryBlock(self, Ptr, n, (uint32_t)sizeof(T));
    }
    static constexpr kroTagTypeFreeFn Free = _kroFreeMemoryBlock;
};
}
#endif

/* ------------------------------------------------------------------------ */
/* Localised-text, sequence, named-colour and dictionary tag types         */
/* ------------------------------------------------------------------------ */


/* An element of a position table: read element n of SizeOfTag bytes at the current position, or write it. */
typedef kroBool (*kroPositionTableEntryFn)(kroTagTypeEntry* self, kroIOHandler* io, void* Cargo, uint32_t n,
                                           uint32_t SizeOfTag);
typedef kroBool (*kroPositionTableWriteFn)(kroTagTypeEntry* self, kroIOHandler* io, void* Cargo, uint32_t n);

/* Reads Count {offset, size} pairs at the current position (offsets from BaseOffset), then calls ElementFn for
   each element at its offset. The table must fit before the handler's reported size and every element must end
   there. Count 0 reads nothing and succeeds. */
kroBool _kroReadPositionTable(kroTagTypeEntry* self, kroIOHandler* io, uint32_t Count, uint32_t BaseOffset,
                              void* Cargo, kroPositionTableEntryFn ElementFn);
/* The same, with the table and every element held before the absolute position Limit (the end of the tag). */
kroBool _kroReadPositionTableBounded(kroTagTypeEntry* self, kroIOHandler* io, uint32_t Count, uint32_t BaseOffset,
                                     uint32_t Limit, void* Cargo, kroPositionTableEntryFn ElementFn);
/* Writes Count placeholder pairs, the elements through ElementFn, then the pairs (offsets from BaseOffset);
   the stream ends after the last element. */
kroBool _kroWritePositionTable(kroTagTypeEntry* self, kroIOHandler* io, uint32_t Count, uint32_t BaseOffset,
                               void* Cargo, kroPositionTableWriteFn ElementFn);

/* ------------------------------------------------------------------------ */
/* Profile container                                                       */
/* ------------------------------------------------------------------------ */

/* The record behind a profile handle: the header fields and the tag directory. */
typedef struct _kroProfile_struct {
    kroIOHandler* IOhandler; /* source of tag bytes; NULL for a profile built in memory */
    kroContext ContextID;
    struct tm Created; /* UTC */
    kroSignature CMM;
    uint32_t Version;
    kroProfileClassSignature DeviceClass;
    kroColorSpaceSignature ColorSpace;
    kroColorSpaceSignature PCS;
    uint32_t RenderingIntent;
    kroSignature platform;
    uint32_t flags;
    kroSignature manufacturer;
    uint32_t model;
    uint64_t attributes;
    kroSignature creator;
    uint8_t ProfileID[16];

    uint32_t TagCount; /* slots in use; a deleted slot stays counted with signature 0 */
    kroTagSignature TagNames[KRO_MAX_TABLE_TAG];
    kroTagSignature TagLinked[KRO_MAX_TABLE_TAG];   /* 0, or the tag whose data the slot shares */
    uint32_t TagSizes[KRO_MAX_TABLE_TAG];           /* in the source or the last save */
    uint32_t TagOffsets[KRO_MAX_TABLE_TAG];
    kroBool TagSaveAsRaw[KRO_MAX_TABLE_TAG];        /* the object is raw bytes */
    void* TagPtrs[KRO_MAX_TABLE_TAG];               /* object or raw bytes; NULL while not in memory */
    kroTagTypeEntry* TagTypeHandlers[KRO_MAX_TABLE_TAG];

    kroBool IsWrite; /* save to the handler's file when closed */
    void* UsrMutex;
} kroProfile;

/* A tag type handler ready to be called for this profile: its row with the profile's context and
   version filled in. */
kroTagTypeEntry _kroHandlerForProfile(const kroProfile* Icc, const kroTagTypeEntry* h);
/* Writes the 128-byte header from the record, with UsedSpace as the profile size and D50 as the
   PCS illuminant. */
kroBool _kroWriteProfileHeader(const kroProfile* Icc, kroIOHandler* io, uint32_t UsedSpace);
/* A handler that names the file a profile opened for writing is saved to when it is closed, checking
   the mode text as a file handler does. The file is neither opened nor emptied: the save on close
   replaces it. Reports "Couldn't create '%s'" when no file could be made there. */
kroIOHandler* _kroOpenIOhandlerForSaveOnClose(kroContext ContextID, const char* FileName, const char* AccessMode);
/* TRUE when a save to FileName could make its temporary file beside the target (made and removed
   at once); FALSE, with "Couldn't create '%s'" reported, when it could not. */
kroBool _kroCanSaveToFile(kroContext ContextID, const char* FileName);


/* ------------------------------------------------------------------------ */
/* Tag access                                                              */
/* ------------------------------------------------------------------------ */

/* The slot of a tag among the slots in use, or -1. With FollowLinks the slot that holds the data. */
int _kroFindTagSlot(const kroProfile* Icc, kroTagSignature sig, kroBool FollowLinks);
/* The type the tag's object was decoded from (links followed); 0 when absent or not decoded. */
kroTagTypeSignature _kroTagDecodedType(kroHPROFILE hProfile, kroTagSignature sig);
/* TRUE when the rule lists the type (at most its first 20 types are looked at). */
kroBool _kroRuleAllowsType(const kroTagRule* Rule, kroTagTypeSignature Type);


/* ------------------------------------------------------------------------ */
/* LUT tag types                                                           */
/* ------------------------------------------------------------------------ */

/* Entries of a CLUT of nGridPoints per input: nGridPoints^nInputs x nOutputs; 0 when the grid or the outputs
   are 0, 0xFFFFFFFF when the count does not fit in 32 bits. */
uint32_t _kroTableEntryCount(uint32_t nOutputs, uint32_t nGridPoints, uint32_t nInputs);
/* TRUE when the layout of 'mft1', 'mft2', 'mAB ' or 'mBA ' holds the pipeline's stages, identity parts
   filled in where the layout needs them, consecutive matrices composed and a matrix whose values stay within
   0 to 1 held as a CLUT of two points per input where only a CLUT fits; FALSE for any other type. Reports
   nothing. */
kroBool _kroLutTypeHolds(kroTagTypeSignature Type, const kroPipeline* lut);
/* The same with the stages as they are: no matrix composed with another or held as a CLUT. */
kroBool _kroLutTypeHoldsAsItIs(kroTagTypeSignature Type, const kroPipeline* lut);
/* Why the layout of 'mft1', 'mft2', 'mAB ' or 'mBA ' cannot hold the pipeline, as a phrase for a message
   (a static text); NULL when it can, and for any other type. Reports nothing. */
const char* _kroLutTypeRefusal(kroTagTypeSignature Type, const kroPipeline* lut);


/* ------------------------------------------------------------------------ */
/* Pipelines read from a profile by rendering intent                       */
/* ------------------------------------------------------------------------ */

/* Pipelines of a profile for a rendering intent, in the engine's unit-range encodings: device to PCS,
   PCS to device, and the pipeline of a device link or abstract profile. New pipelines owned by the
   caller; NULL when the profile has nothing for the intent or a read failed. */
/* Writes 'desc' (the text, "en" "US") and 'cprt' ("No copyright, use freely"), as the built-in
   profiles and written device links carry them. */
kroBool _kroWriteBuiltinTexts(kroHPROFILE hProfile, const wchar_t* Description);

kroPipeline* _kroReadInputLUT(kroHPROFILE hProfile, uint32_t Intent);
kroPipeline* _kroReadOutputLUT(kroHPROFILE hProfile, uint32_t Intent);
kroPipeline* _kroReadDevicelinkLUT(kroHPROFILE hProfile, uint32_t Intent);

/* The media white: 'wtpt', or D50 when absent or for a display profile below version 4. */
kroBool _kroReadMediaWhitePoint(kroXYZ* Dest, kroHPROFILE hProfile);
/* The adaptation to D50: 'chad', or for a display profile below version 4 with 'wtpt' the Bradford
   adaptation from that white, else the identity. */
kroBool _kroReadCHAD(kroMAT3* Dest, kroHPROFILE hProfile);
/* The colorant matrix: row r holds component r (X, Y, Z) of 'rXYZ', 'gXYZ' and 'bXYZ'. */
kroBool ReadICCMatrixRGB2XYZ(kroMAT3* r, kroHPROFILE hProfile);

/* The sequence of a device link: 'pseq', completed from 'psid' when both list as many profiles.
   NULL when neither is there. */
kroProfileSequenceDescription* _kroLoadSequenceTags(kroHPROFILE hProfile);
/* Writes 'pseq' and, from version 4.0 on, 'psid'. */
kroBool _kroStoreSequenceTags(kroHPROFILE hProfile, const kroProfileSequenceDescription* seq);
/* A sequence describing the profiles, from their headers and their 'tech', 'dmnd', 'dmdd' and 'desc'. */
kroProfileSequenceDescription* _kroSequenceFromProfiles(kroContext ContextID, uint32_t nProfiles, kroHPROFILE hProfiles[]);




#ifdef __cplusplus
}
#endif

#endif /* KRO_PROFILE_H */
