// What the display tests share: which server this run is on (set up by the display tests' main from
// the state file of tools/xservers.sh), the fixtures that skip when that server is not there, running
// the independent tools (xrandr, xprop, dispwin, xwd), and a second Xlib connection of the test's own
// for reading and writing what the server holds (gamma tables, output and root window properties)
// past the controller under test.
#pragma once

#include "qt_app.h"

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

// Failures show texts as texts.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// The server this run of the tests talks to.
struct DisplayEnv {
    QString server;                // "xorg", "xvfb", "weston", or empty: whatever the environment names
    QString skipReason;            // why that server is not there; empty when it is
    QMap<QString, QString> state;  // the state file's KEY=value lines
    QString scratch;               // this process's scratch folder (HOME and the XDG folders live in it)
};

inline DisplayEnv& TheDisplayEnv()
{
    static DisplayEnv env;
    return env;
}

// A fixture for tests that need one particular server: skips, saying why, when the run is on another
// server or when the server could not be started.
template <const char* Server>
class OnServer : public QtApp {
protected:
    void SetUp() override
    {
        const DisplayEnv& env = TheDisplayEnv();
        if (env.server != QLatin1String(Server))
            GTEST_SKIP() << "this run is not on " << Server << " (PRAVELLE_DISPLAY_SERVER="
                         << env.server.toStdString() << ")";
        if (!env.skipReason.isEmpty()) GTEST_SKIP() << Server << " is not there: " << env.skipReason.toStdString();
        if (qApp == nullptr) GTEST_SKIP() << "no application could be made on " << Server;
    }
};

inline constexpr char kXorg[] = "xorg";
inline constexpr char kXvfb[] = "xvfb";
inline constexpr char kWeston[] = "weston";

// Runs a program of the environment and returns its standard output; *ok tells whether it ran and
// ended with status 0. Standard error goes to the test's output when it failed.
inline QByteArray RunTool(const QString& program, const QStringList& args, bool* ok = nullptr,
                      const QByteArray& input = {}, int timeoutMs = 10000)
{
    QProcess p;
    p.start(program, args);
    bool done = p.waitForStarted(timeoutMs);
    if (done && !input.isEmpty()) p.write(input);
    if (done) p.closeWriteChannel();
    done = done && p.waitForFinished(timeoutMs);
    const bool good = done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!good)
        ADD_FAILURE() << program.toStdString() << " " << args.join(QLatin1Char(' ')).toStdString()
                      << " failed: " << p.readAllStandardError().toStdString();
    if (ok != nullptr) *ok = good;
    return p.readAllStandardOutput();
}

// A 3 x 256 ramp built from one function per channel of x in 0..1, giving 0..1.
template <typename R, typename G, typename B>
std::array<uint16_t, 768> MakeRamp(R r, G g, B b)
{
    std::array<uint16_t, 768> ramp{};
    for (int i = 0; i < 256; ++i) {
        const double x = i / 255.0;
        ramp[i] = static_cast<uint16_t>(r(x) * 65535.0 + 0.5);
        ramp[256 + i] = static_cast<uint16_t>(g(x) * 65535.0 + 0.5);
        ramp[512 + i] = static_cast<uint16_t>(b(x) * 65535.0 + 0.5);
    }
    return ramp;
}

// The ramp that the child mode of the test program sets (--child-set-ramp=N): a gamma of 1.8 in red,
// a straight line to 80 % in green, a gamma of 0.6 in blue, unlike any ramp a server starts with.
inline std::array<uint16_t, 768> ChildRamp()
{
    return MakeRamp([](double x) { return std::pow(x, 1.8); }, [](double x) { return 0.8 * x; },
                    [](double x) { return std::pow(x, 0.6); });
}

