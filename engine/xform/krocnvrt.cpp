// Rendering intents and profile linking.

#include "kro_xform.h"

extern "C" {

// Slot 10: rendering intents.
KRO_DEFINE_PLUGIN_LIST_KIND(_kroIntentsPluginChunk, _kroAllocIntentsPluginChunk, _kroRegisterIntentPlugin,
                            kroChunkIntents)

} // extern "C"

// Interim link until the intent table is built: input LUT of the first profile, output LUT of the
// last, with the PCS conversion between them.
extern "C" kroPipeline* _kroLinkChain(kroContext ContextID, uint32_t nProfiles, uint32_t TheIntents[],
                                      kroHPROFILE hProfiles[], kroBool[], double[], uint32_t)
{
    if (nProfiles < 1 || nProfiles > 2) return NULL;
    kroPipeline* result = _kroReadInputLUT(hProfiles[0], TheIntents[0]);
    if (result == NULL || nProfiles == 1) return result;
    kroPipeline* out = _kroReadOutputLUT(hProfiles[1], TheIntents[1]);
    if (out == NULL) {
        kroPipelineFree(result);
        return NULL;
    }
    const kroColorSpaceSignature pcsIn = kroGetPCS(hProfiles[0]), pcsOut = kroGetPCS(hProfiles[1]);
    kroBool ok = TRUE;
    if (pcsIn == kroColorSpaceLab && pcsOut == kroColorSpaceXYZ)
        ok = kroPipelineInsertStage(result, kroAtEnd, _kroStageAllocLab2XYZ(ContextID));
    else if (pcsIn == kroColorSpaceXYZ && pcsOut == kroColorSpaceLab)
        ok = kroPipelineInsertStage(result, kroAtEnd, _kroStageAllocXYZ2Lab(ContextID));
    ok = ok && kroPipelineCat(result, out);
    kroPipelineFree(out);
    if (!ok) {
        kroPipelineFree(result);
        return NULL;
    }
    return result;
}
