/*
 * Vorelix colour engine: switches of the fused workers, for tests and benchmarks.
 * Internal to the engine; not part of the public API.
 */
#ifndef KRO_FAST_H
#define KRO_FAST_H

#ifdef __cplusplus
extern "C" {
#endif

/* How transforms made from now on, and fused workers running from now on, behave:
   0 (the default) fused workers with the best kernel this processor runs; 1 fused workers with the
   portable kernels only; 2 no fused workers (transforms keep their generic worker). Not for
   threads running transforms at the same time as it changes. */
enum {
    kroFastWorkersBest = 0,
    kroFastWorkersPortable = 1,
    kroFastWorkersOff = 2
};
extern int _kroFastWorkersMode;

/* TRUE when fused workers run the AVX2 kernels in the current mode. */
int _kroFastWorkersUseAVX2(void);

#ifdef __cplusplus
}
#endif

#endif /* KRO_FAST_H */
