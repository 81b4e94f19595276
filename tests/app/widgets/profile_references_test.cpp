// Profile references: stock names against file paths, the shipped "*swop" profile, the "*user"
// built-in, file and memory openers (FIFOs, folders, names in other scripts), the user's profile folder,
// the sandbox test and the conversion of Qt images through a chain of profiles.

#include "ProfileReferences.h"
#include "krostock.h"

#include "error_capture.h"
#include "failing_allocator.h"
#include "qt_app.h"
#include "scratch_dir.h"

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using ProfileReferences = QtApp;

// A unique_ptr skips its deleter when it holds null, so a ProfilePtr can take the result of an
// open that is expected to fail and closes nothing when it goes out of scope.
struct ProfileDeleter {
    void operator()(void* h) const { kroCloseProfile(h); }
};
using ProfilePtr = std::unique_ptr<void, ProfileDeleter>;

// Saves in two passes: the call with a null buffer yields the size, the second fills an array of
// that size. A null handle or a failed pass gives an empty array, so two failed saves would
// compare equal; a test that relies on such a comparison has to make sure that one side is not
// empty.
QByteArray Saved(kroHPROFILE h)
{
    uint32_t size = 0;
    if (h == nullptr || !kroSaveProfileToMem(h, nullptr, &size)) return {};
    QByteArray b(static_cast<qsizetype>(size), '\0');
    if (!kroSaveProfileToMem(h, b.data(), &size)) return {};
    return b;
}

// A null handle gives "(none)" instead of reaching the engine, so a profile that failed to open
// shows up as a readable mismatch against the expected text.
std::string Description(kroHPROFILE h)
{
    char buf[256] = {0};
    if (h == nullptr || kroGetProfileInfoUTF8(h, kroInfoDescription, "en", "US", buf, sizeof buf) == 0)
        return "(none)";
    return buf;
}

// Sets or removes an environment variable while in scope, and puts back what was there.
class EnvGuard {
public:
    explicit EnvGuard(const char* name) : name_(name)
    {
        // Keeps a variable that is set to the empty string apart from one that is not set at all:
        // the first is stored as an empty array, the second leaves old_ without a value, and the
        // destructor then unsets the name.
        if (qEnvironmentVariableIsSet(name)) old_ = qgetenv(name);
    }
    ~EnvGuard()
    {
        if (old_) qputenv(name_, *old_);
        else qunsetenv(name_);
    }
    void Set(const QByteArray& value) { qputenv(name_, value); }
    void Unset() { qunsetenv(name_); }

private:
    // Just the pointer is kept and the destructor reads it again, so the name must outlive the
    // guard. The tests pass string literals.
    const char* name_;
    std::optional<QByteArray> old_;
};

// Writes the bytes to a file whose name is given as raw bytes, as the file system holds it.
bool WriteRaw(const std::string& path, const QByteArray& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    // A short write counts as a failure. On the next line close comes first in the condition, so
    // the descriptor is released even when the write went wrong.
    const bool ok = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && ok;
}

TEST_F(ProfileReferences, EveryStockNameOpensItsProfileAndCapitalsAreAFilePath)
{
    // The built-in is state kept outside the test, so it is cleared first; otherwise a profile set
    // earlier could make "*user" open in the loop below.
    ASSERT_TRUE(setUserBuiltin(nullptr));
    for (uint32_t i = 0; i < kroxStockProfileCount(); i++) {
        const char* name = kroxStockProfileName(i);
        SCOPED_TRACE(name);
        ProfilePtr h(openStockProfile(QString::fromLatin1(name)));
        if (std::string(name) == "*user") {
            EXPECT_FALSE(h) << "no image was loaded, yet \"*user\" opens";
            continue;
        }
        ASSERT_TRUE(h);
        // "*swop" comes from the program's own resource, so there is no engine profile to hold it
        // against; the next test checks its contents. The remaining names must give the same
        // description and version as the engine's own profile of that name.
        if (std::string(name) == "*swop") continue;
        ProfilePtr direct(kroxCreateStockProfile(nullptr, name));
        EXPECT_EQ(Description(h.get()), Description(direct.get()));
        EXPECT_EQ(kroGetEncodedICCversion(h.get()), kroGetEncodedICCversion(direct.get()));
    }
    ProfilePtr srgb(openStockProfile(QStringLiteral("*srgb")));
    EXPECT_EQ(Description(srgb.get()), "sRGB-like color space");

    // Not stock names: with no such file they open nothing.
    for (const char* other : {"*SRGB", "*Gray22", "*nosuchstock", "*srgb\n", "*", ""})
        EXPECT_EQ(openStockProfile(QString::fromLatin1(other)), nullptr) << '"' << other << '"';
    // The text has a NUL after "*srgb". Were it cut there, as a C string would be, it would match
    // the stock name and open; the whole text has to count.
    EXPECT_EQ(openStockProfile(QStringLiteral("*srgb") + QChar(0) + QStringLiteral("x")), nullptr);

    // ... and taken as a path relative to the current folder, they open the file of that name.
    ScratchDir dir("pravelle-refs");
    // The file named "*SRGB" holds a gray profile on purpose: if the name were matched without
    // regard to capitals, the sRGB description would come back and the last check would tell the
    // two apart.
    ProfilePtr gray(kroxCreateStockProfile(nullptr, "*gray22"));
    ASSERT_TRUE(WriteRaw(dir.Path("*SRGB"), Saved(gray.get())));
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.path())));
    ProfilePtr file(openStockProfile(QStringLiteral("*SRGB")));
    // The folder is put back before the next assertion, because a failing ASSERT leaves the test
    // at once and later tests would then run inside the scratch folder.
    QDir::setCurrent(before);
    ASSERT_TRUE(file) << "the reference \"*SRGB\" is not opened as the file of that name";
    EXPECT_EQ(Description(file.get()), "Gray color space (gamma 2.2)");
}

