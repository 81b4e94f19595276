#include "AdjustmentRecord.h"

#include <QByteArrayView>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

constexpr char kSheetType[] = "PRAVELLE";
constexpr char kProgramVersion[] = "1.2";
constexpr char kCreatedBy[] = "This profile has been created by Vorelix Pravelle";
constexpr int kLowestGridLstar = 7;    // ICC_GRIDS_LSTAR below 8, or not an integer
constexpr int kLowestGridCurves = 16;  // ICC_GRIDS_CURVES below 17, or not an integer
constexpr char kHexDigits[] = "0123456789ABCDEF";

struct DocumentFree {
    void operator()(kroIT8Document* doc) const { kroIT8Free(doc); }
};
using Document = std::unique_ptr<kroIT8Document, DocumentFree>;

struct MLUFree {
    void operator()(kroMLU* mlu) const { kroMLUfree(mlu); }
};
using MLU = std::unique_ptr<kroMLU, MLUFree>;

// ------------------------------------------------------------------------------------------ text escapes

// Words the CGATS reader takes for statements wherever they stand, so a data cell that is one of them
// would end or break the table.
constexpr const char* kCgatsKeywords[] = {"$INCLUDE", ".INCLUDE", "BEGIN_DATA", "BEGIN_DATA_FORMAT",
                                          "DATA_FORMAT_IDENTIFIER", "END_DATA", "END_DATA_FORMAT", "KEYWORD"};

bool IsCgatsKeyword(const QByteArray& word)
{
    for (const char* keyword : kCgatsKeywords)
        if (word.compare(QByteArrayView(keyword), Qt::CaseInsensitive) == 0) return true;
    return false;
}

inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Bytes a CGATS value cannot hold as they are: the escape itself, the quote that would end the value, and
// control bytes (line breaks end a value; NUL ends the text). The tab is kept in quoted values.
inline bool MustEscape(unsigned char c) { return c == '%' || c == '"' || (c < 0x20 && c != '\t') || c == 0x7F; }

inline int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline void AppendEscape(QByteArray& out, unsigned char c)
{
    out += '%';
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 15];
}

// The UTF-8 form of a text as it is stored. A data cell written without quotes must also read back as the
// same word: one that starts like a number, or is a keyword, has its first byte escaped.
QByteArray Encode(const QString& text, bool cell)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        bool escape = MustEscape(c);
        if (cell && i == 0) escape = escape || IsDigit(c) || c == '-' || IsCgatsKeyword(utf8);
        if (escape) AppendEscape(out, c);
        else out += static_cast<char>(c);
    }
    return out;
}

// Undoes Encode. Only the sequences Encode writes are decoded, so a '%' in a text of another writer stays.
QString Decode(const char* stored, bool cell)
{
    if (stored == nullptr) return {};
    const size_t n = strlen(stored);
    QByteArray out;
    out.reserve(static_cast<qsizetype>(n));
    for (size_t i = 0; i < n; ++i) {
        if (stored[i] == '%' && n - i > 2) {
            const int hi = HexValue(stored[i + 1]), lo = HexValue(stored[i + 2]);
            if (hi >= 0 && lo >= 0) {
                const auto c = static_cast<unsigned char>(hi * 16 + lo);
                if (MustEscape(c) || (cell && i == 0)) {
                    out += static_cast<char>(c);
                    i += 2;
                    continue;
                }
            }
        }
        out += stored[i];
    }
    return QString::fromUtf8(out);
}

// --------------------------------------------------------------------------------------------- values

// A decimal integer that fits 32 bits (blanks around it allowed, as Qt's conversion allows).
bool ReadInt(const char* text, int* value)
{
    if (text == nullptr) return false;
    bool ok = false;
    const int v = QString::fromUtf8(text).toInt(&ok, 10);
    if (ok) *value = v;
    return ok;
}

int ReadIntOr(kroIT8Document* doc, const char* key, int otherwise)
{
    int v = otherwise;
    return ReadInt(kroIT8GetProperty(doc, key), &v) ? v : otherwise;
}

// True for a non-zero integer.
bool ReadFlag(kroIT8Document* doc, const char* key)
{
    int v = 0;
    return ReadInt(kroIT8GetProperty(doc, key), &v) && v != 0;
}

