// The X11 display controller against a real X server: Xorg with the dummy driver, two outputs side by
// side (DUMMY0 1920x1080 at 0,0; DUMMY1 1280x1024 at 1920,0), each on a CRTC with a gamma table of its
// own, and EDIDs written into the outputs by the tests. What the controller does is checked through
// independent readers and writers: Argyll's dispwin for ramps, xprop and xrandr for properties, a second
// Xlib connection of the test's own, and a screenshot of the root window through xwd.
#include "IMonitorsController.h"
#include "MonitorsControllerX11.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>
#include <QWidget>
#include <qguiapplication_platform.h>

#include <cmath>
#include <memory>

// Last: the X11 headers it includes define macros (None, Bool, Status) that clash with Qt names.
#include "display_env.h"

namespace {

std::u32string U(const QString& s) { return s.toStdU32String(); }
QString Q(const std::u32string& s) { return QString::fromStdU32String(s); }

QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The property's bytes from xprop's listing of an 8-bit CARDINAL property: "NAME(CARDINAL) = 0, 0, 2, ...".
QByteArray XpropBytes(const QByteArray& out)
{
    QByteArray bytes;
    const qsizetype eq = out.indexOf('=');
    if (eq < 0) return bytes;
    for (const QByteArray& item : out.mid(eq + 1).split(',')) {
        bool ok = false;
        const int v = item.trimmed().toInt(&ok);
        if (!ok || v < 0 || v > 255) return {};
        bytes += static_cast<char>(v);
    }
    return bytes;
}

// The bytes of an output's 8-bit CARDINAL property from `xrandr --prop`: decimal numbers after
// "\tNAME: " and on the lines after it that start with two tabs.
QByteArray XrandrPropertyBytes(const QByteArray& out, const QByteArray& output, const QByteArray& name)
{
    QByteArray bytes;
    bool inOutput = false, inProperty = false;
    for (const QByteArray& line : out.split('\n')) {
        QByteArray numbers;
        if (!line.startsWith('\t')) {
            inOutput = line.startsWith(output + ' ');
            inProperty = false;
        } else if (line.startsWith("\t\t")) {
            if (inOutput && inProperty) numbers = line;
        } else {
            inProperty = inOutput && line.trimmed().startsWith(name + ':');
            if (inProperty) numbers = line.mid(line.indexOf(':') + 1);
        }
        for (const QByteArray& item : numbers.simplified().split(' ')) {
            bool ok = false;
            const int v = item.toInt(&ok);
            if (item.isEmpty()) continue;
            if (!ok || v < 0 || v > 255) return {};
            bytes += static_cast<char>(v);
        }
    }
    return bytes;
}

class XorgDisplays : public OnServer<kXorg> {
protected:
    void SetUp() override
    {
        OnServer<kXorg>::SetUp();
        if (IsSkipped()) return;
        ASSERT_NE(x_.get(), nullptr) << "no connection of the test's own to " << qgetenv("DISPLAY").constData();
        LayOut();
        ASSERT_EQ(QGuiApplication::screens().size(), 2) << "the server does not show DUMMY0 and DUMMY1";
        x_.setOutputProperty(QStringLiteral("DUMMY0"), "EDID", XA_INTEGER, 8, MakeEdid("Pravelle A", "PRVA0001", 0x0A01));
        x_.setOutputProperty(QStringLiteral("DUMMY1"), "EDID", XA_INTEGER, 8, MakeEdid("Pravelle B", "PRVB0002", 0x0B02));
        for (const char* root : {"_ICC_PROFILE", "_ICC_PROFILE_1", "_ICC_PROFILE_2"}) x_.deleteRootProperty(root);
        for (const char* out : {"DUMMY0", "DUMMY1"}) x_.deleteOutputProperty(QString::fromLatin1(out), "_ICC_PROFILE");
        ASSERT_TRUE(dir_.isValid());
        controller_ = std::make_unique<MonitorsControllerX11>(dir_.filePath(QStringLiteral("assignments.ini")));
    }
    void TearDown() override { controller_.reset(); }