TEST_F(ProfileReferences, SwopIsTheShippedCMYKPrinterProfile)
{
    ProfilePtr h(openStockProfile(QStringLiteral("*swop")));
    ASSERT_TRUE(h);
    EXPECT_EQ(Description(h.get()), "test printer, CMYK LUT, SWOP-like, ink limit 300%");
    EXPECT_EQ(kroGetDeviceClass(h.get()), kroProfileClassOutput);
    EXPECT_EQ(kroGetColorSpace(h.get()), kroColorSpaceCMYK);
    EXPECT_EQ(kroGetPCS(h.get()), kroColorSpaceLab);
    // This is version 2.2 in the ICC header's encoding, major number in the top byte and minor in
    // the next four bits. The "V4" in the resource's file name is therefore not its ICC version.
    EXPECT_EQ(kroGetEncodedICCversion(h.get()), 0x02200000u);

    // The resource is the file of the source tree, byte for byte.
    QFile resource(QStringLiteral(":/profiles/SwopV4.icc"));
    QFile source(QStringLiteral(KRO_TEST_DATA_DIR "/../../resources/profiles/SwopV4.icc"));
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = resource.readAll();
    // The size is pinned besides the comparison with the source file, so replacing the profile
    // means changing this number too. The bytes are compared inside EXPECT_TRUE, which keeps a
    // mismatch from printing both arrays.
    EXPECT_EQ(bytes.size(), 144248);
    EXPECT_TRUE(bytes == source.readAll());

    // It converts: paper white (no ink) is light, full black dark.
    ProfilePtr lab(kroCreateLab4Profile(nullptr));
    void* t = kroCreateTransform(h.get(), KRO_COLORSPACE_SH(KRO_PT_CMYK) | KRO_CHANNELS_SH(4) | KRO_BYTES_SH(1),
                                 lab.get(), KRO_FORMAT_LAB_DBL, kroIntentRelativeColorimetric, 0);
    ASSERT_NE(t, nullptr);
    // Two pixels of four one-byte inks each, where 0 is no ink and 255 full ink. The result is
    // three doubles a pixel, so out[0] is the lightness of the bare paper and out[3] that of the
    // pixel with all four inks. The count given to kroDoTransform is in pixels, hence 2 and not 8.
    const uint8_t cmyk[8] = {0, 0, 0, 0, 255, 255, 255, 255};
    double out[6] = {0};
    kroDoTransform(t, cmyk, out, 2);
    kroDeleteTransform(t);
    EXPECT_GT(out[0], 95.0) << "paper white";
    EXPECT_LT(out[3], 15.0) << "full ink";
}

