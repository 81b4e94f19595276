// Pieces the harnesses share. For the tag-type harnesses: a tag laid out as a profile holds it (type base,
// then body), reading one through a type's handler, writing one into a block of exactly its size. For the
// harnesses that open whole profiles: reading and evaluating every pipeline a profile offers, decoding every
// tag, and saving to memory and to a file with each image reopened. And an error handler that keeps the
// engine's messages out of the fuzzer's output.
//
// A check that fails calls abort(), so libFuzzer reports the input; the comment beside it names the fault.

#pragma once

#include "kro_profile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

// Swallows every error the engine reports.
inline void Quiet(kroContext, uint32_t, const char*) {}

// A whole tag: the type base (signature and 4 reserved bytes), then the body.
inline std::vector<uint8_t> WholeTag(kroTagTypeSignature sig, const uint8_t* body, size_t size)
{
    std::vector<uint8_t> tag = {(uint8_t)(sig >> 24), (uint8_t)(sig >> 16), (uint8_t)(sig >> 8), (uint8_t)sig,
                                0, 0, 0, 0};
    tag.insert(tag.end(), body, body + size);
    return tag;
}

// Reads a whole tag of size bytes (at least its type base) through e; NULL when the type base is not e's or
// the handler refuses the body. *n gets the item count the handler reports.
inline void* ReadWholeTag(kroTagTypeEntry* e, const uint8_t* tag, uint32_t size, uint32_t* n)
{
    kroIOHandler* io = kroOpenIOhandlerFromMem(e->ContextID, (void*)tag, size, "r");
    if (io == NULL) return NULL;
    void* obj = NULL;
    *n = 0;
    if (_kroReadTypeBase(io) == e->Signature) obj = e->ReadPtr(e, io, n, size - 8);
    kroCloseIOhandler(io);
    return obj;
}

// The whole tag (type base and body) that one object writes, measured first with the counting handler;
// empty when the writer refuses. A write the counting handler took must fill a block of the measured size
// exactly: anything else traps.
inline std::vector<uint8_t> WriteWholeTag(kroTagTypeEntry* e, void* obj)
{
    kroIOHandler* counter = kroOpenIOhandlerFromNULL(NULL);
    if (counter == NULL) return {};
    const bool measured = _kroWriteTypeBase(counter, e->Signature) && e->WritePtr(e, counter, obj, 1);
    const uint32_t size = counter->UsedSpace;
    kroCloseIOhandler(counter);
    if (!measured || size == 0) return {};

    std::vector<uint8_t> out(size);
    kroIOHandler* io = kroOpenIOhandlerFromMem(NULL, out.data(), size, "w");
    if (io == NULL) return {};
    const bool ok = _kroWriteTypeBase(io, e->Signature) && e->WritePtr(e, io, obj, 1) && io->UsedSpace == size;
    kroCloseIOhandler(io);
    if (!ok) __builtin_trap();
    return out;
}

// ---------------------------------------------------------------------------------------------- pipelines

// Pipelines beyond these bounds (a very long chain of stages, a huge table) are read and freed but not
// evaluated, so that the work for one input stays bounded.
constexpr uint32_t kMaxEvaluatedStages = 64;
constexpr uint32_t kMaxEvaluatedClutEntries = 1u << 20;

inline bool CheapToEvaluate(const kroPipeline* lut)
{
    uint32_t stages = 0;
    for (kroStage* mpe = kroPipelineGetPtrToFirstStage(lut); mpe != NULL; mpe = kroStageNext(mpe)) {
        if (++stages > kMaxEvaluatedStages) return false;
        if (kroStageType(mpe) != kroStageTypeCLut) continue;
        const _kroStageCLutData* clut = (const _kroStageCLutData*)kroStageData(mpe);
        if (clut != NULL && clut->nEntries > kMaxEvaluatedClutEntries) return false;
    }
    return true;
}