// The 128-byte EDID base block of a made-up display: maker "PRV", the product code, a serial number,
// version 1.4, one detailed timing and the display-name (0xFC) and serial-text (0xFF) descriptors,
// each text ended by 0x0A and padded with spaces as the VESA layout has it, and the checksum.
inline QByteArray MakeEdid(const char* name, const char* serial, uint16_t product)
{
    QByteArray e(128, '\0');
    auto* b = reinterpret_cast<unsigned char*>(e.data());
    const unsigned char header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(header, header + 8, b);
    const unsigned id = (('P' - 'A' + 1) << 10) | (('R' - 'A' + 1) << 5) | ('V' - 'A' + 1);
    b[8] = static_cast<unsigned char>(id >> 8);
    b[9] = static_cast<unsigned char>(id & 0xFF);
    b[10] = static_cast<unsigned char>(product & 0xFF);
    b[11] = static_cast<unsigned char>(product >> 8);
    b[12] = 0x2A;  // serial number 42
    b[16] = 1;     // week, year 1990 + 36
    b[17] = 36;
    b[18] = 1;
    b[19] = 4;
    // The sRGB primaries and D65 in 10-bit chromaticity coordinates (x, y times 1024): the low two
    // bits of each in 25..26, the high eight in 27..34.
    const unsigned xy[8] = {655, 338, 307, 614, 154, 61, 320, 337};
    b[25] = static_cast<unsigned char>(((xy[0] & 3) << 6) | ((xy[1] & 3) << 4) | ((xy[2] & 3) << 2) | (xy[3] & 3));
    b[26] = static_cast<unsigned char>(((xy[4] & 3) << 6) | ((xy[5] & 3) << 4) | ((xy[6] & 3) << 2) | (xy[7] & 3));
    for (int i = 0; i < 8; ++i) b[27 + i] = static_cast<unsigned char>(xy[i] >> 2);
    // A detailed timing descriptor (pixel clock 148.5 MHz) at 54, then the texts, then an unused one.
    b[54] = 0x02;
    b[55] = 0x3A;
    auto text = [&](int at, unsigned char tag, const char* s) {
        b[at + 3] = tag;
        int n = 0;
        for (; s[n] != '\0' && n < 13; ++n) b[at + 5 + n] = static_cast<unsigned char>(s[n]);
        if (n < 13) b[at + 5 + n++] = 0x0A;
        for (; n < 13; ++n) b[at + 5 + n] = ' ';
    };
    text(72, 0xFC, name);
    text(90, 0xFF, serial);
    b[108 + 3] = 0x10;  // dummy descriptor
    unsigned sum = 0;
    for (int i = 0; i < 127; ++i) sum += b[i];
    b[127] = static_cast<unsigned char>((256 - sum % 256) % 256);
    return e;
}

// A connection of the test's own to the server that DISPLAY names.
class XConnection {
public:
    XConnection() : dpy_(XOpenDisplay(nullptr)) {}
    ~XConnection()
    {
        if (dpy_ != nullptr) XCloseDisplay(dpy_);
    }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    Display* get() const { return dpy_; }
    Window root() const { return DefaultRootWindow(dpy_); }

    RROutput output(const QString& name) const
    {
        RROutput found = None;
        XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy_, root());
        for (int i = 0; res != nullptr && i < res->noutput && found == None; ++i) {
            XRROutputInfo* info = XRRGetOutputInfo(dpy_, res, res->outputs[i]);
            if (info != nullptr && QString::fromUtf8(info->name, info->nameLen) == name) found = res->outputs[i];
            if (info != nullptr) XRRFreeOutputInfo(info);
        }
        if (res != nullptr) XRRFreeScreenResources(res);
        return found;
    }

    RRCrtc crtc(const QString& outputName) const
    {
        RRCrtc crtc = None;
        const RROutput out = output(outputName);
        XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy_, root());
        XRROutputInfo* info = res != nullptr && out != None ? XRRGetOutputInfo(dpy_, res, out) : nullptr;
        if (info != nullptr) {
            crtc = info->crtc;
            XRRFreeOutputInfo(info);
        }
        if (res != nullptr) XRRFreeScreenResources(res);
        return crtc;
    }

    // The CRTC's whole table, red then green then blue; empty when it has none.
    std::vector<uint16_t> gamma(RRCrtc crtc) const
    {
        std::vector<uint16_t> all;
        XRRCrtcGamma* g = crtc != None ? XRRGetCrtcGamma(dpy_, crtc) : nullptr;
        if (g != nullptr) {
            all.insert(all.end(), g->red, g->red + g->size);
            all.insert(all.end(), g->green, g->green + g->size);
            all.insert(all.end(), g->blue, g->blue + g->size);
            XRRFreeGamma(g);
        }
        return all;
    }

    void setGamma(RRCrtc crtc, const std::vector<uint16_t>& all) const
    {
        const int size = static_cast<int>(all.size() / 3);
        XRRCrtcGamma* g = XRRAllocGamma(size);
        std::copy(all.begin(), all.begin() + size, g->red);
        std::copy(all.begin() + size, all.begin() + 2 * size, g->green);
        std::copy(all.begin() + 2 * size, all.end(), g->blue);
        XRRSetCrtcGamma(dpy_, crtc, g);
        XRRFreeGamma(g);
        XSync(dpy_, False);
    }

    Atom atom(const char* name) const { return XInternAtom(dpy_, name, False); }

    void setOutputProperty(const QString& outputName, const char* name, Atom type, int format,
                           const QByteArray& bytes) const
    {
        const int n = format == 8 ? static_cast<int>(bytes.size()) : static_cast<int>(bytes.size()) / (format / 8);
        std::vector<long> wide;  // Xlib takes 32-bit items as longs
        const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.constData());
        if (format == 32) {
            for (int i = 0; i < n; ++i) wide.push_back(reinterpret_cast<const int32_t*>(bytes.constData())[i]);
            data = reinterpret_cast<const unsigned char*>(wide.data());
        }
        XRRChangeOutputProperty(dpy_, output(outputName), atom(name), type, format, PropModeReplace, data, n);
        XSync(dpy_, False);
    }

    void deleteOutputProperty(const QString& outputName, const char* name) const
    {
        XRRDeleteOutputProperty(dpy_, output(outputName), atom(name));
        XSync(dpy_, False);
    }

    void setRootProperty(const char* name, Atom type, int format, const QByteArray& bytes) const
    {
        std::vector<long> wide;
        const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.constData());
        int n = static_cast<int>(bytes.size());
        if (format == 32) {
            n = static_cast<int>(bytes.size() / 4);
            for (int i = 0; i < n; ++i) wide.push_back(reinterpret_cast<const int32_t*>(bytes.constData())[i]);
            data = reinterpret_cast<const unsigned char*>(wide.data());
        }
        XChangeProperty(dpy_, root(), atom(name), type, format, PropModeReplace, data, n);
        XSync(dpy_, False);
    }

    void deleteRootProperty(const char* name) const
    {
        XDeleteProperty(dpy_, root(), atom(name));
        XSync(dpy_, False);
    }