// An integer below `below` reads as floor; so does a text that is not an integer.
int ReadAtLeast(kroIT8Document* doc, const char* key, int below, int floor)
{
    int v = floor;
    if (!ReadInt(kroIT8GetProperty(doc, key), &v) || v < below) return floor;
    return v;
}

void ReadStates(kroIT8Document* doc, std::array<QString, 3>& states)
{
    for (int row = 0; row < 3; ++row) states[static_cast<size_t>(row)] = Decode(kroIT8GetDataRowCol(doc, row, 1), true);
}

// The first line of a record: "PRAVELLE" after optional blanks, up to a tab or the line end. Anything else
// is another program's text, found without parsing it.
bool StartsAsRecord(const char* text, size_t n)
{
    size_t i = 0;
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    const size_t len = sizeof kSheetType - 1;
    if (n - i < len || memcmp(text + i, kSheetType, len) != 0) return false;
    i += len;
    return i == n || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' || text[i] == 0;
}

// An upper bound on the symbols the CGATS reader would make of a text: words outside quoted values and
// comments, and each quoted value. Each word makes at most two symbols (a number run into a word). The
// reader's cost grows with the square of the header keys, so a text of many thousands of keys would take
// minutes: texts above AdjustmentRecord::kMaxWords are refused unparsed.
size_t CountWords(const char* text, size_t n)
{
    size_t words = 0;
    bool inWord = false;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            ++words;
            inWord = false;
            while (++i < n && text[i] != c && text[i] != '\n' && text[i] != '\r') {}
            if (i < n && text[i] != c) --i;  // the line end stays a separator
        } else if (c == '#') {
            inWord = false;
            while (i + 1 < n && text[i + 1] != '\n' && text[i + 1] != '\r') ++i;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++words;
        }
    }
    return words;
}

// The text of the profile's 'targ' tag, bounded: the tag's size is checked before it is decoded, and the
// text's before a buffer is made for it.
AdjustmentRecord::ReadResult TargText(kroHPROFILE profile, QByteArray& text)
{
    using R = AdjustmentRecord::ReadResult;
    if (profile == nullptr || !kroIsTag(profile, kroTagCharTarget)) return R::NotARecord;
    const uint32_t tagSize = kroReadRawTag(profile, kroTagCharTarget, nullptr, 0);
    if (tagSize == 0) return R::Damaged;
    if (tagSize > AdjustmentRecord::kMaxTextSize + 9) return R::Damaged;  // type base, text and NUL
    const auto* mlu = static_cast<const kroMLU*>(kroReadTag(profile, kroTagCharTarget));
    if (mlu == nullptr) return R::Damaged;
    const uint32_t size = kroMLUgetASCII(mlu, "", "", nullptr, 0);  // characters + 1
    if (size <= 1) return R::NotARecord;
    if (size - 1 > AdjustmentRecord::kMaxTextSize) return R::Damaged;
    QByteArray buffer(static_cast<qsizetype>(size), '\0');
    if (kroMLUgetASCII(mlu, "", "", buffer.data(), size) == 0) return R::Damaged;
    buffer.truncate(static_cast<qsizetype>(strnlen(buffer.constData(), size)));
    text = buffer;
    return R::Ok;
}

} // namespace

// ----------------------------------------------------------------------------------------------- writing