TEST_F(ProfileReferences, UserBuiltinHoldsTheSavedBytesOfTheLastProfileGiven)
{
    ASSERT_TRUE(setUserBuiltin(nullptr));
    EXPECT_FALSE(isUserBuiltinSet());
    EXPECT_EQ(openStockProfile(QStringLiteral("*user")), nullptr);

    kroHPROFILE p = kroxCreateStockProfile(nullptr, "*argb");
    ASSERT_NE(p, nullptr);
    const QByteArray expected = Saved(p);
    // Without this check a failed save would leave an empty array here, and the comparisons below
    // could succeed on two empty arrays.
    ASSERT_FALSE(expected.isEmpty());
    ASSERT_TRUE(setUserBuiltin(p));
    kroCloseProfile(p); // the built-in is a copy
    EXPECT_TRUE(isUserBuiltinSet());

    ProfilePtr first(openStockProfile(QStringLiteral("*user")));
    ProfilePtr second(openStockProfile(QStringLiteral("*user")));
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    // Both handles are closed by their own ProfilePtr, so a handle handed out twice would be
    // closed twice.
    EXPECT_NE(first.get(), second.get()) << "each reference gives a new handle";
    EXPECT_EQ(Description(first.get()), "AdobeRGB1998-like color space");
    // Opened and saved again, the bytes are those it was given.
    EXPECT_TRUE(Saved(first.get()) == expected);

    // A profile that cannot be saved (here: memory runs out at each step in turn) leaves the bytes alone.
    FailingAllocator mem;
    // The profile is made in the failing allocator's context, so that saving it draws on memory
    // the test can refuse.
    ProfilePtr other(kroxCreateStockProfile(mem.ctx(), "*gray22"));
    ASSERT_TRUE(other);
    int refusals = 0;
    // Each round grants one allocation more than the last. With n = 0 the first request is
    // refused, with n = 1 the second, and so on until a save gets through without a refusal and
    // ends the loop. In this way each point of failure in the save is visited once.
    for (int n = 0; n < 200; n++) {
        FailingAllocator::FailAfter(n);
        const uint64_t refusedBefore = FailingAllocator::Refused();
        const bool ok = setUserBuiltin(other.get());
        // Refusals are switched off again straight after the call, so that reopening "*user" and
        // saving it below cannot fail for want of memory.
        FailingAllocator::Succeed();
        // An unchanged counter means that the save got all the memory it asked for, so it must
        // have succeeded and there is no later failure point to try.
        if (FailingAllocator::Refused() == refusedBefore) {
            EXPECT_TRUE(ok) << "with " << n << " allocations granted";
            break;
        }
        refusals++;
        EXPECT_FALSE(ok) << "the save with " << n << " allocations granted had one refused, yet it was taken";
        ProfilePtr still(openStockProfile(QStringLiteral("*user")));
        EXPECT_TRUE(Saved(still.get()) == expected) << "a failed save with " << n << " allocations changed the bytes";
    }
    EXPECT_GT(refusals, 0) << "the save needs no memory of its context: the failure path went untested";
    // The round that ended the loop did store its profile, so "*user" has now changed from the
    // first profile to the gray one. Had none of the 200 rounds succeeded, the old description
    // would still be here and the check would fail.
    ProfilePtr now(openStockProfile(QStringLiteral("*user")));
    EXPECT_EQ(Description(now.get()), "Gray color space (gamma 2.2)");

    // Clearing has to work after a profile was set, not just at the start, and it leaves no
    // built-in behind for the tests that follow.
    EXPECT_TRUE(setUserBuiltin(nullptr));
    EXPECT_FALSE(isUserBuiltinSet());
    EXPECT_EQ(openStockProfile(QStringLiteral("*user")), nullptr);
}

TEST_F(ProfileReferences, MemoryOpenerTakesProfilesAndLeavesEmptyArraysToItself)
{
    {
        // The engine itself reports an empty block, so a call would be seen.
        ScopedErrorCapture capture;
        // The pointer is a valid one and just the size is zero, so the engine's complaint can be
        // put down to the empty block.
        const char none = 0;
        EXPECT_EQ(kroOpenProfileFromMem(&none, 0), nullptr);
        ASSERT_FALSE(g_log.codes.empty()) << "the engine accepts an empty block silently: this test sees no call";
    }
    {
        ScopedErrorCapture capture;
        // Both kinds of empty array are tried: the first is null, the second is not null but has
        // length 0. A test for null alone would let the second through to the engine.
        EXPECT_EQ(openProfileFromMem(QByteArray()), nullptr);
        EXPECT_EQ(openProfileFromMem(QByteArray("")), nullptr);
        // The text after << is evaluated when the expectation fails, that is when the log has an
        // entry, so front() is not called on an empty log in the passing case.
        EXPECT_TRUE(g_log.codes.empty()) << "the engine was asked to open an empty array: " << g_log.texts.front();
    }
    ProfilePtr srgb(kroxCreateStockProfile(nullptr, "*srgb"));
    ProfilePtr back(openProfileFromMem(Saved(srgb.get())));
    ASSERT_TRUE(back);
    EXPECT_EQ(Description(back.get()), "sRGB-like color space");
    // 200 bytes are more than the 128 of an ICC header, so the refusal has to come from the
    // contents and not from the block being too short.
    EXPECT_EQ(openProfileFromMem(QByteArray(200, 'x')), nullptr);
}