    // DUMMY1 on, right of DUMMY0, unless it is already; waits until Qt has both screens.
    void LayOut()
    {
        const QList<QScreen*> screens = QGuiApplication::screens();
        if (screens.size() == 2 && screens[0]->geometry() == QRect(0, 0, 1920, 1080) &&
            screens[1]->geometry() == QRect(1920, 0, 1280, 1024))
            return;
        RunTool(QStringLiteral("xrandr"), {"--output", "DUMMY0", "--mode", "1920x1080", "--pos", "0x0"});
        RunTool(QStringLiteral("xrandr"), {"--addmode", "DUMMY1", "1280x1024"});
        RunTool(QStringLiteral("xrandr"), {"--output", "DUMMY1", "--mode", "1280x1024", "--right-of", "DUMMY0"});
        // A full query has the server probe its outputs: until then the dummy reports DUMMY1 as
        // disconnected to clients that only ask for the current state (dispwin among them).
        RunTool(QStringLiteral("xrandr"), {"--query"});
        QDeadlineTimer deadline(3000);
        while (QGuiApplication::screens().size() != 2 && !deadline.hasExpired()) Spin(20);
        Spin(50);
    }

    // A display profile from the test data, copied to a folder of the test (file name given).
    QString CopyProfile(const QString& dir, const QString& name, const QString& from = "disp-p3d65-gamma-matrix.icc")
    {
        QDir().mkpath(dir);
        const QString to = QDir(dir).absoluteFilePath(name);
        QFile::remove(to);
        EXPECT_TRUE(QFile::copy(QStringLiteral(KRO_TEST_DATA_DIR "/") + from, to)) << from.toStdString();
        return to;
    }

