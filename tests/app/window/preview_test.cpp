// The main window's preview: the soft proof through the adjusted profile and the comparison with the
// base profile, pixel for pixel against transforms built directly with the engine; the O and Space keys
// and the original button; images with and without embedded profiles; files that do not read, which
// change nothing; pasting, dropping, the image dialog and zoom.
#include "preview_test_peer.h"

#include "ChannelModifier.h"
#include "CurvesScene.h"
#include "ICCProfileSelector.h"
#include "ProfileReferences.h"
#include "QGraphicsViewMap.h"

#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

#include <cmath>
#include <memory>

namespace {

// Checks a real window's preview against pixels computed here. RenderPlain draws the view's
// picture without the colour transform, TransformEachPixel sends it through a transform from
// Through, and DifferingPixels counts where that disagrees with what GrabViewport took from the
// screen widget. The window's own profiles come from PreviewTestPeer and have to be read after the
// edit or load that may have replaced them. Loads, edits and key releases finish in the event
// loop, so the tests call Spin before they look at the result. The "*user" profile entry belongs
// to the program and outlives a window, so it has to be cleared between independent runs.
const QString kEmbedDir = QStringLiteral(KRO_TEST_DATA_DIR "/embed/");
// A display profile with a shaper and matrix, and a LUT-based one (the files of tests/data/profiles).
const QString kP3Png = kEmbedDir + QStringLiteral("pngcrush-disp-p3dci-shaper-matrix.png");
const QString kEbuJpeg = kEmbedDir + QStringLiteral("cctiff-disp-ebu-lut.jpg");

// The comparisons accept no differing pixel at all, so these flags have to stay equal to the ones
// the window's preview uses. A change on one side alone can shift values by a step and fail the
// tests.
constexpr uint32_t kPreviewFlags = kroFlagCopyAlpha | kroFlagNoWhiteFixup;

// The handle is a void pointer, which the default deleter of unique_ptr cannot delete. unique_ptr
// skips the deleter for null, so a transform that could not be created needs no special case.
struct TransformDeleter {
    void operator()(void* t) const { kroDeleteTransform(t); }
};
using TransformPtr = std::unique_ptr<void, TransformDeleter>;

// The preview transform built here, from the window's profiles, with the preview's parameters.
TransformPtr Through(kroHPROFILE image, kroHPROFILE display)
{
    // The order is source, then destination: swapping the two would convert from the display to
    // the image. BGRA in bytes is how QImage::Format_ARGB32 lies in memory on a little-endian
    // machine, so scan lines can be passed without repacking. The result may be null, which
    // ExpectShownThrough tests for.
    kroHPROFILE profiles[2] = {image, display};
    return TransformPtr(kroCreateMultiprofileTransform(profiles, 2, KRO_FORMAT_BGRA_8, KRO_FORMAT_BGRA_8,
                                                       kroIntentPerceptual, kPreviewFlags));
}

// The profile's serialised bytes, without its creation time.
QByteArray Bytes(kroHPROFILE profile)
{
    // A null profile and a failed save both give an empty array, which is unequal to the bytes of
    // any profile that did save.
    if (profile == nullptr) return {};
    uint32_t size = 0;
    // The first call has no buffer and asks just for the size; the second fills an array of that
    // size.
    if (!kroSaveProfileToMem(profile, nullptr, &size) || size == 0) return {};
    QByteArray bytes(static_cast<qsizetype>(size), '\0');
    if (!kroSaveProfileToMem(profile, bytes.data(), &size)) return {};
    // Profiles made in memory are stamped with the time they were made (header bytes 24 to 35).
    if (bytes.size() >= 36) bytes.replace(24, 12, QByteArray(12, '\0'));
    return bytes;
}

// Opens its own handle and closes it again, so the result is a snapshot of the entry at this
// moment. Taken before and after an action, two snapshots show whether the entry was touched.
QByteArray StockBytes(const QString& ref)
{
    kroHPROFILE p = openStockProfile(ref);
    QByteArray bytes = Bytes(p);
    if (p != nullptr) kroCloseProfile(p);
    return bytes;
}

// A picture of 8 x 8 blocks, each of its own colour, so that a smoothly scaled copy keeps each block's
// colour inside it.
QImage BlockImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const int bx = x / 8, by = y / 8;
            // Pixel (17, 9) lies in block bx = 2, by = 1 and gets red 46, green 77 and blue 255 -
            // 27 = 228. The masks wrap larger products, so bx = 12 gives red 276 & 255 = 20. qRgb
            // sets alpha to 255, so the picture is opaque.
            image.setPixel(x, y, qRgb((bx * 23) & 255, (by * 37 + 40) & 255, 255 - ((bx * 7 + by * 13) & 255)));
        }
    return image;
}

