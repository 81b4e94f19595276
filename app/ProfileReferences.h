// Profile references and the functions that turn them into engine profiles.
//
// A profile reference is a text: the path of an ICC file, or one of the stock names beginning with '*'
// ("*srgb", ... "*user"), matched exactly and case-sensitively; any other text, a '*' name outside the
// list included, is a file path. Every handle returned is new and belongs to the caller, who closes it
// with kroCloseProfile. GUI thread only.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include "kro.h"

// A stock profile by name, else openProfileFromFile(ref). NULL when nothing opens.
kroHPROFILE openStockProfile(const QString& ref);
// The file at path (its name passed to the engine through QFile::encodeName); NULL when it does not
// open as a profile, or is no regular file.
kroHPROFILE openProfileFromFile(const QString& path);
// NULL for an empty array or bytes that are no profile.
kroHPROFILE openProfileFromMem(const QByteArray& bytes);
// The main display's profile, sRGB when it has none.
kroHPROFILE getMonitorProfile();
// The user's profile folder, $XDG_DATA_HOME/icc (by default ~/.local/share/icc); it is not created here.
QString getICCProfilesDirectory();
QString getColorDirectory();
// Whether the program runs in a sandbox: under Flatpak (/.flatpak-info exists) or Snap (SNAP is set).
bool isSandboxed();
// The same test with the Flatpak marker looked for at the path given (tests point it into a scratch folder).
bool isSandboxedWith(const QString& flatpakInfo);
// Keeps the profile's serialised bytes as the "*user" built-in (NULL clears them); false when the
// profile cannot be serialised, which leaves the bytes as they were.
bool setUserBuiltin(void* profile);
bool isUserBuiltinSet();
// The source converted through the chain of profiles, in the source's own format; a null image for a
// format outside the table or when no transform can be built.
QImage applyTransform(const QImage* source, QList<void*> profiles, int intent, unsigned flags);
// The profile embedded in a JPEG or PNG file; NULL when there is none.
kroHPROFILE openEmbeddedProfile(const QString& path);
