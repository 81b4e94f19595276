/*
 * Vorelix colour engine: the fused workers' choice of kernels, for tests and benchmarks.
 * Internal to the engine; not part of the public API.
 */
#ifndef KRO_FAST_H
#define KRO_FAST_H

#ifdef __cplusplus
extern "C" {
#endif

struct _kroTransform_struct;

/* The fused worker for a transform with the best kernels this processor runs (Kernels 1) or the
   portable kernels only (Kernels 0), or NULL when none fits. Transforms are given
   _kroFastWorkerFor(p, 1). */
kroTransformWorkerFn _kroFastWorkerFor(const struct _kroTransform_struct* p, int Kernels);

/* TRUE when this processor runs the AVX2 kernels. */
int _kroFastWorkersHaveAVX2(void);

#ifdef __cplusplus
}
#endif

#endif /* KRO_FAST_H */
