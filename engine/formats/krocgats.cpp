// CGATS/IT8 documents: the in-memory model (tables, properties, the data grid), its access functions,
// the text reader (tokenizer shared with the .cube reader, parser) and the writer.
//
// Every text and node of a document is carved from blocks the document owns, so a parse never
// fragments the heap and freeing is one walk over the blocks. Nothing here allocates outside the
// document's context, and every entry point runs under _kroIT8Guard, so no exception crosses the C API.

#include "kro_holders.h"
#include "kro_formats.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Document memory, defined with the tokenizer below.
static void* _kroIT8AllocChunk(kroIT8Document* it8, uint32_t size);

namespace {

// Compared with TablesCount in kroIT8SetTable, so a document stops at 254 tables, the highest
// table index is 253 and the last record of Tab stays unused.
constexpr uint32_t kMaxTablesUsed = KRO_IT8_MAXTABLES - 1;
constexpr int32_t kMaxFields = 32766;
constexpr int32_t kMaxSets = 32766;
// Applied as sets > kMaxCells / fields, a division, so the product is not formed before it is
// known to be small. With 9 fields a table may hold 22222 sets; with 32766 fields, 6.
constexpr int32_t kMaxCells = 200000;
// Each further block doubles the size of the one before, 20480, 40960, 81920 and so on, unless a
// single request needs more; see _kroIT8AllocChunk.
constexpr uint32_t kFirstBlockSize = 20480;
constexpr uint32_t kFirstTextSize = 1024;

// ---------------------------------------------------------------------------
// Character classes (ASCII only, whatever the C locale says; digits and case in kro_formats.h)

inline bool IsBlank(int c) { return c == ' ' || c == '\t'; }
// The range from tab to carriage return also takes in line feed, vertical tab and form feed.
// IsBlank is narrower because the tokenizer must see line ends as symbols of their own.
inline bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Printable 33..126 except the double quote, the number sign and the single quote.
inline bool IsMiddle(int c) { return c > 32 && c < 127 && c != '"' && c != '#' && c != '\''; }
// Letters and digits are middle characters already.
inline bool IsIdChar(int c) { return IsMiddle(c); }
// Digits and '-' are left out because _kroIT8InSymbol sends those to ReadNumber. A leading '.' or
// '$' is accepted, which lets ".INCLUDE" and "$INCLUDE" reach the keyword lookup; it also means
// that ".5" or "+5" is read as an identifier and not as a number.
inline bool IsFirstIdChar(int c) { return IsMiddle(c) && c != '-' && !_kroIT8IsDigit(c); }

// Returns -1 for anything that is not a hexadecimal digit. ReadRadix also stops at a digit not
// below its radix, so the same function serves binary numbers, where '2' or 'A' ends the number.
inline int HexValue(int c)
{
    if (_kroIT8IsDigit(c)) return c - '0';
    const int u = _kroIT8ToUpper(c);
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

// Orders by upper-cased ASCII bytes taken as unsigned, so bytes above 127 sort after all ASCII and
// the result does not depend on whether char is signed. FindKeyword relies on this order, and
// properties, columns and patch names are matched with it, so "Sample_Id" equals "SAMPLE_ID".
// Neither argument may be NULL.
int CaseCompare(const char* a, const char* b)
{
    const auto* ua = reinterpret_cast<const unsigned char*>(a);
    const auto* ub = reinterpret_cast<const unsigned char*>(b);
    for (;; ++ua, ++ub) {
        const int ca = _kroIT8ToUpper(*ua), cb = _kroIT8ToUpper(*ub);
        if (ca != cb) return ca - cb;
        // Both texts ended together. When one ends first, its NUL differs from the other's byte
        // and the line above has already returned, so neither text is read past its end.
        if (ca == 0) return 0;
    }
}

// Copies at most cap - 1 bytes and a NUL.
void CopyBounded(char* dst, size_t cap, const char* src)
{
    // Without this, cap - 1 would wrap round to the largest size_t and the copy would have no
    // bound.
    if (cap == 0) return;
    // A NULL source gives an empty text, and a longer source is cut without a report. Callers such
    // as kroIT8SetSheetType therefore need no check of their own.
    size_t n = src ? strnlen(src, cap - 1) : 0;
    if (n) memcpy(dst, src, n);
    dst[n] = 0;
}

// Integer conversion of a property text: leading white space, a sign and digits, clamped.
int32_t SatInt(const char* s)
{
    // A missing property counts as 0, which lets callers pass the result of kroIT8GetProperty
    // directly. Text without digits also gives 0, and "12abc" gives 12.
    if (s == nullptr) return 0;
    while (IsSpace(static_cast<unsigned char>(*s))) ++s;
    bool neg = false;
    if (*s == '+' || *s == '-') neg = (*s++ == '-');
    int64_t v = 0;
    while (_kroIT8IsDigit(static_cast<unsigned char>(*s))) {
        // Once v has reached 10000000000 the remaining digits are read but not added, so v stays
        // below 100000000000 and cannot overflow 64 bits however long the text is. Such a value is
        // already beyond the clamp below, so the lost digits don't matter.
        if (v < 10000000000LL) v = v * 10 + (*s - '0');
        ++s;
    }
    if (neg) v = -v;
    // The limits lie 15 inside the largest 32-bit integer, so "2147483647" gives 2147483632.
    if (v < -2147483632LL) return -2147483632;
    if (v > 2147483632LL) return 2147483632;
    return static_cast<int32_t>(v);
}

// ---------------------------------------------------------------------------
// Keyword tables, sorted without regard to case for binary search.

struct KeyWord {
    const char* id;
    _kroIT8Symbol sy;
};

// The order is that of CaseCompare: '$' and '.' come before the letters, and a word comes before a
// longer word that starts with it, as END_DATA before END_DATA_FORMAT. An entry put in the wrong
// place may be missed by the binary search and would then be read as a plain identifier.
constexpr KeyWord kCgatsKeywords[] = {
    {"$INCLUDE", kroIT8SymInclude},
    {".INCLUDE", kroIT8SymInclude},
    {"BEGIN_DATA", kroIT8SymBeginData},
    {"BEGIN_DATA_FORMAT", kroIT8SymBeginDataFormat},
    {"DATA_FORMAT_IDENTIFIER", kroIT8SymDataFormatId},
    {"END_DATA", kroIT8SymEndData},
    {"END_DATA_FORMAT", kroIT8SymEndDataFormat},
    {"KEYWORD", kroIT8SymKeyword},
};

// Needs the same order, with digits before letters, so the LUT_1D and LUT_3D words precede
// LUT_IN_VIDEO_RANGE. There is no include word here, so in CubeMode an include statement is not
// recognised and no second file is opened.
constexpr KeyWord kCubeKeywords[] = {
    {"DOMAIN_MAX", kroIT8SymDomainMax},
    {"DOMAIN_MIN", kroIT8SymDomainMin},
    {"LUT_1D_INPUT_RANGE", kroIT8SymLut1DInputRange},
    {"LUT_1D_SIZE", kroIT8SymLut1DSize},
    {"LUT_3D_INPUT_RANGE", kroIT8SymLut3DInputRange},
    {"LUT_3D_SIZE", kroIT8SymLut3DSize},
    {"LUT_IN_VIDEO_RANGE", kroIT8SymLutInVideoRange},
    {"LUT_OUT_VIDEO_RANGE", kroIT8SymLutOutVideoRange},
    {"TITLE", kroIT8SymTitle},
};

template <size_t N>
_kroIT8Symbol FindKeyword(const KeyWord (&table)[N], const char* id)
{
    // The candidates are the half-open range lo to hi - 1. Looking up "end_data" among the 8 CGATS
    // words tries index 4 (DATA_FORMAT_IDENTIFIER, too low), then 6 (END_DATA_FORMAT, too high),
    // then 5, which matches.
    size_t lo = 0, hi = N;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const int cmp = CaseCompare(id, table[mid].id);
        if (cmp == 0) return table[mid].sy;
        if (cmp < 0) hi = mid;
        else lo = mid + 1;
    }
    // Words outside the table are not errors: property names, column names and unquoted cell
    // values arrive at the parser this way.
    return kroIT8SymIdent;
}

// Properties every new document knows; the pair mode changes how the parser reads a value.
constexpr struct {
    const char* id;
    // Stored as the WriteAs of the entry in ValidKeywords. HeaderSection tests it for WritePair
    // alone; the mode of a parsed property otherwise depends on whether its value was a string in
    // the text.
    kroIT8WriteMode as;
} kPredefinedProperties[] = {
    {"NUMBER_OF_FIELDS", WriteUncooked},
    {"NUMBER_OF_SETS", WriteUncooked},
    {"ORIGINATOR", WriteQuoted},
    {"FILE_DESCRIPTOR", WriteQuoted},
    {"CREATED", WriteQuoted},
    {"DESCRIPTOR", WriteQuoted},
    {"DIFFUSE_GEOMETRY", WriteQuoted},
    {"MANUFACTURER", WriteQuoted},
    {"MANUFACTURE", WriteQuoted},
    {"PROD_DATE", WriteQuoted},
    {"SERIAL", WriteQuoted},
    {"MATERIAL", WriteQuoted},
    {"INSTRUMENTATION", WriteQuoted},
    {"MEASUREMENT_SOURCE", WriteQuoted},
    {"PRINT_CONDITIONS", WriteQuoted},
    {"SAMPLE_BACKING", WriteQuoted},
    {"CHISQ_DOF", WriteQuoted},
    {"MEASUREMENT_GEOMETRY", WriteQuoted},
    {"FILTER", WriteQuoted},
    {"POLARIZATION", WriteQuoted},
    {"WEIGHTING_FUNCTION", WritePair},
    {"COMPUTATIONAL_PARAMETER", WritePair},
    {"TARGET_TYPE", WriteQuoted},
    {"COLORANT", WriteQuoted},
    {"TABLE_DESCRIPTOR", WriteQuoted},
    {"TABLE_NAME", WriteQuoted},
};

// ---------------------------------------------------------------------------
// Document memory

char* AllocString(kroIT8Document* it8, const char* str)
{
    // NULL stands for "no text" and is passed through. Since NULL also signals a failed
    // allocation, callers test both, as in value && !v.
    if (str == nullptr) return nullptr;
    const size_t n = strlen(str);
    // Refused before the length is narrowed to 32 bits for the allocator.
    if (n >= KRO_MAX_ALLOC) return nullptr;
    char* p = static_cast<char*>(_kroIT8AllocChunk(it8, static_cast<uint32_t>(n + 1)));
    if (p) memcpy(p, str, n + 1);
    return p;
}

// Returns the current table and never NULL: an nTable beyond the count is reported and table 0 is
// used instead. The functions below work on this current table, so a caller that walks the tables
// must set nTable first, as CookPointers and WriteAllTables do.
_kroIT8Table* GetTable(kroIT8Document* it8)
{
    if (it8->nTable >= it8->TablesCount) {
        _kroIT8SynError(it8, "Table %u out of sequence", it8->nTable);
        return it8->Tab;
    }
    return it8->Tab + it8->nTable;
}

// ---------------------------------------------------------------------------
// Property lists

// Finds key (and subkey) in a list. On a miss, *last is the node a new one follows: the end of the
// key's subkey chain when the key exists, else the list's last node.
bool IsAvailableOnList(_kroIT8KeyValue* list, const char* key, const char* subkey, _kroIT8KeyValue** last,
                       bool* keyFound)
{
    // Both outputs are optional and are reset first, so on an empty list *last is NULL and
    // *keyFound is false. The key itself must not be NULL.
    if (last) *last = nullptr;
    if (keyFound) *keyFound = false;
    _kroIT8KeyValue* p = list;
    for (; p; p = p->Next) {
        if (last) *last = p;
        // A key beginning with '#' matches nothing, not even an equal one, so each comment gets a
        // node of its own instead of replacing the one before.
        if (key[0] != '#' && CaseCompare(key, p->Keyword) == 0) break;
    }
    if (p == nullptr) return false;
    if (keyFound) *keyFound = true;
    if (subkey == nullptr) {
        if (last) *last = p;
        return true;
    }
    // Starts at the key's first node and follows NextSubkey, which links the nodes of the same key
    // only. Leaving *last at the end of this chain lets AddToList hang the next subkey there.
    for (; p; p = p->NextSubkey) {
        if (last) *last = p;
        if (p->Subkey != nullptr && CaseCompare(subkey, p->Subkey) == 0) return true;
    }
    return false;
}

// Changes the value of an existing key and subkey, or appends a node at the end of the list, so
// the order of insertion is the order in which properties are written and listed. Key, subkey and
// value are copied into document memory; the caller keeps its own. Returns NULL on failure, which
// is reported except for a NULL key.
_kroIT8KeyValue* AddToList(kroIT8Document* it8, _kroIT8KeyValue** head, const char* key, const char* subkey,
                           const char* value, kroIT8WriteMode mode)
{
    _kroIT8KeyValue* p = nullptr;
    bool keyFound = false;
    if (key == nullptr) return nullptr;
    if (IsAvailableOnList(*head, key, subkey, &p, &keyFound)) {
        // The grid is sized from these two counts and is not resized, so a second value is
        // refused. ShrinkToNamedFields, which has to change the count, therefore edits the node
        // directly.
        if (CaseCompare(key, "NUMBER_OF_FIELDS") == 0 || CaseCompare(key, "NUMBER_OF_SETS") == 0) {
            _kroIT8SynError(it8, "duplicate key <%s>", key);
            return nullptr;
        }
        // The new copy is made before the node is touched, so when memory runs out the old value
        // stays. The replaced text remains in document memory, and a pointer handed out earlier by
        // kroIT8GetProperty can still be read until the document is freed.
        char* v = AllocString(it8, value);
        if (value && !v) {
            _kroIT8SynError(it8, "AddToList: out of memory");
            return nullptr;
        }
        p->Value = v;
        p->WriteAs = mode;
        return p;
    }

    // A header list belongs to the current table unless it is the known keywords.
    uint32_t* listCount = nullptr;
    // The table is recognised by the address of its list head. For the known keywords listCount
    // stays NULL, so they count towards the document's total but not towards a table's limit.
    if (head != &it8->ValidKeywords) {
        for (uint32_t i = 0; i < it8->TablesCount && listCount == nullptr; i++)
            if (head == &it8->Tab[i].HeaderList) listCount = &it8->Tab[i].nHeader;
    }
    // Checked before anything is allocated and only for new nodes: a value can still be replaced
    // when the list is full.
    if ((listCount != nullptr && *listCount >= KRO_IT8_MAXTABLEPROPERTIES) || it8->nProperties >= KRO_IT8_MAXPROPERTIES) {
        _kroIT8SynError(it8, "Too many header entries (at most %u in a table, %u in all)", KRO_IT8_MAXTABLEPROPERTIES,
                        KRO_IT8_MAXPROPERTIES);
        return nullptr;
    }

    // The memory is zero-filled, so Next and NextSubkey are already NULL. The node is linked only
    // after all its texts were copied; after a failure it stays behind unlinked and is released
    // with the document.
    auto* node = static_cast<_kroIT8KeyValue*>(_kroIT8AllocChunk(it8, sizeof(_kroIT8KeyValue)));
    if (node) {
        node->Keyword = AllocString(it8, key);
        node->Subkey = AllocString(it8, subkey);
        node->Value = AllocString(it8, value);
        node->WriteAs = mode;
    }
    if (!node || !node->Keyword || (subkey && !node->Subkey) || (value && !node->Value)) {
        _kroIT8SynError(it8, "AddToList: out of memory");
        return nullptr;
    }
    if (listCount != nullptr) ++*listCount;
    ++it8->nProperties;
    if (*head == nullptr) {
        *head = node;
        return node;
    }
    // With "A, 1; B, 2" under one key, the first pair finds no key and starts the chain; for the
    // second, keyFound is set and p is the node of A, so B is linked behind it. Without this link
    // a lookup of subkey B would fail although the node is in the list.
    if (subkey && keyFound && p) p->NextSubkey = node;
    // After a subkey miss p is the end of the key's chain, which may lie in the middle of the
    // list, so the walk goes on to the real end before the node is attached.
    _kroIT8KeyValue* tail = p ? p : *head;
    while (tail->Next) tail = tail->Next;
    tail->Next = node;
    return node;
}

_kroIT8KeyValue* AddAvailableProperty(kroIT8Document* it8, const char* key, kroIT8WriteMode as)
{
    // For a name already known this replaces its write mode, apart from the two count properties,
    // which AddToList refuses to set again.
    return AddToList(it8, &it8->ValidKeywords, key, nullptr, nullptr, as);
}

// ---------------------------------------------------------------------------
// Data format and grid

bool AllocateDataFormat(kroIT8Document* it8)
{
    _kroIT8Table* t = GetTable(it8);
    // Calling this again is harmless: existing column names are kept.
    if (t->DataFormat) return true;
    // NUMBER_OF_FIELDS must be set before the first column is named. A missing property reads as 0
    // and fails the check below.
    const int32_t n = SatInt(kroIT8GetProperty(it8, "NUMBER_OF_FIELDS"));
    if (n <= 0 || n > kMaxFields) {
        _kroIT8SynError(it8, "Wrong NUMBER_OF_FIELDS");
        return false;
    }
    t->nSamples = n;
    // The array starts out all NULL, so a column that was not named yet is a NULL entry;
    // LocateSample and CookPointers skip those.
    t->DataFormat = static_cast<char**>(_kroIT8AllocChunk(it8, static_cast<uint32_t>(n + 1) * sizeof(char*)));
    if (t->DataFormat == nullptr) {
        _kroIT8SynError(it8, "Unable to allocate dataFormat array");
        return false;
    }
    return true;
}

// Creates the grid of the current table once, from its two count properties. Zero fields or zero
// sets are accepted, unlike in AllocateDataFormat, and give a grid in which no cell is in range.
bool AllocateDataSet(kroIT8Document* it8)
{
    _kroIT8Table* t = GetTable(it8);
    if (t->Data) return true;
    const int32_t fields = SatInt(kroIT8GetProperty(it8, "NUMBER_OF_FIELDS"));
    const int32_t sets = SatInt(kroIT8GetProperty(it8, "NUMBER_OF_SETS"));
    if (fields < 0 || fields > kMaxFields || sets < 0 || sets > kMaxSets ||
        (fields > 0 && sets > kMaxCells / fields)) {
        _kroIT8SynError(it8, "AllocateDataSet: too much data");
        return false;
    }
    // From here on nSamples is the row length used to index Data. Changing it after cells were
    // stored would make every row but the first point to the wrong cells.
    t->nSamples = fields;
    t->nPatches = sets;
    // At most (32766 + 1) x 7 pointers: the limits above keep this far below 32 bits.
    const uint64_t cells = static_cast<uint64_t>(fields + 1) * static_cast<uint64_t>(sets + 1);
    // Unset cells are NULL because the memory is zero-filled.
    t->Data = static_cast<char**>(_kroIT8AllocChunk(it8, static_cast<uint32_t>(cells * sizeof(char*))));
    if (t->Data == nullptr) {
        _kroIT8SynError(it8, "AllocateDataSet: Unable to allocate data array");
        return false;
    }
    return true;
}

const char* GetData(kroIT8Document* it8, int nSet, int nField)
{
    _kroIT8Table* t = GetTable(it8);
    // Out of range is answered with NULL and no report, the same answer as for a cell that was
    // never set, whereas SetData reports it as an error. This lets the lookup functions probe
    // freely.
    if (!t->Data || nSet < 0 || nSet >= t->nPatches || nField < 0 || nField >= t->nSamples) return nullptr;
    return t->Data[static_cast<size_t>(nSet) * static_cast<size_t>(t->nSamples) + static_cast<size_t>(nField)];
}

bool SetData(kroIT8Document* it8, int nSet, int nField, const char* val)
{
    _kroIT8Table* t = GetTable(it8);
    // The first cell stored creates the grid, so both count properties must be set by then.
    if (!t->Data && !AllocateDataSet(it8)) return false;
    if (nSet < 0 || nSet >= t->nPatches) {
        _kroIT8SynError(it8, "Patch %d out of range, there are %d patches", nSet, t->nPatches);
        return false;
    }
    if (nField < 0 || nField >= t->nSamples) {
        _kroIT8SynError(it8, "Sample %d out of range, there are %d samples", nField, t->nSamples);
        return false;
    }
    // A NULL value is allowed and clears the cell. The earlier text, if any, stays in document
    // memory.
    char* copy = AllocString(it8, val);
    if (val && !copy) {
        _kroIT8SynError(it8, "Out of memory");
        return false;
    }
    t->Data[static_cast<size_t>(nSet) * static_cast<size_t>(t->nSamples) + static_cast<size_t>(nField)] = copy;
    return true;
}

int LocateSample(kroIT8Document* it8, const char* sample)
{
    _kroIT8Table* t = GetTable(it8);
    if (!t->DataFormat || !sample) return -1;
    // Case is ignored, and of two columns with the same name the first is returned.
    for (int i = 0; i < t->nSamples; i++)
        if (t->DataFormat[i] && CaseCompare(t->DataFormat[i], sample) == 0) return i;
    return -1;
}

int LocatePatch(kroIT8Document* it8, const char* patch)
{
    _kroIT8Table* t = GetTable(it8);
    if (!patch) return -1;
    // Compares with the cells of the column in SampleID. A table without a grid has nPatches 0 and
    // gives -1.
    for (int i = 0; i < t->nPatches; i++) {
        const char* data = GetData(it8, i, t->SampleID);
        if (data && CaseCompare(data, patch) == 0) return i;
    }
    return -1;
}

// "label table value" in document memory; NULL when memory runs out.
char* LabelText(kroIT8Document* it8, const char* label, uint32_t table, const char* value)
{
    char num[16];
    // to_chars writes no NUL, so the length is taken from the returned pointer. A 32-bit number
    // has at most 10 digits and fits the buffer.
    const size_t numLen = static_cast<size_t>(std::to_chars(num, num + sizeof num, table).ptr - num);
    const size_t labelLen = strlen(label);
    const size_t valueLen = strlen(value);
    // Both texts live in document memory, so each is below KRO_MAX_ALLOC: the sum cannot wrap.
    const size_t total = labelLen + 1 + numLen + 1 + valueLen;
    if (total >= KRO_MAX_ALLOC) return nullptr;
    char* text = static_cast<char*>(_kroIT8AllocChunk(it8, static_cast<uint32_t>(total + 1)));
    if (text == nullptr) return nullptr;
    char* q = text;
    memcpy(q, label, labelLen);
    q += labelLen;
    *q++ = ' ';
    memcpy(q, num, numLen);
    q += numLen;
    *q++ = ' ';
    // The extra byte is the NUL of value, which ends the joined text.
    memcpy(q, value, valueLen + 1);
    return text;
}

// Marks the SAMPLE_ID column of every table and turns label cells ("LABEL" or "$..." columns) that
// name a header keyword of some table into "cell table value". A table without a data format is
// reported and ends the walk; false only when memory ran out.
bool CookPointers(kroIT8Document* it8)
{
    // GetData works on the current table, so nTable is moved along with j and restored on both
    // ways out.
    const uint32_t saved = it8->nTable;
    bool stop = false;
    for (uint32_t j = 0; j < it8->TablesCount && !stop; j++) {
        _kroIT8Table* t = it8->Tab + j;
        // A table without a SAMPLE_ID column is indexed by its first column.
        t->SampleID = 0;
        it8->nTable = j;
        for (int idField = 0; idField < t->nSamples; idField++) {
            if (t->DataFormat == nullptr) {
                _kroIT8SynError(it8, "Undefined DATA_FORMAT");
                stop = true;
                break;
            }
            const char* fld = t->DataFormat[idField];
            if (!fld) continue;
            if (CaseCompare(fld, "SAMPLE_ID") == 0) t->SampleID = idField;
            if (CaseCompare(fld, "LABEL") != 0 && fld[0] != '$') continue;
            for (int i = 0; i < t->nPatches; i++) {
                const char* data = GetData(it8, i, idField);
                if (!data || !*data) continue;
                for (uint32_t k = 0; k < it8->TablesCount; k++) {
                    _kroIT8KeyValue* p = nullptr;
                    // Tables are searched from 0 and the first one holding the keyword wins. If a
                    // cell reads LUT_A and table 1 has a property LUT_A with the value IT8.7/2,
                    // the cell becomes "LUT_A 1 IT8.7/2", the form that kroIT8SetTableByLabel
                    // takes apart. An empty property value leaves the third word out.
                    if (!IsAvailableOnList(it8->Tab[k].HeaderList, data, nullptr, &p, nullptr)) continue;
                    char* label = LabelText(it8, data, k, p->Value ? p->Value : "");
                    if (label == nullptr) {
                        _kroIT8SynError(it8, "Out of memory");
                        it8->nTable = saved;
                        return false;
                    }
                    // (i, idField) is a cell of the grid: GetData found it.
                    t->Data[static_cast<size_t>(i) * static_cast<size_t>(t->nSamples) + static_cast<size_t>(idField)] =
                        label;
                    break;
                }
            }
        }
    }
    it8->nTable = saved;
    return true;
}

// ---------------------------------------------------------------------------
// Reading characters

void NextCh(kroIT8Document* it8)
{
    // Keeps one character of lookahead in tk.ch, where 0 means the end of input. The stream of the
    // current stack entry is read if there is one, otherwise the memory text.
    _kroIT8Tokenizer& tk = it8->tok;
    _kroIT8FileContext& fc = tk.FileStack[tk.IncludeSP];
    if (fc.Stream) {
        const int c = fgetc(fc.Stream);
        if (c != EOF) {
            tk.ch = c;                 // fgetc gives the byte as unsigned char
            return;
        }
        // An included stream belongs to the tokenizer and is closed here, while the top stream
        // belongs to whoever attached it and stays open. The blank left as the current character
        // keeps the last word of the included file from running into the next character of the
        // includer.
        if (tk.IncludeSP > 0) {        // end of an included file: back to the includer
            fclose(fc.Stream);
            fc.Stream = nullptr;
            tk.IncludeSP--;
            tk.ch = ' ';
        } else {
            tk.ch = 0;
        }
        return;
    }
    if (tk.Source == nullptr) {
        tk.ch = 0;
        return;
    }
    tk.ch = static_cast<unsigned char>(*tk.Source);
    // The pointer stays on the final NUL, so further calls keep returning the end and do not run
    // past the text.
    if (tk.ch) tk.Source++;
}

// Grows a tokenizer text to ten times its size when full; the old storage stays with the document.
bool GrowText(kroIT8Document* it8, char** text, uint32_t* size, uint32_t used)
{
    // Sizes run 1024, 10240, 102400 and so on up to KRO_MAX_ALLOC. The factor keeps the sum of the
    // abandoned smaller buffers at about a ninth of the current one.
    uint64_t want = *size == 0 ? kFirstTextSize : static_cast<uint64_t>(*size) * 10;
    if (want > KRO_MAX_ALLOC) want = KRO_MAX_ALLOC;
    // At the cap there may be no room for one more character and its NUL; the text is then refused
    // as out of memory.
    if (want <= used + 1) return false;
    char* p = static_cast<char*>(_kroIT8AllocChunk(it8, static_cast<uint32_t>(want)));
    if (!p) return false;
    if (*text && used) memcpy(p, *text, used);
    *text = p;
    *size = static_cast<uint32_t>(want);
    return true;
}

inline bool PutChar(kroIT8Document* it8, char** text, uint32_t* size, uint32_t* used, int c)
{
    // Keeps room for the new character and the NUL, and the text is terminated after every
    // character, so it can be used at any point.
    if (*used + 1 >= *size && !GrowText(it8, text, size, *used)) {
        _kroIT8SynError(it8, "Out of memory");
        return false;
    }
    (*text)[(*used)++] = static_cast<char>(c);
    (*text)[*used] = 0;
    return true;
}

bool EnsureText(kroIT8Document* it8, char** text, uint32_t* size)
{
    // Buffers are created on first use. An empty string "" puts no character into tk.str, so the
    // buffer has to exist beforehand for _kroIT8ValueText to return it.
    if (*text) return true;
    if (!GrowText(it8, text, size, 0)) {
        _kroIT8SynError(it8, "Out of memory");
        return false;
    }
    (*text)[0] = 0;
    return true;
}

// Opens an included file. Only regular files are read, so a name cannot make the reader wait on a
// FIFO or a device: the path is checked before opening, opened without blocking and checked again.
void OpenInclude(kroIT8Document* it8)
{
    _kroIT8Tokenizer& tk = it8->tok;
    if (tk.FromMemory) {
        _kroIT8SynError(it8, "Includes are not allowed in texts read from memory");
        return;
    }
    // Entry 0 is the top file and the last valid index is KRO_IT8_MAXINCLUDE - 1, so 19 files can
    // be nested below it. A file that includes itself ends here with an error.
    if (tk.IncludeSP >= KRO_IT8_MAXINCLUDE - 1) {
        _kroIT8SynError(it8, "Too many recursion levels");
        return;
    }
    // The file name is the next symbol and is read by the same tokenizer that called this
    // function. It must be quoted: a bare word is an identifier and is refused.
    _kroIT8InSymbol(it8);
    if (tk.sy == kroIT8SymSynError) return;
    if (tk.sy != kroIT8SymString) {
        _kroIT8SynError(it8, "Filename expected");
        return;
    }
    const char* name = tk.str;
    if (name[0] == '/') {
        _kroIT8SynError(it8, "Included file '%s' must be named relative to the including file", name);
        return;
    }
    // The name is taken relative to the directory of the includer, '/' included.
    const char* includer = tk.FileStack[tk.IncludeSP].FileName;
    // Without a '/' in the includer's name the directory part is empty and the file is looked up
    // from the working directory. For an includer "charts/a.it8" and the name "b.it8" the path is
    // "charts/b.it8".
    const char* slash = strrchr(includer, '/');
    const size_t dirLen = slash ? static_cast<size_t>(slash - includer + 1) : 0; // below KRO_MAX_PATH
    const size_t nameLen = strlen(name);
    // dirLen is below KRO_MAX_PATH, so the subtraction cannot wrap, and >= leaves a byte for the
    // NUL copied below.
    if (nameLen >= KRO_MAX_PATH - dirLen) {
        _kroIT8SynError(it8, "File path too long");
        return;
    }
    char path[KRO_MAX_PATH];
    memcpy(path, includer, dirLen);
    memcpy(path + dirLen, name, nameLen + 1);
    struct stat st;
    if (stat(path, &st) != 0) {
        _kroIT8SynError(it8, "File %s not found", path);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        _kroIT8SynError(it8, "File %s is not a regular file", path);
        return;
    }
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        _kroIT8SynError(it8, "File %s not found", path);
        return;
    }
    // Looks at the opened descriptor and not at the path, since the path may name something else
    // by now than it did at the first check.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        _kroIT8SynError(it8, "File %s is not a regular file", path);
        return;
    }
    const int flags = fcntl(fd, F_GETFL);
    // O_NONBLOCK was wanted for the open only; the stream is then read in the ordinary blocking
    // way.
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "r");
    if (!f) {
        // Until fdopen succeeds the descriptor has no other owner. Afterwards fclose releases it
        // together with the stream.
        close(fd);
        _kroIT8SynError(it8, "File %s not found", path);
        return;
    }
    // The entry is pushed only once the file is open, so the errors above are reported under the
    // name of the including file, and a failed include leaves the stack as it was.
    tk.IncludeSP++;
    _kroIT8FileContext& fc = tk.FileStack[tk.IncludeSP];
    CopyBounded(fc.FileName, sizeof fc.FileName, path);
    fc.Stream = f;
    // The blank makes the tokenizer fetch its next character from the new file. The caller of
    // _kroIT8InSymbol thus receives the first symbol of that file in place of the include
    // statement.
    tk.ch = ' ';
    _kroIT8InSymbol(it8);
}

