/*
 * Pravelle engine extension: the stock profiles the program offers by '*' name.
 *
 * Seventeen of the nineteen stock names are built here from their primaries, white points and curves,
 * each with its own 'desc' text and the program's 'cprt' text. The other two need bytes that only the
 * program has: "*swop" (a profile shipped among the program's resources) and "*user" (the profile
 * embedded in the last loaded image); the program opens those itself.
 */
#ifndef KROSTOCK_H
#define KROSTOCK_H

#include "kro.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The copyright text of every built stock profile. */
#define KROX_STOCK_COPYRIGHT "Created by Vorelix tool. No copyright, use freely."

/* The number of stock names, and the name at index i (0 .. count-1) in the program's order, from
   "*srgb" to "*user"; NULL past the end. */
uint32_t kroxStockProfileCount(void);
const char* kroxStockProfileName(uint32_t i);

/* Whether the text is one of the stock names, compared exactly (case-sensitive). */
kroBool kroxIsStockProfileName(const char* name);

/* A new profile for one of the built stock names (every one but "*swop" and "*user"), in the context
   given; NULL for any other text, or when building fails. The caller closes it. */
kroHPROFILE kroxCreateStockProfile(kroContext ContextID, const char* name);

/* Writes the description (and, once that succeeded, the stock copyright text) as 'desc' and 'cprt',
   for language "en", country "US", replacing what was there. */
kroBool kroxWriteStockTexts(kroHPROFILE hProfile, const wchar_t* description);

#ifdef __cplusplus
}
#endif

#endif
