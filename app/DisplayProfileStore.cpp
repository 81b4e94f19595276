// The assignments live in the group [profiles] of an INI file written by QSettings, one entry per
// display key. QSettings takes '/' and '\' in a key as group separators, so keys are stored with '%',
// '/' and '\' percent-encoded; QSettings escapes whatever else an INI key cannot hold on its own.

#include "DisplayProfileStore.h"

#include "ProfileReferences.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {

const QString kGroup = QStringLiteral("profiles");

QString EncodeKey(const QString& key)
{
    QString out;
    out.reserve(key.size());
    for (QChar c : key) {
        if (c == QLatin1Char('%')) out += QStringLiteral("%25");
        else if (c == QLatin1Char('/')) out += QStringLiteral("%2F");
        else if (c == QLatin1Char('\\')) out += QStringLiteral("%5C");
        else out += c;
    }
    return out;
}

int HexDigit(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    return -1;
}

// The inverse of EncodeKey; a '%' not followed by two hex digits (a hand-edited file) stays as it is.
QString DecodeKey(const QString& stored)
{
    QString out;
    out.reserve(stored.size());
    for (qsizetype i = 0; i < stored.size(); ++i) {
        if (stored[i] == QLatin1Char('%') && i + 2 < stored.size() && HexDigit(stored[i + 1]) >= 0 &&
            HexDigit(stored[i + 2]) >= 0) {
            out += QChar(HexDigit(stored[i + 1]) * 16 + HexDigit(stored[i + 2]));
            i += 2;
        } else {
            out += stored[i];
        }
    }
    return out;
}

// A file-system path from the root: Qt also counts its resource paths (":/...") as absolute, and those
// are no file a display can be given.
bool IsAbsoluteFilePath(const QString& path)
{
    return QDir::isAbsolutePath(path) && !path.startsWith(QLatin1Char(':'));
}

QString DefaultFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Vorelix/display-profiles.ini");
}

} // namespace

DisplayProfileStore::DisplayProfileStore(const QString& fileName)
    : fileName_(fileName.isEmpty() ? DefaultFile() : fileName)
{
}

QString DisplayProfileStore::keyFor(const QString& edidSerial, const QString& maker, const QString& model,
                                    const QString& outputName)
{
    if (!edidSerial.isEmpty())
        return QStringLiteral("edid:%1:%2:%3").arg(maker, model, edidSerial);
    if (!model.isEmpty()) return QStringLiteral("model:%1:%2").arg(maker, model);
    return QStringLiteral("output:") + outputName;
}

void DisplayProfileStore::refresh() const
{
    const QFileInfo info(fileName_);
    const bool exists = info.isFile();
    const qint64 size = exists ? info.size() : -1;
    const qint64 mtime = exists ? info.lastModified().toMSecsSinceEpoch() : -1;
    if (loaded_ && size == size_ && mtime == mtimeMs_) return;

    paths_.clear();
    if (exists) {
        ++reads_;
        QSettings settings(fileName_, QSettings::IniFormat);
        settings.beginGroup(kGroup);
        const QStringList keys = settings.childKeys();
        for (const QString& k : keys) paths_.insert(DecodeKey(k), settings.value(k).toString());
    }
    size_ = size;
    mtimeMs_ = mtime;
    loaded_ = true;
}

QString DisplayProfileStore::path(const QString& key) const
{
    if (key.isEmpty()) return {};
    refresh();
    const QString p = paths_.value(key);
    if (!IsAbsoluteFilePath(p)) return {};
    return p;
}

bool DisplayProfileStore::setPath(const QString& key, const QString& path)
{
    if (key.isEmpty()) return false;
    if (!path.isEmpty() && !IsAbsoluteFilePath(path)) return false;
    const QFileInfo info(fileName_);
    if (!QDir().mkpath(info.absolutePath())) return false;
    {
        // QSettings writes through a temporary file renamed over the old one, under a lock file.
        QSettings settings(fileName_, QSettings::IniFormat);
        settings.beginGroup(kGroup);
        if (path.isEmpty()) settings.remove(EncodeKey(key));
        else settings.setValue(EncodeKey(key), path);
        settings.endGroup();
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            loaded_ = false;
            return false;
        }
    }
    loaded_ = false;  // read back on the next path(), as another process would see it
    return true;
}

bool DisplayProfileStore::isRgbDisplayProfileFile(const QString& path)
{
    if (path.isEmpty()) return false;
    kroHPROFILE h = openProfileFromFile(path);  // refuses anything but a regular file, never blocks
    if (h == nullptr) return false;
    const bool ok = kroGetColorSpace(h) == kroColorSpaceRGB && kroGetDeviceClass(h) == kroProfileClassDisplay;
    kroCloseProfile(h);
    return ok;
}