TEST_F(ProfileReferences, FileOpenerTakesRegularFilesOnly)
{
    ScratchDir dir("pravelle-refs");
    ProfilePtr srgb(kroxCreateStockProfile(nullptr, "*srgb"));
    const QByteArray bytes = Saved(srgb.get());
    // Decodes the path as Qt does for names it reads from the file system. WriteRaw gets the same
    // bytes undecoded, so the opener must encode the name back correctly to reach the file.
    const auto q = [&](const std::string& name) { return QFile::decodeName(QByteArray::fromStdString(dir.Path(name))); };

    ASSERT_TRUE(WriteRaw(dir.Path("plain.icc"), bytes));
    ASSERT_TRUE(WriteRaw(dir.Path("profil \xc3\xa9\xe4\xb8\xad.icc"), bytes)); // "profil é中.icc" in UTF-8
    ASSERT_TRUE(WriteRaw(dir.Path("text.icc"), QByteArray("not a profile")));
    // The link leads to a regular file and has to open, so the opener must judge what the name
    // leads to and not the link itself.
    ASSERT_EQ(::symlink(dir.Path("plain.icc").c_str(), dir.Path("link.icc").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.Path("folder.icc").c_str(), 0755), 0);

    struct Case {
        const char* name;
        bool opens;
    };
    for (const Case& c : {Case{"plain.icc", true}, Case{"profil \xc3\xa9\xe4\xb8\xad.icc", true}, Case{"link.icc", true},
                          Case{"text.icc", false}, Case{"folder.icc", false}, Case{"missing.icc", false}}) {
        ProfilePtr h(openProfileFromFile(q(c.name)));
        EXPECT_EQ(h != nullptr, c.opens) << c.name;
        if (h) {
            EXPECT_EQ(Description(h.get()), "sRGB-like color space") << c.name;
        }
    }
    EXPECT_EQ(openProfileFromFile(QString()), nullptr);
    // Cut at the NUL, this path would name plain.icc, which exists and opens. A null result shows
    // that the name was not shortened.
    EXPECT_EQ(openProfileFromFile(q("plain.icc") + QChar(0) + QStringLiteral("x")), nullptr);

    // Qt 6 decodes file names as UTF-8 and replaces bytes that are none: a name holding such bytes has
    // no QString that leads back to it, so the opener cannot reach that file and must open nothing else.
    const std::string raw = dir.Path("bad-\xff\xfe.icc");
    // The file holds a valid profile, so when nothing opens below, the name is the reason and not
    // the contents.
    ASSERT_TRUE(WriteRaw(raw, bytes));
    const QString decoded = QFile::decodeName(QByteArray::fromStdString(raw));
    EXPECT_NE(QFile::encodeName(decoded), QByteArray::fromStdString(raw));
    EXPECT_EQ(openProfileFromFile(decoded), nullptr);
}

TEST_F(ProfileReferences, FileOpenerDoesNotWaitOnAFifo)
{
    ScratchDir dir("pravelle-refs");
    const std::string fifo = dir.Path("pipe.icc");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // Should the opener block on the FIFO, a writer appears after a while and frees it, so that the
    // test fails instead of hanging.
    std::atomic<bool> done{false};
    // Waits up to 300 x 10 ms, about 3 s, and then opens the write end, which releases a reader
    // blocked in open. O_NONBLOCK makes that open fail at once when there is no reader, so this
    // thread cannot get stuck itself. A blocked opener is thus held for about 3000 ms, well beyond
    // the 1000 ms allowed below.
    std::thread rescuer([&] {
        for (int i = 0; i < 300 && !done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done) return;
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    });
    QElapsedTimer clock;
    clock.start();
    kroHPROFILE h = openProfileFromFile(QString::fromStdString(fifo));
    const qint64 ms = clock.elapsed();
    // The flag ends the wait within one 10 ms sleep. The join has to come before any assertion
    // that could leave the test: the thread uses done and fifo by reference, and destroying a
    // thread that is still joinable ends the program.
    done = true;
    rescuer.join();
    EXPECT_EQ(h, nullptr);
    kroCloseProfile(h);
    EXPECT_LT(ms, 1000) << "the opener waited for a writer on a FIFO";
}