    XConnection x_;
    QTemporaryDir dir_;
    std::unique_ptr<MonitorsControllerX11> controller_;
};

using MonitorsControllerX11OnXorg = XorgDisplays;

TEST_F(MonitorsControllerX11OnXorg, IsThePlatformsControllerWithRandr15)
{
    EXPECT_TRUE(MonitorsControllerX11::available());
    std::unique_ptr<IMonitorsController> made(IMonitorsController::instance());
    ASSERT_NE(made, nullptr);
    EXPECT_NE(dynamic_cast<MonitorsControllerX11*>(made.get()), nullptr) << "instance() on xcb is not the X11 controller";
}

TEST_F(MonitorsControllerX11OnXorg, ListsTwoDisplaysWithTheirRectanglesEdidNamesAndOutputs)
{
    ASSERT_EQ(controller_->count(), 2);
    struct Expected {
        int x0, y0, x1, y1;
        const char* name;
        const char* adapter;
    };
    const Expected expected[] = {{0, 0, 1920, 1080, "PRV Pravelle A", "DUMMY0"},
                                 {1920, 0, 3200, 1024, "PRV Pravelle B", "DUMMY1"}};
    for (int i = 0; i < 2; ++i) {
        int x0 = -7, y0 = -7, x1 = -7, y1 = -7;
        controller_->geometry(i, x0, y0, x1, y1);
        EXPECT_EQ(x0, expected[i].x0) << "display " << i;
        EXPECT_EQ(y0, expected[i].y0) << "display " << i;
        EXPECT_EQ(x1, expected[i].x1) << "display " << i;
        EXPECT_EQ(y1, expected[i].y1) << "display " << i;
        // Our own EDID parse: Qt 6.4 shows the name with a trailing '-' for the 0x0A terminator.
        EXPECT_EQ(Q(controller_->name(i)), QString::fromLatin1(expected[i].name)) << "Qt's model: "
            << QGuiApplication::screens()[i]->model().toStdString();
        EXPECT_EQ(Q(controller_->adapterName(i)), QString::fromLatin1(expected[i].adapter));
    }
    for (int bad : {-1, 2, 1000}) {
        EXPECT_TRUE(controller_->name(bad).empty());
        EXPECT_TRUE(controller_->adapterName(bad).empty());
        int x0 = -7, y0 = -7, x1 = -7, y1 = -7;
        controller_->geometry(bad, x0, y0, x1, y1);
        EXPECT_EQ(x0 + y0 + x1 + y1, -28) << "geometry(" << bad << ") wrote its outputs";
    }
}

TEST_F(MonitorsControllerX11OnXorg, NamesADisplayWithoutEdidByItsOutput)
{
    // Qt reads a screen's EDID when the screen arrives: the output goes off and comes back without one.
    QSignalSpy removed(qApp, &QGuiApplication::screenRemoved);
    QSignalSpy added(qApp, &QGuiApplication::screenAdded);
    RunTool(QStringLiteral("xrandr"), {"--output", "DUMMY1", "--off"});
    ASSERT_TRUE(removed.wait(3000)) << "DUMMY1 did not go";
    x_.deleteOutputProperty(QStringLiteral("DUMMY1"), "EDID");
    RunTool(QStringLiteral("xrandr"), {"--output", "DUMMY1", "--mode", "1280x1024", "--right-of", "DUMMY0"});
    ASSERT_TRUE(added.wait(3000)) << "DUMMY1 did not come back";
    Spin(50);
    ASSERT_EQ(controller_->count(), 2);
    ASSERT_TRUE(QGuiApplication::screens()[1]->model().isEmpty());
    EXPECT_EQ(Q(controller_->name(1)), QStringLiteral("DUMMY1"));
    EXPECT_TRUE(controller_->adapterName(1).empty()) << "the adapter name repeats the display name";
    // An EDID that fails its checksum is no EDID.
    QByteArray broken = MakeEdid("Pravelle C", "X", 1);
    broken[127] = static_cast<char>(broken[127] + 1);
    x_.setOutputProperty(QStringLiteral("DUMMY1"), "EDID", XA_INTEGER, 8, broken);
    EXPECT_EQ(Q(controller_->name(1)), QStringLiteral("DUMMY1"));
    // One read now: the name follows the EDID the output has, not the one Qt saw.
    x_.setOutputProperty(QStringLiteral("DUMMY1"), "EDID", XA_INTEGER, 8, MakeEdid("PRV Own Name", "S1", 7));
    EXPECT_EQ(Q(controller_->name(1)), QStringLiteral("PRV Own Name")) << "the maker shows twice";
    EXPECT_EQ(Q(controller_->adapterName(1)), QStringLiteral("DUMMY1"));
    EXPECT_EQ(Q(controller_->name(0)), QStringLiteral("PRV Pravelle A"));
}

TEST_F(MonitorsControllerX11OnXorg, IndexAtFindsTheDisplayUnderAPoint)
{
    struct Case {
        int x, y, index;
    };
    const Case cases[] = {{0, 0, 0},       {1919, 1079, 0}, {1920, 0, 1},  {3199, 1023, 1}, {2500, 500, 1},
                          {3199, 1024, -1}, {3200, 0, -1},   {-1, 0, -1},   {0, -1, -1},     {0, 1080, -1}};
    for (const Case& c : cases) EXPECT_EQ(controller_->indexAt(c.x, c.y), c.index) << c.x << "," << c.y;
}

TEST_F(MonitorsControllerX11OnXorg, RampSetOnTheSecondDisplayIsWhatDispwinReadsAndTheFirstKeepsItsOwn)
{
    IMonitorsController::GammaRamp first{};
    ASSERT_TRUE(controller_->gammaRamp(0, first));
    const auto ramp = MakeRamp([](double x) { return std::pow(x, 2.2); }, [](double x) { return 0.1 + 0.85 * x; },
                               [](double x) { return 1.0 - x; });
    ASSERT_TRUE(controller_->setGammaRamp(1, ramp));

    const std::vector<double> read = DispwinRamp(2, dir_.filePath(QStringLiteral("out.cal")));
    ASSERT_EQ(read.size(), 768u) << "dispwin gave no ramp of 256 entries";
    int worst = 0;
    for (int j = 0; j < 768; ++j) worst = std::max(worst, static_cast<int>(std::lround(std::fabs(read[j] - ramp[j]))));
    // dispwin writes six significant digits: one unit of 65535 at most.
    EXPECT_LE(worst, 1) << "dispwin reads another ramp from display 2";

    IMonitorsController::GammaRamp back{};
    ASSERT_TRUE(controller_->gammaRamp(1, back));
    EXPECT_EQ(back, ramp);
    IMonitorsController::GammaRamp firstNow{};
    ASSERT_TRUE(controller_->gammaRamp(0, firstNow));
    EXPECT_EQ(firstNow, first) << "setting display 2's ramp changed display 1's";
    EXPECT_EQ(x_.gamma(x_.crtc(QStringLiteral("DUMMY1"))).size(), 768u) << "the dummy's CRTCs have 256 entries";
}

TEST_F(MonitorsControllerX11OnXorg, ReadsTheRampThatDispwinLoaded)
{
    const auto ramp = MakeRamp([](double x) { return std::pow(x, 0.45); }, [](double x) { return x * x; },
                               [](double x) { return 0.05 + 0.9 * x; });
    const QString cal = dir_.filePath(QStringLiteral("in.cal"));
    ASSERT_TRUE(WriteCal(cal, ramp));
    bool ok = false;
    RunTool(QStringLiteral("dispwin"), {"-d", "2", cal}, &ok);
    ASSERT_TRUE(ok);
    IMonitorsController::GammaRamp read{};
    ASSERT_TRUE(controller_->gammaRamp(1, read));
    int worst = 0;
    for (int j = 0; j < 768; ++j) worst = std::max(worst, std::abs(int(read[j]) - int(ramp[j])));
    EXPECT_LE(worst, 1) << "the controller reads another ramp than dispwin loaded";
    // dispwin leaves it loaded; the test's own connection puts identity back for the next test.
    std::vector<uint16_t> identity(768);
    for (int j = 0; j < 768; ++j) identity[j] = static_cast<uint16_t>((j % 256) * 257);
    x_.setGamma(x_.crtc(QStringLiteral("DUMMY1")), identity);
}

TEST_F(MonitorsControllerX11OnXorg, PutsTheOriginalRampsBackWhenTheProgramQuitsOrTheControllerGoes)
{
    const RRCrtc crtc0 = x_.crtc(QStringLiteral("DUMMY0")), crtc1 = x_.crtc(QStringLiteral("DUMMY1"));
    ASSERT_NE(crtc1, static_cast<RRCrtc>(None));
    // An original that no server starts with, so that putting back is told apart from a reset.
    std::vector<uint16_t> original(768);
    for (int j = 0; j < 768; ++j) original[j] = static_cast<uint16_t>(std::pow((j % 256) / 255.0, 1.3) * 65535.0 + 0.5);
    x_.setGamma(crtc1, original);
    const std::vector<uint16_t> first = x_.gamma(crtc0);

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PRAVELLE_CHILD_STORE"), dir_.filePath(QStringLiteral("child.ini")));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child-set-ramp=1")});
    ASSERT_TRUE(child.waitForStarted(5000));
    QByteArray said;
    QDeadlineTimer deadline(10000);
    while (!said.contains('\n') && !deadline.hasExpired() && child.state() == QProcess::Running) {
        child.waitForReadyRead(100);
        said += child.readAllStandardOutput();
    }
    ASSERT_EQ(said.trimmed(), QByteArray("set")) << child.readAllStandardError().toStdString();
    const auto childRamp = ChildRamp();
    EXPECT_EQ(x_.gamma(crtc1), std::vector<uint16_t>(childRamp.begin(), childRamp.end()))
        << "the child's ramp is not on display 2 while the child runs";
    child.write("quit\n");
    child.closeWriteChannel();
    ASSERT_TRUE(child.waitForFinished(10000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_EQ(x_.gamma(crtc1), original) << "the ramp before the child's first set is not back after it quit";
    EXPECT_EQ(x_.gamma(crtc0), first);

    // The same in this process when the controller is destroyed, the first ramp counting as original.
    {
        MonitorsControllerX11 controller(dir_.filePath(QStringLiteral("own.ini")));
        ASSERT_TRUE(controller.setGammaRamp(1, childRamp));
        ASSERT_TRUE(controller.setGammaRamp(1, MakeRamp([](double x) { return x / 2; }, [](double x) { return x; },
                                                        [](double x) { return x; })));
    }
    EXPECT_EQ(x_.gamma(crtc1), original);
}

TEST_F(MonitorsControllerX11OnXorg, AssignedProfileReadsBackAndIsPublishedOnTheOutputAndTheRoot)
{
    const QString file = CopyProfile(dir_.filePath(QStringLiteral("mine")), QStringLiteral("display two.icc"));
    const QByteArray bytes = FileBytes(file);
    ASSERT_GT(bytes.size(), 128);
    ASSERT_TRUE(controller_->setProfile(1, U(file)));
    EXPECT_EQ(Q(controller_->profile(1)), file);
    EXPECT_TRUE(controller_->profile(0).empty()) << "display 1 got display 2's profile";

    bool ok = false;
    EXPECT_EQ(XpropBytes(RunTool(QStringLiteral("xprop"), {"-root", "_ICC_PROFILE_1"}, &ok)), bytes)
        << "_ICC_PROFILE_1 on the root window does not hold the file";
    // xrandr reads 100 items of a property, so it shows the first 400 bytes.
    EXPECT_EQ(XrandrPropertyBytes(RunTool(QStringLiteral("xrandr"), {"--prop"}), "DUMMY1", "_ICC_PROFILE"),
              bytes.left(400))
        << "DUMMY1's _ICC_PROFILE does not hold the file";
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XRRGetOutputProperty(x_.get(), x_.output(QStringLiteral("DUMMY1")), x_.atom("_ICC_PROFILE"), 0, 1 << 20,
                                   False, False, AnyPropertyType, &type, &format, &n, &after, &data),
              Success);
    EXPECT_EQ(type, XA_CARDINAL);
    EXPECT_EQ(format, 8);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(n)), bytes)
        << "DUMMY1's whole _ICC_PROFILE is not the file";
    if (data != nullptr) XFree(data);

    // The first display's profile goes into _ICC_PROFILE.
    const QString other = CopyProfile(dir_.filePath(QStringLiteral("mine")), QStringLiteral("one.icc"),
                                      QStringLiteral("profiles/disp-srgb-shaper-matrix.icc"));
    ASSERT_TRUE(controller_->setProfile(0, U(other)));
    EXPECT_EQ(XpropBytes(RunTool(QStringLiteral("xprop"), {"-root", "_ICC_PROFILE"})), FileBytes(other));
    EXPECT_EQ(Q(controller_->profile(0)), other);
    EXPECT_EQ(Q(controller_->profile(1)), file);

    // A second controller with the same store sees the assignments: they are the program's record.
    MonitorsControllerX11 again(dir_.filePath(QStringLiteral("assignments.ini")));
    EXPECT_EQ(Q(again.profile(1)), file);
}