void CloseIncludes(kroIT8Document* it8)
{
    _kroIT8Tokenizer& tk = it8->tok;
    // Starts at 1 because the stream in entry 0 is owned by the caller that attached it. Resetting
    // IncludeSP makes entry 0 current again, for reading as well as for the file name in error
    // messages.
    for (int i = 1; i < KRO_IT8_MAXINCLUDE; i++) {
        if (tk.FileStack[i].Stream) fclose(tk.FileStack[i].Stream);
        tk.FileStack[i].Stream = nullptr;
    }
    tk.IncludeSP = 0;
}

// Reads the real part of a number whose integer digits so far are in b.
void ReadReal(kroIT8Document* it8, _kroIT8DecimalBuilder& b)
{
    // For "12.5e3" the builder receives 1, 2 and 5, the last as a fraction digit, and the exponent
    // 3, which stands for 12500. On return tk.ch is the first character that does not belong to
    // the number.
    _kroIT8Tokenizer& tk = it8->tok;
    while (_kroIT8IsDigit(tk.ch)) {
        b.Digit(tk.ch - '0', false);
        NextCh(it8);
    }
    if (tk.ch == '.') {
        NextCh(it8);
        while (_kroIT8IsDigit(tk.ch)) {
            b.Digit(tk.ch - '0', true);
            NextCh(it8);
        }
    }
    if (tk.ch == 'e' || tk.ch == 'E') {
        NextCh(it8);
        int sgn = 1;
        if (tk.ch == '-') {
            sgn = -1;
            NextCh(it8);
        } else if (tk.ch == '+') {
            NextCh(it8);
        }
        int64_t e = 0;
        while (_kroIT8IsDigit(tk.ch)) {
            // Saturates instead of overflowing, so an absurdly long exponent is still consumed as
            // part of the number.
            _kroIT8AddExponentDigit(e, tk.ch - '0');
            NextCh(it8);
        }
        // An 'e' without digits after it counts as exponent 0.
        b.Exponent(sgn * e);
    }
}