TEST_F(ProfileReferences, ProfileFolderFollowsXdgDataHomeAndIsNeverCreated)
{
    EnvGuard env("XDG_DATA_HOME");
    ScratchDir dir("pravelle-refs");
    const QString scratch = QString::fromStdString(dir.path());
    const QString home = QDir::homePath() + QStringLiteral("/.local/share/icc");

    struct Case {
        // No value means that the variable is removed, an empty array that it is set to nothing.
        // The two are different states of the environment, but both must lead to the folder under
        // the home directory.
        std::optional<QByteArray> value;
        QString expected;
    };
    // The second entry ends in a slash and must still give one slash before "icc", as the results
    // are compared as text. The scratch folder stays free of an "icc" folder throughout, which the
    // checks after the loop rely on.
    const Case cases[] = {
        {QFile::encodeName(scratch), scratch + QStringLiteral("/icc")},
        {QFile::encodeName(scratch + QStringLiteral("/")), scratch + QStringLiteral("/icc")},
        {std::nullopt, home},
        {QByteArray(""), home},
        {QByteArray("relative/data"), home}, // relative values are invalid
    };
    for (const Case& c : cases) {
        if (c.value) env.Set(*c.value);
        else env.Unset();
        SCOPED_TRACE(c.value ? c.value->toStdString() : std::string("(unset)"));
        EXPECT_EQ(getICCProfilesDirectory().toStdString(), c.expected.toStdString());
        EXPECT_EQ(getColorDirectory().toStdString(), c.expected.toStdString());
    }
    EXPECT_FALSE(QFileInfo::exists(scratch + QStringLiteral("/icc"))) << "asking for the folder made it";
    EXPECT_TRUE(dir.Files().empty());
}

TEST_F(ProfileReferences, SandboxedUnderFlatpakOrSnap)
{
    EnvGuard snap("SNAP");
    ScratchDir dir("pravelle-refs");
    const QString marker = QString::fromStdString(dir.Path(".flatpak-info"));
    const QString missing = QString::fromStdString(dir.Path("no-such-file"));
    // The path of the marker is passed to isSandboxedWith, so a file in the scratch folder can
    // stand for Flatpak's and the result does not depend on where the test runs.
    ASSERT_TRUE(WriteRaw(dir.Path(".flatpak-info"), QByteArray("[Application]\nname=x\n")));

    struct Case {
        bool marker;
        std::optional<QByteArray> snap;
        bool expected;
    };
    // Either sign is enough alone, and both together change nothing. A SNAP that is set but empty
    // counts as not set, as the second entry shows.
    const Case cases[] = {
        {false, std::nullopt, false},
        {false, QByteArray(""), false},
        {false, QByteArray("/snap/pravelle/12"), true},
        {true, std::nullopt, true},
        {true, QByteArray("/snap/pravelle/12"), true},
    };
    for (const Case& c : cases) {
        if (c.snap) snap.Set(*c.snap);
        else snap.Unset();
        EXPECT_EQ(isSandboxedWith(c.marker ? marker : missing), c.expected)
            << "marker " << c.marker << ", SNAP " << (c.snap ? c.snap->toStdString() : "(unset)");
    }
}

TEST_F(ProfileReferences, MonitorProfileIsSRGBUntilDisplaysReportTheirOwn)
{
    ProfilePtr monitor(getMonitorProfile());
    ASSERT_TRUE(monitor);
    ProfilePtr srgb(kroCreate_sRGBProfile());
    // The handles differ, so the contents are compared: the three colorants, which fix the
    // primaries, must agree exactly in X, Y and Z. The tone curves are not looked at.
    for (kroTagSignature sig : {kroTagRedColorant, kroTagGreenColorant, kroTagBlueColorant}) {
        const kroXYZ* a = static_cast<const kroXYZ*>(kroReadTag(monitor.get(), sig));
        const kroXYZ* b = static_cast<const kroXYZ*>(kroReadTag(srgb.get(), sig));
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->X, b->X);
        EXPECT_EQ(a->Y, b->Y);
        EXPECT_EQ(a->Z, b->Z);
    }
}

// The Qt formats the conversion takes, with the engine format each one's memory layout is.
struct FormatCase {
    QImage::Format format;
    const char* name;
    kroPixelFormat word;
    // Selects gray profiles in ChainFor and one-channel handling in the tests. Profiles and pixels
    // must agree on this, since the engine builds no transform from gray profiles for RGB pixels.
    bool gray;
};

