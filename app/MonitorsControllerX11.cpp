// The X11 backend talks to the server through Qt's own Xlib connection (the xcb platform's Display),
// with RandR 1.5 for monitors, outputs, CRTCs, output properties and gamma tables. Displays are the
// QScreens in Qt's order; each is matched to the RandR monitor whose name, or one of whose outputs'
// names, is the screen's name, and through the monitor's first output that drives a CRTC to that CRTC.
//
// Every request that the server may refuse (a CRTC or output that went away, a property too large) runs
// under a temporary error handler that records the error instead of ending the program, and the server
// is synchronised before the handler is put back, so that the error of this request lands there.
// Property reads are bounded and a property longer than the bound counts as absent.

#include "MonitorsControllerX11.h"

#include "ProfileReferences.h"
#include "kroedid.h"
#include "kroramp.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>
#include <QSaveFile>
#include <QScreen>
#include <QStandardPaths>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <map>
#include <vector>

namespace {

// Largest property read or written, in bytes: far above any real profile or EDID, far below what
// would hurt. Xlib counts property lengths in 32-bit units.
constexpr long kMaxPropertyBytes = 64L * 1024 * 1024;
// An EDID with every extension block it may announce (the count is one byte).
constexpr long kMaxEdidBytes = 256L * 128;
// The ICC header: 128 bytes, the profile size big-endian at 0, the signature 'acsp' at 36.
constexpr qsizetype kIccHeaderSize = 128;
// Files looked at per scan of the profile folders, so a huge folder tree cannot stall the GUI thread.
constexpr int kMaxScannedFiles = 20000;

// The error handler in force while an ErrorTrap is alive: it records the first error code.
int g_trappedError = 0;
int g_trapDepth = 0;

int TrapError(Display*, XErrorEvent* event)
{
    if (g_trappedError == 0) g_trappedError = event->error_code == 0 ? -1 : event->error_code;
    return 0;
}

// Runs the requests made while it lives under TrapError, and tells whether any of them failed.
// Requests that wait for a reply have their error handled while Xlib waits, so a trap over those alone
// costs no extra round trip; one over changes (requests without a reply) synchronises with the server
// first, so that errors of earlier requests go to the handler that was in force for them, and again
// in ok(), so that the errors of its own requests have arrived.
class ErrorTrap {
public:
    enum Kind { Replies, Changes };