private:
    Display* dpy_;
};

// The ramp of display n (counted from 1) as Argyll's dispwin reads it: its calibration file's RGB_R,
// RGB_G and RGB_B columns, values 0..1, in 0..65535 (red block, green, blue); empty when dispwin failed
// or wrote something else.
inline std::vector<double> DispwinRamp(int n, const QString& calFile)
{
    bool ok = false;
    RunTool(QStringLiteral("dispwin"), {QStringLiteral("-d"), QString::number(n), QStringLiteral("-s"), calFile}, &ok);
    QFile f(calFile);
    if (!ok || !f.open(QIODevice::ReadOnly)) return {};
    std::vector<double> r, g, b;
    bool inData = false;
    QStringList fields;
    while (!f.atEnd()) {
        const QString line = QString::fromLatin1(f.readLine()).trimmed();
        if (line == QLatin1String("BEGIN_DATA_FORMAT")) {
            fields = QString::fromLatin1(f.readLine()).simplified().split(QLatin1Char(' '));
        } else if (line == QLatin1String("BEGIN_DATA")) {
            inData = true;
        } else if (line == QLatin1String("END_DATA")) {
            inData = false;
        } else if (inData) {
            const QStringList v = line.simplified().split(QLatin1Char(' '));
            if (v.size() != fields.size()) return {};
            r.push_back(v[fields.indexOf(QStringLiteral("RGB_R"))].toDouble() * 65535.0);
            g.push_back(v[fields.indexOf(QStringLiteral("RGB_G"))].toDouble() * 65535.0);
            b.push_back(v[fields.indexOf(QStringLiteral("RGB_B"))].toDouble() * 65535.0);
        }
    }
    if (fields.indexOf(QStringLiteral("RGB_R")) < 0 || r.size() != 256) return {};
    std::vector<double> all(r);
    all.insert(all.end(), g.begin(), g.end());
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

// Writes a calibration file of 256 rows in dispwin's CGATS form, values from the ramp.
inline bool WriteCal(const QString& path, const std::array<uint16_t, 768>& ramp)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QByteArray text = "CAL\n\nDESCRIPTOR \"Pravelle display test\"\nORIGINATOR \"Pravelle tests\"\n"
                      "DEVICE_CLASS \"DISPLAY\"\nCOLOR_REP \"RGB\"\n\nNUMBER_OF_FIELDS 4\nBEGIN_DATA_FORMAT\n"
                      "RGB_I RGB_R RGB_G RGB_B\nEND_DATA_FORMAT\n\nNUMBER_OF_SETS 256\nBEGIN_DATA\n";
    for (int i = 0; i < 256; ++i)
        text += QByteArray::number(i / 255.0, 'f', 8) + ' ' + QByteArray::number(ramp[i] / 65535.0, 'f', 8) + ' ' +
                QByteArray::number(ramp[256 + i] / 65535.0, 'f', 8) + ' ' +
                QByteArray::number(ramp[512 + i] / 65535.0, 'f', 8) + '\n';
    text += "END_DATA\n";
    return f.write(text) == text.size();
}