TEST_F(MonitorsControllerX11OnXorg, RefusesWhatIsNoRgbDisplayProfile)
{
    const QString mine = dir_.filePath(QStringLiteral("refused"));
    QDir().mkpath(mine);
    QFile text(mine + QStringLiteral("/notes.icc"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a profile at all, but long enough to have a header of 128 bytes ......................");
    text.close();
    const QString printer = CopyProfile(mine, QStringLiteral("printer.icc"), QStringLiteral("profiles/prt-cmyk-lut.icc"));
    const QString good = CopyProfile(mine, QStringLiteral("good.icc"));
    const QString refused[] = {text.fileName(), printer, mine, mine + QStringLiteral("/missing.icc"), QString()};
    for (const QString& path : refused) EXPECT_FALSE(controller_->setProfile(1, U(path))) << path.toStdString();
    EXPECT_TRUE(controller_->profile(1).empty());
    EXPECT_FALSE(controller_->setProfile(2, U(good)));
    EXPECT_FALSE(controller_->setProfile(-1, U(good)));
    EXPECT_TRUE(controller_->profile(2).empty());
    EXPECT_TRUE(controller_->profile(-1).empty());
    bool ok = false;
    const QByteArray root = RunTool(QStringLiteral("xprop"), {"-root", "_ICC_PROFILE_1"}, &ok);
    EXPECT_TRUE(root.contains("not found")) << "a refused file was published: " << root.left(80).toStdString();
}

TEST_F(MonitorsControllerX11OnXorg, ProfileOfThePropertiesIsTheFileWithTheirBytesElseACacheFile)
{
    // A profile in the user's folder, published by another program on the root window only.
    const QString userFolder = QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QStringLiteral("icc"));
    const QString installed = CopyProfile(userFolder, QStringLiteral("installed.icc"));
    x_.setRootProperty("_ICC_PROFILE_1", XA_CARDINAL, 8, FileBytes(installed));
    EXPECT_EQ(Q(controller_->profile(1)), installed);
    EXPECT_TRUE(controller_->profile(0).empty());

    // The output's property comes before the root's; bytes of no file land in a cache file.
    const QByteArray loose = FileBytes(QStringLiteral(KRO_TEST_DATA_DIR "/profiles/disp-ebu-lut.icc"));
    ASSERT_GT(loose.size(), 128);
    x_.setOutputProperty(QStringLiteral("DUMMY1"), "_ICC_PROFILE", XA_CARDINAL, 8, loose);
    const QString cached = Q(controller_->profile(1));
    ASSERT_FALSE(cached.isEmpty());
    EXPECT_TRUE(QDir::isAbsolutePath(cached));
    EXPECT_NE(cached, installed);
    EXPECT_TRUE(cached.contains(QStringLiteral("DUMMY1"))) << cached.toStdString();
    EXPECT_EQ(FileBytes(cached), loose);
    const QDateTime written = QFileInfo(cached).lastModified();
    Spin(30);
    EXPECT_EQ(Q(controller_->profile(1)), cached);
    EXPECT_EQ(QFileInfo(cached).lastModified(), written) << "the cache file was rewritten with the same bytes";
    // New bytes rewrite it.
    const QByteArray other = FileBytes(QStringLiteral(KRO_TEST_DATA_DIR "/profiles/disp-rec2020-xyzlut.icc"));
    x_.setOutputProperty(QStringLiteral("DUMMY1"), "_ICC_PROFILE", XA_CARDINAL, 8, other);
    EXPECT_EQ(Q(controller_->profile(1)), cached);
    EXPECT_EQ(FileBytes(cached), other);

    // The program's own assignment comes first of all.
    const QString assigned = CopyProfile(dir_.filePath(QStringLiteral("mine")), QStringLiteral("assigned.icc"),
                                         QStringLiteral("profiles/disp-srgb-shaper-matrix.icc"));
    ASSERT_TRUE(controller_->setProfile(1, U(assigned)));
    x_.setOutputProperty(QStringLiteral("DUMMY1"), "_ICC_PROFILE", XA_CARDINAL, 8, loose);
    EXPECT_EQ(Q(controller_->profile(1)), assigned);
}

TEST_F(MonitorsControllerX11OnXorg, CutShortOrMisshapenProfilePropertiesCountAsAbsent)
{
    const QByteArray whole = FileBytes(QStringLiteral(KRO_TEST_DATA_DIR "/disp-p3d65-gamma-matrix.icc"));
    ASSERT_GT(whole.size(), 400);
    struct Case {
        const char* what;
        QByteArray bytes;
        int format;
    };
    QByteArray badSignature = whole;
    badSignature[36] = 'x';
    const Case cases[] = {{"a few bytes", QByteArray("\x00\x01\x02\x03\x04", 5), 8},
                          {"a header that announces more than is there", whole.left(300), 8},
                          {"one byte more than announced", whole + QByteArray(1, '\0'), 8},
                          {"no 'acsp'", badSignature, 8},
                          {"32-bit items", whole.left(400), 32},
                          {"empty", QByteArray(), 8}};
    for (const Case& c : cases) {
        x_.setRootProperty("_ICC_PROFILE_1", XA_CARDINAL, c.format, c.bytes);
        x_.setOutputProperty(QStringLiteral("DUMMY1"), "_ICC_PROFILE", XA_CARDINAL, c.format, c.bytes);
        EXPECT_TRUE(controller_->profile(1).empty()) << c.what;
    }
    // With an assignment of its own the display keeps that, whatever the properties hold.
    const QString assigned = CopyProfile(dir_.filePath(QStringLiteral("mine")), QStringLiteral("kept.icc"));
    ASSERT_TRUE(controller_->setProfile(1, U(assigned)));
    x_.setRootProperty("_ICC_PROFILE_1", XA_CARDINAL, 8, whole.left(200));
    x_.setOutputProperty(QStringLiteral("DUMMY1"), "_ICC_PROFILE", XA_CARDINAL, 8, whole.left(200));
    EXPECT_EQ(Q(controller_->profile(1)), assigned);
}

TEST_F(MonitorsControllerX11OnXorg, OutputSwitchedOffAndOnIsADisplayChange)
{
    QSignalSpy removed(qApp, &QGuiApplication::screenRemoved);
    QSignalSpy added(qApp, &QGuiApplication::screenAdded);
    bool ok = false;
    RunTool(QStringLiteral("xrandr"), {"--output", "DUMMY1", "--off"}, &ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(removed.count() > 0 || removed.wait(3000)) << "no screenRemoved after DUMMY1 went off";
    EXPECT_EQ(controller_->count(), 1);
    EXPECT_EQ(controller_->indexAt(2000, 10), -1);
    EXPECT_TRUE(controller_->name(1).empty());
    IMonitorsController::GammaRamp ramp{};
    EXPECT_FALSE(controller_->setGammaRamp(1, ramp));
    EXPECT_EQ(Q(controller_->name(0)), QStringLiteral("PRV Pravelle A"));

    RunTool(QStringLiteral("xrandr"), {"--output", "DUMMY1", "--mode", "1280x1024", "--right-of", "DUMMY0"}, &ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(added.count() > 0 || added.wait(3000)) << "no screenAdded after DUMMY1 came back";
    Spin(50);
    EXPECT_EQ(controller_->count(), 2);
    EXPECT_EQ(controller_->indexAt(2000, 10), 1);
    EXPECT_EQ(Q(controller_->name(1)), QStringLiteral("PRV Pravelle B"));
    const auto identity = MakeRamp([](double x) { return x; }, [](double x) { return x; }, [](double x) { return x; });
    EXPECT_TRUE(controller_->setGammaRamp(1, identity)) << "the display that came back has no gamma table";
}

TEST_F(MonitorsControllerX11OnXorg, RejectsIndicesOutOfRangeForRamps)
{
    const auto identity = MakeRamp([](double x) { return x; }, [](double x) { return x; }, [](double x) { return x; });
    IMonitorsController::GammaRamp ramp{};
    ramp[5] = 1234;
    for (int bad : {-1, 2, 99}) {
        EXPECT_FALSE(controller_->setGammaRamp(bad, identity));
        EXPECT_FALSE(controller_->gammaRamp(bad, ramp));
    }
    EXPECT_EQ(ramp[5], 1234) << "gammaRamp wrote into the ramp of a display that does not exist";
    // The identity of the program's ramps (i x 257) reads back exactly: 256 entries to 256.
    EXPECT_TRUE(controller_->setGammaRamp(0, identity));
}

TEST_F(MonitorsControllerX11OnXorg, WindowOnTheSecondDisplayShowsInTheRootScreenshot)
{
    QLabel window(QStringLiteral("Pravelle on DUMMY1"));
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(200, 40, 160));
    palette.setColor(QPalette::WindowText, Qt::white);
    window.setPalette(palette);
    window.setAlignment(Qt::AlignCenter);
    window.setGeometry(2200, 300, 320, 200);  // no window manager: the window goes where it is put
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    Spin(200);
    ASSERT_EQ(controller_->indexAt(window.geometry().center().x(), window.geometry().center().y()), 1);

    const QString dir = QStringLiteral(PRAVELLE_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    const QString png = dir + QStringLiteral("/xorg-root.png");
    bool ok = false;
    RunTool(QStringLiteral("sh"), {"-c", "xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > \"$0\"", png}, &ok);
    ASSERT_TRUE(ok);
    QImage shot(png);
    ASSERT_FALSE(shot.isNull()) << "no screenshot at " << png.toStdString();
    EXPECT_EQ(shot.size(), QSize(3200, 1080));
    const QPoint inside = window.geometry().topLeft() + QPoint(10, 10);
    EXPECT_EQ(QColor(shot.pixel(inside)), QColor(200, 40, 160)) << "the window is not where display 2 is";
    EXPECT_NE(QColor(shot.pixel(inside - QPoint(400, 0))), QColor(200, 40, 160));
}

TEST_F(MonitorsControllerX11OnXorg, LoadsNoOtherColourEngine)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QString all = QString::fromLatin1(maps.readAll());
    for (const char* engine : {"lcms", "colord", "libgtk", "libgdk", "Magick"})
        EXPECT_FALSE(all.contains(QLatin1String(engine), Qt::CaseInsensitive)) << engine << " is loaded";
}

} // namespace

namespace {

int g_errorsSeen = 0;
int CountError(Display*, XErrorEvent*)
{
    ++g_errorsSeen;
    return 0;
}

TEST_F(MonitorsControllerX11OnXorg, ServerRefusingAPropertyIsNoEndOfTheProgram)
{
    // A profile larger than the largest request the server takes (16 MiB): valid as a file (its header
    // counts the padding at its end), refused by the server with BadLength when it is published.
    QByteArray big = FileBytes(QStringLiteral(KRO_TEST_DATA_DIR "/disp-p3d65-gamma-matrix.icc"));
    ASSERT_GT(big.size(), 128);
    big.append(QByteArray(24 * 1024 * 1024, '\0'));
    const quint32 size = static_cast<quint32>(big.size());
    for (int i = 0; i < 4; ++i) big[i] = static_cast<char>(size >> (24 - 8 * i));
    const QString file = dir_.filePath(QStringLiteral("large.icc"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(big), big.size());
    out.close();

    // In place of Qt's handler one that counts: the errors of the controller's requests must not reach
    // it (Xlib's default handler would end the program), and it must be in force again afterwards.
    Display* qtDisplay = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display();
    XSync(qtDisplay, False);
    g_errorsSeen = 0;
    const XErrorHandler qtHandler = XSetErrorHandler(CountError);
    const bool assigned = controller_->setProfile(1, U(file));
    XSync(qtDisplay, False);
    const XErrorHandler after = XSetErrorHandler(qtHandler);
    EXPECT_TRUE(assigned) << "the assignment is the program's own record";
    EXPECT_EQ(g_errorsSeen, 0) << "an X error of the controller reached the program's handler";
    EXPECT_EQ(after, &CountError) << "the controller did not put the program's error handler back";

    EXPECT_EQ(Q(controller_->profile(1)), file);
    const auto identity = MakeRamp([](double x) { return x; }, [](double x) { return x; }, [](double x) { return x; });
    EXPECT_TRUE(controller_->setGammaRamp(1, identity)) << "the connection is not good for what follows";
    EXPECT_EQ(Q(controller_->name(1)), QStringLiteral("PRV Pravelle B"));
}

} // namespace