    ErrorTrap(Display* dpy, Kind kind) : dpy_(dpy), kind_(kind)
    {
        if (g_trapDepth++ > 0) return;  // inside another trap: its handler is in force already
        if (kind_ == Changes) XSync(dpy_, False);
        g_trappedError = 0;
        previous_ = XSetErrorHandler(TrapError);
    }
    ~ErrorTrap()
    {
        if (--g_trapDepth > 0) return;
        if (kind_ == Changes && !synced_) XSync(dpy_, False);
        XSetErrorHandler(previous_);
        g_trappedError = 0;
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Whether no request so far failed; call it after the last request of the trap.
    bool ok()
    {
        if (kind_ == Changes) XSync(dpy_, False);
        synced_ = true;
        return g_trappedError == 0;
    }

private:
    Display* dpy_;
    Kind kind_;
    bool synced_ = false;
    XErrorHandler previous_ = nullptr;
};

Display* QtDisplay()
{
    if (qGuiApp == nullptr) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->display() : nullptr;
}

Atom AtomNamed(Display* dpy, const char* name, bool onlyIfExists)
{
    return XInternAtom(dpy, name, onlyIfExists ? True : False);
}

// The bytes of an 8-bit property as Xlib returned them; empty for no property, another format, a
// length beyond maxBytes or a failed request.
QByteArray TakeProperty(int status, Atom type, int format, unsigned long nItems, unsigned long bytesAfter,
                        unsigned char* data, long maxBytes)
{
    QByteArray bytes;
    if (status == Success && type != None && format == 8 && bytesAfter == 0 && data != nullptr &&
        nItems <= static_cast<unsigned long>(maxBytes))
        bytes = QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(nItems));
    if (data != nullptr) XFree(data);
    return bytes;
}

QByteArray ReadOutputProperty(Display* dpy, RROutput output, Atom property, long maxBytes)
{
    if (output == None || property == None) return {};
    ErrorTrap trap(dpy, ErrorTrap::Replies);
    Atom type = None;
    int format = 0;
    unsigned long nItems = 0, bytesAfter = 0;
    unsigned char* data = nullptr;
    const int status = XRRGetOutputProperty(dpy, output, property, 0, maxBytes / 4, False, False,
                                            AnyPropertyType, &type, &format, &nItems, &bytesAfter, &data);
    QByteArray bytes = TakeProperty(status, type, format, nItems, bytesAfter, data, maxBytes);
    return trap.ok() ? bytes : QByteArray();
}

QByteArray ReadWindowProperty(Display* dpy, Window window, Atom property, long maxBytes)
{
    if (property == None) return {};
    ErrorTrap trap(dpy, ErrorTrap::Replies);
    Atom type = None;
    int format = 0;
    unsigned long nItems = 0, bytesAfter = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(dpy, window, property, 0, maxBytes / 4, False, AnyPropertyType,
                                          &type, &format, &nItems, &bytesAfter, &data);
    QByteArray bytes = TakeProperty(status, type, format, nItems, bytesAfter, data, maxBytes);
    return trap.ok() ? bytes : QByteArray();
}

// Whether the bytes hold an ICC profile whose header size is what is there: a property cut short (or
// padded) is not a profile.
bool IsIccProfile(const QByteArray& bytes)
{
    if (bytes.size() < kIccHeaderSize) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const quint32 declared = (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | b[3];
    return declared == static_cast<quint64>(bytes.size()) && b[36] == 'a' && b[37] == 'c' && b[38] == 's' &&
           b[39] == 'p';
}

// The root window property that carries the profile of the monitor at this position in the server's
// monitor list (the Xinerama screen number): _ICC_PROFILE for the first, _ICC_PROFILE_<n> after.
QByteArray RootPropertyName(int monitorPosition)
{
    return monitorPosition <= 0 ? QByteArrayLiteral("_ICC_PROFILE")
                                : QByteArrayLiteral("_ICC_PROFILE_") + QByteArray::number(monitorPosition);
}

// A display as found on the server.
struct Target {
    QScreen* screen = nullptr;
    QString outputName;         // RandR output; empty when the screen matched no monitor
    RROutput output = None;
    RRCrtc crtc = None;         // None when no output of the monitor drives a CRTC
    int monitorPosition = -1;   // in XRRGetMonitors' list
};

// The atom's name; called inside an ErrorTrap. An atom keeps its name for the life of the server, so
// each is asked for once.
QString AtomText(Display* dpy, Atom atom)
{
    if (atom == None) return {};
    static QHash<Atom, QString> names;
    static Display* namesOf = nullptr;
    if (namesOf != dpy) {
        names.clear();
        namesOf = dpy;
    }
    const auto known = names.constFind(atom);
    if (known != names.constEnd()) return *known;
    char* name = XGetAtomName(dpy, atom);
    if (name == nullptr) return {};
    const QString text = QString::fromUtf8(name);
    XFree(name);
    names.insert(atom, text);
    return text;
}

// Matches the screen at index to its monitor, output and CRTC; false for an index out of range. A
// screen is matched by its monitor's name or one of the monitor's output names; of the monitor's
// outputs the one named like the screen is taken, else the first that drives a CRTC, else the first.
bool FindTarget(int index, Target& target)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (index < 0 || index >= screens.size()) return false;
    target = Target();
    target.screen = screens[index];
    Display* dpy = QtDisplay();
    if (dpy == nullptr) return true;
    const QString screenName = target.screen->name();
    const Window root = DefaultRootWindow(dpy);

    struct Output {
        RROutput id;
        QString name;
        RRCrtc crtc;
    };
    Target found = target;
    ErrorTrap trap(dpy, ErrorTrap::Replies);
    int nMonitors = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(dpy, root, True, &nMonitors);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(dpy, root);
    for (int m = 0; monitors != nullptr && resources != nullptr && m < nMonitors; ++m) {
        std::vector<Output> outputs;
        for (int k = 0; k < monitors[m].noutput; ++k) {
            XRROutputInfo* info = XRRGetOutputInfo(dpy, resources, monitors[m].outputs[k]);
            if (info == nullptr) continue;
            outputs.push_back({monitors[m].outputs[k], QString::fromUtf8(info->name, info->nameLen), info->crtc});
            XRRFreeOutputInfo(info);
        }
        auto named = std::find_if(outputs.begin(), outputs.end(), [&](const Output& o) { return o.name == screenName; });
        if (named == outputs.end() && AtomText(dpy, monitors[m].name) != screenName) continue;
        if (named == outputs.end())
            named = std::find_if(outputs.begin(), outputs.end(), [](const Output& o) { return o.crtc != None; });
        if (named == outputs.end()) named = outputs.begin();
        if (named != outputs.end()) {
            found.output = named->id;
            found.outputName = named->name;
            found.crtc = named->crtc;
        }
        found.monitorPosition = m;
        break;
    }
    if (resources != nullptr) XRRFreeScreenResources(resources);
    if (monitors != nullptr) XRRFreeMonitors(monitors);
    if (trap.ok()) target = found;
    return true;
}

// What the EDID of a display says, if it has one that parses.
struct Identity {
    bool haveEdid = false;
    kroxEDIDInfo edid{};
};

Identity ReadIdentity(Display* dpy, const Target& target)
{
    Identity id;
    if (dpy == nullptr || target.output == None) return id;
    const Atom edidAtom = AtomNamed(dpy, RR_PROPERTY_RANDR_EDID, true);
    const QByteArray bytes = ReadOutputProperty(dpy, target.output, edidAtom, kMaxEdidBytes);
    id.haveEdid = kroxParseEDID(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                static_cast<size_t>(bytes.size()), &id.edid) != 0;
    return id;
}

QString DisplayName(const Identity& id, const Target& target)
{
    if (id.haveEdid && id.edid.name[0] != '\0') {
        const QString maker = QString::fromLatin1(id.edid.manufacturer);
        const QString model = QString::fromLatin1(id.edid.name);
        // Most displays name themselves after their maker already ("DELL U2720Q" from DEL).
        if (maker.isEmpty() || model.startsWith(maker, Qt::CaseInsensitive)) return model;
        return maker + QLatin1Char(' ') + model;
    }
    QString model = target.screen->model().trimmed();
    // Qt 6.4 leaves the descriptor's 0x0A terminator in the model, shown as a trailing '-'.
    if (model.endsWith(QLatin1Char('-'))) model.chop(1);
    const QString qtName = (target.screen->manufacturer().trimmed() + QLatin1Char(' ') + model).trimmed();
    if (!qtName.isEmpty()) return qtName;
    return target.outputName.isEmpty() ? target.screen->name() : target.outputName;
}

QString StoreKey(const Identity& id, const Target& target)
{
    const QString output = target.outputName.isEmpty() ? target.screen->name() : target.outputName;
    if (!id.haveEdid) return DisplayProfileStore::keyFor({}, {}, {}, output);
    QString serial = QString::fromLatin1(id.edid.serialText);
    if (serial.isEmpty() && id.edid.serialNumber != 0) serial = QString::number(id.edid.serialNumber);
    QString model = QString::fromLatin1(id.edid.name);
    if (model.isEmpty()) model = QStringLiteral("%1").arg(id.edid.productCode, 4, 16, QLatin1Char('0'));
    return DisplayProfileStore::keyFor(serial, QString::fromLatin1(id.edid.manufacturer), model, output);
}

// The folders where profiles live by the XDG and ICC conventions, the user's own first.
QStringList ProfileFolders()
{
    return {getICCProfilesDirectory(), QDir::homePath() + QStringLiteral("/.icc"),
            QStringLiteral("/usr/share/color/icc"), QStringLiteral("/usr/local/share/color/icc"),
            QStringLiteral("/var/lib/color/icc")};
}

// A text for the folders' state: changes when a file is added to or removed from one of them.
QString FoldersStamp()
{
    QString stamp;
    for (const QString& folder : ProfileFolders()) {
        const QFileInfo info(folder);
        stamp += QString::number(info.exists() ? info.lastModified().toMSecsSinceEpoch() : -1) + QLatin1Char(':');
    }
    return stamp;
}

// The first regular file in the profile folders that holds exactly these bytes; empty for none.
QString FindProfileFile(const QByteArray& bytes)
{
    int looked = 0;
    for (const QString& folder : ProfileFolders()) {
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext() && looked < kMaxScannedFiles) {
            const QString path = it.next();
            ++looked;
            const QFileInfo info = it.fileInfo();
            if (!info.isFile() || info.size() != bytes.size()) continue;
            QFile file(path);
            if (file.open(QIODevice::ReadOnly) && file.read(bytes.size() + 1) == bytes)
                return info.absoluteFilePath();
        }
    }
    return {};
}

