// Localised texts, named colour lists, profile sequence descriptions and dictionaries.
//
// Texts are kept as 32-bit wide characters in one growing pool per object; every size computed from a count is
// worked out in 64 bits and compared with the allocator's limit before anything is allocated.

#include "kro_core.h"

#include <cstring>

static_assert(sizeof(wchar_t) == 4, "wide texts are 32-bit characters");

// The text chosen for a pair and its length in bytes, or NULL. The codes of the chosen pair are reported
// when the outputs are not NULL.
static const wchar_t* _kroMLUGetWide(const kroMLU* mlu, uint32_t* len, uint16_t LanguageCode, uint16_t CountryCode,
                                     uint16_t* UsedLanguageCode, uint16_t* UsedCountryCode);

namespace {

constexpr uint32_t kCharBytes = 4;
// The most characters one text may hold: its bytes must fit one allocation.
constexpr uint32_t kMaxTextChars = KRO_MAX_ALLOC / kCharBytes - 1;
// An empty text is stored as this one character.
constexpr wchar_t kEmptyText[1] = {0};

uint16_t CodeFromText(const char code[3])
{
    if (code == nullptr || code[0] == 0) return 0;
    return (uint16_t)(((uint16_t)(uint8_t)code[0] << 8) | (uint8_t)code[1]);
}

void CodeToText(char out[3], uint16_t code)
{
    if (out == nullptr) return;
    out[0] = (char)(code >> 8);
    out[1] = (char)(code & 0xFF);
    out[2] = 0;
}

// The number of characters before the terminator; FALSE when the text is longer than kMaxTextChars.
bool WideLength(const wchar_t* s, uint32_t* n)
{
    uint32_t i = 0;
    while (s[i] != 0) {
        if (i == kMaxTextChars) return false;
        ++i;
    }
    *n = i;
    return true;
}

// Allocates or resizes a block: a NULL block is allocated afresh, so memory plug-ins need not take NULL in Realloc.
void* Resize(kroContext ctx, void* block, uint64_t bytes)
{
    if (bytes == 0 || bytes > KRO_MAX_ALLOC) return nullptr;
    return block == nullptr ? _kroMalloc(ctx, (uint32_t)bytes) : _kroRealloc(ctx, block, (uint32_t)bytes);
}

// Decodes UTF-8 into wide characters (written when out is not NULL) and returns how many there are.
// A byte below 0x80 is a character. A lead byte starts a value with its low 5, 4 or 3 bits and each continuation
// byte shifts in 6 more; the value is emitted when the next byte is not a continuation and it is at most 0x10FFFF.
// Continuation bytes with no lead byte before them carry no character and are skipped.
uint64_t DecodeUTF8(const unsigned char* s, wchar_t* out)
{
    uint64_t n = 0;
    uint32_t value = 0;
    bool open = false;

    while (*s != 0) {
        const unsigned b = *s++;
        if (b < 0x80) {
            if (out) out[n] = (wchar_t)b;
            ++n;
            open = false;
            continue;
        }
        if (b >= 0xC0) {
            value = b & (b < 0xE0 ? 0x1Fu : b < 0xF0 ? 0x0Fu : 0x07u);
            open = true;
        } else {
            if (!open) continue;
            // Once over the limit a value stays over it; capping keeps long runs from wrapping back into range.
            if (value > 0x10FFFF) value = 0x110000;
            value = (value << 6) | (b & 0x3Fu);
        }
        if ((*s & 0xC0) != 0x80) {
            if (value <= 0x10FFFF) {
                if (out) out[n] = (wchar_t)value;
                ++n;
            }
            open = false;
        }
    }
    return n;
}

uint32_t UTF8Bytes(uint32_t cp)
{
    if (cp < 0x80) return 1;
    if (cp < 0x800) return 2;
    if (cp < 0x10000) return 3;
    return 4;
}

void PutUTF8(char* p, uint32_t cp)
{
    if (cp < 0x80) {
        p[0] = (char)cp;
    } else if (cp < 0x800) {
        p[0] = (char)(0xC0 | (cp >> 6));
        p[1] = (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        p[0] = (char)(0xE0 | (cp >> 12));
        p[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        p[2] = (char)(0x80 | (cp & 0x3F));
    } else {
        p[0] = (char)(0xF0 | (cp >> 18));
        p[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
        p[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
        p[3] = (char)(0x80 | (cp & 0x3F));
    }
}

// Encodes up to n wide characters (stopping at a 0 character) as UTF-8. Surrogate pairs become one code point;
// values beyond Unicode become U+FFFD so the result is always well-formed. With out, characters are written only
// while they fit with one byte to spare for the terminator. Returns the bytes written (or needed, without out).
uint32_t EncodeUTF8(const wchar_t* w, uint32_t n, char* out, uint32_t size)
{
    uint32_t written = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t cp = (uint32_t)w[i];
        if (cp == 0) break;
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n) {
            const uint32_t low = (uint32_t)w[i + 1];
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = (cp - 0xD800) * 1024 + 0x10000 + (low - 0xDC00);
                ++i;
            }
        }
        if (cp > 0x10FFFF) cp = 0xFFFD;
        const uint32_t k = UTF8Bytes(cp);
        if (out) {
            if ((uint64_t)written + k + 1 > size) break;
            PutUTF8(out + written, cp);
        }
        written += k;
    }
    return written;
}

// The text the getters work on: the empty-text marker (a single 0 character) counts as no characters.
const wchar_t* FindText(const kroMLU* mlu, const char lang[3], const char country[3], uint32_t* len)
{
    const wchar_t* w = _kroMLUGetWide(mlu, len, CodeFromText(lang), CodeFromText(country), nullptr, nullptr);
    if (w != nullptr && *len == kCharBytes && w[0] == 0) *len = 0;
    return w;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Localised texts
// ---------------------------------------------------------------------------------------------------------------

kroMLU* kroMLUalloc(kroContext ContextID, uint32_t nItems)
{
    if (nItems == 0) nItems = 2;
    auto* mlu = (kroMLU*)_kroMallocZero(ContextID, sizeof(kroMLU));
    if (mlu == nullptr) return nullptr;

    mlu->Entries = (kroMLUTranslation*)_kroCalloc(ContextID, nItems, sizeof(kroMLUTranslation));
    if (mlu->Entries == nullptr) {
        _kroFree(ContextID, mlu);
        return nullptr;
    }
    mlu->ContextID = ContextID;
    mlu->AllocatedEntries = nItems;
    return mlu;
}

void kroMLUfree(kroMLU* mlu)
{
    if (mlu == nullptr) return;
    _kroFree(mlu->ContextID, mlu->Entries);
    _kroFree(mlu->ContextID, mlu->MemPool);
    _kroFree(mlu->ContextID, mlu);
}

kroBool _kroMLUAddBlock(kroMLU* mlu, uint32_t size, const wchar_t* Block, uint16_t LanguageCode, uint16_t CountryCode)
{
    if (mlu == nullptr || (size > 0 && Block == nullptr)) return FALSE;

    // A pair is set once and never replaced.
    for (uint32_t i = 0; i < mlu->UsedEntries; ++i) {
        if (mlu->Entries[i].Language == LanguageCode && mlu->Entries[i].Country == CountryCode) return FALSE;
    }

    if (mlu->UsedEntries >= mlu->AllocatedEntries) {
        const uint64_t room = mlu->AllocatedEntries == 0 ? 2 : (uint64_t)mlu->AllocatedEntries * 2;
        if (room > UINT32_MAX) return FALSE;
        void* p = Resize(mlu->ContextID, mlu->Entries, room * sizeof(kroMLUTranslation));
        if (p == nullptr) return FALSE;
        mlu->Entries = (kroMLUTranslation*)p;
        mlu->AllocatedEntries = (uint32_t)room;
    }

    const uint64_t needed = (uint64_t)mlu->PoolUsed + size;
    if (needed > mlu->PoolSize) {
        uint64_t newSize = mlu->PoolSize;
        while (newSize < needed) {
            newSize = newSize == 0 ? 256 : newSize * 2;
            if (newSize > KRO_MAX_ALLOC) return FALSE;
        }
        void* p = Resize(mlu->ContextID, mlu->MemPool, newSize);
        if (p == nullptr) return FALSE;
        mlu->MemPool = (wchar_t*)p;
        mlu->PoolSize = (uint32_t)newSize;
    }

    if (size > 0) memmove((uint8_t*)mlu->MemPool + mlu->PoolUsed, Block, size);

    kroMLUTranslation& e = mlu->Entries[mlu->UsedEntries];
    e.Language = LanguageCode;
    e.Country = CountryCode;
    e.Offset = mlu->PoolUsed;
    e.Len = size;
    mlu->PoolUsed += size;
    mlu->UsedEntries++;
    return TRUE;
}

kroBool kroMLUsetASCII(kroMLU* mlu, const char LanguageCode[3], const char CountryCode[3], const char* ASCIIString)
{
    if (mlu == nullptr || ASCIIString == nullptr) return FALSE;
    const uint16_t lang = CodeFromText(LanguageCode);
    const uint16_t country = CodeFromText(CountryCode);

    const size_t n = strlen(ASCIIString);
    if (n == 0) return _kroMLUAddBlock(mlu, kCharBytes, kEmptyText, lang, country);
    if (n > kMaxTextChars) return FALSE;

    auto* w = (wchar_t*)_kroMalloc(mlu->ContextID, (uint32_t)(n * kCharBytes));
    if (w == nullptr) return FALSE;
    // Each byte is one Latin-1 character: 0x80 to 0xFF are U+0080 to U+00FF.
    for (size_t i = 0; i < n; ++i) w[i] = (wchar_t)(unsigned char)ASCIIString[i];

    const kroBool ok = _kroMLUAddBlock(mlu, (uint32_t)(n * kCharBytes), w, lang, country);
    _kroFree(mlu->ContextID, w);
    return ok;
}

kroBool kroMLUsetUTF8(kroMLU* mlu, const char LanguageCode[3], const char CountryCode[3], const char* UTF8String)
{
    if (mlu == nullptr || UTF8String == nullptr) return FALSE;
    const uint16_t lang = CodeFromText(LanguageCode);
    const uint16_t country = CodeFromText(CountryCode);

    const auto* s = (const unsigned char*)UTF8String;
    const uint64_t n = DecodeUTF8(s, nullptr);
    // An empty text, or one in which nothing decodes, is stored as one 0 character.
    if (n == 0) return _kroMLUAddBlock(mlu, kCharBytes, kEmptyText, lang, country);
    if (n > kMaxTextChars) return FALSE;

    auto* w = (wchar_t*)_kroMalloc(mlu->ContextID, (uint32_t)(n * kCharBytes));
    if (w == nullptr) return FALSE;
    DecodeUTF8(s, w);

    const kroBool ok = _kroMLUAddBlock(mlu, (uint32_t)(n * kCharBytes), w, lang, country);
    _kroFree(mlu->ContextID, w);
    return ok;
}

kroBool kroMLUsetWide(kroMLU* mlu, const char LanguageCode[3], const char CountryCode[3], const wchar_t* WideString)
{
    if (mlu == nullptr || WideString == nullptr) return FALSE;
    uint32_t n = 0;
    if (!WideLength(WideString, &n)) return FALSE;
    // An empty text keeps its terminator as its one character.
    const uint32_t len = n == 0 ? kCharBytes : n * kCharBytes;
    return _kroMLUAddBlock(mlu, len, WideString, CodeFromText(LanguageCode), CodeFromText(CountryCode));
}

static const wchar_t* _kroMLUGetWide(const kroMLU* mlu, uint32_t* len, uint16_t LanguageCode, uint16_t CountryCode,
                                     uint16_t* UsedLanguageCode, uint16_t* UsedCountryCode)
{
    if (mlu == nullptr || mlu->AllocatedEntries == 0 || mlu->UsedEntries == 0 || mlu->Entries == nullptr) return nullptr;

    // The exact pair, else the first text of the language, else the first text.
    uint32_t chosen = 0;
    bool exact = false, sameLanguage = false;
    for (uint32_t i = 0; i < mlu->UsedEntries && !exact; ++i) {
        const kroMLUTranslation& e = mlu->Entries[i];
        if (e.Language != LanguageCode) continue;
        if (e.Country == CountryCode) {
            chosen = i;
            exact = true;
        } else if (!sameLanguage) {
            chosen = i;
            sameLanguage = true;
        }
    }

    // Every entry, not only a fallback one, must lie in the pool on whole characters.
    const kroMLUTranslation& e = mlu->Entries[chosen];
    if ((uint64_t)e.Offset + e.Len > mlu->PoolSize || e.Offset % kCharBytes != 0) return nullptr;
    if (e.Len > 0 && mlu->MemPool == nullptr) return nullptr;

    if (len) *len = e.Len;
    if (UsedLanguageCode) *UsedLanguageCode = e.Language;
    if (UsedCountryCode) *UsedCountryCode = e.Country;
    if (mlu->MemPool == nullptr) return kEmptyText;
    return (const wchar_t*)((const uint8_t*)mlu->MemPool + e.Offset);
}

uint32_t kroMLUgetASCII(const kroMLU* mlu, const char LanguageCode[3], const char CountryCode[3], char* Buffer,
                        uint32_t BufferSize)
{
    uint32_t len = 0;
    const wchar_t* w = FindText(mlu, LanguageCode, CountryCode, &len);
    if (w == nullptr) return 0;

    uint32_t n = len / kCharBytes;
    if (Buffer == nullptr) return n + 1;
    if (BufferSize == 0) return 0;
    if (n > BufferSize - 1) n = BufferSize - 1;

    // Latin-1 characters come back as their byte, so texts set as ASCII come back byte for byte.
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t c = (uint32_t)w[i];
        Buffer[i] = c > 0xFF ? '?' : (char)c;
    }
    Buffer[n] = 0;
    return n + 1;
}

uint32_t kroMLUgetUTF8(const kroMLU* mlu, const char LanguageCode[3], const char CountryCode[3], char* Buffer,
                       uint32_t BufferSize)
{
    uint32_t len = 0;
    const wchar_t* w = FindText(mlu, LanguageCode, CountryCode, &len);
    if (w == nullptr) return 0;

    const uint32_t n = len / kCharBytes;
    if (Buffer == nullptr) return EncodeUTF8(w, n, nullptr, 0) + 1;
    if (BufferSize == 0) return 0;

    const uint32_t written = EncodeUTF8(w, n, Buffer, BufferSize);
    Buffer[written] = 0;
    return written + 1;
}

uint32_t kroMLUgetWide(const kroMLU* mlu, const char LanguageCode[3], const char CountryCode[3], wchar_t* Buffer,
                       uint32_t BufferSize)
{
    uint32_t len = 0;
    const wchar_t* w = FindText(mlu, LanguageCode, CountryCode, &len);
    if (w == nullptr) return 0;

    len -= len % kCharBytes; // whole characters only
    if (Buffer == nullptr) return len + kCharBytes;
    if (BufferSize < kCharBytes) return 0;
    if ((uint64_t)BufferSize < (uint64_t)len + kCharBytes) len = (BufferSize - kCharBytes) / kCharBytes * kCharBytes;

    memmove(Buffer, w, len);
    Buffer[len / kCharBytes] = 0;
    return len + kCharBytes;
}

kroBool kroMLUgetTranslation(const kroMLU* mlu, const char LanguageCode[3], const char CountryCode[3],
                             char ObtainedLanguage[3], char ObtainedCountry[3])
{
    uint32_t len = 0;
    uint16_t lang = 0, country = 0;
    if (_kroMLUGetWide(mlu, &len, CodeFromText(LanguageCode), CodeFromText(CountryCode), &lang, &country) == nullptr)
        return FALSE;
    CodeToText(ObtainedLanguage, lang);
    CodeToText(ObtainedCountry, country);
    return TRUE;
}

uint32_t kroMLUtranslationsCount(const kroMLU* mlu)
{
    return mlu == nullptr ? 0 : mlu->UsedEntries;
}

kroBool kroMLUtranslationsCodes(const kroMLU* mlu, uint32_t idx, char LanguageCode[3], char CountryCode[3])
{
    if (mlu == nullptr || idx >= mlu->UsedEntries || mlu->Entries == nullptr) return FALSE;
    CodeToText(LanguageCode, mlu->Entries[idx].Language);
    CodeToText(CountryCode, mlu->Entries[idx].Country);
    return TRUE;
}

kroMLU* kroMLUdup(const kroMLU* mlu)
{
    if (mlu == nullptr) return nullptr;
    kroMLU* copy = kroMLUalloc(mlu->ContextID, mlu->UsedEntries);
    if (copy == nullptr) return nullptr;
    if (mlu->UsedEntries == 0 || mlu->Entries == nullptr) return copy;

    memcpy(copy->Entries, mlu->Entries, (size_t)mlu->UsedEntries * sizeof(kroMLUTranslation));
    copy->UsedEntries = mlu->UsedEntries;

    // The pool is copied at exactly the bytes in use.
    if (mlu->PoolUsed > 0 && mlu->MemPool != nullptr) {
        copy->MemPool = (wchar_t*)_kroDupMem(mlu->ContextID, mlu->MemPool, mlu->PoolUsed);
        if (copy->MemPool == nullptr) {
            kroMLUfree(copy);
            return nullptr;
        }
        copy->PoolSize = copy->PoolUsed = mlu->PoolUsed;
    }
    return copy;
}

// ---------------------------------------------------------------------------------------------------------------
// Named colour lists
// ---------------------------------------------------------------------------------------------------------------

namespace {

// Doubles the room of a list (64 colours when it has none); refuses a room above KRO_MAX_NAMED_COLOR_ROOM.
bool GrowNamedColorList(kroNamedColorList* v)
{
    const uint64_t room = v->Allocated == 0 ? 64 : (uint64_t)v->Allocated * 2;
    if (room > KRO_MAX_NAMED_COLOR_ROOM) return false;
    void* p = Resize(v->ContextID, v->List, room * sizeof(kroNamedColor));
    if (p == nullptr) return false;
    v->List = (kroNamedColor*)p;
    v->Allocated = (uint32_t)room;
    return true;
}

// Copies at most max characters of src (NULL reads as empty) and terminates the copy.
void CopyBounded(char* dst, const char* src, size_t max)
{
    size_t n = 0;
    if (src != nullptr) {
        while (n < max && src[n] != 0) ++n;
        memcpy(dst, src, n);
    }
    dst[n] = 0;
}

} // namespace

kroNamedColorList* kroAllocNamedColorList(kroContext ContextID, uint32_t n, uint32_t ColorantCount, const char* Prefix,
                                          const char* Suffix)
{
    if (ColorantCount > KRO_MAX_CHANNELS) return nullptr;
    auto* v = (kroNamedColorList*)_kroMallocZero(ContextID, sizeof(kroNamedColorList));
    if (v == nullptr) return nullptr;
    v->ContextID = ContextID;
    v->ColorantCount = ColorantCount;

    while (v->Allocated < n) {
        if (!GrowNamedColorList(v)) {
            kroFreeNamedColorList(v);
            return nullptr;
        }
    }
    CopyBounded(v->Prefix, Prefix, KRO_MAX_NAMED_COLOR_AFFIX - 1);
    CopyBounded(v->Suffix, Suffix, KRO_MAX_NAMED_COLOR_AFFIX - 1);
    return v;
}

void kroFreeNamedColorList(kroNamedColorList* v)
{
    if (v == nullptr) return;
    _kroFree(v->ContextID, v->List);
    _kroFree(v->ContextID, v);
}

kroNamedColorList* kroDupNamedColorList(const kroNamedColorList* v)
{
    if (v == nullptr) return nullptr;
    auto* copy = (kroNamedColorList*)_kroMallocZero(v->ContextID, sizeof(kroNamedColorList));
    if (copy == nullptr) return nullptr;
    *copy = *v;
    copy->List = nullptr;
    copy->Allocated = 0;
    copy->nColors = 0;

    if (v->Allocated > 0) {
        copy->List = (kroNamedColor*)Resize(v->ContextID, nullptr, (uint64_t)v->Allocated * sizeof(kroNamedColor));
        if (copy->List == nullptr) {
            _kroFree(v->ContextID, copy);
            return nullptr;
        }
        copy->Allocated = v->Allocated;
        if (v->nColors > 0) memcpy(copy->List, v->List, (size_t)v->nColors * sizeof(kroNamedColor));
        copy->nColors = v->nColors;
    }
    return copy;
}

kroBool kroAppendNamedColor(kroNamedColorList* v, const char* Name, const uint16_t PCS[3], const uint16_t Colorant[])
{
    if (v == nullptr) return FALSE;
    if (v->nColors >= v->Allocated && !GrowNamedColorList(v)) return FALSE;

    kroNamedColor& c = v->List[v->nColors];
    memset(&c, 0, sizeof c);
    CopyBounded(c.Name, Name, KRO_MAX_NAMED_COLOR_NAME - 1);
    if (PCS != nullptr) memcpy(c.PCS, PCS, sizeof c.PCS);
    if (Colorant != nullptr) memcpy(c.DeviceColorant, Colorant, v->ColorantCount * sizeof(uint16_t));
    v->nColors++;
    return TRUE;
}

uint32_t kroNamedColorCount(const kroNamedColorList* v)
{
    return v == nullptr ? 0 : v->nColors;
}

kroBool kroNamedColorInfo(const kroNamedColorList* v, uint32_t nColor, char* Name, char* Prefix, char* Suffix,
                          uint16_t* PCS, uint16_t* Colorant)
{
    if (v == nullptr || nColor >= v->nColors) return FALSE;
    const kroNamedColor& c = v->List[nColor];
    if (Name) CopyBounded(Name, c.Name, KRO_MAX_NAMED_COLOR_NAME - 1);
    if (Prefix) CopyBounded(Prefix, v->Prefix, KRO_MAX_NAMED_COLOR_AFFIX - 1);
    if (Suffix) CopyBounded(Suffix, v->Suffix, KRO_MAX_NAMED_COLOR_AFFIX - 1);
    if (PCS) memcpy(PCS, c.PCS, sizeof c.PCS);
    if (Colorant) memcpy(Colorant, c.DeviceColorant, v->ColorantCount * sizeof(uint16_t));
    return TRUE;
}

int32_t kroNamedColorIndex(const kroNamedColorList* v, const char* Name)
{
    if (v == nullptr || Name == nullptr) return -1;
    for (uint32_t i = 0; i < v->nColors; ++i) {
        if (krostrcasecmp(Name, v->List[i].Name) == 0) return (int32_t)i;
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------------------------
// Profile sequence descriptions
// ---------------------------------------------------------------------------------------------------------------

kroProfileSequenceDescription* kroAllocProfileSequenceDescription(kroContext ContextID, uint32_t n)
{
    if (n == 0 || n > 255) return nullptr;
    auto* seq = (kroProfileSequenceDescription*)_kroMallocZero(ContextID, sizeof(kroProfileSequenceDescription));
    if (seq == nullptr) return nullptr;
    seq->Entries = (kroProfileSequenceEntry*)_kroCalloc(ContextID, n, sizeof(kroProfileSequenceEntry));
    if (seq->Entries == nullptr) {
        _kroFree(ContextID, seq);
        return nullptr;
    }
    seq->ContextID = ContextID;
    seq->Count = n;
    return seq;
}

void kroFreeProfileSequenceDescription(kroProfileSequenceDescription* pseq)
{
    if (pseq == nullptr) return;
    if (pseq->Entries != nullptr) {
        for (uint32_t i = 0; i < pseq->Count; ++i) {
            kroMLUfree(pseq->Entries[i].Manufacturer);
            kroMLUfree(pseq->Entries[i].Model);
            kroMLUfree(pseq->Entries[i].Description);
        }
    }
    _kroFree(pseq->ContextID, pseq->Entries);
    _kroFree(pseq->ContextID, pseq);
}

namespace {

// A copy of an optional text: TRUE when the source is NULL or its copy could be made.
bool DupOptionalMLU(const kroMLU* src, kroMLU** dst)
{
    *dst = src == nullptr ? nullptr : kroMLUdup(src);
    return src == nullptr || *dst != nullptr;
}

} // namespace

kroProfileSequenceDescription* kroDupProfileSequenceDescription(const kroProfileSequenceDescription* pseq)
{
    if (pseq == nullptr || pseq->Entries == nullptr) return nullptr;
    kroProfileSequenceDescription* copy = kroAllocProfileSequenceDescription(pseq->ContextID, pseq->Count);
    if (copy == nullptr) return nullptr;

    for (uint32_t i = 0; i < pseq->Count; ++i) {
        const kroProfileSequenceEntry& s = pseq->Entries[i];
        kroProfileSequenceEntry& d = copy->Entries[i];
        d.DeviceMfg = s.DeviceMfg;
        d.DeviceModel = s.DeviceModel;
        d.Attributes = s.Attributes;
        d.Technology = s.Technology;
        memcpy(d.ProfileID, s.ProfileID, sizeof d.ProfileID);
        if (!DupOptionalMLU(s.Manufacturer, &d.Manufacturer) || !DupOptionalMLU(s.Model, &d.Model) ||
            !DupOptionalMLU(s.Description, &d.Description)) {
            kroFreeProfileSequenceDescription(copy);
            return nullptr;
        }
    }
    return copy;
}

// ---------------------------------------------------------------------------------------------------------------
// Dictionaries
// ---------------------------------------------------------------------------------------------------------------

namespace {

wchar_t* DupWide(kroContext ctx, const wchar_t* s)
{
    uint32_t n = 0;
    if (!WideLength(s, &n)) return nullptr;
    return (wchar_t*)_kroDupMem(ctx, s, (n + 1) * kCharBytes);
}

void FreeDictEntry(kroContext ctx, kroDictEntry* e)
{
    kroMLUfree(e->DisplayName);
    kroMLUfree(e->DisplayValue);
    _kroFree(ctx, e->Name);
    _kroFree(ctx, e->Value);
    _kroFree(ctx, e);
}

} // namespace

kroDict* kroDictAlloc(kroContext ContextID)
{
    auto* dict = (kroDict*)_kroMallocZero(ContextID, sizeof(kroDict));
    if (dict == nullptr) return nullptr;
    dict->ContextID = ContextID;
    return dict;
}

void kroDictFree(kroDict* dict)
{
    if (dict == nullptr) return;
    kroDictEntry* e = dict->head;
    while (e != nullptr) {
        kroDictEntry* next = e->Next;
        FreeDictEntry(dict->ContextID, e);
        e = next;
    }
    _kroFree(dict->ContextID, dict);
}

kroBool kroDictAddEntry(kroDict* dict, const wchar_t* Name, const wchar_t* Value, const kroMLU* DisplayName,
                        const kroMLU* DisplayValue)
{
    if (dict == nullptr) {
        _kroAssertFailed(__func__, __FILE__, __LINE__, "(dict != ((void*)0))");
        return FALSE;
    }
    if (Name == nullptr) {
        _kroAssertFailed(__func__, __FILE__, __LINE__, "(Name != ((void*)0))");
        return FALSE;
    }

    auto* e = (kroDictEntry*)_kroMallocZero(dict->ContextID, sizeof(kroDictEntry));
    if (e == nullptr) return FALSE;

    // Every part is copied before the entry joins the list; a part that cannot be copied drops the whole entry.
    e->Name = DupWide(dict->ContextID, Name);
    bool ok = e->Name != nullptr;
    if (ok && Value != nullptr) {
        e->Value = DupWide(dict->ContextID, Value);
        ok = e->Value != nullptr;
    }
    ok = ok && DupOptionalMLU(DisplayName, &e->DisplayName) && DupOptionalMLU(DisplayValue, &e->DisplayValue);
    if (!ok) {
        FreeDictEntry(dict->ContextID, e);
        return FALSE;
    }

    e->Next = dict->head;
    dict->head = e;
    return TRUE;
}

kroDict* kroDictDup(const kroDict* old_dict)
{
    if (old_dict == nullptr) {
        _kroAssertFailed(__func__, __FILE__, __LINE__, "(old_dict != ((void*)0))");
        return nullptr;
    }
    kroDict* copy = kroDictAlloc(old_dict->ContextID);
    if (copy == nullptr) return nullptr;

    // Adding in list order pushes each at the head, so the copy lists the entries in reverse order.
    for (const kroDictEntry* e = old_dict->head; e != nullptr; e = e->Next) {
        if (!kroDictAddEntry(copy, e->Name, e->Value, e->DisplayName, e->DisplayValue)) {
            kroDictFree(copy);
            return nullptr;
        }
    }
    return copy;
}

const kroDictEntry* kroDictGetEntryList(const kroDict* dict)
{
    return dict == nullptr ? nullptr : dict->head;
}

const kroDictEntry* kroDictNextEntry(const kroDictEntry* e)
{
    return e == nullptr ? nullptr : e->Next;
}

// ---------------------------------------------------------------------------
// Named colour stage: one input, the colour index scaled to 0..1; the outputs
// are the colour's PCS or its device colorants in 0..1.

static void EvalNamedColorOutputs(const float In[], float Out[], const kroStage* mpe, kroBool usePCS)
{
    const kroNamedColorList* NamedColorList = (const kroNamedColorList*)mpe->Data;
    const uint16_t index = _kroRoundToWord((double)In[0] * 65535.0);
    const uint32_t n = usePCS ? 3 : NamedColorList->ColorantCount;

    if (index >= NamedColorList->nColors) {
        kroSignalError(NamedColorList->ContextID, kroErrorRange, "Color %d out of range", index);
        for (uint32_t j = 0; j < n; j++)
            Out[j] = 0.0f;
        return;
    }
    const uint16_t* values =
        usePCS ? NamedColorList->List[index].PCS : NamedColorList->List[index].DeviceColorant;
    for (uint32_t j = 0; j < n; j++)
        Out[j] = (float)(values[j] / 65535.0);
}

static void EvalNamedColorPCS(const float In[], float Out[], const kroStage* mpe)
{
    EvalNamedColorOutputs(In, Out, mpe, TRUE);
}

static void EvalNamedColor(const float In[], float Out[], const kroStage* mpe)
{
    EvalNamedColorOutputs(In, Out, mpe, FALSE);
}

static void* DupNamedColorList(kroStage* mpe)
{
    return kroDupNamedColorList((const kroNamedColorList*)mpe->Data);
}

static void FreeNamedColorList(kroStage* mpe)
{
    kroFreeNamedColorList((kroNamedColorList*)mpe->Data);
}

kroStage* _kroStageAllocNamedColor(kroNamedColorList* NamedColorList, kroBool UsePCS)
{
    _kroAssert(NamedColorList != NULL);
    kroNamedColorList* copy = kroDupNamedColorList(NamedColorList);
    if (copy == NULL)
        return NULL;

    kroStage* mpe = _kroStageAllocPlaceholder(NamedColorList->ContextID, kroStageTypeNamedColor, 1,
                                              UsePCS ? 3 : NamedColorList->ColorantCount,
                                              UsePCS ? EvalNamedColorPCS : EvalNamedColor, DupNamedColorList,
                                              FreeNamedColorList, copy);
    if (mpe == NULL)
        kroFreeNamedColorList(copy);
    return mpe;
}