QByteArray AdjustmentRecord::toText(QString* error) const
{
    const auto fail = [error](const QString& why) {
        if (error) *error = why;
        return QByteArray();
    };
    if (!std::isfinite(sigmoid))
        return fail(QStringLiteral("The sigmoid slope %1 is not a number that can be stored.").arg(sigmoid));
    const struct {
        const QString& text;
        const char* what;
    } texts[] = {{programVersion, "program version"}, {description, "description"}, {copyright, "copyright"},
                 {cubeFile, ".cube file name"},       {baseIcc, "base profile name"}, {destVC, "viewing conditions"},
                 {baseCurves[0], "curve state"},      {baseCurves[1], "curve state"}, {baseCurves[2], "curve state"},
                 {correlates[0], "curve state"},      {correlates[1], "curve state"}, {correlates[2], "curve state"},
                 {vcgt[0], "curve state"},            {vcgt[1], "curve state"},       {vcgt[2], "curve state"}};
    for (const auto& t : texts)
        if (!t.text.isValidUtf16())
            return fail(QStringLiteral("The %1 is not valid Unicode text and cannot be stored.")
                            .arg(QLatin1String(t.what)));

    Document doc(kroIT8Alloc(nullptr));
    if (!doc) return fail(QStringLiteral("Out of memory while writing the adjustment record."));
    kroIT8Document* d = doc.get();

    // An empty text is absent: the CGATS writer refuses empty values.
    const auto text = [d](const char* key, const QString& value) {
        return value.isEmpty() || kroIT8SetPropertyStr(d, key, Encode(value, false).constData());
    };
    const auto number = [d](const char* key, double value) { return kroIT8SetPropertyDbl(d, key, value) != FALSE; };
    const auto flag = [d](const char* key, bool on) { return kroIT8SetPropertyStr(d, key, on ? "1" : "0") != FALSE; };
    const auto data = [d](const std::array<QString, 3>& states) {
        bool ok = kroIT8SetPropertyStr(d, "NUMBER_OF_FIELDS", "2") && kroIT8SetPropertyStr(d, "NUMBER_OF_SETS", "3") &&
                  kroIT8SetDataFormat(d, 0, "SAMPLE_ID") && kroIT8SetDataFormat(d, 1, "SLIDER_VALUE");
        for (int row = 0; row < 3 && ok; ++row) {
            const QByteArray name = "SLIDER_" + QByteArray::number(row);
            ok = kroIT8SetDataRowCol(d, row, 0, name.constData()) &&
                 kroIT8SetDataRowCol(d, row, 1, Encode(states[static_cast<size_t>(row)], true).constData());
        }
        return ok;
    };

    const bool built =
        kroIT8SetSheetType(d, kSheetType) && kroIT8SetComment(d, kCreatedBy) && text("PRAVELLE_VERSION", programVersion) &&
        number("ICC_VERSION_INDEX", iccVersionIndex) && number("ICC_GRIDS_LSTAR", gridLstar) &&
        number("ICC_GRIDS_CURVES", gridCurves) && number("ICC_SIGMOID_VAL", sigmoid) &&
        flag("ICC_ADD_MAT_SHAPER", addMatShaper) && flag("ICC_MAT_SHAPER_ONLY", matShaperOnly) &&
        text("DESCRIPTION", description) && text("COPYRIGHT", copyright) && number("GENERATOR", generator) &&
        text("CUBE_FILE", cubeFile) && text("BASE_ICC", baseIcc) && flag("BASE_SINGLECURVE", baseSingleCurve) &&
        flag("ICC_USE_VCGT", useVcgt) && flag("VCGT_SINGLECURVE", vcgtSingleCurve) &&
        kroIT8SetComment(d, "Base curves") && data(baseCurves) &&
        kroIT8SetTable(d, 1) == 1 && kroIT8SetSheetType(d, "") && kroIT8SetComment(d, "CIE CAM16") &&
        text("DEST_VC", destVC) && data(correlates) &&
        kroIT8SetTable(d, 2) == 2 && kroIT8SetSheetType(d, "") && kroIT8SetComment(d, "VCGT gamma") && data(vcgt);
    if (!built) return fail(QStringLiteral("The adjustment record could not be built."));

    uint32_t needed = 0;  // bytes, the terminating NUL included
    if (!kroIT8SaveToMem(d, nullptr, &needed) || needed <= 1)
        return fail(QStringLiteral("The adjustment record could not be written."));
    if (needed - 1 > kMaxTextSize)
        return fail(QStringLiteral("The adjustment record is larger than %1 MiB and cannot be stored.")
                        .arg(kMaxTextSize >> 20));
    QByteArray out(static_cast<qsizetype>(needed) + 1, '\0');
    uint32_t room = needed + 1;
    if (!kroIT8SaveToMem(d, out.data(), &room))
        return fail(QStringLiteral("The adjustment record could not be written."));
    out.truncate(static_cast<qsizetype>(strnlen(out.constData(), static_cast<size_t>(out.size()))));
    return out;
}

bool AdjustmentRecord::writeTo(kroHPROFILE profile, QString* error) const
{
    if (profile == nullptr) {
        if (error) *error = QStringLiteral("There is no profile to store the adjustment record in.");
        return false;
    }
    const QByteArray text = toText(error);
    if (text.isEmpty()) return false;
    MLU mlu(kroMLUalloc(kroGetProfileContextID(profile), 1));
    // The record's UTF-8 bytes pass through the 8-bit text unchanged.
    if (!mlu || !kroMLUsetASCII(mlu.get(), "", "", text.constData()) ||
        !kroWriteTag(profile, kroTagCharTarget, mlu.get())) {
        if (error) *error = QStringLiteral("The adjustment record could not be stored in the profile.");
        return false;
    }
    return true;
}

