#include "DisplayProfileStore.h"

// Placeholder while the store is being built.
DisplayProfileStore::DisplayProfileStore(const QString& fileName) : fileName_(fileName) {}
QString DisplayProfileStore::keyFor(const QString&, const QString&, const QString&, const QString& outputName)
{
    return QStringLiteral("output:") + outputName;
}
QString DisplayProfileStore::path(const QString&) const { return {}; }
bool DisplayProfileStore::setPath(const QString&, const QString&) { return false; }