// Evaluates lut at a few points in 16-bit and in float. The buffers are exactly as wide as the pipeline's
// ends, so the sanitizer sees any access past them; each point runs twice over differently filled outputs,
// and the two results must agree bit for bit: an output channel the evaluator leaves unwritten (or fills
// from uninitialised memory) shows as a difference. Float results may be any value, NaN included.
inline void EvaluatePipeline(const kroPipeline* lut)
{
    if (lut == NULL || !CheapToEvaluate(lut)) return;
    const uint32_t nIn = kroPipelineInputChannels(lut);
    const uint32_t nOut = kroPipelineOutputChannels(lut);
    if (nIn > KRO_MAX_STAGE_CHANNELS || nOut > KRO_MAX_STAGE_CHANNELS) abort(); /* ends wider than a stage */

    static const float kPoints[] = {0.0f, 1.0f, 0.5f, 0.2f, -0.25f, 1.5f};
    constexpr size_t kNumPoints = sizeof kPoints / sizeof kPoints[0];
    std::vector<float> in(nIn), outA(nOut), outB(nOut);
    std::vector<uint16_t> in16(nIn), out16A(nOut), out16B(nOut);
    for (size_t p = 0; p < kNumPoints; ++p) {
        // Channels vary within a point, so no table is probed only along its neutral axis.
        for (uint32_t c = 0; c < nIn; ++c) {
            in[c] = kPoints[(p + c) % kNumPoints];
            const float unit = in[c] < 0 ? 0 : in[c] > 1 ? 1 : in[c];
            in16[c] = (uint16_t)(unit * 65535.0f + 0.5f);
        }
        std::fill(out16A.begin(), out16A.end(), (uint16_t)0x0000);
        std::fill(out16B.begin(), out16B.end(), (uint16_t)0xA5A5);
        kroPipelineEval16(in16.data(), out16A.data(), lut);
        kroPipelineEval16(in16.data(), out16B.data(), lut);
        if (out16A != out16B) abort(); /* a 16-bit output left unwritten, or evaluation not deterministic */

        std::fill(outA.begin(), outA.end(), 0.0f);
        std::fill(outB.begin(), outB.end(), -12345.0f);
        kroPipelineEvalFloat(in.data(), outA.data(), lut);
        kroPipelineEvalFloat(in.data(), outB.data(), lut);
        if (nOut > 0 && memcmp(outA.data(), outB.data(), nOut * sizeof(float)) != 0)
            abort(); /* a float output left unwritten, or evaluation not deterministic */
    }
}

inline void EvaluateAndFree(kroPipeline* lut)
{
    EvaluatePipeline(lut);
    kroPipelineFree(lut);
}

// TRUE when the profile holds a table made for this intent in one direction: the float one ('D2Bn' or
// 'B2Dn') or the 16-bit one ('A2Bn' or 'B2An'; absolute colorimetric has none of its own and shares the
// relative colorimetric one).
inline bool HoldsIntentTable(kroHPROFILE h, kroRenderingIntent intent, bool toDevice)
{
    const uint8_t n = (uint8_t)('0' + intent);
    const uint8_t n16 = intent == kroIntentAbsoluteColorimetric ? (uint8_t)'1' : n;
    if (toDevice) return kroIsTag(h, KRO_SIG('B', '2', 'D', n)) || kroIsTag(h, KRO_SIG('B', '2', 'A', n16));
    return kroIsTag(h, KRO_SIG('D', '2', 'B', n)) || kroIsTag(h, KRO_SIG('A', '2', 'B', n16));
}

// Every pipeline the profile offers: the input (device to PCS), output (PCS to device) and device-link
// readings for the four ICC intents, each evaluated, and intent support asked in every direction.
// An intent without a table of its own falls back to the same source as every other such intent (the
// intent 0 table or the matrix-shaper), so that fallback is read once: building it can cost far more than
// the rest of a run (a matrix-shaper's output reverses its three curves). Without fallbacks, only the
// intents' own tables are read.
inline void ReadEveryPipeline(kroHPROFILE h, bool withFallbacks = true)
{
    bool inputFallbackRead = false, outputFallbackRead = false;
    for (kroRenderingIntent intent = 0; intent <= kroIntentAbsoluteColorimetric; ++intent) {
        const bool ownInput = HoldsIntentTable(h, intent, false);
        if (ownInput || (withFallbacks && !inputFallbackRead)) {
            EvaluateAndFree(_kroReadInputLUT(h, intent));
            EvaluateAndFree(_kroReadDevicelinkLUT(h, intent));
            inputFallbackRead = inputFallbackRead || !ownInput;
        }
        const bool ownOutput = HoldsIntentTable(h, intent, true);
        if (ownOutput || (withFallbacks && !outputFallbackRead)) {
            EvaluateAndFree(_kroReadOutputLUT(h, intent));
            outputFallbackRead = outputFallbackRead || !ownOutput;
        }
        for (kroUsedDirection dir : {kroUsedAsInput, kroUsedAsOutput, kroUsedAsProof}) {
            (void)kroIsIntentSupported(h, intent, dir);
            (void)kroIsCLUT(h, intent, dir);
        }
    }
}