// The cache file that holds a display's profile bytes when no profile file has them, named by the
// output; written only when its bytes differ.
QString CacheFileFor(const QString& output, const QByteArray& bytes)
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (base.isEmpty()) {
        const QString xdg = qEnvironmentVariable("XDG_CACHE_HOME");
        base = (xdg.isEmpty() || QDir::isRelativePath(xdg) ? QDir::homePath() + QStringLiteral("/.cache") : xdg) +
               QStringLiteral("/pravelle");
    }
    QString name;
    for (QChar c : output) name += (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('-') ? c : QLatin1Char('_');
    if (name.isEmpty()) name = QStringLiteral("display");
    const QString dir = QDir::cleanPath(base + QStringLiteral("/display-profiles"));
    const QString path = QDir(dir).absoluteFilePath(name + QStringLiteral(".icc"));
    {
        QFile existing(path);
        if (existing.open(QIODevice::ReadOnly) && existing.size() == bytes.size() &&
            existing.read(bytes.size() + 1) == bytes)
            return path;
    }
    if (!QDir().mkpath(dir)) return {};
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) return {};
    return path;
}

// The ramp of every CRTC as it was before this process first set one, for the whole process: two
// controllers in one program must not take each other's ramps for the original.
struct SavedRamp {
    int size = 0;
    std::vector<unsigned short> red, green, blue;
};
std::map<RRCrtc, SavedRamp>& SavedRamps()
{
    static std::map<RRCrtc, SavedRamp> saved;
    return saved;
}

