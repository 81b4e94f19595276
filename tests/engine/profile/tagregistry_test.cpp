// The tag-type registry: known tags, their allowed types and type choice, and plug-ins.

#include "kro_profile.h"
#include "signature.h"

#include <gtest/gtest.h>

namespace {

// Returns no object and reports one item. The tests below only compare its address with the
// ReadPtr of a looked-up row, so finding this address proves that the plug-in's row was chosen and
// not a built-in one.
void* DummyRead(kroTagTypeEntry*, struct _kroIOHandler_struct*, uint32_t* n, uint32_t)
{
    *n = 1;
    return NULL;
}

} // namespace

// Checks the built-in tables through the NULL context, first by lookup and then by walking the
// lists, so that both the contents of a row and the links between rows are covered.
TEST(TagRegistry, KnownTagsCarryTheirTypesInOrder)
{
    // The types are the expected first entries of a rule, in order. A rule may hold more than are
    // listed: 'rXYZ' lists only "XYZ " here, while its second entry is checked on its own further
    // down.
    struct Case {
        const char* tag;
        uint32_t elems;
        std::vector<const char*> types;
    };
    const Case cases[] = {
        {"A2B0", 1, {"mft2", "mAB ", "mft1"}}, {"B2A2", 1, {"mft2", "mBA ", "mft1"}},
        {"rXYZ", 1, {"XYZ "}},                 {"gTRC", 1, {"curv", "para"}},
        {"chad", 9, {"sf32"}},                 {"arts", 9, {"sf32"}},
        {"cprt", 1, {"text", "mluc", "desc"}}, {"desc", 1, {"desc", "mluc", "text"}},
        {"targ", 1, {"text"}},                 {"meta", 1, {"dict"}},
        {"vcgt", 1, {"vcgt"}},                 {"MHC2", 1, {"MHC2"}},
        {"D2B3", 1, {"mpet"}},                 {"clot", 1, {"clrt"}},
    };
    for (const Case& c : cases) {
        const kroTagRule* r = _kroGetTagRule(NULL, Sig(c.tag));
        ASSERT_NE(r, nullptr) << c.tag;
        EXPECT_EQ(r->ElemCount, c.elems) << c.tag;
        // Stops the test before the loop when a rule has too few types, because the loop indexes
        // SupportedTypes up to the expected count.
        ASSERT_GE(r->nSupportedTypes, c.types.size()) << c.tag;
        for (size_t i = 0; i < c.types.size(); i++)
            EXPECT_EQ(r->SupportedTypes[i], Sig(c.types[i])) << c.tag << " type " << i;
    }
    // A signature without a row gives NULL and not some default rule, so a caller has to test the
    // result before using it.
    EXPECT_EQ(_kroGetTagRule(NULL, Sig("A2B3")), nullptr);
    EXPECT_EQ(_kroGetTagRule(NULL, Sig("pre3")), nullptr);
    EXPECT_EQ(_kroGetTagTypeHandler(NULL, Sig("ui16")), nullptr);
    // The second type of 'rXYZ' is a numeric signature that has no readable four-letter form. Its
    // handler shares the read and write functions of "XYZ ", so dropping the entry from the rule
    // would stop such tags from being accepted for 'rXYZ'.
    EXPECT_EQ(_kroGetTagRule(NULL, Sig("rXYZ"))->SupportedTypes[1], 0x17A505B8u);

    // Counting by the Next links shows a row that was added, lost or left unlinked. Whoever adds a
    // built-in tag has to raise the expected 66.
    int rows = 0;
    for (const kroTagNode* n = kroBuiltinTags; n != NULL; n = n->Next)
        rows++;
    EXPECT_EQ(rows, 66);
    EXPECT_EQ(kroBuiltinTags->Signature, Sig("A2B0"));

    // The list is walked in step with the expected names, testing each node before it is read. The
    // NULL after the fifth node shows that no further element type follows 'clut'.
    const char* mpe[] = {"bACS", "eACS", "cvst", "matf", "clut"};
    const kroTagTypeNode* n = kroBuiltinMpeTypes;
    for (const char* m : mpe) {
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->Handler.Signature, Sig(m));
        n = n->Next;
    }
    EXPECT_EQ(n, nullptr);
}