// The bitwise CRC-32 that PNG chunks use, lowest bit first. Subtracting the low bit from zero
// gives a mask of all ones or all zeros, which applies the polynomial without a branch.
uint32_t Crc32(const QByteArray& bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (char ch : bytes) {
        // Without the cast, a char of 0x80 or above could be sign-extended and disturb the upper
        // 24 bits of the sum.
        crc ^= static_cast<uint8_t>(ch);
        for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void AppendBigEndian(QByteArray& out, uint32_t v)
{
    // PNG stores its integers with the highest byte first: 0x00012345 is appended as 00 01 23 45,
    // whatever the byte order of the machine.
    for (int shift = 24; shift >= 0; shift -= 8) out.append(static_cast<char>((v >> shift) & 0xFF));
}

// The picture as a PNG with the profile in an iCCP chunk right after IHDR (PNG 1.2, 4.2.2.4: name,
// NUL, compression method 0, zlib stream; the chunk's CRC covers its type and data).
QByteArray PngWithProfile(const QImage& image, const QByteArray& icc)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // The explicit length of 10 covers the letters alone. Of the two NULs appended next, the first
    // ends the name and the second is the compression method.
    QByteArray data("Display P3", 10);
    data.append('\0').append('\0');
    data.append(qCompress(icc).mid(4)); // qCompress puts the length first, then the zlib stream
    // Type and data are joined first because the CRC runs over both, while the length field counts
    // the data alone.
    const QByteArray typed = QByteArray("iCCP") + data;
    QByteArray chunk;
    AppendBigEndian(chunk, static_cast<uint32_t>(data.size()));
    chunk += typed;
    AppendBigEndian(chunk, Crc32(typed));
    // The sum is 33, the offset of the first chunk after IHDR. The profile has to stand before the
    // palette and the image data, and this place satisfies that whatever chunks the writer added.
    const qsizetype afterHeader = 8 + 4 + 4 + 13 + 4; // signature, IHDR length, type, data, CRC
    png.insert(afterHeader, chunk);
    return png;
}

// The viewport painted plainly, without the view's transform, in the screen's pixels.
QImage RenderPlain(QGraphicsViewMap* view)
{
    const qreal dpr = view->viewport()->devicePixelRatioF();
    const QSize size = view->viewport()->size();
    // The size is rounded up so that a fractional scale loses no edge pixels: 301 logical pixels
    // at a ratio of 1.5 are 451.5, which becomes 452. The size has to equal that of the grabbed
    // viewport, or DifferingPixels returns -1.
    QImage image(QSize((int)std::ceil(size.width() * dpr), (int)std::ceil(size.height() * dpr)), QImage::Format_ARGB32);
    image.setDevicePixelRatio(dpr);
    // A new QImage holds undefined pixels, so whatever the painter leaves untouched needs a value
    // of its own.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // The empty source rectangle stands for the whole viewport. The target has the same logical
    // size, so nothing is scaled and pixels line up with those of the grab.
    view->render(&painter, QRectF(QPointF(0, 0), QSizeF(size)), QRect(), Qt::KeepAspectRatio);
    return image;
}

QImage GrabViewport(QGraphicsViewMap* view)
{
    // A grab comes in whatever format the platform uses. Converting it gives the layout that
    // RenderPlain produces.
    return view->viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Each pixel through the transform on its own.
QImage TransformEachPixel(void* t, const QImage& in)
{
    // The copy supplies size, format and device pixel ratio; its pixels are then overwritten. One
    // pixel per call keeps the expected picture independent of row padding and of how the window
    // divides its own conversion into runs.
    QImage out = in.copy();
    for (int y = 0; y < in.height(); y++)
        for (int x = 0; x < in.width(); x++) {
            const QRgb* src = reinterpret_cast<const QRgb*>(in.constScanLine(y)) + x;
            QRgb* dst = reinterpret_cast<QRgb*>(out.scanLine(y)) + x;
            kroDoTransform(t, src, dst, 1);
        }
    return out;
}

long DifferingPixels(const QImage& a, const QImage& b)
{
    // -1 fails a check for zero as well as a check for more than some count, so a size mismatch
    // cannot pass as a match or as a difference in colour.
    if (a.size() != b.size()) return -1;
    long n = 0;
    for (int y = 0; y < a.height(); y++)
        for (int x = 0; x < a.width(); x++)
            if (a.pixel(x, y) != b.pixel(x, y)) n++;
    return n;
}

// One message box the window showed.
struct Box {
    // These defaults mean that no box appeared. Tests of a good load therefore expect an empty
    // text.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title, text;
};

// Adds to the window fixture the steps the tests repeat: finding the widgets by object name,
// loading a file while a box may block, editing a curve and comparing the view with the engine.
// The scratch folder comes from the fixture and is new for each test.
class TessarinePreviewTest : public PreviewWindowFixture {
protected:
    QGraphicsViewMap* Viewer(Tessarine* w) { return Child<QGraphicsViewMap>(w, "imageViewer"); }
    ICCProfileSelector* ImageChooser(Tessarine* w) { return Child<ICCProfileSelector>(w, "iccPreviewImage"); }

    // The view shows its image through exactly the engine transform [image, display].
    void ExpectShownThrough(Tessarine* w, kroHPROFILE display, const char* what)
    {
        QGraphicsViewMap* view = Viewer(w);
        // A failed ASSERT leaves this helper but not the test that called it, so the label in what
        // is needed to tell which of several calls failed.
        ASSERT_NE(PreviewTestPeer::imageProfile(*w), nullptr) << what;
        ASSERT_NE(display, nullptr) << what;
        TransformPtr own = Through(PreviewTestPeer::imageProfile(*w), display);
        ASSERT_NE(own.get(), nullptr) << what;
        // Both pictures are taken with no Spin between them, so they show the same image at the
        // same zoom and position.
        const QImage plain = RenderPlain(view);
        const QImage shown = GrabViewport(view);
        EXPECT_EQ(DifferingPixels(shown, TransformEachPixel(own.get(), plain)), 0) << what;
    }

    // Loads the file, answering and recording any message box.
    Box LoadAnswering(Tessarine* w, const QString& path)
    {
        // The box is shared with the callback, which may still be waiting when loadImageFile
        // returns. A reference to a local variable could then be left dangling.
        auto box = std::make_shared<Box>();
        auto answered = WhenModal([box](QWidget* modal) {
            auto* m = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(m, nullptr);
            box->icon = m->icon();
            box->title = m->windowTitle();
            box->text = m->text();
            m->button(QMessageBox::Ok)->click();
        }, 400);
        // A message box blocks inside this call until it is answered, so the callback has to be
        // set up beforehand.
        w->loadImageFile(path);
        // When no box came, 450 outlasts the 400 given to WhenModal, so this callback is finished
        // before a later step opens a dialog of its own. When one was answered, a short wait for
        // the pending events is enough.
        Spin(*answered ? 40 : 450);
        return *box;
    }

    // Makes a file in the scratch folder.
    QString WriteFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir_.filePath(name);
        QFile f(path);
        // The ASSERT macros return without a value, so a function with a result has to use EXPECT.
        // The file is closed, and its bytes written out, when f goes out of scope at the return.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    QString WriteBlockPng(const QString& name, int width, int height)
    {
        const QString path = dir_.filePath(name);
        EXPECT_TRUE(BlockImage(width, height).save(path, "PNG"));
        return path;
    }

    // An editor row of the RGB tab set to a pure gamma, so that the adjusted profile differs from the base.
    void SetGamma(Tessarine* w, const char* row, double gamma)
    {
        // The row is named by its object name, such as chan_1. The wait at the end lets callers
        // read the adjusted profile straight after this returns.
        auto* editor = Child<ChannelModifier>(w, row);
        editor->setCurrentFunction(ChannelModifier::PureGamma);
        editor->setValue(gamma);
        Spin(150); // the row's tick, then the rebuild
    }
};

TEST_F(TessarinePreviewTest, EmbeddedProfileBecomesUserEntryAndImageProfile)
{
    // The two files cover both kinds of display profile and both containers, PNG and JPEG.
    for (const QString& file : {kP3Png, kEbuJpeg}) {
        SCOPED_TRACE(file.toStdString());
        // The fixture clears the entry once per test, but this loop makes two windows. Without
        // this line the second would start with the first file's profile still set.
        setUserBuiltin(nullptr);
        auto w = MakeWindow();
        ICCProfileSelector* chooser = ImageChooser(w.get());
        EXPECT_FALSE(chooser->isEnabled()) << "no image yet";
        EXPECT_FALSE(Child<QPushButton>(w.get(), "original")->isEnabled());

        EXPECT_EQ(LoadAnswering(w.get(), file).text, QString()) << "no message for a good image";

        // The profile is read from the file a second time, apart from the window, and reduced to
        // bytes so that the handle can be closed at once.
        kroHPROFILE embedded = openEmbeddedProfile(file);
        ASSERT_NE(embedded, nullptr);
        const QByteArray embeddedBytes = Bytes(embedded);
        kroCloseProfile(embedded);

        EXPECT_TRUE(chooser->isEnabled());
        EXPECT_EQ(chooser->currentProfile(), QStringLiteral("*user"));
        EXPECT_TRUE(isUserBuiltinSet());
        EXPECT_EQ(StockBytes(QStringLiteral("*user")), embeddedBytes) << "the user entry holds the file's profile";
        EXPECT_EQ(Bytes(PreviewTestPeer::imageProfile(*w)), embeddedBytes) << "the image profile is the file's";
        EXPECT_TRUE(Child<QAction>(w.get(), "action_zoom_in")->isEnabled());
        EXPECT_TRUE(Child<QAction>(w.get(), "action_zoom_out")->isEnabled());
        EXPECT_TRUE(Child<QPushButton>(w.get(), "original")->isEnabled());

        const QImage read(file);
        ASSERT_NE(Viewer(w.get())->imageScene(), nullptr);
        EXPECT_EQ(Viewer(w.get())->imageScene()->sceneRect().size().toSize(), read.size());

        // Through the embedded profile: the comparison view is [embedded, base] pixel for pixel.
        QTest::keyPress(w.get(), Qt::Key_Space);
        Spin(20);
        ExpectShownThrough(w.get(), PreviewTestPeer::baseProfile(*w), "comparison view");
        QTest::keyRelease(w.get(), Qt::Key_Space);
        Spin(40);
    }
}

TEST_F(TessarinePreviewTest, ImageWithoutProfileSelectsStockSrgbAndDropsUserEntry)
{
    auto w = MakeWindow();
    ICCProfileSelector* chooser = ImageChooser(w.get());
    // A file with a profile goes first so that there is a user entry to lose. On a fresh window
    // the checks for its absence would hold without anything being dropped.
    LoadAnswering(w.get(), kP3Png);
    ASSERT_EQ(chooser->currentProfile(), QStringLiteral("*user"));
    ASSERT_GE(chooser->searchProfile(QStringLiteral("*user")), 0);

    const QString plain = WriteBlockPng(QStringLiteral("plain.png"), 120, 80);
    kroHPROFILE none = openEmbeddedProfile(plain);
    ASSERT_EQ(none, nullptr) << "the scratch PNG carries no profile";

    EXPECT_EQ(LoadAnswering(w.get(), plain).text, QString());
    EXPECT_EQ(chooser->currentProfile(), QStringLiteral("*srgb")) << "the stock entry, matched without case";
    EXPECT_FALSE(isUserBuiltinSet());
    EXPECT_EQ(chooser->searchProfile(QStringLiteral("*user")), -1) << "the last image's entry has left the list";
    EXPECT_EQ(Bytes(PreviewTestPeer::imageProfile(*w)), StockBytes(QStringLiteral("*srgb")));
    EXPECT_EQ(Viewer(w.get())->imageScene()->sceneRect().size().toSize(), QSize(120, 80));
}

// Nothing may change before the image has been read: not the chooser, not the user entry, not the
// image profile, not the image shown.
TEST_F(TessarinePreviewTest, FilesThatDoNotReadChangeNothing)
{
    auto w = MakeWindow();
    LoadAnswering(w.get(), kP3Png);
    ICCProfileSelector* chooser = ImageChooser(w.get());
    ASSERT_EQ(chooser->currentProfile(), QStringLiteral("*user"));
    // Lets the work that follows the load finish, so that the snapshots below hold the settled
    // state and not a view about to change.
    Spin(40);
    const QByteArray userBytes = StockBytes(QStringLiteral("*user"));
    const QByteArray imageBytes = Bytes(PreviewTestPeer::imageProfile(*w));
    const QSize shownSize = Viewer(w.get())->imageScene()->sceneRect().size().toSize();
    const QImage shown = GrabViewport(Viewer(w.get()));

    // The folder carries an image suffix, so the refusal cannot come from the name alone.
    QDir(dir_.path()).mkdir(QStringLiteral("folder.png"));
    // A PNG signature, so that a reader is found, then no chunks a reader can use.
    QByteArray broken("\x89PNG\r\n\x1a\n", 8);
    broken += QByteArray(64, '\x5a');
    struct Case {
        QString path;
        QMessageBox::Icon icon;
        QString text;
    };
    const QString text = WriteFile(QStringLiteral("notes.png"), "just some text, no picture\n");
    const QString bad = WriteFile(QStringLiteral("broken.png"), broken);
    const QString missing = dir_.filePath(QStringLiteral("missing.jpg"));
    const QString folder = dir_.filePath(QStringLiteral("folder.png"));
    const Case cases[] = {
        {folder, QMessageBox::Critical, QStringLiteral("This is not an image file")},
        {missing, QMessageBox::Critical, QStringLiteral("This is not an image file")},
        {text, QMessageBox::Critical, QStringLiteral("I cannot read from ") + QDir::toNativeSeparators(text)},
        {bad, QMessageBox::Information, QStringLiteral("Cannot load ") + QDir::toNativeSeparators(bad) + QStringLiteral(": ")},
    };
    // The cases run on the same window and compare with the same first snapshots, so a change made
    // by one of them would also show in those after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const Box box = LoadAnswering(w.get(), c.path);
        EXPECT_EQ(box.icon, c.icon);
        EXPECT_EQ(box.title, QStringLiteral("Vorelix Pravelle"));
        // This message ends with a reason whose wording is left open. The check takes the fixed
        // beginning and requires that something follows it.
        if (c.icon == QMessageBox::Information)
            EXPECT_TRUE(box.text.startsWith(c.text) && box.text.size() > c.text.size()) << box.text.toStdString();
        else
            EXPECT_EQ(box.text, c.text);

        EXPECT_EQ(chooser->currentProfile(), QStringLiteral("*user")) << "the chooser kept its choice";
        EXPECT_TRUE(isUserBuiltinSet());
        EXPECT_EQ(StockBytes(QStringLiteral("*user")), userBytes) << "the user entry kept its bytes";
        EXPECT_EQ(Bytes(PreviewTestPeer::imageProfile(*w)), imageBytes) << "the image profile is unchanged";
        EXPECT_EQ(Viewer(w.get())->imageScene()->sceneRect().size().toSize(), shownSize);
        EXPECT_EQ(DifferingPixels(GrabViewport(Viewer(w.get())), shown), 0) << "the same image, the same colours";
    }
}

TEST_F(TessarinePreviewTest, SoftProofIsTheEngineTransformFromImageToAdjustedProfile)
{
    // A picture large enough to fill much of the view, in Display P3 (the profile embedded by hand).
    QFile icc(QStringLiteral(KRO_TEST_DATA_DIR "/profiles/disp-p3dci-shaper-matrix.icc"));
    ASSERT_TRUE(icc.open(QIODevice::ReadOnly));
    const QByteArray iccBytes = icc.readAll();
    const QString file = WriteFile(QStringLiteral("p3.png"), PngWithProfile(BlockImage(480, 320), iccBytes));

    auto w = MakeWindow();
    LoadAnswering(w.get(), file);
    ASSERT_EQ(ImageChooser(w.get())->currentProfile(), QStringLiteral("*user"));
    // The expected profile is opened from memory and saved again, as the window's is, so both
    // sides go through the same serialisation. The raw file bytes could differ, if only in the
    // header bytes that Bytes clears.
    kroHPROFILE fromFile = openProfileFromMem(iccBytes);
    EXPECT_EQ(Bytes(PreviewTestPeer::imageProfile(*w)), Bytes(fromFile)) << "the iCCP chunk's profile";
    kroCloseProfile(fromFile);

    SetGamma(w.get(), "chan_1", 1.6);
    ASSERT_NE(PreviewTestPeer::adjustedProfile(*w), nullptr) << "the adjusted profile was built";
    ExpectShownThrough(w.get(), PreviewTestPeer::adjustedProfile(*w), "soft proof");

    // The proof is not the comparison view: the adjustment shows over the picture.
    TransformPtr base = Through(PreviewTestPeer::imageProfile(*w), PreviewTestPeer::baseProfile(*w));
    const QImage plain = RenderPlain(Viewer(w.get()));
    // Guards against an edit without effect, for which the soft proof and the base view would look
    // alike. The bound is 76800 pixels, half the number in the picture.
    EXPECT_GT(DifferingPixels(GrabViewport(Viewer(w.get())), TransformEachPixel(base.get(), plain)), 480 * 320 / 2);

    // Another edit gives another proof, again exactly the engine's.
    SetGamma(w.get(), "chan_1", 0.7);
    // The adjusted profile is asked for again, since the second edit may have replaced the handle
    // used above.
    ExpectShownThrough(w.get(), PreviewTestPeer::adjustedProfile(*w), "soft proof after a second edit");
    EXPECT_FALSE(SaveShot(w.get(), QStringLiteral("preview_window_soft_proof")).isEmpty());
}

TEST_F(TessarinePreviewTest, SpaceAndOShowTheBaseViewWhileHeld)
{
    auto w = MakeWindow();
    LoadAnswering(w.get(), kEbuJpeg);
    // The edit sets the adjusted profile apart from the base. Without it, the held and released
    // views could match and the checks would not tell them apart.
    SetGamma(w.get(), "chan_1", 1.8);
    auto* original = Child<QPushButton>(w.get(), "original");

    for (Qt::Key key : {Qt::Key_Space, Qt::Key_O}) {
        SCOPED_TRACE(static_cast<int>(key));
        ExpectShownThrough(w.get(), PreviewTestPeer::adjustedProfile(*w), "soft proof before");
        // The count is taken with the soft proof settled, so the later checks see just the
        // rebuilds that this key causes.
        const int rebuilds = w->rebuildCount();

        QTest::keyPress(w.get(), key);
        EXPECT_TRUE(original->isDown());
        // No Spin comes before this check: the base view has to be in place as soon as the key is
        // down.
        ExpectShownThrough(w.get(), PreviewTestPeer::baseProfile(*w), "held");

        // A held key repeats as release and press pairs, both marked as repeats: still the base view.
        const QString textOf = key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("o");
        // The last argument marks the event as an automatic repeat. The pair is sent by hand
        // because QTest::keyPress and keyRelease stand for a real press and release.
        QKeyEvent repeatUp(QEvent::KeyRelease, key, Qt::NoModifier, textOf, true);
        QKeyEvent repeatDown(QEvent::KeyPress, key, Qt::NoModifier, textOf, true);
        QApplication::sendEvent(w.get(), &repeatUp);
        QApplication::sendEvent(w.get(), &repeatDown);
        Spin(30);
        EXPECT_TRUE(original->isDown()) << "a repeat did not end the comparison";
        EXPECT_EQ(w->rebuildCount(), rebuilds) << "a repeat rebuilt nothing";
        ExpectShownThrough(w.get(), PreviewTestPeer::baseProfile(*w), "held through repeats");

        QTest::keyRelease(w.get(), key);
        EXPECT_FALSE(original->isDown());
        // The rebuild after a release runs from the event loop, so the count and the picture are
        // read after this wait.
        Spin(40);
        EXPECT_EQ(w->rebuildCount(), rebuilds + 1) << "releasing rebuilds once";
        ExpectShownThrough(w.get(), PreviewTestPeer::adjustedProfile(*w), "released");
    }

    // Other keys do nothing here.
    const int rebuilds = w->rebuildCount();
    QTest::keyClick(w.get(), Qt::Key_P);
    // Gives an unwanted rebuild time to happen, so that the unchanged count below means something.
    Spin(30);
    EXPECT_FALSE(original->isDown());
    EXPECT_EQ(w->rebuildCount(), rebuilds);
    ExpectShownThrough(w.get(), PreviewTestPeer::adjustedProfile(*w), "after another key");

    // The button does the same with the mouse.
    QTest::mousePress(original, Qt::LeftButton);
    Spin(20);
    ExpectShownThrough(w.get(), PreviewTestPeer::baseProfile(*w), "button held");
    EXPECT_FALSE(SaveShot(w.get(), QStringLiteral("preview_window_original")).isEmpty());
    QTest::mouseRelease(original, Qt::LeftButton);
    Spin(40);
    ExpectShownThrough(w.get(), PreviewTestPeer::adjustedProfile(*w), "button released");
}

TEST_F(TessarinePreviewTest, WithoutAnImageNothingIsConverted)
{
    auto w = MakeWindow();
    QTest::keyPress(w.get(), Qt::Key_Space);
    QTest::keyRelease(w.get(), Qt::Key_Space);
    // SetGamma also waits for the time a rebuild needs, so an adjusted profile that is still null
    // afterwards was not merely late.
    SetGamma(w.get(), "chan_1", 1.5);
    EXPECT_EQ(Viewer(w.get())->imageScene(), nullptr);
    EXPECT_EQ(PreviewTestPeer::adjustedProfile(*w), nullptr) << "no image: the preview builds no profile";
}

TEST_F(TessarinePreviewTest, PastedImageKeepsTheChoosersProfile)
{
    auto w = MakeWindow();
    // Puts the chooser on "*user" first. A pasted picture leaves that choice alone, whereas
    // loading a file without a profile would switch to "*srgb".
    LoadAnswering(w.get(), kP3Png);
    const QByteArray p3 = Bytes(PreviewTestPeer::imageProfile(*w));
    auto* paste = Child<QAction>(w.get(), "action_paste_image");

    // The clipboard may hold anything when the test starts. Setting text and then an image gives
    // two known states, and the Spin after each lets the change reach the action.
    QGuiApplication::clipboard()->setText(QStringLiteral("no picture"));
    Spin(20);
    EXPECT_FALSE(paste->isEnabled()) << "text on the clipboard";
    const QImage pasted = BlockImage(96, 72);
    QGuiApplication::clipboard()->setImage(pasted);
    Spin(20);
    EXPECT_TRUE(paste->isEnabled()) << "an image on the clipboard";

    paste->trigger();
    Spin(60);
    ASSERT_NE(Viewer(w.get())->imageScene(), nullptr);
    EXPECT_EQ(Viewer(w.get())->imageScene()->sceneRect().size().toSize(), pasted.size());
    EXPECT_EQ(ImageChooser(w.get())->currentProfile(), QStringLiteral("*user"));
    EXPECT_EQ(Bytes(PreviewTestPeer::imageProfile(*w)), p3) << "the pasted image is taken in the user entry's profile";
    QTest::keyPress(w.get(), Qt::Key_O);
    ExpectShownThrough(w.get(), PreviewTestPeer::baseProfile(*w), "pasted image, comparison view");
    QTest::keyRelease(w.get(), Qt::Key_O);
    // The clipboard is shared beyond this window, so the picture is not left there for later
    // tests.
    QGuiApplication::clipboard()->clear();
    Spin(20);
}

TEST_F(TessarinePreviewTest, DroppedFilesAreLoaded)
{
    auto w = MakeWindow();
    QWidget* viewport = Viewer(w.get())->viewport();
    // Events go to the viewport, which is where a scroll area receives drags, and a drop is
    // preceded by its enter event as in a real drag. The mime data can live on the stack because
    // sendEvent returns only after the event is handled.
    auto drop = [viewport](const QString& path) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(QPoint(60, 60), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QDropEvent dropped(QPointF(60, 60), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &dropped);
    };
    drop(kP3Png);
    Spin(40);
    EXPECT_EQ(ImageChooser(w.get())->currentProfile(), QStringLiteral("*user"));
    ASSERT_NE(Viewer(w.get())->imageScene(), nullptr);
    EXPECT_EQ(Viewer(w.get())->imageScene()->sceneRect().size().toSize(), QImage(kP3Png).size());

    // A dropped folder is no image.
    auto box = std::make_shared<QString>();
    auto answered = WhenModal([box](QWidget* modal) {
        auto* m = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(m, nullptr);
        *box = m->text();
        m->button(QMessageBox::Ok)->click();
    }, 400);
    // The box blocks inside the drop, which is why its answer was arranged first.
    drop(dir_.path());
    Spin(*answered ? 40 : 450);
    EXPECT_EQ(*box, QStringLiteral("This is not an image file"));
    EXPECT_EQ(ImageChooser(w.get())->currentProfile(), QStringLiteral("*user"));
}

TEST_F(TessarinePreviewTest, ImageDialogAsksForOneReadOnlyImage)
{
    const QString pictures = QStandardPaths::standardLocations(QStandardPaths::PicturesLocation).value(0);
    ASSERT_FALSE(pictures.isEmpty());
    // A file dialog cannot start in a folder that does not exist, and a test machine may have none
    // for pictures.
    QDir().mkpath(pictures);
    // A subfolder of its own makes the remembered directory differ from both the pictures folder
    // and the scratch root.
    QDir(dir_.path()).mkdir(QStringLiteral("chosen"));
    const QString chosen = dir_.filePath(QStringLiteral("chosen/dialog.png"));
    ASSERT_TRUE(BlockImage(64, 48).save(chosen, "PNG"));

    auto w = MakeWindow();
    struct Seen {
        QString title, directory, selectedFilter;
        QStringList filters;
        // The defaults for mode and readOnly differ from the expected values, so a field that was
        // not filled in fails its check.
        QFileDialog::FileMode mode = QFileDialog::AnyFile;
        bool readOnly = false;
    };
    auto seen = std::make_shared<Seen>();
    auto answered = WhenModal([seen, chosen](QWidget* modal) {
        auto* d = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(d, nullptr);
        seen->title = d->windowTitle();
        seen->directory = d->directory().absolutePath();
        seen->filters = d->mimeTypeFilters();
        seen->selectedFilter = d->selectedMimeTypeFilter();
        seen->mode = d->fileMode();
        seen->readOnly = d->testOption(QFileDialog::ReadOnly);
        d->selectFile(chosen);
        // Access is judged by the static type, so the call is allowed through QDialog and still
        // reaches QFileDialog's override, as accept is virtual.
        static_cast<QDialog*>(d)->accept(); // QFileDialog::accept is protected
    });
    Child<QAction>(w.get(), "actionLoad_image")->trigger();
    Spin(60);
    ASSERT_TRUE(*answered);
    EXPECT_EQ(seen->title, QStringLiteral("Select image for monitor calibration"));
    EXPECT_EQ(seen->directory, QDir(QStandardPaths::standardLocations(QStandardPaths::PicturesLocation).last()).absolutePath());
    EXPECT_EQ(seen->filters, QStringList({QStringLiteral("image/bmp"), QStringLiteral("image/jpeg"), QStringLiteral("image/png")}));
    EXPECT_EQ(seen->selectedFilter, QStringLiteral("image/jpeg"));
    EXPECT_EQ(seen->mode, QFileDialog::ExistingFile);
    EXPECT_TRUE(seen->readOnly);
    ASSERT_NE(Viewer(w.get())->imageScene(), nullptr);
    EXPECT_EQ(Viewer(w.get())->imageScene()->sceneRect().size().toSize(), QSize(64, 48));
    // The scratch PNG has no embedded profile, so the dialog's path ends at the stock entry just
    // as a direct load does.
    EXPECT_EQ(ImageChooser(w.get())->currentProfile(), QStringLiteral("*srgb"));

    // Later dialogs open where the last one was left, not in the pictures folder again.
    auto again = WhenModal([seen](QWidget* modal) {
        auto* d = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(d, nullptr);
        seen->directory = d->directory().absolutePath();
        d->reject();
    });
    // Opens the dialog by a direct call this time, on the same window, whose earlier dialog was
    // left in the chosen subfolder.
    w->loadImage();
    Spin(40);
    ASSERT_TRUE(*again);
    EXPECT_EQ(seen->directory, QFileInfo(chosen).absolutePath());
    EXPECT_EQ(Viewer(w.get())->imageScene()->sceneRect().size().toSize(), QSize(64, 48)) << "a cancelled dialog loads nothing";
}

TEST_F(TessarinePreviewTest, ZoomActionsScaleThePreview)
{
    auto w = MakeWindow();
    LoadAnswering(w.get(), kP3Png);
    QGraphicsViewMap* view = Viewer(w.get());
    // m11 is the horizontal scale. It is read after the load and used as the base, so the test
    // does not depend on the zoom a window starts with.
    const double before = view->transform().m11();
    Child<QAction>(w.get(), "action_zoom_in")->trigger();
    EXPECT_NEAR(view->transform().m11(), before * 1.1, 1e-9);
    Child<QAction>(w.get(), "action_zoom_out")->trigger();
    Child<QAction>(w.get(), "action_zoom_out")->trigger();
    // The steps multiply and do not cancel: one in and one out leave 0.99 of the scale, and the
    // second step out brings it to 0.891.
    EXPECT_NEAR(view->transform().m11(), before * 1.1 * 0.9 * 0.9, 1e-9);
}

} // namespace