bool ReadCrtcRamp(Display* dpy, RRCrtc crtc, SavedRamp& ramp)
{
    ErrorTrap trap(dpy, ErrorTrap::Replies);
    const int size = XRRGetCrtcGammaSize(dpy, crtc);
    if (!trap.ok() || size <= 0) return false;
    XRRCrtcGamma* gamma = XRRGetCrtcGamma(dpy, crtc);
    bool ok = trap.ok() && gamma != nullptr && gamma->size == size;
    if (ok) {
        ramp.size = size;
        ramp.red.assign(gamma->red, gamma->red + size);
        ramp.green.assign(gamma->green, gamma->green + size);
        ramp.blue.assign(gamma->blue, gamma->blue + size);
    }
    if (gamma != nullptr) XRRFreeGamma(gamma);
    return ok;
}

bool WriteCrtcRamp(Display* dpy, RRCrtc crtc, const SavedRamp& ramp)
{
    if (ramp.size <= 0) return false;
    XRRCrtcGamma* gamma = XRRAllocGamma(ramp.size);
    if (gamma == nullptr) return false;
    std::copy(ramp.red.begin(), ramp.red.end(), gamma->red);
    std::copy(ramp.green.begin(), ramp.green.end(), gamma->green);
    std::copy(ramp.blue.begin(), ramp.blue.end(), gamma->blue);
    ErrorTrap trap(dpy, ErrorTrap::Changes);
    XRRSetCrtcGamma(dpy, crtc, gamma);
    const bool ok = trap.ok();
    XRRFreeGamma(gamma);
    return ok;
}

// Puts back every kept ramp whose CRTC still has a table of the same size, and forgets them.
void RestoreSavedRamps()
{
    Display* dpy = QtDisplay();
    auto& saved = SavedRamps();
    if (dpy != nullptr) {
        for (const auto& [crtc, ramp] : saved) {
            SavedRamp now;
            if (ReadCrtcRamp(dpy, crtc, now) && now.size == ramp.size) WriteCrtcRamp(dpy, crtc, ramp);
        }
        XSync(dpy, False);
    }
    saved.clear();
}