#if Q_BYTE_ORDER == Q_BIG_ENDIAN
// On a big-endian machine the word 0xAARRGGBB lies in memory as A, R, G, B, so the extra channel
// comes before the three colours, which is what the swap-first flag says.
constexpr kroPixelFormat kNative32 =
    KRO_COLORSPACE_SH(KRO_PT_RGB) | KRO_EXTRA_SH(1) | KRO_CHANNELS_SH(3) | KRO_BYTES_SH(1) | KRO_SWAPFIRST_SH(1);
#else
constexpr kroPixelFormat kNative32 = KRO_FORMAT_BGRA_8; // 0xAARRGGBB words: bytes B, G, R, A
#endif

// Formats that differ just in whether the fourth channel is alpha or unused share one engine word:
// to the engine both are an extra channel beside the colours.
const FormatCase kFormats[] = {
    {QImage::Format_RGB32, "RGB32", kNative32, false},
    {QImage::Format_ARGB32, "ARGB32", kNative32, false},
    {QImage::Format_RGB888, "RGB888", KRO_FORMAT_RGB_8, false},
    {QImage::Format_RGBX8888, "RGBX8888", KRO_FORMAT_RGBA_8, false},
    {QImage::Format_RGBA8888, "RGBA8888", KRO_FORMAT_RGBA_8, false},
    {QImage::Format_Grayscale8, "Grayscale8", KRO_FORMAT_GRAY_8, true},
    {QImage::Format_RGBX64, "RGBX64", KRO_FORMAT_RGBA_16, false},
    {QImage::Format_RGBA64, "RGBA64", KRO_FORMAT_RGBA_16, false},
    {QImage::Format_Grayscale16, "Grayscale16", KRO_FORMAT_GRAY_16, true},
    {QImage::Format_BGR888, "BGR888", KRO_FORMAT_BGR_8, false},
};

// An image of odd width (so that 3-byte formats pad their lines) filled with varied bytes, padding included.
QImage Noise(QImage::Format format, int w = 7, int h = 5)
{
    QImage img(w, h, format);
    // A fixed start value gives the same bytes in each run, so a failure can be repeated. It must
    // not be 0, because the shifts and exclusive-ors below would then yield nothing but zeros.
    uint32_t s = 0x12345678u;
    // With the default size an RGB888 line uses 7 x 3 = 21 bytes but takes 24, as Qt aligns lines
    // to 4 bytes. The loop runs over all 5 x 24 = 120 bytes and so also fills the 3 spare ones of
    // each line.
    uchar* p = img.bits();
    for (qsizetype i = 0; i < img.sizeInBytes(); i++) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        p[i] = static_cast<uchar>(s >> 24);
    }
    return img;
}

// Owns the two profiles, while list() lends their bare handles. A list is valid as long as its
// Chain lives, so the tests keep the Chain in a local variable and do not close the handles
// themselves.
struct Chain {
    ProfilePtr a, b;
    QList<void*> list() const { return {a.get(), b.get()}; }
};

// Each pair has different tone curves, so that a conversion visibly changes the pixels. A profile
// that cannot be made leaves a null member, which is for the caller to check.
Chain ChainFor(bool gray)
{
    return gray ? Chain{ProfilePtr(kroxCreateStockProfile(nullptr, "*gray22")),
                        ProfilePtr(kroxCreateStockProfile(nullptr, "*gray10"))}
                : Chain{ProfilePtr(kroxCreateStockProfile(nullptr, "*srgb")),
                        ProfilePtr(kroxCreateStockProfile(nullptr, "*applergb"))};
}