// Hexadecimal or binary digits after "0x" / "0b"; the sign is ignored.
void ReadRadix(kroIT8Document* it8, int radix, const char* error)
{
    _kroIT8Tokenizer& tk = it8->tok;
    int32_t v = 0;
    for (;;) {
        const int d = HexValue(tk.ch);
        if (d < 0 || d >= radix) break;
        // Tested before multiplying, since signed overflow would be undefined. 0x7FFFFFFF is
        // accepted; for 0x80000000 v is 134217728 before the last digit, above the limit
        // 134217727, and the error is reported.
        if (v > (INT32_MAX - d) / radix) {
            _kroIT8SynError(it8, "%s", error);
            return;
        }
        v = v * radix + d;
        NextCh(it8);
    }
    // A prefix without digits gives 0.
    tk.inum = v;
    tk.sy = kroIT8SymInteger;
}

// Classifies a word beginning with a digit or '-' as it reads, because there is only one character
// of lookahead: it starts as an integer, turns into a real at a point or when it grows too large,
// and into an identifier when other word characters follow.
void ReadNumber(kroIT8Document* it8)
{
    _kroIT8Tokenizer& tk = it8->tok;
    int sign = 1;
    if (tk.ch == '-') {
        sign = -1;
        NextCh(it8);
    }
    tk.inum = 0;
    tk.sy = kroIT8SymInteger;

    // The zero has to be consumed to see what follows it. Nothing is lost, as inum is 0 already:
    // "007" goes on to give 7, and "0.5" reaches the real branch with inum 0.
    if (tk.ch == '0') {
        NextCh(it8);
        if (tk.ch == 'x' || tk.ch == 'X') {
            NextCh(it8);
            ReadRadix(it8, 16, "Invalid hexadecimal number");
            return;
        }
        if (tk.ch == 'b' || tk.ch == 'B') {
            NextCh(it8);
            ReadRadix(it8, 2, "Invalid binary number");
            return;
        }
    }

    while (_kroIT8IsDigit(tk.ch)) {
        const int d = tk.ch - '0';
        // The digit that does not fit stays in tk.ch and leads into the real branch. At
        // "2147483648" inum is 214748364, and the limit for the digit 8 is 214748363, so the loop
        // stops; the digit 7 would still have been accepted.
        if (tk.inum > (INT32_MAX - d) / 10) break;      // too large for an integer: a real
        tk.inum = tk.inum * 10 + d;
        NextCh(it8);
    }

    // .cube writers print small values as "1e-05": there an exponent after the integer digits makes a
    // real too, where CGATS reads such a word as an identifier.
    const bool cubeExponent = tk.CubeMode && (tk.ch == 'e' || tk.ch == 'E');
    if (_kroIT8IsDigit(tk.ch) || tk.ch == '.' || cubeExponent) {
        // The integer digits already consumed are fed to the builder first, so that ReadReal
        // continues the same number as if it had read it from the start.
        _kroIT8DecimalBuilder b;
        char text[16];
        const auto r = std::to_chars(text, text + sizeof text, tk.inum);
        for (const char* p = text; p < r.ptr; ++p) b.Digit(*p - '0', false);
        ReadReal(it8, b);
        // The sign is passed separately because inum holds no sign yet; taking it from inum would
        // lose it in "-0.5", where the integer part is 0.
        tk.dnum = b.Value(sign < 0);
        tk.sy = kroIT8SymReal;
        return;
    }

    tk.inum *= sign;

    // An integer run into identifier characters is an identifier: "1A", or "007B" read as "7B".
    if (IsIdChar(tk.ch)) {
        if (!EnsureText(it8, &tk.id, &tk.idSize)) return;
        char text[16];
        const auto r = std::to_chars(text, text + sizeof text, tk.inum);
        uint32_t used = 0;
        for (const char* p = text; p < r.ptr; ++p)
            if (!PutChar(it8, &tk.id, &tk.idSize, &used, *p)) return;
        while (IsIdChar(tk.ch)) {
            if (!PutChar(it8, &tk.id, &tk.idSize, &used, tk.ch)) return;
            NextCh(it8);
        }
        tk.sy = kroIT8SymIdent;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Document memory, syntax errors and the tokenizer

// Zero-filled document memory, a multiple of 8 bytes; NULL for 0 bytes or on failure.
static void* _kroIT8AllocChunk(kroIT8Document* it8, uint32_t size)
{
    // Hands out pieces from the end of the current block and opens a new block when the rest is
    // too small. Single pieces cannot be given back; kroIT8Free releases the blocks as a whole.
    // Callers rely on the zero filling for NULL pointers in new nodes, column lists and grids.
    if (size == 0 || size > KRO_MAX_ALLOC) return nullptr;
    size = (size + 7u) & ~7u;
    // Used never exceeds BlockSize, so the subtraction cannot wrap. For the first request
    // BlockSize is 0 and Block is NULL, which leads to the first block.
    if (size > it8->BlockSize - it8->Used || it8->Block == nullptr) {
        uint32_t newSize = it8->BlockSize == 0 ? kFirstBlockSize
                         : (it8->BlockSize > KRO_MAX_ALLOC / 2 ? KRO_MAX_ALLOC : it8->BlockSize * 2);
        // A piece larger than the doubled size gets a block that just fits it. Whatever was left
        // of the previous block is not used again.
        if (newSize < size) newSize = size;
        if (newSize > KRO_MAX_ALLOC - sizeof(_kroIT8OwnedBlock)) return nullptr;
        auto* owned = static_cast<_kroIT8OwnedBlock*>(
            _kroMallocZero(it8->ContextID, static_cast<uint32_t>(sizeof(_kroIT8OwnedBlock) + newSize)));
        // On failure the current block is unchanged, so a smaller request may still succeed later.
        if (owned == nullptr) return nullptr;
        owned->Next = it8->MemorySink;
        it8->MemorySink = owned;
        // The data begins right behind the block's header, whose size keeps it aligned.
        it8->Block = reinterpret_cast<uint8_t*>(owned + 1);
        it8->BlockSize = newSize;
        it8->Used = 0;
    }
    void* p = it8->Block + it8->Used;
    it8->Used += size;
    return p;
}

kroBool _kroIT8SynError(kroIT8Document* it8, const char* Txt, ...)
{
    char message[256];
    char full[1024];
    va_list args;
    va_start(args, Txt);
    // Cut at 255 characters, so a long word quoted from the text cannot push the message past its
    // buffer.
    vsnprintf(message, sizeof message, Txt, args);
    va_end(args);
    const _kroIT8Tokenizer& tk = it8->tok;
    snprintf(full, sizeof full, "%s: Line %d, %s", tk.FileStack[tk.IncludeSP].FileName, tk.lineno, message);
    // This is how an error stops the parser: its loops end at this symbol and _kroIT8CheckEOLN
    // then fails without a second report. Returning FALSE lets callers report and fail in one
    // statement.
    it8->tok.sy = kroIT8SymSynError;
    // The finished text goes through "%s" because it may contain '%' taken from the input, which
    // must not be read as a format.
    kroSignalError(it8->ContextID, kroErrorCorruptData, "%s", full);
    return FALSE;
}

void _kroIT8AttachStream(kroIT8Document* it8, FILE* Stream, const char* FileName)
{
    _kroIT8Tokenizer& tk = it8->tok;
    // Closes included files left over from earlier input before the stack is used again.
    CloseIncludes(it8);
    CopyBounded(tk.FileStack[0].FileName, sizeof tk.FileStack[0].FileName, FileName);
    // Ownership stays with the caller, which must close the stream itself and clear this entry
    // when it does.
    tk.FileStack[0].Stream = Stream;
    tk.Source = nullptr;
    tk.FromMemory = FALSE;
    tk.lineno = 1;
    // Fills the one-character lookahead. The first symbol is not read yet, because
    // _kroIT8ParseText may take the sheet type from the raw characters first.
    NextCh(it8);
}

void _kroIT8AttachText(kroIT8Document* it8, const char* Text)
{
    _kroIT8Tokenizer& tk = it8->tok;
    CloseIncludes(it8);
    tk.FileStack[0].FileName[0] = 0;
    // NextCh prefers a stream when there is one, so it must be cleared for the memory text to be
    // read.
    tk.FileStack[0].Stream = nullptr;
    tk.Source = Text;
    tk.FromMemory = TRUE;
    tk.lineno = 1;
    NextCh(it8);
}

// On return tk.sy is the symbol and tk.ch the first character after it. Texts are left in tk.id or
// tk.str, which the next symbol of the same kind overwrites, so a caller that needs one longer
// must copy it. Comments are skipped by the loop and includes are replaced by the contents of
// their file, so the parser meets neither.
void _kroIT8InSymbol(kroIT8Document* it8)
{
    _kroIT8Tokenizer& tk = it8->tok;
    do {
        while (IsBlank(tk.ch)) NextCh(it8);

        if (IsFirstIdChar(tk.ch)) {
            if (!EnsureText(it8, &tk.id, &tk.idSize)) return;
            uint32_t used = 0;
            tk.id[0] = 0;
            while (IsIdChar(tk.ch)) {
                if (!PutChar(it8, &tk.id, &tk.idSize, &used, tk.ch)) return;
                NextCh(it8);
            }
            tk.sy = tk.CubeMode ? FindKeyword(kCubeKeywords, tk.id) : FindKeyword(kCgatsKeywords, tk.id);
        } else if (_kroIT8IsDigit(tk.ch) || tk.ch == '-') {
            ReadNumber(it8);
        } else {
            switch (tk.ch) {
            case 0:
            case 26: // Ctrl-Z ends a text
                tk.sy = kroIT8SymEOF;
                break;
            case '\r':
                NextCh(it8);
                // A carriage return with a line feed is one line end, so such texts are not
                // counted as having twice the lines.
                if (tk.ch == '\n') NextCh(it8);
                tk.sy = kroIT8SymEOLN;
                tk.lineno++;
                break;
            case '\n':
                NextCh(it8);
                tk.sy = kroIT8SymEOLN;
                tk.lineno++;
                break;
            case '"':
            case '\'': {
                // The text runs to the same quote character it began with, so one kind of quote
                // may hold the other. There are no escapes.
                const int quote = tk.ch;
                if (!EnsureText(it8, &tk.str, &tk.strSize)) return;
                uint32_t used = 0;
                tk.str[0] = 0;
                NextCh(it8);
                while (tk.ch != quote && tk.ch != '\n' && tk.ch != '\r' && tk.ch != 0) {
                    if (!PutChar(it8, &tk.str, &tk.strSize, &used, tk.ch)) return;
                    NextCh(it8);
                }
                // The closing quote is consumed; a string left open ends at the line end, which
                // stays for the next symbol.
                if (tk.ch == quote) NextCh(it8);
                tk.sy = kroIT8SymString;
                break;
            }
            // Stops in front of the line end, which is still delivered as a symbol. A comment
            // behind a statement therefore does not hide the end of that statement.
            case '#':
                while (tk.ch != 0 && tk.ch != '\n' && tk.ch != '\r') NextCh(it8);
                tk.sy = kroIT8SymComment;
                break;
            default:
                _kroIT8SynError(it8, "Unrecognized character: 0x%x", static_cast<unsigned>(tk.ch));
                return;
            }
        }
    } while (tk.sy == kroIT8SymComment);

    if (tk.sy == kroIT8SymInclude) OpenInclude(it8);
}

// Skips line-end symbols.
static void _kroIT8SkipEOLN(kroIT8Document* it8)
{
    while (it8->tok.sy == kroIT8SymEOLN) _kroIT8InSymbol(it8);
}

// A line end must follow ("Expected separator"); further line ends are skipped.
static kroBool _kroIT8CheckEOLN(kroIT8Document* it8)
{
    // The error was reported when it was found, so "Expected separator" is not added to it.
    if (it8->tok.sy == kroIT8SymSynError) return FALSE;
    if (it8->tok.sy != kroIT8SymEOLN) return _kroIT8SynError(it8, "Expected separator");
    _kroIT8SkipEOLN(it8);
    return it8->tok.sy != kroIT8SymSynError;
}

kroBool _kroIT8ReadNumbers(kroIT8Document* it8, int n, double values[])
{
    // The first number must already be the current symbol. After success the current symbol is the
    // first one past the line end and any empty lines. Values stored before a failure remain in
    // the array.
    for (int i = 0; i < n; i++) {
        if (it8->tok.sy == kroIT8SymInteger) values[i] = it8->tok.inum;
        else if (it8->tok.sy == kroIT8SymReal) values[i] = it8->tok.dnum;
        else return _kroIT8SynError(it8, "Number expected");
        _kroIT8InSymbol(it8);
    }
    return _kroIT8CheckEOLN(it8);
}

// The current symbol as a value text: "" for a line end, an identifier's or string's text, a number
// printed; NULL after reporting ErrorTitle for any other symbol.
static const char* _kroIT8ValueText(kroIT8Document* it8, const char* ErrorTitle)
{
    // The result points into the tokenizer, so it has to be used or copied before the next symbol
    // is read.
    _kroIT8Tokenizer& tk = it8->tok;
    switch (tk.sy) {
    case kroIT8SymEOLN:
        return "";
    case kroIT8SymIdent:
        return tk.id;
    case kroIT8SymString:
        return tk.str;
    case kroIT8SymInteger: {
        *std::to_chars(tk.NumberText, tk.NumberText + sizeof tk.NumberText - 1, tk.inum).ptr = 0;
        return tk.NumberText;
    }
    case kroIT8SymReal:
        // Reals are kept as text printed with the document's format, not as they were written.
        // With the default "%.10g", 0.10 becomes "0.1" and 1.23456789012 becomes "1.23456789".
        _kroIT8FormatDouble(tk.NumberText, sizeof tk.NumberText, it8->DoubleFormatter, tk.dnum);
        return tk.NumberText;
    default:
        _kroIT8SynError(it8, "%s", ErrorTitle);
        return nullptr;
    }
}

int _kroIT8SniffText(const uint8_t* Buffer, uint32_t n)
{
    if (n < 10) return 0;
    int words = 1;
    bool space = false, quot = false;
    // The first line has to end within this many bytes. kroIT8LoadFromFile reads a head of the
    // same size, so files and memory texts are judged alike.
    const uint32_t end = n < 132 ? n : 132;
    for (uint32_t i = 1; i < end; i++) {
        const int c = Buffer[i];
        switch (c) {
        case '\n':
        case '\r':
            // One word is taken as a sheet type and two as a keyword with its value. Callers pass
            // the result minus 1 as nosheet, so CGATS.17 gives 0 and ORIGINATOR "x y" gives 1,
            // since blanks inside quotes do not start a word.
            return (quot || words > 2) ? 0 : words;
        case '\t':
        case ' ':
            if (!quot) space = true;
            break;
        case '"':
            quot = !quot;
            break;
        default:
            if (c < 32 || c > 127) return 0;
            // A word is counted at its first character after blanks, so several blanks in a row
            // count once and trailing blanks do not count.
            words += space ? 1 : 0;
            space = false;
            break;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Grammar

namespace {

// The first line of a text: table 0's sheet type, up to a tab or the line end.
void ReadType(kroIT8Document* it8, char* SheetType)
{
    // Works on characters and not on symbols, because a sheet type may contain blanks and other
    // characters that the tokenizer would split or refuse. A type that is too long is cut but read
    // to its end, and the tab or line end stays for the first symbol.
    _kroIT8Tokenizer& tk = it8->tok;
    int cnt = 0;
    while (IsBlank(tk.ch)) NextCh(it8);
    while (tk.ch != '\t' && tk.ch != '\n' && tk.ch != '\r' && tk.ch != 0) {
        if (cnt < KRO_IT8_MAXSHEETTYPE - 1) SheetType[cnt++] = static_cast<char>(tk.ch);
        NextCh(it8);
    }
    SheetType[cnt] = 0;
}

bool HeaderSection(kroIT8Document* it8)
{
    // Handles statements until a data format or data section begins and leaves that symbol for
    // _kroIT8ParseText to dispatch on.
    _kroIT8Tokenizer& tk = it8->tok;
    while (tk.sy != kroIT8SymEOF && tk.sy != kroIT8SymSynError && tk.sy != kroIT8SymBeginDataFormat &&
           tk.sy != kroIT8SymBeginData) {
        switch (tk.sy) {
        case kroIT8SymKeyword: {
            _kroIT8InSymbol(it8);
            const char* v = _kroIT8ValueText(it8, "Keyword expected");
            if (!v) return false;
            // KEYWORD announces a property name. It becomes known to the whole document, not just
            // to the current table.
            if (!AddAvailableProperty(it8, v, WriteUncooked)) return false;
            _kroIT8InSymbol(it8);
            break;
        }
        case kroIT8SymDataFormatId:
            _kroIT8InSymbol(it8);
            // The value is checked and then dropped; nothing is stored for this statement.
            if (!_kroIT8ValueText(it8, "Keyword expected")) return false;
            _kroIT8InSymbol(it8);
            break;
        case kroIT8SymIdent: {
            char VarName[KRO_IT8_MAXID];
            // A copy is needed because reading the value may overwrite tk.id. Names are cut at 127
            // characters.
            CopyBounded(VarName, sizeof VarName, tk.id);
            _kroIT8KeyValue* key = nullptr;
            // An undeclared name is accepted and becomes known. The entry found here decides
            // through WriteAs whether the value is one text or a list of pairs.
            if (!IsAvailableOnList(it8->ValidKeywords, VarName, nullptr, &key, nullptr)) {
                key = AddAvailableProperty(it8, VarName, WriteUncooked);
                if (!key) return false;
            }
            _kroIT8InSymbol(it8);
            // A keyword alone on its line gets the empty text as its value, since a line end
            // counts as "" here.
            const char* v = _kroIT8ValueText(it8, "Property data expected");
            if (!v) return false;
            _kroIT8Table* t = GetTable(it8);
            if (key->WriteAs != WritePair) {
                // Remembering whether the value was quoted lets the writer put it back in the same
                // form.
                if (!AddToList(it8, &t->HeaderList, VarName, nullptr, v,
                               tk.sy == kroIT8SymString ? WriteQuoted : WriteUncooked))
                    return false;
            } else {
                if (tk.sy != kroIT8SymString)
                    return _kroIT8SynError(it8, "Invalid value '%s' for property '%s'.", v, VarName);
                // "sub, value; sub, value": items at ';', each split at its last ','.
                char* copy = AllocString(it8, v);
                if (!copy) return _kroIT8SynError(it8, "Out of memory");
                char* item = copy;
                for (;;) {
                    char* semi = strchr(item, ';');
                    if (semi) *semi = 0;
                    // Splitting at the last comma allows commas in the subkey: "a,b, 3" gives the
                    // subkey "a,b" and the value "3".
                    char* comma = strrchr(item, ',');
                    if (!comma) return _kroIT8SynError(it8, "Invalid value for property '%s'.", VarName);
                    char* sub = item;
                    char* val = comma + 1;
                    char* e = comma;
                    while (e > sub && IsBlank(static_cast<unsigned char>(e[-1]))) --e;
                    *e = 0;
                    e = val + strlen(val);
                    while (e > val && IsBlank(static_cast<unsigned char>(e[-1]))) --e;
                    *e = 0;
                    while (IsBlank(static_cast<unsigned char>(*sub))) ++sub;
                    while (IsBlank(static_cast<unsigned char>(*val))) ++val;
                    // Both halves must be non-empty once the blanks are trimmed. A trailing ';' is
                    // refused too: it leaves an empty last item, which has no comma.
                    if (!*sub || !*val) return _kroIT8SynError(it8, "Invalid value for property '%s'.", VarName);
                    // The halves lie in the scratch copy and are copied again by AddToList, so
                    // cutting up the copy does not affect stored texts.
                    if (!AddToList(it8, &t->HeaderList, VarName, sub, val, WritePair)) return false;
                    if (!semi) break;
                    item = semi + 1;
                }
            }
            _kroIT8InSymbol(it8);
            break;
        }
        case kroIT8SymEOLN:
            break;
        default:
            return _kroIT8SynError(it8, "expected keyword or identifier");
        }
        _kroIT8SkipEOLN(it8);
    }
    return tk.sy != kroIT8SymSynError;
}

// Some charts declare more fields than their data format names: Argyll CMS's reference FograStrip3.ti1
// and ColorChecker.ti2 say NUMBER_OF_FIELDS 9, name 8 columns and hold rows of 8 values, and Argyll
// reads them as tables of the named columns. Such a table keeps the nFields columns it names, and its
// NUMBER_OF_FIELDS becomes nFields, so that the grid, the accessors and a saved copy agree on the
// column count. Only while the table has no grid yet, which the data section allocates from that count.
bool ShrinkToNamedFields(kroIT8Document* it8, int nFields)
{
    _kroIT8Table* t = GetTable(it8);
    _kroIT8KeyValue* p = nullptr;
    // The node found here is the only one of that name, since AddToList refuses a second, so
    // changing its value below is enough. With 9 fields declared and 8 named, the value becomes
    // "8" and nSamples 8.
    if (t->Data || !IsAvailableOnList(t->HeaderList, "NUMBER_OF_FIELDS", nullptr, &p, nullptr)) {
        const int32_t declared = SatInt(kroIT8GetProperty(it8, "NUMBER_OF_FIELDS"));
        return _kroIT8SynError(it8, "Count mismatch. NUMBER_OF_FIELDS was %d, found %d\n", declared, nFields);
    }
    char count[16];
    snprintf(count, sizeof count, "%d", nFields);
    char* v = AllocString(it8, count);
    if (!v) return _kroIT8SynError(it8, "Out of memory");
    p->Value = v;
    t->nSamples = nFields;
    return true;
}

bool DataFormatSection(kroIT8Document* it8)
{
    // NUMBER_OF_FIELDS must come earlier in the text: the first column name creates the list of
    // names from it. A name beyond the declared count is refused by kroIT8SetDataFormat.
    _kroIT8Tokenizer& tk = it8->tok;
    int iField = 0;
    _kroIT8InSymbol(it8);
    if (!_kroIT8CheckEOLN(it8)) return false;

    while (tk.sy != kroIT8SymEndDataFormat && tk.sy != kroIT8SymEOF && tk.sy != kroIT8SymSynError) {
        if (tk.sy != kroIT8SymIdent) return _kroIT8SynError(it8, "Sample type expected");
        if (!kroIT8SetDataFormat(it8, iField, tk.id)) return false;
        iField++;
        _kroIT8InSymbol(it8);
        _kroIT8SkipEOLN(it8);
    }
    if (tk.sy == kroIT8SymSynError) return false;
    if (tk.sy == kroIT8SymEndDataFormat) {
        _kroIT8InSymbol(it8);
        _kroIT8SkipEOLN(it8);
    }
    const int32_t declared = SatInt(kroIT8GetProperty(it8, "NUMBER_OF_FIELDS"));
    // Fewer names than declared shrink the table, as long as there is at least one. An empty
    // section passes only if the declared count is 0.
    if (iField > 0 && iField < declared) {
        if (!ShrinkToNamedFields(it8, iField)) return false;
    } else if (iField != declared) {
        return _kroIT8SynError(it8, "Count mismatch. NUMBER_OF_FIELDS was %d, found %d\n", declared, iField);
    }
    return tk.sy != kroIT8SymSynError;
}

bool DataSection(kroIT8Document* it8)
{
    _kroIT8Tokenizer& tk = it8->tok;
    // lastSet records the row of the last value stored. iSet alone could not tell an empty section
    // from one whose values all belong to row 0.
    int iField = 0, iSet = 0, lastSet = -1;

    _kroIT8InSymbol(it8);
    if (!_kroIT8CheckEOLN(it8)) return false;
    // Both counts must be known here. This also fixes the row length, so the data format, which
    // may still lower it, has to come before the data.
    if (!AllocateDataSet(it8)) return false;
    _kroIT8Table* t = GetTable(it8);

    while (tk.sy != kroIT8SymEndData && tk.sy != kroIT8SymEOF && tk.sy != kroIT8SymSynError) {
        if (tk.sy != kroIT8SymEOLN) {
            // Rows are formed by counting values, not by lines, so a row may run over several
            // lines and a line may hold several rows.
            if (iField >= t->nSamples) {
                iField = 0;
                iSet++;
            }
            const char* v;
            switch (tk.sy) {
            case kroIT8SymIdent:
            case kroIT8SymString:
            case kroIT8SymInteger:
            case kroIT8SymReal:
                v = _kroIT8ValueText(it8, "Sample data expected");
                break;
            default:
                return _kroIT8SynError(it8, "Sample data expected");
            }
            // A row beyond NUMBER_OF_SETS fails here, so the count check at the end has only
            // missing rows to find.
            if (!SetData(it8, iSet, iField, v)) return false;
            lastSet = iSet;
            iField++;
        }
        _kroIT8InSymbol(it8);
    }
    if (tk.sy == kroIT8SymSynError) return false;
    // END_DATA and the line ends after it are consumed, so that only a following statement or sheet
    // type, not the end of the text, starts a new table.
    if (tk.sy == kroIT8SymEndData) {
        _kroIT8InSymbol(it8);
        _kroIT8SkipEOLN(it8);
        if (tk.sy == kroIT8SymSynError) return false;
    }
    // A section without values matches NUMBER_OF_SETS 0 as well as 1, so that an empty table reads back.
    const int found = lastSet + 1;
    // A row counts as found as soon as it holds one value.
    if (found != t->nPatches && !(found == 0 && (t->nPatches == 0 || t->nPatches == 1)))
        return _kroIT8SynError(it8, "Count mismatch. NUMBER_OF_SETS was %d, found %d\n", t->nPatches,
                               found == 0 ? 1 : found);
    return true;
}

} // namespace

// The parser of CGATS text; nosheet: the first line is a statement, no sheet types are read.
static kroBool _kroIT8ParseText(kroIT8Document* it8, kroBool nosheet)
{
    // Repeats until the end of the text: header statements, the data format and the data of one
    // table, then whatever follows opens the next table. The caller must have attached the input.
    _kroIT8Tokenizer& tk = it8->tok;
    if (!nosheet) ReadType(it8, it8->Tab[0].SheetType);

    _kroIT8InSymbol(it8);
    _kroIT8SkipEOLN(it8);

    while (tk.sy != kroIT8SymEOF && tk.sy != kroIT8SymSynError) {
        switch (tk.sy) {
        case kroIT8SymBeginDataFormat:
            if (!DataFormatSection(it8)) return FALSE;
            break;
        case kroIT8SymBeginData:
            if (!DataSection(it8)) return FALSE;
            if (tk.sy != kroIT8SymEOF) {
                // Asking for the index just past the last table appends a new one and makes it
                // current, so the sections that follow fill it.
                if (kroIT8SetTable(it8, it8->TablesCount) < 0) return FALSE;
                if (!nosheet) {
                    // The identifier is already read and tk.ch is the character behind it, so the
                    // rest of the line can be examined without losing the symbol. If this is a
                    // property after all, the symbol is still current and HeaderSection takes it
                    // up.
                    if (tk.sy == kroIT8SymIdent) {
                        // A sheet type is an identifier alone on its line; anything else after it
                        // makes it a property statement.
                        while (IsBlank(tk.ch)) NextCh(it8);
                        if (tk.ch == '\n' || tk.ch == '\r') {
                            kroIT8SetSheetType(it8, tk.id);
                            _kroIT8InSymbol(it8);
                        } else {
                            kroIT8SetSheetType(it8, "");
                        }
                    } else if (tk.sy == kroIT8SymString) {
                        kroIT8SetSheetType(it8, tk.str);
                        _kroIT8InSymbol(it8);
                    }
                }
            }
            break;
        case kroIT8SymEOLN:
            _kroIT8SkipEOLN(it8);
            break;
        default:
            if (!HeaderSection(it8)) return FALSE;
        }
    }
    return tk.sy != kroIT8SymSynError;
}

// ---------------------------------------------------------------------------
// Documents and tables

kroIT8Document* kroIT8Alloc(kroContext ContextID)
{
    return _kroIT8Guard(ContextID, nullptr, [&]() -> kroIT8Document* {
        auto* it8 = static_cast<kroIT8Document*>(_kroMallocZero(ContextID, sizeof(kroIT8Document)));
        if (it8 == nullptr) return nullptr;
        // Must be set before the first property is added, because the document's blocks are
        // allocated through this context.
        it8->ContextID = ContextID;
        it8->TablesCount = 1;
        it8->nTable = 0;
        it8->tok.sy = kroIT8SymUndefined;
        it8->tok.ch = ' ';
        it8->tok.lineno = 1;
        CopyBounded(it8->DoubleFormatter, sizeof it8->DoubleFormatter, KRO_IT8_DEFAULT_DBL_FORMAT);
        // A text that starts directly with a statement keeps this sheet type; otherwise ReadType
        // overwrites it.
        CopyBounded(it8->Tab[0].SheetType, sizeof it8->Tab[0].SheetType, "CGATS.17");
        for (const auto& p : kPredefinedProperties) {
            if (!AddAvailableProperty(it8, p.id, p.as)) {
                // Also works on a half-built document: members not set yet are zero and are
                // skipped.
                kroIT8Free(it8);
                return nullptr;
            }
        }
        return it8;
    });
}

void kroIT8Free(kroIT8Document* it8)
{
    _kroIT8GuardVoid(it8 ? it8->ContextID : NULL, [&] {
        if (it8 == nullptr) return;
        CloseIncludes(it8);
        // Releases every text, node, list and grid at once, so all pointers returned by the access
        // functions become invalid. The next block is read first because the link lies inside the
        // block being freed.
        for (_kroIT8OwnedBlock* b = it8->MemorySink; b;) {
            _kroIT8OwnedBlock* next = b->Next;
            _kroFree(it8->ContextID, b);
            b = next;
        }
        // Still set here when parsing a memory text failed; after success kroIT8LoadFromMem has
        // already freed and cleared it.
        if (it8->tok.MemoryBlock) _kroFree(it8->ContextID, it8->tok.MemoryBlock);
        _kroFree(it8->ContextID, it8);
    });
}

uint32_t kroIT8TableCount(kroIT8Document* hIT8)
{
    _kroAssert(hIT8 != NULL);
    return _kroIT8Guard(hIT8->ContextID, 0u, [&]() -> uint32_t {
        return hIT8->TablesCount;
    });
}

int32_t kroIT8SetTable(kroIT8Document* it8, uint32_t nTable)
{
    _kroAssert(it8 != NULL);
    return _kroIT8Guard(it8->ContextID, -1, [&]() -> int32_t {
        // An existing index selects that table. The index equal to the count appends an empty
        // table, so tables are created strictly in order, and a gap is an error that leaves the
        // current table unchanged.
        if (nTable >= it8->TablesCount) {
            if (nTable != it8->TablesCount) {
                _kroIT8SynError(it8, "Table %u is out of sequence", nTable);
                return -1;
            }
            if (it8->TablesCount >= kMaxTablesUsed) {
                _kroIT8SynError(it8, "Too many tables");
                return -1;
            }
            memset(&it8->Tab[nTable], 0, sizeof(_kroIT8Table));
            it8->TablesCount++;
        }
        it8->nTable = nTable;
        return static_cast<int32_t>(nTable);
    });
}

kroBool kroIT8SetSheetType(kroIT8Document* it8, const char* Type)
{
    _kroAssert(it8 != NULL);
    return _kroIT8Guard(it8->ContextID, FALSE, [&]() -> kroBool {
        _kroIT8Table* t = GetTable(it8);
        CopyBounded(t->SheetType, sizeof t->SheetType, Type);
        return TRUE;
    });
}

const char* kroIT8GetSheetType(kroIT8Document* it8)
{
    _kroAssert(it8 != NULL);
    return _kroIT8Guard(it8->ContextID, nullptr, [&]() -> const char* {
        return GetTable(it8)->SheetType;
    });
}

void kroIT8DefineDblFormat(kroIT8Document* it8, const char* Formatter)
{
    _kroAssert(it8 != NULL);
    _kroIT8GuardVoid(it8->ContextID, [&] {
        // Affects doubles stored from now on; values already in the document are text and keep
        // their form. NULL brings back the default.
        CopyBounded(it8->DoubleFormatter, sizeof it8->DoubleFormatter, Formatter ? Formatter : KRO_IT8_DEFAULT_DBL_FORMAT);
    });
}

// ---------------------------------------------------------------------------
// Properties

kroBool kroIT8SetComment(kroIT8Document* it8, const char* Val)
{
    _kroAssert(it8 != NULL);
    return _kroIT8Guard(it8->ContextID, FALSE, [&]() -> kroBool {
        if (!Val || !*Val) return FALSE;
        // The "# " key is not matched by IsAvailableOnList, so comments add up instead of
        // replacing each other, and WriteHeader recognises them by the '#'.
        return AddToList(it8, &GetTable(it8)->HeaderList, "# ", nullptr, Val, WriteUncooked) != nullptr;
    });
}

kroBool kroIT8SetPropertyStr(kroIT8Document* it8, const char* Key, const char* Val)
{
    _kroAssert(it8 != NULL);
    return _kroIT8Guard(it8->ContextID, FALSE, [&]() -> kroBool {
        if (!Val || !*Val) return FALSE;
        return AddToList(it8, &GetTable(it8)->HeaderList, Key, nullptr, Val, WriteQuoted) != nullptr;
    });
}

kroBool kroIT8SetPropertyDbl(kroIT8Document* it8, const char* Key, double Val)
{
    _kroAssert(it8 != NULL);
    return _kroIT8Guard(it8->ContextID, FALSE, [&]() -> kroBool {
        char buffer[1024];
        _kroIT8FormatDouble(buffer, sizeof buffer, it8->DoubleFormatter, Val);
        return AddToList(it8, &GetTable(it8)->HeaderList, Key, nullptr, buffer, WriteUncooked) != nullptr;
    });
}

kroBool kroIT8SetPropertyHex(kroIT8Document* it8, const char* Key, uint32_t Val)
{
    _kroAssert(it8 != NULL);
    return _kroIT8Guard(it8->ContextID, FALSE, [&]() -> kroBool {
        // Kept in decimal and turned into hexadecimal on saving: 255 is stored as "255", which the
        // numeric access can read, and written as 0xFF.
        char buffer[16];
        *std::to_chars(buffer, buffer + sizeof buffer - 1, Val).ptr = 0;
        return AddToList(it8, &GetTable(it8)->HeaderList, Key, nullptr, buffer, WriteHex) != nullptr;
    });
}

kroBool kroIT8SetPropertyUncooked(kroIT8Document* it8, const char* Key, const char* Buffer)
{
    _kroAssert(it8 != NULL);
    return _kroIT8Guard(it8->ContextID, FALSE, [&]() -> kroBool {
        return AddToList(it8, &GetTable(it8)->HeaderList, Key, nullptr, Buffer, WriteUncooked) != nullptr;
    });
}

kroBool kroIT8SetPropertyMulti(kroIT8Document* it8, const char* Key, const char* SubKey, const char* Buffer)
{
    _kroAssert(it8 != NULL);
    return _kroIT8Guard(it8->ContextID, FALSE, [&]() -> kroBool {
        // Each subkey has a node of its own; setting the same subkey again replaces its value.
        return AddToList(it8, &GetTable(it8)->HeaderList, Key, SubKey, Buffer, WritePair) != nullptr;
    });
}

const char* kroIT8GetProperty(kroIT8Document* it8, const char* Key)
{
    _kroAssert(it8 != NULL);
    return _kroIT8Guard(it8->ContextID, nullptr, [&]() -> const char* {
        _kroIT8KeyValue* p = nullptr;
        // The text belongs to the document and must not be freed. NULL stands for a missing key as
        // well as for a property stored without a value.
        if (Key && IsAvailableOnList(GetTable(it8)->HeaderList, Key, nullptr, &p, nullptr)) return p->Value;
        return nullptr;
    });
}

double kroIT8GetPropertyDbl(kroIT8Document* it8, const char* cProp)
{
    return _kroIT8Guard(it8->ContextID, 0.0, [&]() -> double {
        // A missing property arrives as NULL and gives 0, so this result cannot tell it from a
        // stored 0.
        return _kroIT8ParseFloat(kroIT8GetProperty(it8, cProp));
    });
}

const char* kroIT8GetPropertyMulti(kroIT8Document* it8, const char* Key, const char* SubKey)
{
    _kroAssert(it8 != NULL);
    return _kroIT8Guard(it8->ContextID, nullptr, [&]() -> const char* {
        _kroIT8KeyValue* p = nullptr;
        if (Key && SubKey && IsAvailableOnList(GetTable(it8)->HeaderList, Key, SubKey, &p, nullptr)) return p->Value;
        return nullptr;
    });
}

uint32_t kroIT8EnumProperties(kroIT8Document* it8, char*** PropertyNames)
{
    _kroAssert(it8 != NULL);
    return _kroIT8Guard(it8->ContextID, 0u, [&]() -> uint32_t {
        _kroIT8Table* t = GetTable(it8);
        uint32_t n = 0;
        // Counts first and then fills an array of exactly that size. The array is document memory,
        // so the caller does not free it, and each call takes new space until the document is
        // freed. A key with several subkeys is listed once for each node, and comments appear as
        // "# ".
        for (_kroIT8KeyValue* p = t->HeaderList; p; p = p->Next) n++;
        char** props = nullptr;
        if (n > 0) {
            props = static_cast<char**>(_kroIT8AllocChunk(it8, n * static_cast<uint32_t>(sizeof(char*))));
            if (props == nullptr) {
                if (PropertyNames) *PropertyNames = nullptr;
                return 0;
            }
            n = 0;
            for (_kroIT8KeyValue* p = t->HeaderList; p; p = p->Next) props[n++] = p->Keyword;
        }
        if (PropertyNames) *PropertyNames = props;
        return n;
    });
}

uint32_t kroIT8EnumPropertyMulti(kroIT8Document* it8, const char* cProp, const char*** SubpropertyNames)
{
    _kroAssert(it8 != NULL);
    return _kroIT8Guard(it8->ContextID, 0u, [&]() -> uint32_t {
        if (SubpropertyNames) *SubpropertyNames = nullptr;
        _kroIT8KeyValue* first = nullptr;
        if (!cProp || !IsAvailableOnList(GetTable(it8)->HeaderList, cProp, nullptr, &first, nullptr)) return 0;
        uint32_t n = 0;
        // Nodes without a subkey can be part of the chain and are left out of both the count and
        // the list.
        for (_kroIT8KeyValue* p = first; p; p = p->NextSubkey)
            if (p->Subkey) n++;
        if (n == 0) return 0;
        auto** props = static_cast<const char**>(_kroIT8AllocChunk(it8, n * static_cast<uint32_t>(sizeof(char*))));
        if (props == nullptr) return 0;
        n = 0;
        for (_kroIT8KeyValue* p = first; p; p = p->NextSubkey)
            if (p->Subkey) props[n++] = p->Subkey;
        if (SubpropertyNames) *SubpropertyNames = props;
        return n;
    });
}

// ---------------------------------------------------------------------------
// Data format and cells

kroBool kroIT8SetDataFormat(kroIT8Document* it8, int n, const char* Sample)
{
    _kroAssert(it8 != NULL);
    return _kroIT8Guard(it8->ContextID, FALSE, [&]() -> kroBool {
        _kroIT8Table* t = GetTable(it8);
        // The first call creates the list of names, so NUMBER_OF_FIELDS has to be set beforehand.
        if (!t->DataFormat && !AllocateDataFormat(it8)) return FALSE;
        if (n < 0 || n >= t->nSamples) return _kroIT8SynError(it8, "More than NUMBER_OF_FIELDS fields.");
        char* copy = AllocString(it8, Sample);
        if (Sample && !copy) return _kroIT8SynError(it8, "Out of memory");
        t->DataFormat[n] = copy;
        return TRUE;
    });
}

int kroIT8EnumDataFormat(kroIT8Document* it8, char*** SampleNames)
{
    _kroAssert(it8 != NULL);
    return _kroIT8Guard(it8->ContextID, 0, [&]() -> int {
        _kroIT8Table* t = GetTable(it8);
        // This is the table's own array, not a copy. It is NULL before the data format exists, and
        // columns without a name are NULL entries.
        if (SampleNames) *SampleNames = t->DataFormat;
        return t->nSamples;
    });
}

int kroIT8FindDataFormat(kroIT8Document* it8, const char* cSample)
{
    _kroAssert(it8 != NULL);
    return _kroIT8Guard(it8->ContextID, -1, [&]() -> int {
        return LocateSample(it8, cSample);
    });
}

const char* kroIT8GetDataRowCol(kroIT8Document* it8, int row, int col)
{
    _kroAssert(it8 != NULL);
    return _kroIT8Guard(it8->ContextID, nullptr, [&]() -> const char* {
        return GetData(it8, row, col);
    });
}

double kroIT8GetDataRowColDbl(kroIT8Document* it8, int row, int col)
{
    return _kroIT8Guard(it8->ContextID, 0.0, [&]() -> double {
        return _kroIT8ParseFloat(kroIT8GetDataRowCol(it8, row, col));
    });
}

kroBool kroIT8SetDataRowCol(kroIT8Document* it8, int row, int col, const char* Val)
{
    _kroAssert(it8 != NULL);
    return _kroIT8Guard(it8->ContextID, FALSE, [&]() -> kroBool {
        return SetData(it8, row, col, Val);
    });
}

kroBool kroIT8SetDataRowColDbl(kroIT8Document* it8, int row, int col, double Val)
{
    _kroAssert(it8 != NULL);
    return _kroIT8Guard(it8->ContextID, FALSE, [&]() -> kroBool {
        char buffer[KRO_IT8_MAXNUMBERTEXT];
        // Numbers are stored as text in the document's format, so what is read back has the
        // precision of that format.
        _kroIT8FormatDouble(buffer, sizeof buffer, it8->DoubleFormatter, Val);
        return SetData(it8, row, col, buffer);
    });
}

const char* kroIT8GetData(kroIT8Document* it8, const char* cPatch, const char* cSample)
{
    _kroAssert(it8 != NULL);
    return _kroIT8Guard(it8->ContextID, nullptr, [&]() -> const char* {
        const int iField = LocateSample(it8, cSample);
        if (iField < 0) return nullptr;
        const int iSet = LocatePatch(it8, cPatch);
        if (iSet < 0) return nullptr;
        return GetData(it8, iSet, iField);
    });
}

double kroIT8GetDataDbl(kroIT8Document* it8, const char* cPatch, const char* cSample)
{
    return _kroIT8Guard(it8->ContextID, 0.0, [&]() -> double {
        return _kroIT8ParseFloat(kroIT8GetData(it8, cPatch, cSample));
    });
}

kroBool kroIT8SetData(kroIT8Document* it8, const char* cPatch, const char* cSample, const char* Val)
{
    _kroAssert(it8 != NULL);
    return _kroIT8Guard(it8->ContextID, FALSE, [&]() -> kroBool {
        _kroIT8Table* t = GetTable(it8);
        const int iField = LocateSample(it8, cSample);
        if (iField < 0) return FALSE;

        // Lets a caller set the counts and column names and then store cells straight away: the
        // grid is created now, and CookPointers finds the SAMPLE_ID column that the patch lookup
        // below depends on.
        if (t->nPatches == 0) {
            if (!AllocateDataFormat(it8) || !AllocateDataSet(it8) || !CookPointers(it8)) return FALSE;
        }

        // Writing to SAMPLE_ID adds a patch: Val goes into the first row whose name is still
        // empty, and cPatch is used for the error message alone. A patch must be added this way
        // before its other columns can be set, as they are found through its name.
        if (CaseCompare(cSample, "SAMPLE_ID") == 0) {
            for (int i = 0; i < t->nPatches; i++) {
                const char* data = GetData(it8, i, t->SampleID);
                if (data == nullptr || *data == 0) return SetData(it8, i, t->SampleID, Val);
            }
            return _kroIT8SynError(it8, "Couldn't add more patches '%s'\n", cPatch ? cPatch : "");
        }
        const int iSet = LocatePatch(it8, cPatch);
        if (iSet < 0) return FALSE;
        return SetData(it8, iSet, iField, Val);
    });
}

kroBool kroIT8SetDataDbl(kroIT8Document* it8, const char* cPatch, const char* cSample, double Val)
{
    _kroAssert(it8 != NULL);
    return _kroIT8Guard(it8->ContextID, FALSE, [&]() -> kroBool {
        char buffer[KRO_IT8_MAXNUMBERTEXT];
        _kroIT8FormatDouble(buffer, sizeof buffer, it8->DoubleFormatter, Val);
        return kroIT8SetData(it8, cPatch, cSample, buffer);
    });
}

const char* kroIT8GetPatchName(kroIT8Document* it8, int nPatch, char* buffer)
{
    _kroAssert(it8 != NULL);
    return _kroIT8Guard(it8->ContextID, nullptr, [&]() -> const char* {
        const char* data = GetData(it8, nPatch, GetTable(it8)->SampleID);
        if (!data) return nullptr;
        if (!buffer) return data;
        // The caller's buffer must hold at least 1024 bytes; longer names are cut. Without a
        // buffer the document's own text is returned.
        CopyBounded(buffer, 1024, data);
        return buffer;
    });
}

int kroIT8GetPatchByName(kroIT8Document* it8, const char* cPatch)
{
    _kroAssert(it8 != NULL);
    return _kroIT8Guard(it8->ContextID, -1, [&]() -> int {
        return LocatePatch(it8, cPatch);
    });
}

kroBool kroIT8SetIndexColumn(kroIT8Document* it8, const char* cSample)
{
    _kroAssert(it8 != NULL);
    return _kroIT8Guard(it8->ContextID, FALSE, [&]() -> kroBool {
        const int pos = LocateSample(it8, cSample);
        if (pos < 0) return FALSE;
        // Later lookups by patch name search this column. CookPointers chooses the column anew, so
        // call this after loading, or after the first kroIT8SetData on a table without sets.
        GetTable(it8)->SampleID = pos;
        return TRUE;
    });
}

int kroIT8SetTableByLabel(kroIT8Document* it8, const char* cSet, const char* cField, const char* ExpectedType)
{
    _kroAssert(it8 != NULL);
    return _kroIT8Guard(it8->ContextID, -1, [&]() -> int {
        if (cField == nullptr || *cField == 0) cField = "LABEL";
        const char* cell = kroIT8GetData(it8, cSet, cField);
        if (cell == nullptr) return -1;

        // "label table type": two words around an unsigned table number.
        const auto* p = reinterpret_cast<const unsigned char*>(cell);
        // Takes the next word up to white space, at most 255 characters, moves p behind it and
        // tells whether there was one. For "LUT_A 1 IT8.7/2" it is used for the first and third
        // words, with the number read in between.
        auto word = [&p](char (&out)[256]) {
            while (IsSpace(*p)) ++p;
            size_t n = 0;
            while (*p && !IsSpace(*p) && n < sizeof out - 1) out[n++] = static_cast<char>(*p++);
            out[n] = 0;
            return n > 0;
        };
        char label[256], type[256];
        if (!word(label)) return -1;
        while (IsSpace(*p)) ++p;
        if (!_kroIT8IsDigit(*p)) return -1;
        uint64_t nTable = 0;
        while (_kroIT8IsDigit(*p)) {
            nTable = nTable * 10 + static_cast<uint64_t>(*p++ - '0');
            // Checked after every digit, so the 64-bit value cannot overflow however long the
            // number is.
            if (nTable > UINT32_MAX) return -1;
        }
        // A label made from a property with an empty value has no third word and is refused.
        if (!word(type)) return -1;

        if (ExpectedType != nullptr && *ExpectedType == 0) ExpectedType = nullptr;
        if (ExpectedType && CaseCompare(type, ExpectedType) != 0) return -1;
        return kroIT8SetTable(it8, static_cast<uint32_t>(nTable));
    });
}

// ---------------------------------------------------------------------------
// Loading

kroIT8Document* kroIT8LoadFromMem(kroContext ContextID, const void* Ptr, uint32_t len)
{
    _kroAssert(Ptr != NULL);
    _kroAssert(len != 0);
    return _kroIT8Guard(ContextID, nullptr, [&]() -> kroIT8Document* {
        const int type = _kroIT8SniffText(static_cast<const uint8_t*>(Ptr), len);
        // Text that does not look like CGATS is turned down without signalling an error, so a
        // caller can try other formats.
        if (type == 0) return nullptr;

        kroIT8Document* it8 = kroIT8Alloc(ContextID);
        if (!it8) return nullptr;

        // The text ends at the first NUL or at len, whichever comes first; the input itself need
        // not be terminated.
        const size_t n = strnlen(static_cast<const char*>(Ptr), len);
        if (n >= KRO_MAX_ALLOC) {
            kroIT8Free(it8);
            return nullptr;
        }
        // The private copy provides the NUL the tokenizer needs. It hangs on the document from the
        // start, so kroIT8Free releases it on every failure below.
        it8->tok.MemoryBlock = static_cast<char*>(_kroMalloc(ContextID, static_cast<uint32_t>(n + 1)));
        if (it8->tok.MemoryBlock == nullptr) {
            kroIT8Free(it8);
            return nullptr;
        }
        memcpy(it8->tok.MemoryBlock, Ptr, n);
        it8->tok.MemoryBlock[n] = 0;
        _kroIT8AttachText(it8, it8->tok.MemoryBlock);

        if (!_kroIT8ParseText(it8, type - 1)) {
            kroIT8Free(it8);
            return nullptr;
        }
        // Runs after the whole text was read, because a label cell may name a property of a later
        // table.
        if (!CookPointers(it8)) {
            kroIT8Free(it8);
            return nullptr;
        }
        it8->nTable = 0;
        // Cleared before the block is freed so that the tokenizer does not keep a pointer into
        // released memory.
        it8->tok.Source = nullptr;
        _kroFree(ContextID, it8->tok.MemoryBlock);
        it8->tok.MemoryBlock = nullptr;
        return it8;
    });
}

kroIT8Document* kroIT8LoadFromFile(kroContext ContextID, const char* cFileName)
{
    _kroAssert(cFileName != NULL);
    return _kroIT8Guard(ContextID, nullptr, [&]() -> kroIT8Document* {
        uint8_t head[132];
        FILE* fp = fopen(cFileName, "rb");
        if (!fp) {
            kroSignalError(ContextID, kroErrorFile, "File '%s' not found", cFileName);
            return nullptr;
        }
        const size_t n = fread(head, 1, sizeof head, fp);
        // The file is opened once to judge its head and again for the parse, which thus starts at
        // the first byte.
        fclose(fp);
        const int type = _kroIT8SniffText(head, static_cast<uint32_t>(n));
        if (type == 0) return nullptr;

        kroIT8Document* it8 = kroIT8Alloc(ContextID);
        if (!it8) return nullptr;
        fp = fopen(cFileName, "rt");
        if (!fp) {
            kroSignalError(ContextID, kroErrorFile, "File '%s' not found", cFileName);
            kroIT8Free(it8);
            return nullptr;
        }
        _kroIT8AttachStream(it8, fp, cFileName);

        const bool ok = _kroIT8ParseText(it8, type - 1);
        // A parse that failed inside an included file leaves that file open; it is closed here,
        // and entry 0 becomes current again.
        CloseIncludes(it8);
        if (!ok) {
            fclose(fp);
            it8->tok.FileStack[0].Stream = nullptr;
            kroIT8Free(it8);
            return nullptr;
        }
        // The document outlives the stream, so the entry must not keep a pointer to it. This
        // function closes the stream on every path.
        it8->tok.FileStack[0].Stream = nullptr;
        if (!CookPointers(it8)) {
            fclose(fp);
            kroIT8Free(it8);
            return nullptr;
        }
        it8->nTable = 0;
        if (fclose(fp) != 0) {
            kroIT8Free(it8);
            return nullptr;
        }
        return it8;
    });
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// One writer for three uses: with a stream the text goes to a file, with Base it goes into memory,
// and with neither it is only measured. Used counts in all three, which is how kroIT8SaveToMem
// learns the size it needs.
struct SaveStream {
    FILE* stream = nullptr;
    uint8_t* Base = nullptr;
    uint32_t Max = 0;        // bytes of the memory block, NUL included
    uint64_t Used = 0;       // bytes counted so far
    uint32_t Failures = 0;   // failed or refused writes
    bool Overflow = false;   // the memory block was too small
};

void WriteStr(SaveStream* f, const char* str, size_t len)
{
    if (f->stream) {
        if (len && fwrite(str, 1, len, f->stream) != len) {
            // Only the first failed write is signalled, while the count makes the save fail at the
            // end.
            if (f->Failures++ == 0) kroSignalError(NULL, kroErrorWrite, "Write to file error in CGATS parser");
        }
        f->Used += len;
        return;
    }
    if (f->Base && !f->Overflow) {
        // Room for the piece and the final NUL; once a piece does not fit, nothing more is copied.
        if (f->Max == 0 || len > f->Max - 1 || f->Used > f->Max - 1 - len) {
            // The test above keeps one byte for the NUL: with Max 10 and Used 6, a piece of 3
            // bytes fits and one of 4 does not. Counting continues after an overflow, so the
            // caller still learns the full size.
            f->Overflow = true;
            kroSignalError(NULL, kroErrorWrite, "Write to memory overflows in CGATS parser");
        } else {
            memcpy(f->Base + f->Used, str, len);
        }
    }
    f->Used += len;
}

void WriteStr(SaveStream* f, const char* str)
{
    // A NULL text becomes a blank, so that an unnamed column in the format line does not pass NULL
    // to strlen.
    if (str == nullptr) str = " ";
    WriteStr(f, str, strlen(str));
}

// A quote character that does not occur in a text: the double quote unless the text holds one and
// no single quote. The text is given in pieces, so that none has to be put together in memory.
char QuoteFor(std::initializer_list<const char*> pieces)
{
    bool dq = false, sq = false;
    for (const char* t : pieces) {
        dq = dq || strchr(t, '"');
        sq = sq || strchr(t, '\'');
    }
    return (dq && !sq) ? '\'' : '"';
}

// The pieces, one after the other, as one quoted text.
void WriteQuotedText(SaveStream* f, std::initializer_list<const char*> pieces)
{
    const char q[2] = {QuoteFor(pieces), 0};
    WriteStr(f, q);
    for (const char* t : pieces) WriteStr(f, t, strlen(t));
    WriteStr(f, q);
}

void WriteQuotedText(SaveStream* f, const char* text) { WriteQuotedText(f, {text ? text : ""}); }

void WriteHeader(kroIT8Document* it8, SaveStream* fp)
{
    _kroIT8Table* t = GetTable(it8);
    WriteStr(fp, t->SheetType);
    WriteStr(fp, "\n");

    for (_kroIT8KeyValue* p = t->HeaderList; p; p = p->Next) {
        if (p->Keyword[0] == '#') {
            WriteStr(fp, "#\n# ");
            // Every line of the comment gets its own "# "; without it, the lines after the first
            // would be read back as statements.
            for (const char* pt = p->Value ? p->Value : ""; *pt; ++pt) {
                WriteStr(fp, pt, 1);
                if (*pt == '\n') WriteStr(fp, "# ");
            }
            WriteStr(fp, "\n#\n");
            continue;
        }
        // Every keyword written becomes a known property; when memory for that runs out (reported by
        // AddToList), the save fails.
        if (!IsAvailableOnList(it8->ValidKeywords, p->Keyword, nullptr, nullptr, nullptr) &&
            !AddAvailableProperty(it8, p->Keyword, WriteUncooked))
            fp->Failures++;
        WriteStr(fp, p->Keyword);
        if (p->Value) {
            switch (p->WriteAs) {
            case WriteUncooked:
                WriteStr(fp, "\t");
                WriteStr(fp, p->Value);
                break;
            case WriteQuoted:
                WriteStr(fp, "\t");
                WriteQuotedText(fp, p->Value);
                break;
            case WriteHex: {
                char buf[16];
                // The stored text is a decimal number, so 255 gives "ff" here, and the loop below
                // raises it to "FF". to_chars adds no NUL, hence the explicit length when it is
                // written.
                auto r = std::to_chars(buf, buf + sizeof buf, static_cast<uint32_t>(SatInt(p->Value)), 16);
                for (char* c = buf; c < r.ptr; ++c)
                    *c = static_cast<char>(_kroIT8ToUpper(static_cast<unsigned char>(*c)));
                WriteStr(fp, "\t0x");
                WriteStr(fp, buf, static_cast<size_t>(r.ptr - buf));
                break;
            }
            case WriteBinary: {
                // A 32-bit value needs up to 32 binary digits.
                char buf[40];
                auto r = std::to_chars(buf, buf + sizeof buf, static_cast<uint32_t>(SatInt(p->Value)), 2);
                WriteStr(fp, "\t0b");
                WriteStr(fp, buf, static_cast<size_t>(r.ptr - buf));
                break;
            }
            case WritePair: {
                WriteStr(fp, "\t");
                // Each pair goes on a line of its own under the repeated keyword. On reading,
                // AddToList joins them into one subkey chain again.
                WriteQuotedText(fp, {p->Subkey ? p->Subkey : "", ",", p->Value});
                break;
            }
            default:
                _kroIT8SynError(it8, "Unknown write mode %d", static_cast<int>(p->WriteAs));
                fp->Failures++;
                return;
            }
        }
        WriteStr(fp, "\n");
    }
}

void WriteDataFormat(SaveStream* fp, kroIT8Document* it8)
{
    _kroIT8Table* t = GetTable(it8);
    if (!t->DataFormat) return;
    WriteStr(fp, "BEGIN_DATA_FORMAT\n");
    WriteStr(fp, " ");
    const int nSamples = SatInt(kroIT8GetProperty(it8, "NUMBER_OF_FIELDS"));
    // The property can be larger than the list of names that was allocated; the names are then
    // left out, so that nothing is read past that list.
    if (nSamples <= t->nSamples) {
        for (int i = 0; i < nSamples; i++) {
            WriteStr(fp, t->DataFormat[i]);
            WriteStr(fp, (i == nSamples - 1) ? "\n" : "\t");
        }
    }
    WriteStr(fp, "END_DATA_FORMAT\n");
}

// True when a cell must be quoted to read back as one value: empty, or holding anything that is not
// an identifier character (blanks, quotes, '#', control or non-ASCII bytes).
bool NeedsQuotes(const char* s)
{
    if (*s == 0) return true;
    for (const auto* p = reinterpret_cast<const unsigned char*>(s); *p; ++p)
        if (!IsIdChar(*p)) return true;
    return false;
}

void WriteData(SaveStream* fp, kroIT8Document* it8)
{
    _kroIT8Table* t = GetTable(it8);
    if (!t->Data) return;
    WriteStr(fp, "BEGIN_DATA\n");
    const int nPatches = SatInt(kroIT8GetProperty(it8, "NUMBER_OF_SETS"));
    // Rows are bounded by the grid that was allocated in the same way, since the property is only
    // text.
    if (nPatches <= t->nPatches) {
        for (int i = 0; i < nPatches; i++) {
            WriteStr(fp, " ");
            for (int j = 0; j < t->nSamples; j++) {
                const char* ptr = t->Data[static_cast<size_t>(i) * static_cast<size_t>(t->nSamples) + j];
                // An empty cell needs a visible placeholder: DataSection assigns cells by counting
                // values, so a cell left out would shift all that follow.
                if (ptr == nullptr || *ptr == 0) WriteStr(fp, "\"\"");
                else if (NeedsQuotes(ptr)) WriteQuotedText(fp, ptr);
                else WriteStr(fp, ptr);
                WriteStr(fp, (j == t->nSamples - 1) ? "\n" : "\t");
            }
        }
    }
    WriteStr(fp, "END_DATA\n");
}

void WriteAllTables(kroIT8Document* it8, SaveStream* sd)
{
    // The writers below work on the current table, so each one is selected first. Afterwards the
    // last table is the current one.
    for (uint32_t j = 0; j < it8->TablesCount; j++) {
        kroIT8SetTable(it8, j);
        WriteHeader(it8, sd);
        WriteDataFormat(sd, it8);
        WriteData(sd, it8);
    }
}

// Shared by all saves in the process and atomic, so that threads saving at the same time get
// different temporary names.
std::atomic<unsigned> g_tempCounter{0};

// Texts of the writer too long for a buffer on the stack come from the document's context.
struct ContextFree {
    kroContext ContextID;
    void operator()(char* p) const { _kroFree(ContextID, p); }
};
using ContextText = std::unique_ptr<char, ContextFree>;

ContextText AllocText(kroContext ContextID, size_t n)
{
    char* p = nullptr;
    // A length of 0 or one that is too large gives an empty holder, which callers treat as out of
    // memory.
    if (n > 0 && n < KRO_MAX_ALLOC) p = static_cast<char*>(_kroMalloc(ContextID, static_cast<uint32_t>(n)));
    return ContextText(p, ContextFree{ContextID});
}

// Room for ".tmp", a process id, '-', a counter and the NUL after the target's name.
constexpr size_t kTempSuffixSize = 48;

// The name of a fresh temporary file beside the target: target ".tmp" pid "-" counter.
void TempName(char* out, const char* target, size_t targetLen)
{
    // The caller must provide targetLen + kTempSuffixSize bytes. Keeping the last one back leaves
    // room for the NUL after the counter.
    char* const end = out + targetLen + kTempSuffixSize - 1;
    memcpy(out, target, targetLen);
    char* q = out + targetLen;
    memcpy(q, ".tmp", 4);
    q = std::to_chars(q + 4, end, static_cast<long>(getpid())).ptr;
    *q++ = '-';
    q = std::to_chars(q, end, g_tempCounter++).ptr;
    *q = 0;
}

} // namespace

kroBool kroIT8SaveToFile(kroIT8Document* it8, const char* cFileName)
{
    _kroAssert(it8 != NULL);
    _kroAssert(cFileName != NULL);
    return _kroIT8Guard(it8->ContextID, FALSE, [&]() -> kroBool {
        // Every table needs its data format and data before the target is touched.
        for (uint32_t j = 0; j < it8->TablesCount; j++) {
            // kroIT8SaveToMem has no such check: there a table without these parts is written
            // without the sections.
            if (!it8->Tab[j].DataFormat || !it8->Tab[j].Data) {
                kroSignalError(NULL, kroErrorWrite, "Table %u has no data format or no data: '%s' not written", j,
                               cFileName);
                return FALSE;
            }
        }

        // The text goes to a temporary file beside the target and is renamed over it only when every write
        // succeeded, so a failure leaves the old file as it was. A symbolic link is followed, so the file it
        // names is replaced and the link stays; anything but a regular file (a device, a FIFO) is refused,
        // since renaming over it would replace the node itself.
        const kroContext ctx = it8->ContextID;
        const char* target = cFileName;
        ContextText resolved(nullptr, ContextFree{ctx});
        struct stat st;
        // lstat looks at the name itself, so a link is noticed even if its target is missing; in
        // that case realpath fails below and nothing is written.
        const bool exists = lstat(cFileName, &st) == 0;
        if (exists && S_ISLNK(st.st_mode)) {
            // realpath writes into the caller's buffer and needs PATH_MAX bytes.
            resolved = AllocText(ctx, PATH_MAX);
            if (!resolved) {
                kroSignalError(ctx, kroErrorUndefined, "Out of memory: '%s' not written", cFileName);
                return FALSE;
            }
            if (realpath(cFileName, resolved.get()) == nullptr) {
                kroSignalError(NULL, kroErrorFile, "Couldn't follow the link '%s'", cFileName);
                return FALSE;
            }
            target = resolved.get();
        }
        const bool targetExists = stat(target, &st) == 0;
        if (targetExists && !S_ISREG(st.st_mode)) {
            kroSignalError(NULL, kroErrorFile, "'%s' is not a regular file", cFileName);
            return FALSE;
        }

        const size_t targetLen = strlen(target);
        ContextText tempName = AllocText(ctx, targetLen < KRO_MAX_ALLOC ? targetLen + kTempSuffixSize : 0);
        if (!tempName) {
            kroSignalError(ctx, kroErrorUndefined, "Out of memory: '%s' not written", cFileName);
            return FALSE;
        }
        char* const temp = tempName.get();
        int fd = -1;
        for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
            TempName(temp, target, targetLen);
            // O_EXCL fails if the name exists, so a file left by another save is not overwritten.
            // The next attempt then uses a new counter value.
            fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            // Other errors, such as a directory that cannot be written, would not go away with
            // another name.
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) {
            kroSignalError(NULL, kroErrorFile, "Couldn't create a file beside '%s'", cFileName);
            return FALSE;
        }
        // The new file takes the place of the old one, so it also takes over its permissions. A
        // file that did not exist before keeps those given by 0666 and the umask.
        if (targetExists) fchmod(fd, st.st_mode & 07777);
        FILE* f = fdopen(fd, "w");
        if (!f) {
            close(fd);
            remove(temp);
            kroSignalError(NULL, kroErrorFile, "Couldn't create a file beside '%s'", cFileName);
            return FALSE;
        }

        SaveStream sd;
        sd.stream = f;
        WriteAllTables(it8, &sd);
        // Buffered writes may fail only here.
        const bool flushed = fflush(f) == 0 && !ferror(f);
        // Closed even if the flush failed, since the stream would otherwise stay open.
        const bool closed = fclose(f) == 0;
        if ((!flushed || !closed) && sd.Failures++ == 0)
            kroSignalError(NULL, kroErrorWrite, "Write to file error in CGATS parser");
        // Both names lie in the same directory, so the rename replaces the target in one step, and
        // other programs see either the old file or the complete new one.
        if (sd.Failures == 0 && rename(temp, target) != 0) {
            kroSignalError(NULL, kroErrorWrite, "Couldn't replace '%s'", cFileName);
            sd.Failures++;
        }
        if (sd.Failures) {
            // After any failure the temporary file goes away and the target has not been touched.
            remove(temp);
            return FALSE;
        }
        return TRUE;
    });
}

kroBool kroIT8SaveToMem(kroIT8Document* it8, void* MemPtr, uint32_t* BytesNeeded)
{
    _kroAssert(it8 != NULL);
    _kroAssert(BytesNeeded != NULL);
    return _kroIT8Guard(it8->ContextID, FALSE, [&]() -> kroBool {
        SaveStream sd;
        sd.Base = static_cast<uint8_t*>(MemPtr);
        // Calling with a NULL MemPtr measures: *BytesNeeded is then ignored on entry and holds the
        // required size on return. The caller allocates that much and calls again with the size in
        // *BytesNeeded.
        sd.Max = MemPtr ? *BytesNeeded : 0;
        WriteAllTables(it8, &sd);

        // Includes the NUL, so a text of 100 bytes needs 101.
        const uint64_t needed = sd.Used + 1;
        if (needed > UINT32_MAX) {
            kroSignalError(NULL, kroErrorWrite, "Write to memory overflows in CGATS parser");
            *BytesNeeded = 0;
            return FALSE;
        }
        if (sd.Base) {
            // The overflow test in WriteStr kept a byte free, so Used is within the block here. An
            // empty document text is not possible, as each table writes at least a line end, so a
            // block of size 0 has Overflow set.
            if (!sd.Overflow) sd.Base[sd.Used] = 0;
            else if (sd.Max > 0) sd.Base[0] = 0;    // nothing partial is handed out as if it were whole
        }
        *BytesNeeded = static_cast<uint32_t>(needed);
        // After an overflow the result is FALSE, but *BytesNeeded already holds the size that
        // would have been enough.
        return !(sd.Base && sd.Overflow) && sd.Failures == 0;
    });
}