// ------------------------------------------------------------------------------------------------- tags

// What a profile's directory holds: each tag and whether it decoded.
struct TagCensus {
    std::vector<kroTagSignature> present;
    std::vector<kroTagSignature> decoded;
};

// Decodes every tag of the directory (as an object and as raw bytes); deleted slots are skipped.
inline TagCensus DecodeEveryTag(kroHPROFILE h)
{
    TagCensus census;
    const uint32_t n = kroGetTagCount(h);
    for (uint32_t i = 0; i < n; ++i) {
        const kroTagSignature sig = kroGetTagSignature(h, i);
        if (sig == 0) continue;
        census.present.push_back(sig);
        if (kroReadTag(h, sig) != NULL) census.decoded.push_back(sig);
        uint8_t head[16];
        (void)kroReadRawTag(h, sig, head, sizeof head);
    }
    return census;
}

inline bool Holds(const std::vector<kroTagSignature>& list, kroTagSignature sig)
{
    for (kroTagSignature s : list)
        if (s == sig) return true;
    return false;
}

// A saved image reopened: it must open, hold every tag the source held, and decode every tag that decoded
// in the source. With pipelines, the tables the save wrote for each intent are read and evaluated too (the
// fallbacks are built from tags the tag-type harnesses already write back).
inline void CheckReopened(kroHPROFILE again, const TagCensus& source, bool pipelines)
{
    if (again == NULL) abort(); /* a save wrote something that is not a profile */
    if (pipelines) ReadEveryPipeline(again, false);
    const TagCensus saved = DecodeEveryTag(again);
    for (kroTagSignature sig : source.present)
        if (!Holds(saved.present, sig)) abort(); /* a tag of the source is missing from the save */
    for (kroTagSignature sig : source.decoded)
        if (!Holds(saved.decoded, sig)) abort(); /* a tag that decoded before the save does not after it */
}

// ------------------------------------------------------------------------------------------------ saving

// The profile saved to memory (measured first); empty when the engine refuses the save. A block one byte
// short must be refused.
inline std::vector<uint8_t> SaveToMemory(kroHPROFILE h)
{
    uint32_t needed = 0;
    if (!kroSaveProfileToMem(h, NULL, &needed) || needed == 0) return {};
    std::vector<uint8_t> out(needed);
    uint32_t room = needed;
    if (!kroSaveProfileToMem(h, out.data(), &room)) abort(); /* measured, then refused at that size */
    if (room != needed) abort();                                /* measured and written sizes disagree */
    room = needed - 1;
    if (kroSaveProfileToMem(h, out.data(), &room)) abort(); /* too small a block accepted */
    return out;
}

// One scratch file name per process under /tmp, reused by every input. The file lives only while one input
// is checked (a run stopped by a finding leaves it behind, beside the reproducer).
inline const char* ScratchProfilePath()
{
    static char path[64];
    static const bool made = [] {
        snprintf(path, sizeof path, "/tmp/pravelle-fuzz-%ld.icc", (long)getpid());
        return true;
    }();
    (void)made;
    return path;
}

inline std::vector<uint8_t> ReadWholeFile(const char* path)
{
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path, "rb");
    if (f == NULL) return bytes;
    uint8_t chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(f);
    return bytes;
}

// Saves the profile to memory and to the scratch file. Either save may be refused (a tag no writer can
// hold), but the two must agree: the file save succeeds exactly when the memory save does, with the same
// bytes. Each image is reopened (from memory, and from the file) and its tags decoded; the tables of the
// memory one are read and evaluated. Returns the memory image, empty when the save was refused.
inline std::vector<uint8_t> SaveAndReopen(kroHPROFILE h, const TagCensus& source)
{
    const std::vector<uint8_t> image = SaveToMemory(h);
    const char* path = ScratchProfilePath();
    unlink(path);
    const bool filed = kroSaveProfileToFile(h, path) != FALSE;
    if (filed != !image.empty()) abort(); /* saving to a file and to memory disagree on success */
    if (image.empty()) {
        unlink(path);
        return image;
    }
    if (ReadWholeFile(path) != image) abort(); /* the file holds other bytes than the memory save */

    kroHPROFILE fromMem = kroOpenProfileFromMem(image.data(), (uint32_t)image.size());
    CheckReopened(fromMem, source, true);
    kroCloseProfile(fromMem);
    kroHPROFILE fromFile = kroOpenProfileFromFile(path, "r");
    CheckReopened(fromFile, source, false);
    kroCloseProfile(fromFile);
    unlink(path);
    return image;
}
