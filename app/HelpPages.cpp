#include "HelpPages.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>

// Both come from the build (CMake cache variables PRAVELLE_PRODUCT_GUID and PRAVELLE_UPDATE_HOST).
#ifndef PRAVELLE_PRODUCT_GUID
#error "PRAVELLE_PRODUCT_GUID must be defined by the build"
#endif
#ifndef PRAVELLE_UPDATE_HOST
#error "PRAVELLE_UPDATE_HOST must be defined by the build"
#endif

QString productIdentifier() { return QStringLiteral(PRAVELLE_PRODUCT_GUID); }

QString updateHost() { return QStringLiteral(PRAVELLE_UPDATE_HOST); }

QString userManualPath()
{
    // bin/ and share/pravelle/ sit side by side in the build folder as in the installed tree.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/pravelle/manual.pdf"));
}

void openUserManual()
{
    // The desktop's viewer reports a missing file itself, if at all; the program says nothing.
    QDesktopServices::openUrl(QUrl::fromLocalFile(userManualPath()));
}

QUrl updatePageUrl(const QString& product, const QString& version)
{
    const QString address = QStringLiteral("https://") + updateHost() + QStringLiteral("/update.php?app=linux_") +
                            product + QLatin1Char('_') + version;
    return QUrl(address, QUrl::TolerantMode);
}

void doCheckForUpdates(const QString& product, const QString& version)
{
    QDesktopServices::openUrl(updatePageUrl(product, version));
}
