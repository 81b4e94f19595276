// A holder of one engine profile handle that closes it when the holder goes: the cached device links of
// the adjusted-profile builder live in such holders until the program's static objects are destroyed.
#pragma once

#include "kro.h"

class AutoclosedProfile {
public:
    AutoclosedProfile() = default;
    AutoclosedProfile(const AutoclosedProfile&) = delete;
    AutoclosedProfile& operator=(const AutoclosedProfile&) = delete;
    virtual ~AutoclosedProfile()
    {
        if (profile != nullptr) kroCloseProfile(profile);
    }

    kroHPROFILE profile = nullptr;
};
