/*
 * Owners of engine objects for C++ code: the engine's components, the tests, the benchmarks and
 * the fuzz harnesses. Each holder frees its object with the engine's own function for it.
 * C++ only; never included from the C API header.
 */
#ifndef KRO_HOLDERS_H
#define KRO_HOLDERS_H

#include "kro_core.h"

#include <memory>

// Frees a T* with the engine's Free for it.
template <typename T, auto Free>
struct kroFreeWith {
    void operator()(T* p) const noexcept
    {
        if (p != nullptr) (void)Free(p);
    }
};

template <typename T, auto Free>
using kroHolder = std::unique_ptr<T, kroFreeWith<T, Free>>;

using kroPipelineHolder = kroHolder<kroPipeline, kroPipelineFree>;
using kroStageHolder = kroHolder<kroStage, kroStageFree>;
using kroToneCurveHolder = kroHolder<kroToneCurve, kroFreeToneCurve>;
using kroMLUHolder = kroHolder<kroMLU, kroMLUfree>;
using kroSequenceHolder = kroHolder<kroProfileSequenceDescription, kroFreeProfileSequenceDescription>;
using kroDictHolder = kroHolder<kroDict, kroDictFree>;
using kroNamedColorListHolder = kroHolder<kroNamedColorList, kroFreeNamedColorList>;
using kroProfileHolder = kroHolder<void, kroCloseProfile>; // a kroHPROFILE
using kroIT8Holder = kroHolder<kroIT8Document, kroIT8Free>;
using kroInterpParamsHolder = kroHolder<kroInterpParams, _kroFreeInterpParams>;

#endif
