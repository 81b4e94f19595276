/*
 * Pravelle engine extension: the proofing table.
 *
 * Gives a profile the device-to-PCS table (A2B0, A2B1 or A2B2) of another RGB
 * profile, so that a saved adjusted display profile still describes the untouched
 * base display in that direction.
 *
 * The source's own table is copied when it is stored in the type the target writes
 * at its version ('mft2' below 4.0, 'mAB ' from 4.0 on) and both profiles are on the
 * same side of 4.0: those types hold Lab in different encodings (version 2 and
 * version 4), so any other copy would shift the colours or could not be written.
 * Otherwise a 17 x 17 x 17 table is sampled from a transform of the source to Lab,
 * with the lightness lifted from 0 ... 100 into 3.1372 ... 100, and encoded for the
 * target's version.
 */
#ifndef KROPROOF_H
#define KROPROOF_H

#include "kro.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes into Target the device-to-PCS table of the RGB profile Source for Intent 0, 1 or 2
   ('A2B0', 'A2B1', 'A2B2'): the source's own when it fits, else one sampled in Target's context.
   Returns the result of writing the tag; FALSE, with nothing written, for another intent, a source
   that gives no transform to Lab, or a failure while sampling. */
kroBool kroxCreateProofingTable(kroHPROFILE Target, kroHPROFILE Source, uint32_t Intent);

#ifdef __cplusplus
}
#endif

#endif
