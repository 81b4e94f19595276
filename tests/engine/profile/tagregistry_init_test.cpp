// The built-in tag, tag-type and element-type tables are usable before any dynamic initialiser has run: a global
// object here reads a profile while the program is still starting. This file's objects are linked ahead of the
// engine's library, so its initialisers run before those of the engine.

#include "kro_profile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
}

// A version 4.4 display profile holding only 'wtpt' = (0.5, 0.25, 0.125) in s15Fixed16 (0x8000, 0x4000, 0x2000).
std::vector<uint8_t> WhitePointProfile()
{
    constexpr size_t kTagAt = 128 + 4 + 12;
    std::vector<uint8_t> b(kTagAt + 20, 0);
    Put32(b, 0, (uint32_t)b.size());
    Put32(b, 8, 0x04400000u);
    Put32(b, 12, KRO_SIG('m', 'n', 't', 'r'));
    Put32(b, 16, KRO_SIG('R', 'G', 'B', ' '));
    Put32(b, 20, KRO_SIG('X', 'Y', 'Z', ' '));
    Put32(b, 36, KRO_SIG('a', 'c', 's', 'p'));
    Put32(b, 128, 1);
    Put32(b, 132, KRO_SIG('w', 't', 'p', 't'));
    Put32(b, 136, (uint32_t)kTagAt);
    Put32(b, 140, 20);
    Put32(b, kTagAt, KRO_SIG('X', 'Y', 'Z', ' '));
    Put32(b, kTagAt + 8, 0x8000);
    Put32(b, kTagAt + 12, 0x4000);
    Put32(b, kTagAt + 16, 0x2000);
    return b;
}

// What the registry answered while the program was starting.
struct EarlyLookups {
    bool opened = false;
    bool whitePointRead = false;
    kroXYZ whitePoint = {0, 0, 0};
    bool curveTypeFound = false;
    bool wtptRuleFound = false;
    bool clutElementFound = false;

    EarlyLookups()
    {
        curveTypeFound = _kroGetTagTypeHandler(NULL, KRO_SIG('c', 'u', 'r', 'v')) != NULL;
        wtptRuleFound = _kroGetTagRule(NULL, KRO_SIG('w', 't', 'p', 't')) != NULL;
        clutElementFound = _kroFindTypeHandler(KRO_SIG('c', 'l', 'u', 't'), NULL, kroBuiltinMpeTypes) != NULL;

        const std::vector<uint8_t> bytes = WhitePointProfile();
        kroHPROFILE h = kroOpenProfileFromMem(bytes.data(), (uint32_t)bytes.size());
        if (h == NULL) return;
        opened = true;
        const kroXYZ* wp = static_cast<const kroXYZ*>(kroReadTag(h, KRO_SIG('w', 't', 'p', 't')));
        if (wp != NULL) {
            whitePointRead = true;
            whitePoint = *wp;
        }
        kroCloseProfile(h);
    }
};

const EarlyLookups kEarly;

} // namespace

TEST(TagRegistryStartup, TablesAnswerLookupsFromAnotherFilesInitialiser)
{
    EXPECT_TRUE(kEarly.curveTypeFound) << "the 'curv' handler was missing while the program started";
    EXPECT_TRUE(kEarly.wtptRuleFound) << "the 'wtpt' rule was missing while the program started";
    EXPECT_TRUE(kEarly.clutElementFound) << "the 'clut' element handler was missing while the program started";
    ASSERT_TRUE(kEarly.opened);
    ASSERT_TRUE(kEarly.whitePointRead) << "'wtpt' could not be read while the program started";
    EXPECT_EQ(kEarly.whitePoint.X, 0.5);
    EXPECT_EQ(kEarly.whitePoint.Y, 0.25);
    EXPECT_EQ(kEarly.whitePoint.Z, 0.125);
}
