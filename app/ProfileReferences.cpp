#include "ProfileReferences.h"

// Placeholder while the openers are being built.
kroHPROFILE openStockProfile(const QString&) { return nullptr; }
kroHPROFILE openProfileFromFile(const QString&) { return nullptr; }
kroHPROFILE openProfileFromMem(const QByteArray&) { return nullptr; }
kroHPROFILE getMonitorProfile() { return nullptr; }
QString getICCProfilesDirectory() { return {}; }
QString getColorDirectory() { return {}; }
bool isSandboxed() { return false; }
bool setUserBuiltin(void*) { return false; }
bool isUserBuiltinSet() { return false; }
QImage applyTransform(const QImage*, QList<void*>, int, unsigned) { return {}; }
kroHPROFILE openEmbeddedProfile(const QString&) { return nullptr; }
