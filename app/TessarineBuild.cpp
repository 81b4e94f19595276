// The adjusted-profile builder: the adjusted display profile rebuilt from the base profile and the
// adjustments, in LUT mode or matrix-shaper mode, with the three expensive links cached by signature.
#include "Tessarine.h"

#include "ui_Tessarine.h"

#include "AutoclosedProfile.h"
#include "ViewingConditions.h"

// Placeholders while the builder is being built.
bool Tessarine::regenerateProfile() { return false; }
QString Tessarine::curves_signature() const { return {}; }
QString Tessarine::viewing_conditions_signature() const { return {}; }
QString Tessarine::cube_file_signature() const { return {}; }
kroHPROFILE Tessarine::get_curves_devicelink() { return nullptr; }
kroHPROFILE Tessarine::get_viewing_conditions_devicelink() { return nullptr; }
kroHPROFILE Tessarine::get_cube_file_devicelink() { return nullptr; }
const ViewingConditionsEntry* Tessarine::getViewingConditions() const { return nullptr; }