// One channel of 256 entries from a table of any size, or the other way round.
void Resample(const unsigned short* in, int nIn, unsigned short* out, int nOut)
{
    static_assert(sizeof(unsigned short) == sizeof(uint16_t));
    if (nIn == nOut) std::copy(in, in + nIn, out);
    else kroxResampleRamp(reinterpret_cast<const uint16_t*>(in), static_cast<uint32_t>(nIn),
                          reinterpret_cast<uint16_t*>(out), static_cast<uint32_t>(nOut));
}

} // namespace

struct MonitorsControllerX11::Impl {
    // Profile bytes already resolved: their hash -> the file that holds them, with the file's size and
    // time then, so a changed file is looked up again. A cache file is trusted only while the profile
    // folders keep their state, so a matching profile installed later is found.
    struct Resolved {
        QString path;
        qint64 size = -1;
        qint64 mtimeMs = -1;
        bool isCacheFile = false;
        QString foldersStamp;
    };
    QHash<QByteArray, Resolved> resolved;

    QString pathFor(const QString& output, const QByteArray& bytes)
    {
        const QByteArray hash = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
        const auto it = resolved.constFind(hash);
        if (it != resolved.constEnd()) {
            const QFileInfo info(it->path);
            if (info.isFile() && info.size() == it->size && info.lastModified().toMSecsSinceEpoch() == it->mtimeMs &&
                (!it->isCacheFile || it->foldersStamp == FoldersStamp()))
                return it->path;
        }
        Resolved r;
        r.path = FindProfileFile(bytes);
        if (r.path.isEmpty()) {
            r.path = CacheFileFor(output, bytes);
            r.isCacheFile = true;
            r.foldersStamp = FoldersStamp();
        }
        if (r.path.isEmpty()) return {};
        const QFileInfo info(r.path);
        r.size = info.size();
        r.mtimeMs = info.lastModified().toMSecsSinceEpoch();
        resolved.insert(hash, r);
        return r.path;
    }
};

MonitorsControllerX11::MonitorsControllerX11(const QString& storeFile) : d_(new Impl), store_(storeFile)
{
    // One connection for the process, made with the first controller: the ramps are kept per process.
    static QPointer<QCoreApplication> connectedTo;
    QCoreApplication* app = QCoreApplication::instance();
    if (app != nullptr && connectedTo != app) {
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, &RestoreSavedRamps);
        connectedTo = app;
    }
}

MonitorsControllerX11::~MonitorsControllerX11()
{
    restoreRamps();
}

bool MonitorsControllerX11::available()
{
    Display* dpy = QtDisplay();
    if (dpy == nullptr) return false;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(dpy, &eventBase, &errorBase)) return false;
    if (!XRRQueryVersion(dpy, &major, &minor)) return false;
    return major > 1 || (major == 1 && minor >= 5);
}

int MonitorsControllerX11::count()
{
    return static_cast<int>(QGuiApplication::screens().size());
}

std::u32string MonitorsControllerX11::name(int index)
{
    Target target;
    if (!FindTarget(index, target)) return {};
    return DisplayName(ReadIdentity(QtDisplay(), target), target).toStdU32String();
}

std::u32string MonitorsControllerX11::adapterName(int index)
{
    Target target;
    if (!FindTarget(index, target) || target.outputName.isEmpty()) return {};
    const QString display = DisplayName(ReadIdentity(QtDisplay(), target), target);
    return display == target.outputName ? std::u32string() : target.outputName.toStdU32String();
}

bool MonitorsControllerX11::setProfile(int index, const std::u32string& path)
{
    Target target;
    if (path.empty() || !FindTarget(index, target)) return false;
    const QString file = QFileInfo(QString::fromStdU32String(path)).absoluteFilePath();
    if (!DisplayProfileStore::isRgbDisplayProfileFile(file)) return false;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly) || in.size() > kMaxPropertyBytes) return false;
    const QByteArray bytes = in.read(kMaxPropertyBytes + 1);
    if (bytes.isEmpty() || bytes.size() > kMaxPropertyBytes) return false;

    Display* dpy = QtDisplay();
    if (!store_.setPath(StoreKey(ReadIdentity(dpy, target), target), file)) return false;

    // Published for the session, so that colour-managed X programs use the same profile.
    if (dpy != nullptr) {
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
        const int n = static_cast<int>(bytes.size());
        const Atom icc = AtomNamed(dpy, "_ICC_PROFILE", false);
        ErrorTrap trap(dpy, ErrorTrap::Changes);
        if (target.output != None && icc != None)
            XRRChangeOutputProperty(dpy, target.output, icc, XA_CARDINAL, 8, PropModeReplace, data, n);
        if (target.monitorPosition >= 0) {
            const Atom rootAtom = AtomNamed(dpy, RootPropertyName(target.monitorPosition).constData(), false);
            if (rootAtom != None)
                XChangeProperty(dpy, DefaultRootWindow(dpy), rootAtom, XA_CARDINAL, 8, PropModeReplace, data, n);
        }
        trap.ok();
    }
    return true;
}

