#include "HelpPages.h"

// Placeholder while the help pages are being built.
QString productIdentifier() { return {}; }
QString updateHost() { return {}; }
QString userManualPath() { return {}; }
void openUserManual() {}
QUrl updatePageUrl(const QString&, const QString&) { return {}; }
void doCheckForUpdates(const QString&, const QString&) {}