TEST_F(ProfileReferences, ConversionGivesTheEnginesPixelsInEveryFormat)
{
    for (const FormatCase& f : kFormats) {
        SCOPED_TRACE(f.name);
        const Chain chain = ChainFor(f.gray);
        ASSERT_TRUE(chain.a && chain.b);
        const QImage src = Noise(f.format);
        for (unsigned flags : {0u, static_cast<unsigned>(kroFlagCopyAlpha)}) {
            const QImage out = applyTransform(&src, chain.list(), kroIntentPerceptual, flags);
            ASSERT_FALSE(out.isNull());
            EXPECT_EQ(out.format(), f.format);
            EXPECT_EQ(out.size(), src.size());

            // The same conversion done here: the engine's bytes over an opaque start.
            std::vector<uchar> want(static_cast<size_t>(out.sizeInBytes()), 0xFF);
            QList<void*> list = chain.list();
            void* t = kroCreateMultiprofileTransform(list.data(), 2, f.word, f.word, kroIntentPerceptual, flags);
            ASSERT_NE(t, nullptr);
            // The 7 and 5 are the default width and height of Noise and must change along with
            // them. Source and target each pass their own line length, because lines can be longer
            // than their pixels.
            kroDoTransformLineStride(t, src.constBits(), want.data(), 7, 5, static_cast<uint32_t>(src.bytesPerLine()),
                                     static_cast<uint32_t>(out.bytesPerLine()), 0, 0);
            kroDeleteTransform(t);
            ASSERT_EQ(out.sizeInBytes(), static_cast<qsizetype>(want.size()));
            EXPECT_EQ(std::memcmp(out.constBits(), want.data(), want.size()), 0) << "flags " << flags;

            // Not the identity, or the comparison would prove little.
            int changed = 0;
            // The image has 7 x 5 = 35 pixels, and more than 20 of them must differ from the
            // source.
            for (int y = 0; y < src.height(); y++)
                for (int x = 0; x < src.width(); x++) changed += src.pixelColor(x, y) != out.pixelColor(x, y);
            EXPECT_GT(changed, 20) << "flags " << flags;

            if (src.hasAlphaChannel()) {
                for (int x = 0; x < src.width(); x++) {
                    const float a = out.pixelColor(x, 0).alphaF();
                    // With the flag the alpha must equal the source's exactly; without it each
                    // pixel becomes opaque, although the noise in the source gave it other values.
                    // Formats whose fourth channel is unused report no alpha and skip this.
                    EXPECT_EQ(a, flags != 0 ? src.pixelColor(x, 0).alphaF() : 1.0f) << "alpha at " << x;
                }
            }
        }
    }
}

TEST_F(ProfileReferences, ConversionPutsEachChannelWhereQtReadsIt)
{
    // Colours set and read back through Qt's own pixel access, against the engine's double-precision
    // conversion: a format word that swapped red and blue would land far away.
    const double colours[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.2, 0.5, 0.9}};
    for (const FormatCase& f : kFormats) {
        SCOPED_TRACE(f.name);
        const Chain chain = ChainFor(f.gray);
        QImage src(4, 1, f.format);
        for (int i = 0; i < 4; i++) {
            const double* c = colours[i];
            // Gray formats take the third component for all channels, so the four colours become
            // the grays 0, 0, 1 and 0.9.
            src.setPixelColor(i, 0, f.gray ? QColor::fromRgbF(c[2], c[2], c[2]) : QColor::fromRgbF(c[0], c[1], c[2]));
        }
        const QImage out = applyTransform(&src, chain.list(), kroIntentRelativeColorimetric, 0);
        ASSERT_FALSE(out.isNull());

        const kroPixelFormat dbl = f.gray ? KRO_COLORSPACE_SH(KRO_PT_GRAY) | KRO_CHANNELS_SH(1) | KRO_FLOAT_SH(1)
                                          : KRO_FORMAT_RGB_DBL;
        // The same profiles and intent as in applyTransform, but on doubles in plain channel
        // order, so the expected values do not depend on the format words being tested.
        void* t = kroCreateTransform(chain.a.get(), dbl, chain.b.get(), dbl, kroIntentRelativeColorimetric, 0);
        ASSERT_NE(t, nullptr);
        const bool wide = f.format == QImage::Format_RGBX64 || f.format == QImage::Format_RGBA64 ||
                          f.format == QImage::Format_Grayscale16;
        // 1.5 / 255 is one and a half steps of an 8-bit channel, about 0.006. The 16-bit formats
        // get 2e-4, about 13 of their 65535 steps. Swapping 0.2 and 0.9 would miss either bound by
        // far.
        const double tol = wide ? 2e-4 : 1.5 / 255;
        for (int i = 0; i < 4; i++) {
            // The expected value starts from the colour as the image stored it, not from the
            // table. 0.5, for one, has no exact 8-bit value, and that rounding must not count
            // against the conversion.
            const QColor in = src.pixelColor(i, 0);
            const double rgb[3] = {in.redF(), in.greenF(), in.blueF()};
            double want[3] = {0, 0, 0};
            kroDoTransform(t, f.gray ? &rgb[0] : rgb, want, 1);
            // The gray transform writes a single double, while Qt reports a gray pixel as equal
            // red, green and blue, so the value is copied to the other two.
            if (f.gray) want[1] = want[2] = want[0];
            for (double& v : want) v = std::clamp(v, 0.0, 1.0); // integer pixels clip out-of-gamut colours
            const QColor got = out.pixelColor(i, 0);
            EXPECT_NEAR(got.redF(), want[0], tol) << "colour " << i << " red";
            EXPECT_NEAR(got.greenF(), want[1], tol) << "colour " << i << " green";
            EXPECT_NEAR(got.blueF(), want[2], tol) << "colour " << i << " blue";
        }
        kroDeleteTransform(t);
    }
}