std::u32string MonitorsControllerX11::profile(int index)
{
    Target target;
    if (!FindTarget(index, target)) return {};
    Display* dpy = QtDisplay();
    const QString assigned = store_.path(StoreKey(ReadIdentity(dpy, target), target));
    if (!assigned.isEmpty()) return assigned.toStdU32String();
    if (dpy == nullptr) return {};

    const Atom icc = AtomNamed(dpy, "_ICC_PROFILE", true);
    QByteArray bytes = ReadOutputProperty(dpy, target.output, icc, kMaxPropertyBytes);
    if (!IsIccProfile(bytes) && target.monitorPosition >= 0) {
        const Atom rootAtom = AtomNamed(dpy, RootPropertyName(target.monitorPosition).constData(), true);
        bytes = ReadWindowProperty(dpy, DefaultRootWindow(dpy), rootAtom, kMaxPropertyBytes);
    }
    if (!IsIccProfile(bytes)) return {};
    const QString output = target.outputName.isEmpty() ? target.screen->name() : target.outputName;
    return d_->pathFor(output, bytes).toStdU32String();
}

int MonitorsControllerX11::indexAt(int x, int y)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i)
        if (screens[i]->geometry().contains(x, y)) return i;
    return -1;
}

void MonitorsControllerX11::geometry(int index, int& x0, int& y0, int& x1, int& y1)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (index < 0 || index >= screens.size()) return;
    const QRect r = screens[index]->geometry();
    x0 = r.x();
    y0 = r.y();
    x1 = r.x() + r.width();
    y1 = r.y() + r.height();
}

bool MonitorsControllerX11::setGammaRamp(int index, const GammaRamp& ramp)
{
    Target target;
    Display* dpy = QtDisplay();
    if (!FindTarget(index, target) || dpy == nullptr || target.crtc == None) return false;
    SavedRamp current;
    if (!ReadCrtcRamp(dpy, target.crtc, current)) return false;
    auto& saved = SavedRamps();
    if (saved.find(target.crtc) == saved.end()) saved.emplace(target.crtc, current);

    SavedRamp wanted;
    wanted.size = current.size;
    wanted.red.resize(current.size);
    wanted.green.resize(current.size);
    wanted.blue.resize(current.size);
    static_assert(sizeof(GammaRamp::value_type) == sizeof(unsigned short));
    const auto* in = reinterpret_cast<const unsigned short*>(ramp.data());
    Resample(in, 256, wanted.red.data(), current.size);
    Resample(in + 256, 256, wanted.green.data(), current.size);
    Resample(in + 512, 256, wanted.blue.data(), current.size);
    if (!WriteCrtcRamp(dpy, target.crtc, wanted)) return false;

    SavedRamp back;
    return ReadCrtcRamp(dpy, target.crtc, back) && back.size == wanted.size && back.red == wanted.red &&
           back.green == wanted.green && back.blue == wanted.blue;
}

bool MonitorsControllerX11::gammaRamp(int index, GammaRamp& ramp)
{
    Target target;
    Display* dpy = QtDisplay();
    if (!FindTarget(index, target) || dpy == nullptr || target.crtc == None) return false;
    SavedRamp current;
    if (!ReadCrtcRamp(dpy, target.crtc, current)) return false;
    GammaRamp read{};
    auto* out = reinterpret_cast<unsigned short*>(read.data());
    Resample(current.red.data(), current.size, out, 256);
    Resample(current.green.data(), current.size, out + 256, 256);
    Resample(current.blue.data(), current.size, out + 512, 256);
    ramp = read;
    return true;
}

void MonitorsControllerX11::restoreRamps()
{
    RestoreSavedRamps();
}
