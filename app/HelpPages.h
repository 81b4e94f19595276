// The Help menu's outside pages: the user manual (a PDF in the program's data folder, opened in the
// desktop's viewer) and the update page (opened in the desktop's browser). Nothing is read back.
#pragma once

#include <QString>
#include <QUrl>

// The product identifier (a GUID in braces) and the update host, settings of the build.
QString productIdentifier();
QString updateHost();

// The manual's path: the program's data folder (share/pravelle beside the program's bin folder) +
// "/manual.pdf".
QString userManualPath();
// Opens the manual with QDesktopServices; no message when it is missing.
void openUserManual();

// The update page's address for the product and version: https://<host>/update.php?app=linux_<id>_<version>.
QUrl updatePageUrl(const QString& product, const QString& version);
// Opens the update page with QDesktopServices; nothing is read back, no message is shown.
void doCheckForUpdates(const QString& product, const QString& version);