// ----------------------------------------------------------------------------------------------- reading

AdjustmentRecord::ReadResult AdjustmentRecord::fromText(const char* text, size_t size, AdjustmentRecord& record)
{
    if (text == nullptr || size == 0) return ReadResult::NotARecord;
    const size_t n = strnlen(text, size);
    if (n > kMaxTextSize) return ReadResult::Damaged;
    if (!StartsAsRecord(text, n)) return ReadResult::NotARecord;
    if (CountWords(text, n) > kMaxWords) return ReadResult::Damaged;

    Document doc(kroIT8LoadFromMem(nullptr, text, static_cast<uint32_t>(n)));
    if (!doc) return ReadResult::Damaged;
    kroIT8Document* d = doc.get();
    const char* sheet = kroIT8GetSheetType(d);
    if (sheet == nullptr || strcmp(sheet, kSheetType) != 0) return ReadResult::NotARecord;
    if (kroIT8GetPropertyDbl(d, "PRAVELLE_VERSION") > QByteArray(kProgramVersion).toDouble())
        return ReadResult::NewerVersion;

    AdjustmentRecord r;
    r.programVersion = Decode(kroIT8GetProperty(d, "PRAVELLE_VERSION"), false);
    r.iccVersionIndex = ReadIntOr(d, "ICC_VERSION_INDEX", 0);
    r.gridLstar = ReadAtLeast(d, "ICC_GRIDS_LSTAR", kLowestGridLstar + 1, kLowestGridLstar);
    r.gridCurves = ReadAtLeast(d, "ICC_GRIDS_CURVES", kLowestGridCurves + 1, kLowestGridCurves);
    const double sigmoid = kroIT8GetPropertyDbl(d, "ICC_SIGMOID_VAL");
    r.sigmoid = std::isfinite(sigmoid) ? sigmoid : 0.0;
    r.addMatShaper = ReadFlag(d, "ICC_ADD_MAT_SHAPER");
    r.matShaperOnly = ReadFlag(d, "ICC_MAT_SHAPER_ONLY");
    r.description = Decode(kroIT8GetProperty(d, "DESCRIPTION"), false);
    r.copyright = Decode(kroIT8GetProperty(d, "COPYRIGHT"), false);
    r.generator = ReadIntOr(d, "GENERATOR", 0);
    r.cubeFile = Decode(kroIT8GetProperty(d, "CUBE_FILE"), false);
    r.baseIcc = Decode(kroIT8GetProperty(d, "BASE_ICC"), false);
    r.baseSingleCurve = ReadFlag(d, "BASE_SINGLECURVE");
    r.useVcgt = ReadFlag(d, "ICC_USE_VCGT");
    r.vcgtSingleCurve = ReadFlag(d, "VCGT_SINGLECURVE");
    ReadStates(d, r.baseCurves);

    // Later tables by position; a record cut short leaves their values empty.
    const uint32_t tables = kroIT8TableCount(d);
    if (tables >= 2 && kroIT8SetTable(d, 1) == 1) {
        r.destVC = Decode(kroIT8GetProperty(d, "DEST_VC"), false);
        ReadStates(d, r.correlates);
    }
    if (tables >= 3 && kroIT8SetTable(d, 2) == 2) ReadStates(d, r.vcgt);

    record = std::move(r);
    return ReadResult::Ok;
}

AdjustmentRecord::ReadResult AdjustmentRecord::readFrom(kroHPROFILE profile, AdjustmentRecord& record)
{
    QByteArray text;
    const ReadResult got = TargText(profile, text);
    if (got != ReadResult::Ok) return got;
    return fromText(text.constData(), static_cast<size_t>(text.size()), record);
}

QString AdjustmentRecord::baseIccOf(kroHPROFILE profile)
{
    QByteArray text;
    if (TargText(profile, text) != ReadResult::Ok || text.isEmpty()) return {};
    if (CountWords(text.constData(), static_cast<size_t>(text.size())) > kMaxWords) return {};
    Document doc(kroIT8LoadFromMem(nullptr, text.constData(), static_cast<uint32_t>(text.size())));
    if (!doc) return {};
    return Decode(kroIT8GetProperty(doc.get(), "BASE_ICC"), false);
}