// No text object is passed, so the answer has to come from the version alone. Version 4.0 already
// belongs to the newer side: 2.1 gives 'text' or 'desc', 4.0 and 4.4 give 'mluc'.
TEST(TagRegistry, TextTypesFollowTheProfileVersion)
{
    EXPECT_EQ(_kroChooseTextType(2.1, NULL), Sig("text"));
    EXPECT_EQ(_kroChooseTextType(4.0, NULL), Sig("mluc"));
    EXPECT_EQ(_kroChooseTextDescriptionType(2.1, NULL), Sig("desc"));
    EXPECT_EQ(_kroChooseTextDescriptionType(4.4, NULL), Sig("mluc"));
    EXPECT_EQ(_kroChooseXYZType(4.4, NULL), Sig("XYZ "));
}

// Follows one plug-in through creation, copy and reset of a context, then registers tag rules in
// the copy. The copy is made before the reset, so it has to hold the plug-in by itself.
TEST(TagRegistry, PluginsAreSearchedFirstAndResetRestoresTheTables)
{
    // The empty braces leave the callbacks that are not set below as null pointers. This plug-in
    // has only a signature and a reader, which is enough for lookups.
    kroTagTypePlugin tp{};
    tp.base = {kroPluginMagic, KRO_ENGINE_VERSION, kroPluginKindTagType, NULL};
    tp.Handler.Signature = Sig("curv");
    tp.Handler.ReadPtr = DummyRead;

    kroContext ctx = kroCreateContext(&tp, NULL);
    ASSERT_NE(ctx, nullptr);
    const kroTagTypeEntry* e = _kroGetTagTypeHandler(ctx, Sig("curv"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->ReadPtr, DummyRead);

    // A copy of the context carries the plug-in.
    kroContext dup = kroDupContext(ctx, NULL);
    ASSERT_NE(dup, nullptr);
    e = _kroGetTagTypeHandler(dup, Sig("curv"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->ReadPtr, DummyRead);

    // The reset is applied to ctx alone. The copy stays in use below and takes the two tag
    // plug-ins.
    kroUnregisterPluginsTHR(ctx);
    e = _kroGetTagTypeHandler(ctx, Sig("curv"));
    // Either no handler or a handler with another reader is accepted here; the one thing ruled out
    // is that the plug-in still answers.
    EXPECT_TRUE(e == NULL || e->ReadPtr != DummyRead);

    // A tag rule with signature 0 is the wildcard.
    kroTagPlugin tag{};
    tag.base = {kroPluginMagic, KRO_ENGINE_VERSION, kroPluginKindTag, NULL};
    tag.Signature = 0;
    tag.Descriptor.ElemCount = 1;
    // Asked before and after the registration, so that the change can only come from it. The NULL
    // context has to stay without a wildcard, since plug-ins belong to the context they were
    // registered in.
    EXPECT_FALSE(_kroTagWildcardRegistered(dup));
    ASSERT_TRUE(kroPluginTHR(dup, &tag));
    EXPECT_TRUE(_kroTagWildcardRegistered(dup));
    EXPECT_FALSE(_kroTagWildcardRegistered(NULL));

    // A tag plug-in overrides the built-in rule of its tag.
    kroTagPlugin desc{};
    desc.base = {kroPluginMagic, KRO_ENGINE_VERSION, kroPluginKindTag, NULL};
    desc.Signature = Sig("desc");
    desc.Descriptor.ElemCount = 1;
    desc.Descriptor.nSupportedTypes = 1;
    desc.Descriptor.SupportedTypes[0] = Sig("utf8");
    ASSERT_TRUE(kroPluginTHR(dup, &desc));
    // The same tag is looked up in both contexts: the copy answers with the plug-in's 'utf8', the
    // NULL context still with the built-in 'desc'.
    EXPECT_EQ(_kroGetTagRule(dup, Sig("desc"))->SupportedTypes[0], Sig("utf8"));
    EXPECT_EQ(_kroGetTagRule(NULL, Sig("desc"))->SupportedTypes[0], Sig("desc"));

    kroDeleteContext(ctx);
    kroDeleteContext(dup);
}

// A curve is stored as 'para' only if the version is at least 4 and the curve is one forward
// segment of engine type 1 to 5. The curves here each break one of these conditions or meet them
// all.
TEST(TagRegistry, CurvesAreParametricOnlyInVersion4AndOnlyForTheIccFunctions)
{
    // In the order g, a, b, c, d: from d = 0.04045 upwards the curve is (a x + b)^g, below it c x.
    const double srgb[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    const double gamma[] = {2.2};
    const double type6[] = {2.2, 1, 0, 0};
    const uint16_t table[] = {0, 30000, 65535};

    kroToneCurve* para4 = kroBuildParametricToneCurve(NULL, 4, srgb);
    kroToneCurve* para1 = kroBuildParametricToneCurve(NULL, 1, gamma);
    kroToneCurve* inverse = kroBuildParametricToneCurve(NULL, -4, srgb);
    kroToneCurve* six = kroBuildParametricToneCurve(NULL, 6, type6);
    kroToneCurve* tab = kroBuildTabulatedToneCurve16(NULL, 3, table);
    ASSERT_TRUE(para4 && para1 && inverse && six && tab);

    float samples[] = {0.0f, 0.5f, 1.0f};
    // One segment over the whole range, but of type 0, which means samples and not a formula. It
    // shows that having a single segment is not enough for 'para'.
    kroToneCurveSegment sampled{};
    sampled.x0 = -1e22f;
    sampled.x1 = 1e22f;
    sampled.Type = 0;
    sampled.nGridPoints = 3;
    sampled.SampledPoints = samples;
    kroToneCurve* seg = kroBuildSegmentedToneCurve(NULL, 1, &sampled);
    ASSERT_NE(seg, nullptr);

    // The middle segment is a plain gamma that could be stored as 'para' by itself. The two outer
    // segments are what must force the table form.
    kroToneCurveSegment three[3] = {};
    three[0].x0 = -1e22f; three[0].x1 = 0.0f; three[0].Type = 6; three[0].Params[0] = 1; three[0].Params[1] = 1;
    three[1].x0 = 0.0f; three[1].x1 = 1.0f; three[1].Type = 1; three[1].Params[0] = 2.2;
    three[2].x0 = 1.0f; three[2].x1 = 1e22f; three[2].Type = 6; three[2].Params[0] = 1; three[2].Params[1] = 1;
    kroToneCurve* segmented = kroBuildSegmentedToneCurve(NULL, 3, three);
    ASSERT_NE(segmented, nullptr);

    EXPECT_EQ(_kroChooseCurveType(4.4, para4), Sig("para"));
    EXPECT_EQ(_kroChooseCurveType(4.0, para1), Sig("para"));
    EXPECT_EQ(_kroChooseCurveType(2.1, para4), Sig("curv"));
    // All are asked at version 4.4, so that the version cannot be the reason for getting 'curv'.
    for (const kroToneCurve* c : {inverse, six, tab, seg, segmented})
        EXPECT_EQ(_kroChooseCurveType(4.4, c), Sig("curv"));

    for (kroToneCurve* c : {para4, para1, inverse, six, tab, seg, segmented})
        kroFreeToneCurve(c);
}

TEST(TagRegistry, LutTypesFollowTheVersionAndThe8BitFlag)
{
    // The pipeline has no stages, so the choice can rest only on the version and the 8-bit flag.
    kroPipeline* lut = kroPipelineAlloc(NULL, 3, 3);
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(_kroChooseLutAtoBType(2.1, lut), Sig("mft2"));
    EXPECT_EQ(_kroChooseLutBtoAType(2.1, lut), Sig("mft2"));
    EXPECT_EQ(_kroChooseLutAtoBType(4.4, lut), Sig("mAB "));
    EXPECT_EQ(_kroChooseLutBtoAType(4.0, lut), Sig("mBA "));
    // The flag changes the answer only below version 4: at 3.9 it turns 'mft2' into 'mft1', while
    // at 4.4 'mAB ' stays.
    kroPipelineSetSaveAs8bitsFlag(lut, TRUE);
    EXPECT_EQ(_kroChooseLutAtoBType(3.9, lut), Sig("mft1"));
    EXPECT_EQ(_kroChooseLutBtoAType(2.1, lut), Sig("mft1"));
    EXPECT_EQ(_kroChooseLutAtoBType(4.4, lut), Sig("mAB "));
    kroPipelineFree(lut);
}

namespace {
// Does the same as DummyRead but has its own address, so that two plug-ins for one signature can
// be told apart.
void* SecondRead(kroTagTypeEntry*, struct _kroIOHandler_struct*, uint32_t* n, uint32_t)
{
    *n = 1;
    return NULL;
}
} // namespace

TEST(TagRegistry, ACopiedContextSearchesItsPluginsNewestFirst)
{
    kroTagTypePlugin older{}, newer{};
    older.base = {kroPluginMagic, KRO_ENGINE_VERSION, kroPluginKindTagType, NULL};
    older.Handler.Signature = Sig("curv");
    older.Handler.ReadPtr = DummyRead;
    newer.base = {kroPluginMagic, KRO_ENGINE_VERSION, kroPluginKindTagType, NULL};
    newer.Handler.Signature = Sig("curv");
    newer.Handler.ReadPtr = SecondRead;
    kroTagTypePlugin other{};
    other.base = {kroPluginMagic, KRO_ENGINE_VERSION, kroPluginKindTagType, NULL};
    other.Handler.Signature = Sig("para");
    other.Handler.ReadPtr = DummyRead;
    // The chain is older, other, newer, and is registered in that order, which makes the last link
    // the newest. The search order must therefore be newer, other, older.
    older.base.Next = &other.base;
    other.base.Next = &newer.base;

    kroContext ctx = kroCreateContext(&older, NULL);
    ASSERT_NE(ctx, nullptr);
    kroContext dup = kroDupContext(ctx, NULL);
    kroDeleteContext(ctx); // the copy shares nothing with its source
    ASSERT_NE(dup, nullptr);

    // Reads the plug-in list straight from the context, because a lookup shows only the first
    // match. The older 'curv' row is hidden behind the newer one but still has to be in the copy,
    // in its place.
    const _kroTagTypePluginChunkType* chunk =
        (const _kroTagTypePluginChunkType*)_kroContextGetClientChunk(dup, kroChunkTagTypes);
    std::vector<std::pair<kroTagTypeSignature, kroTagTypeReadFn>> order;
    for (const kroTagTypeNode* n = chunk->TagTypes; n != NULL; n = n->Next)
        order.push_back({n->Handler.Signature, n->Handler.ReadPtr});
    const std::vector<std::pair<kroTagTypeSignature, kroTagTypeReadFn>> expected = {
        {Sig("curv"), SecondRead}, {Sig("para"), DummyRead}, {Sig("curv"), DummyRead}};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(_kroGetTagTypeHandler(dup, Sig("curv"))->ReadPtr, SecondRead);
    kroDeleteContext(dup);
}

TEST(TagRegistry, HandlerCopiesCarryTheCallersContextAndVersion)
{
    kroTagTypePlugin tp{};
    tp.base = {kroPluginMagic, KRO_ENGINE_VERSION, kroPluginKindTagType, NULL};
    tp.Handler.Signature = Sig("curv");
    tp.Handler.ReadPtr = DummyRead;
    kroContext ctx = kroCreateContext(&tp, NULL);
    ASSERT_NE(ctx, nullptr);

    kroTagTypeEntry call{};
    // Finds the row for the signature, copies it into the caller's entry and fills in the context
    // and version there. The returned pointer is the registry's row, not the copy.
    const kroTagTypeEntry* row = _kroCopyTagTypeHandler(ctx, 0x02100000u, Sig("curv"), &call);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row, _kroGetTagTypeHandler(ctx, Sig("curv"))) << "the registry's own row is returned";
    EXPECT_EQ(call.Signature, Sig("curv"));
    EXPECT_EQ(call.ReadPtr, DummyRead) << "the plug-in comes before the built-in handler";
    EXPECT_EQ(call.ContextID, ctx);
    EXPECT_EQ(call.ICCVersion, 0x02100000u);
    // The row serves later lookups too, so a context or version written into it would reach calls
    // made for another profile.
    EXPECT_EQ(row->ContextID, nullptr) << "the registry's row is left as it was";
    EXPECT_EQ(row->ICCVersion, 0u);

    // A built-in row, for another context and version.
    ASSERT_NE(_kroCopyTagTypeHandler(NULL, 0x04400000u, Sig("para"), &call), nullptr);
    EXPECT_EQ(call.Signature, Sig("para"));
    EXPECT_EQ(call.ReadPtr, _kroType_ParametricCurve_Read);
    EXPECT_EQ(call.ContextID, nullptr);
    EXPECT_EQ(call.ICCVersion, 0x04400000u);

    // No handler: NULL, and the copy stays as it was.
    EXPECT_EQ(_kroCopyTagTypeHandler(ctx, 0x04400000u, Sig("ui16"), &call), nullptr);
    // The entry still holds 'para' from the call before, which shows that a failed lookup writes
    // nothing into it.
    EXPECT_EQ(call.Signature, Sig("para"));
    kroDeleteContext(ctx);
}

TEST(TagRegistry, PlainMemoryTypesCopyOneRecordOrTheirNumbers)
{
    // The callbacks take a handler that is not const, while the registry returns a const row,
    // hence the local copy.
    kroTagTypeEntry sf32 = *_kroGetTagTypeHandler(NULL, Sig("sf32"));
    const double chad[9] = {1.0479, 0.0229, -0.0502, 0.0296, 0.9904, -0.0171, -0.0092, 0.0151, 0.7519};
    double* copy = static_cast<double*>(sf32.DupPtr(&sf32, chad, 9));
    ASSERT_NE(copy, nullptr);
    for (int i = 0; i < 9; i++) EXPECT_EQ(copy[i], chad[i]) << "number " << i;
    sf32.FreePtr(&sf32, copy);

    // No numbers, no object, or more than one block can hold: no copy and no huge allocation.
    EXPECT_EQ(sf32.DupPtr(&sf32, chad, 0), nullptr);
    EXPECT_EQ(sf32.DupPtr(&sf32, NULL, 9), nullptr);
    // 0xFFFFFFFF numbers of 8 bytes need 0x7FFFFFFF8 bytes, more than 32 bits can hold. Cut to 32
    // bits the size would be 0xFFFFFFF8, too small for the count, so the request has to be
    // refused.
    EXPECT_EQ(sf32.DupPtr(&sf32, chad, 0xFFFFFFFFu), nullptr);

    // A record type copies its one record whatever the count.
    kroTagTypeEntry xyz = *_kroGetTagTypeHandler(NULL, Sig("XYZ "));
    const kroXYZ d50 = {0.9642, 1.0, 0.8249};
    // Only one record exists at the source. Taking the count 7 at its word would read past the end
    // of d50.
    kroXYZ* one = static_cast<kroXYZ*>(xyz.DupPtr(&xyz, &d50, 7));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->X, d50.X);
    EXPECT_EQ(one->Y, d50.Y);
    EXPECT_EQ(one->Z, d50.Z);
    xyz.FreePtr(&xyz, one);
    EXPECT_EQ(xyz.DupPtr(&xyz, NULL, 1), nullptr);
    EXPECT_EQ(xyz.FreePtr, sf32.FreePtr) << "plain memory is freed by one function";
}
