// The one rule for releasing engine objects: every Free, Close and Delete function
// accepts NULL and does nothing; one that returns kroBool returns FALSE for it.

#include "kro_core.h"

#include <gtest/gtest.h>

#include "error_capture.h"

namespace {

using FreeGivenNull = CapturingErrors;

struct Case {
    const char* name;
    kroBool (*call)(); // calls the function with NULL and passes on its result
};

// A Free without a result, called with NULL; it has no result to give, so TRUE.
template <auto Free, typename T>
kroBool CallWithNull()
{
    Free(static_cast<T*>(nullptr));
    return TRUE;
}

const Case kFreeFunctions[] = {
    {"kroFreeToneCurve", CallWithNull<kroFreeToneCurve, kroToneCurve>},
    {"kroFreeToneCurveTriple", CallWithNull<kroFreeToneCurveTriple, kroToneCurve*>},
    {"kroStageFree", CallWithNull<kroStageFree, kroStage>},
    {"kroPipelineFree", CallWithNull<kroPipelineFree, kroPipeline>},
    {"kroMLUfree", CallWithNull<kroMLUfree, kroMLU>},
    {"kroFreeNamedColorList", CallWithNull<kroFreeNamedColorList, kroNamedColorList>},
    {"kroFreeProfileSequenceDescription", CallWithNull<kroFreeProfileSequenceDescription, kroProfileSequenceDescription>},
    {"kroDictFree", CallWithNull<kroDictFree, kroDict>},
    {"kroIT8Free", CallWithNull<kroIT8Free, kroIT8Document>},
    {"_kroFreeInterpParams", CallWithNull<_kroFreeInterpParams, kroInterpParams>},
};

const Case kCloseFunctions[] = {
    {"kroCloseProfile", [] { return kroCloseProfile(NULL); }},
    {"kroCloseIOhandler", [] { return kroCloseIOhandler(NULL); }},
};

} // namespace

TEST_F(FreeGivenNull, EveryFreeReturnsWithoutReportingAnything)
{
    for (const Case& c : kFreeFunctions) {
        EXPECT_TRUE(c.call()) << c.name;
        EXPECT_TRUE(g_log.codes.empty()) << c.name << " reported an error for NULL";
        g_log = {};
    }
}

TEST_F(FreeGivenNull, EveryCloseReturnsFalseWithoutReportingAnything)
{
    for (const Case& c : kCloseFunctions) {
        EXPECT_FALSE(c.call()) << c.name;
        EXPECT_TRUE(g_log.codes.empty()) << c.name << " reported an error for NULL";
        g_log = {};
    }
}
