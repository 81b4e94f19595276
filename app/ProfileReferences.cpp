// Profile references: stock names and file paths turned into engine profiles, the "*user" built-in,
// the user's profile folder, the sandbox test and the conversion of a Qt image through a profile chain.

#include "ProfileReferences.h"

#include "kroembed.h"
#include "krostock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLatin1String>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The serialised profile that "*user" opens; empty means not set. GUI thread only, so no lock.
QByteArray& UserBuiltinBytes()
{
    static QByteArray bytes;
    return bytes;
}

// The program's own CMYK printer profile, among its resources.
constexpr char kSwopResource[] = ":/profiles/SwopV4.icc";

// Where Flatpak puts its marker file inside every sandbox it runs.
constexpr char kFlatpakInfo[] = "/.flatpak-info";

// The file at path opened for reading, when it is a regular file; NULL otherwise. The name goes to the
// system as QFile::encodeName gives it, so names that are not valid UTF-8 still open. The file is
// opened without blocking and then checked on its descriptor: a FIFO or a device put at the path
// cannot hold the caller (an open for reading of a FIFO without a writer waits for one), and the
// check cannot be raced by a rename between a test of the name and the open.
FILE* OpenRegularFile(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty() || name.contains('\0')) return nullptr;
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    FILE* f = ::fdopen(fd, "rb");
    if (f == nullptr) ::close(fd);
    return f;
}

// The pixel-format word of a Qt image format; 0 for a format the conversion does not take.
kroPixelFormat FormatOf(QImage::Format format)
{
    switch (format) {
    case QImage::Format_Invalid:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        // 0xAARRGGBB in a native 32-bit word: bytes B, G, R, A on a little-endian machine, A, R, G, B
        // on a big-endian one.
#if Q_BYTE_ORDER == Q_BIG_ENDIAN
        return KRO_COLORSPACE_SH(KRO_PT_RGB) | KRO_EXTRA_SH(1) | KRO_CHANNELS_SH(3) | KRO_BYTES_SH(1) |
               KRO_SWAPFIRST_SH(1);
#else
        return KRO_FORMAT_BGRA_8;
#endif
    case QImage::Format_RGB888:
        return KRO_FORMAT_RGB_8;
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
        return KRO_FORMAT_RGBA_8;
    case QImage::Format_Grayscale8:
        return KRO_FORMAT_GRAY_8;
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
        // Four 16-bit words R, G, B, A in memory order, each in the machine's own byte order.
        return KRO_FORMAT_RGBA_16;
    case QImage::Format_Grayscale16:
        return KRO_FORMAT_GRAY_16;
    case QImage::Format_BGR888:
        return KRO_FORMAT_BGR_8;
    default:
        return 0;
    }
}

} // namespace

kroHPROFILE openStockProfile(const QString& ref)
{
    if (ref == QLatin1String("*swop")) {
        QFile f(QString::fromLatin1(kSwopResource));
        if (!f.open(QIODevice::ReadOnly)) return nullptr;
        return openProfileFromMem(f.readAll());
    }
    if (ref == QLatin1String("*user")) return openProfileFromMem(UserBuiltinBytes());
    // Compared as texts, so that a reference with a NUL or other characters after a stock name is no
    // stock name.
    for (uint32_t i = 0; i < kroxStockProfileCount(); i++) {
        const char* name = kroxStockProfileName(i);
        if (ref == QLatin1String(name)) return kroxCreateStockProfile(nullptr, name);
    }
    return openProfileFromFile(ref);
}

kroHPROFILE openProfileFromFile(const QString& path)
{
    FILE* f = OpenRegularFile(path);
    if (f == nullptr) return nullptr;
    // The profile takes the stream over, and closes it itself when opening fails.
    return kroOpenProfileFromStream(f, "r");
}

kroHPROFILE openProfileFromMem(const QByteArray& bytes)
{
    if (bytes.isEmpty() || static_cast<quint64>(bytes.size()) > std::numeric_limits<uint32_t>::max())
        return nullptr;
    return kroOpenProfileFromMem(bytes.constData(), static_cast<uint32_t>(bytes.size()));
}

kroHPROFILE getMonitorProfile()
{
    // The display controller's profile of the main display takes this place once there is one; until
    // then every display is taken as sRGB.
    return kroCreate_sRGBProfile();
}

QString getICCProfilesDirectory()
{
    // $XDG_DATA_HOME/icc; a relative XDG_DATA_HOME is invalid and ignored, as the XDG base directory
    // rules say, in favour of the default ~/.local/share.
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base)) base = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QStringLiteral("/icc"));
}

QString getColorDirectory()
{
    return getICCProfilesDirectory();
}

bool isSandboxedWith(const QString& flatpakInfo)
{
    if (!qEnvironmentVariableIsEmpty("SNAP")) return true;
    return QFileInfo::exists(flatpakInfo);
}

bool isSandboxed()
{
    return isSandboxedWith(QString::fromLatin1(kFlatpakInfo));
}

bool setUserBuiltin(void* profile)
{
    if (profile == nullptr) {
        UserBuiltinBytes().clear();
        return true;
    }
    uint32_t size = 0;
    if (!kroSaveProfileToMem(profile, nullptr, &size) || size == 0 ||
        static_cast<quint64>(size) > static_cast<quint64>(std::numeric_limits<qsizetype>::max()))
        return false;
    // Serialised aside first, so that a failing save leaves the previous bytes in place.
    QByteArray bytes(static_cast<qsizetype>(size), '\0');
    if (!kroSaveProfileToMem(profile, bytes.data(), &size)) return false;
    UserBuiltinBytes() = bytes;
    return true;
}

bool isUserBuiltinSet()
{
    return !UserBuiltinBytes().isEmpty();
}

QImage applyTransform(const QImage* source, QList<void*> profiles, int intent, unsigned flags)
{
    if (source == nullptr || source->isNull()) return {};
    const kroPixelFormat format = FormatOf(source->format());
    if (format == 0) return {};
    if (profiles.isEmpty() || profiles.size() > 255 || profiles.contains(static_cast<void*>(nullptr))) return {};
    if (intent < 0) return {};

    QImage out(source->size(), source->format());
    if (out.isNull()) return {};
    // The engine writes the colour channels only: alpha that the flags do not copy comes out opaque,
    // as the formats without alpha (RGB32, RGBX) require of their padding.
    std::memset(out.bits(), 0xFF, static_cast<size_t>(out.sizeInBytes()));

    kroHTRANSFORM t = kroCreateMultiprofileTransform(profiles.data(), static_cast<uint32_t>(profiles.size()),
                                                     format, format, static_cast<kroRenderingIntent>(intent), flags);
    if (t == nullptr) return {};
    kroDoTransformLineStride(t, source->constBits(), out.bits(), static_cast<uint32_t>(source->width()),
                             static_cast<uint32_t>(source->height()), static_cast<uint32_t>(source->bytesPerLine()),
                             static_cast<uint32_t>(out.bytesPerLine()), 0, 0);
    kroDeleteTransform(t);
    return out;
}

kroHPROFILE openEmbeddedProfile(const QString& path)
{
    FILE* f = OpenRegularFile(path);
    if (f == nullptr) return nullptr;
    size_t size = 0;
    void* bytes = kroxReadEmbeddedProfile(f, &size);
    std::fclose(f);
    if (bytes == nullptr) return nullptr;
    kroHPROFILE h = nullptr;
    if (size > 0 && size <= std::numeric_limits<uint32_t>::max())
        h = kroOpenProfileFromMem(bytes, static_cast<uint32_t>(size));
    std::free(bytes);
    return h;
}