TEST_F(ProfileReferences, ConversionRefusesWhatItCannotConvert)
{
    const Chain rgb = ChainFor(false);
    const Chain gray = ChainFor(true);

    // The bytes of an indexed image are positions in its colour table and not colours, so
    // converting them directly would be meaningless.
    QImage indexed(4, 4, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    indexed.fill(1);
    EXPECT_TRUE(applyTransform(&indexed, rgb.list(), 0, 0).isNull());
    // These formats are absent from kFormats: one bit a pixel, colours multiplied by alpha,
    // channels packed into 16 bits, and floating point. The result must be a null image, not one
    // converted with a wrong layout.
    for (QImage::Format other : {QImage::Format_Mono, QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB16,
                                 QImage::Format_RGBA64_Premultiplied, QImage::Format_RGBA32FPx4}) {
        QImage img(4, 4, other);
        img.fill(Qt::red);
        EXPECT_TRUE(applyTransform(&img, rgb.list(), 0, 0).isNull()) << "format " << other;
    }

    // A null image and a null pointer are separate cases, and both must give a null image back.
    const QImage none;
    EXPECT_TRUE(applyTransform(&none, rgb.list(), 0, 0).isNull());
    EXPECT_TRUE(applyTransform(nullptr, rgb.list(), 0, 0).isNull());
    const QImage img = Noise(QImage::Format_RGB32);
    // An empty chain, and one in which a single handle is null although the other is good, are
    // both refused.
    EXPECT_TRUE(applyTransform(&img, {}, 0, 0).isNull());
    EXPECT_TRUE(applyTransform(&img, {rgb.a.get(), nullptr}, 0, 0).isNull());
    // Gray profiles for RGB pixels: the engine builds no transform.
    EXPECT_TRUE(applyTransform(&img, gray.list(), 0, 0).isNull());
}

TEST_F(ProfileReferences, ShowsAConversionAtAGlance)
{
    // Colour bars and a ramp in sRGB above, the same bytes converted to AppleRGB below (shown as if
    // they were sRGB: AppleRGB's gamma 1.8 makes them lighter), then a gray ramp and the same ramp
    // converted from gamma 2.2 to 1.0 (darker).
    QImage bars(256, 24, QImage::Format_RGB32);
    // Eight hues over 256 columns give bars 32 wide: x = 100 falls in bar 100 / 32 = 3, which is
    // green. The hues fill the upper 12 rows, the gray ramp the lower 12.
    const QColor hues[] = {Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue, Qt::black};
    for (int x = 0; x < 256; x++)
        for (int y = 0; y < 24; y++)
            bars.setPixelColor(x, y, y < 12 ? hues[x / 32] : QColor(x, x, x));
    QImage ramp(256, 12, QImage::Format_Grayscale8);
    for (int x = 0; x < 256; x++)
        for (int y = 0; y < 12; y++) ramp.setPixelColor(x, y, QColor(x, x, x));
    const Chain rgb = ChainFor(false);
    const Chain gray = ChainFor(true);
    const QImage barsOut = applyTransform(&bars, rgb.list(), kroIntentPerceptual, 0);
    const QImage rampOut = applyTransform(&ramp, gray.list(), kroIntentPerceptual, 0);
    ASSERT_FALSE(barsOut.isNull());
    ASSERT_FALSE(rampOut.isNull());

    // The height is 84. The strips start at 0, 26, 52 and 66, which leaves a gap of two rows after
    // each of the first three and six rows of background at the bottom.
    QPixmap sheet(256, 24 * 2 + 12 * 2 + 12);
    sheet.fill(Qt::darkGray);
    {
        // The painter lives in its own block so that it has finished with the pixmap before the
        // pixmap is scaled.
        QPainter p(&sheet);
        p.drawImage(0, 0, bars);
        p.drawImage(0, 26, barsOut);
        p.drawImage(0, 52, ramp);
        p.drawImage(0, 66, rampOut);
    }
    QLabel label;
    label.setPixmap(sheet.scaled(512, sheet.height() * 2));
    label.adjustSize();
    // The colours are left to the eye; the test itself requires both conversions to give an image
    // and the picture to be saved.
    EXPECT_FALSE(SaveShot(&label, QStringLiteral("profile_references_conversion")).isEmpty());
}

} // namespace
