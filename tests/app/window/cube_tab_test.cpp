// The .cube tab: the title and the picture of a .cube file's 3-D table (the expected pixels are worked out
// here from the file's own text), removing the table, the file dialog, damaged files (the message, and the
// previous table staying in use and on show), paths that are not regular files (a FIFO never blocks) and
// what the adjusted profile's chain holds afterwards.
#include "Tessarine.h"

#include "IMonitorsController.h"
#include "MonitorsControllerMemory.h"
#include "QGraphicsViewMap.h"
#include "qt_app.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextStream>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Reaches the window's .cube state and its builder for these tests.
struct TessarineCubeProbe {
    static QString CubePath(const Tessarine& w) { return w.cubePath_; }
    static bool Regenerate(Tessarine& w) { return w.regenerateProfile(); }
    static QString CubeSignature(const Tessarine& w) { return w.cube_file_signature(); }
    static kroHPROFILE CubeLink(Tessarine& w) { return w.get_cube_file_devicelink(); }
    static int CubeLinkBuilds() { return Tessarine::linkBuildCounts()[2]; }
};

namespace {

using Probe = TessarineCubeProbe;

const QString kDataDir = QStringLiteral(KRO_TEST_DATA_DIR);
constexpr const char* kNotCube = "This is not a .CUBE file";
constexpr const char* kNoFile = "Select the file to use";

// What a .cube text says, read here independently of the engine: the title, the size of the 3-D table and
// its nodes in file order (red fastest), each column scaled by the domain to [0, 1] as the format defines.
struct CubeText {
    QString title;
    int size3d = 0;
    std::vector<std::array<double, 3>> nodes;
};

CubeText ReadCubeText(const QString& path)
{
    CubeText cube;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return cube;
    std::array<double, 3> lo{0, 0, 0}, hi{1, 1, 1};
    int shaper = 0;
    int dataLines = 0;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString& key = words.first();
        if (key == QLatin1String("TITLE")) {
            cube.title = line.mid(line.indexOf(QLatin1Char('"')) + 1).chopped(1);
        } else if (key == QLatin1String("DOMAIN_MIN") || key == QLatin1String("DOMAIN_MAX")) {
            for (int c = 0; c < 3; ++c) (key == QLatin1String("DOMAIN_MIN") ? lo : hi)[c] = words.at(c + 1).toDouble();
        } else if (key == QLatin1String("LUT_3D_SIZE")) {
            cube.size3d = words.at(1).toInt();
        } else if (key == QLatin1String("LUT_1D_SIZE")) {
            shaper = words.at(1).toInt();
        } else if (key.at(0).isLetter()) {
            continue;
        } else if (dataLines++ >= shaper) {
            std::array<double, 3> node{};
            for (int c = 0; c < 3; ++c) node[c] = (words.at(c).toDouble() - lo[c]) / (hi[c] - lo[c]);
            cube.nodes.push_back(node);
        }
    }
    return cube;
}

// The bytes a table value may give: clamped to [0, 255], the product with 255 truncated. A value that lies
// within float rounding of a whole step may land on either side of it.
bool ByteFits(double v, int byte)
{
    auto step = [](double x) { return x < 0 ? 0 : x > 1 ? 255 : static_cast<int>(x * 255.0); };
    return byte == step(v) || byte == step(v - 1e-6) || byte == step(v + 1e-6);
}

// The picture's layout for a table of d points a side: rows a multiple of d long, close to square.
QSize ExpectedLayout(int d)
{
    const long n = static_cast<long>(d) * d * d;
    long w = static_cast<long>(std::ceil(std::sqrt(static_cast<double>(n))));
    w -= w % d;
    return QSize(static_cast<int>(w), static_cast<int>((n + w - 1) / w));
}

// Writes a 3-D .cube of d points a side, red fastest, whose values run a little past both ends of [0, 1]
// (so the picture's clamping shows) and differ per channel (so a swap of channels shows).
QByteArray Formula3D(int d, const QByteArray& titleLine)
{
    QByteArray text = "# written by the .cube tab tests\n" + titleLine + "LUT_3D_SIZE " + QByteArray::number(d) + "\n";
    for (int b = 0; b < d; ++b)
        for (int g = 0; g < d; ++g)
            for (int r = 0; r < d; ++r) {
                const double x = r / double(d - 1), y = g / double(d - 1), z = b / double(d - 1);
                const double out[3] = {1.1 * x - 0.05, 0.2 + 0.6 * y * y, 1.0 - 0.8 * z + 0.1 * x};
                for (int c = 0; c < 3; ++c) text += QByteArray::number(out[c], 'f', 6) + (c < 2 ? " " : "\n");
            }
    return text;
}

class CubeTabTest : public QtApp {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        settings_ = std::make_unique<QSettings>(dir_.filePath(QStringLiteral("pravelle.ini")), QSettings::IniFormat);
        auto displays = std::make_shared<MonitorsControllerMemory::State>();
        MonitorsControllerMemory::Display display;
        display.name = QStringLiteral("Memory display");
        display.adapter = QStringLiteral("DP-1");
        display.rect = QRect(0, 0, 1920, 1080);
        displays->displays.append(display);
        IMonitorsController::setInstanceFactory([displays]() { return new MonitorsControllerMemory(displays); });
        QGuiApplication::setApplicationDisplayName(QStringLiteral("Vorelix Pravelle"));
    }
    void TearDown() override { IMonitorsController::setInstanceFactory({}); }

    std::unique_ptr<Tessarine> MakeWindow()
    {
        auto window = std::make_unique<Tessarine>(settings_.get());
        // The rebuilds the construction asked for, and those of the editor rows' first ticks.
        Spin(200);
        return window;
    }

    QString Write(const QString& name, const QByteArray& text)
    {
        const QString path = dir_.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
        file.write(text);
        return path;
    }

    static QString Fixture(const char* name) { return kDataDir + QStringLiteral("/cube/") + QLatin1String(name); }

    static QString Title(Tessarine& w) { return w.findChild<QLabel*>(QStringLiteral("titleLUT"))->text(); }

    // The picture the tab shows, as RGB bytes; a null image when it shows none.
    static QImage Picture(Tessarine& w)
    {
        auto* view = w.findChild<QGraphicsViewMap*>(QStringLiteral("imageViewerLUT"));
        if (view == nullptr || view->scene() == nullptr) return {};
        for (QGraphicsItem* item : view->scene()->items())
            if (auto* pixmap = dynamic_cast<QGraphicsPixmapItem*>(item))
                return pixmap->pixmap().toImage().convertToFormat(QImage::Format_RGB888);
        return {};
    }

    // Loads the file with complaints on, answering any message; returns the message's text (empty when
    // none showed).
    QString LoadAnswering(Tessarine& w, const QString& path)
    {
        auto text = std::make_shared<QString>();
        auto shown = WhenModal([text](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr) << "a modal that is not a message box";
            EXPECT_EQ(box->icon(), QMessageBox::Critical);
            *text = box->text();
            box->button(QMessageBox::Ok)->click();
        }, 300);
        w.loadCubeFile(path, true);
        // Past the answer's deadline, so that an unused answer cannot meet a later box.
        Spin(*shown ? 20 : 350);
        return *text;
    }

    QTemporaryDir dir_;
    std::unique_ptr<QSettings> settings_;
};

// Every pixel of the picture against the nodes of the .cube text: node i at (i mod w, i div w), the file's
// red, green and blue columns in the pixel's red, green and blue.
void ExpectPictureOf(const QImage& picture, const CubeText& cube, const char* what)
{
    const int d = cube.size3d;
    ASSERT_EQ(cube.nodes.size(), static_cast<size_t>(d) * d * d) << what;
    ASSERT_FALSE(picture.isNull()) << what << ": no picture";
    ASSERT_EQ(picture.size(), ExpectedLayout(d)) << what;
    int wrong = 0;
    for (size_t i = 0; i < cube.nodes.size() && wrong < 5; ++i) {
        const int x = static_cast<int>(i % picture.width()), y = static_cast<int>(i / picture.width());
        const QRgb pixel = picture.pixel(x, y);
        const int bytes[3] = {qRed(pixel), qGreen(pixel), qBlue(pixel)};
        for (int c = 0; c < 3; ++c)
            if (!ByteFits(cube.nodes[i][c], bytes[c])) {
                ADD_FAILURE() << what << ": node " << i << " channel " << c << " value " << cube.nodes[i][c]
                              << " shown as " << bytes[c];
                ++wrong;
            }
    }
}

TEST_F(CubeTabTest, ShowsTheTitleAndEveryNodeOfTheTableAndUsesTheFile)
{
    struct Case {
        const char* what;
        QString path;
        QString title;
        QSize layout; // the Part's worked sizes, independent of ExpectedLayout()
    };
    const Case cases[] = {
        {"a 2-point table with a non-ASCII title",
         Write(QStringLiteral("two.cube"), "TITLE \"Teal & orange \xC3\x9C\xC3\xAF \xE2\x80\x94 two\"\nLUT_3D_SIZE 2\n"
                                           "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n"),
         QString::fromUtf8("Teal & orange \xC3\x9C\xC3\xAF \xE2\x80\x94 two"), QSize(2, 4)},
        {"Argyll's 17-point link, no TITLE", Fixture("link-srgb-to-p3d65.cube"), QStringLiteral("No title"),
         QSize(68, 73)},
        {"a 5-point table with a domain", Fixture("hand-3d-5-domain-title.cube"),
         QStringLiteral("test 3-D table, size 5, matrix formula with domain"), QSize(10, 13)},
        {"a 33-point table, values past both ends",
         Write(QStringLiteral("thirty-three.cube"), Formula3D(33, "TITLE \"Thirty-three\"\n")),
         QStringLiteral("Thirty-three"), QSize(165, 218)},
        {"an empty TITLE", Write(QStringLiteral("empty-title.cube"), Formula3D(3, "TITLE \"\"\n")),
         QStringLiteral("No title"), QSize(6, 5)},
        {"a shaper before the table",
         Write(QStringLiteral("shaper-and-table.cube"),
               "LUT_1D_SIZE 2\n" + Formula3D(4, "TITLE \"Shaped\"\n").replace("LUT_3D_SIZE 4\n", "LUT_3D_SIZE 4\n0 0 0\n1 1 1\n")),
         QStringLiteral("Shaped"), QSize(8, 8)},
    };
    auto window = MakeWindow();
    for (const Case& c : cases) {
        const CubeText cube = ReadCubeText(c.path);
        const int rebuilds = window->rebuildCount();
        EXPECT_EQ(LoadAnswering(*window, c.path), QString()) << c.what;
        EXPECT_EQ(Title(*window), c.title) << c.what;
        const QImage picture = Picture(*window);
        EXPECT_EQ(picture.size(), c.layout) << c.what;
        ExpectPictureOf(picture, cube, c.what);
        EXPECT_EQ(Probe::CubePath(*window), c.path) << c.what;
        EXPECT_EQ(window->rebuildCount(), rebuilds + 1) << c.what << ": the preview was not rebuilt once";
        // The adjusted profile's chain takes the file's link.
        ASSERT_TRUE(Probe::Regenerate(*window)) << c.what;
        EXPECT_NE(Probe::CubeSignature(*window), QStringLiteral("E")) << c.what;
        EXPECT_NE(Probe::CubeLink(*window), nullptr) << c.what;
    }

    // The 33-point picture's last row holds 132 nodes; the rest of it is not part of the table.
    window->loadCubeFile(cases[3].path, true);
    const QImage picture = Picture(*window);
    ASSERT_EQ(picture.height(), 218);
    EXPECT_EQ(35937 - 217 * picture.width(), 132);

    // Choosing the same, unchanged file again redraws the picture but keeps the cached link.
    ASSERT_TRUE(Probe::Regenerate(*window));
    const kroHPROFILE link = Probe::CubeLink(*window);
    const int builds = Probe::CubeLinkBuilds();
    window->findChild<QGraphicsViewMap*>(QStringLiteral("imageViewerLUT"))->loadImage(nullptr);
    window->loadCubeFile(cases[3].path, true);
    EXPECT_EQ(Picture(*window).size(), QSize(165, 218));
    ASSERT_TRUE(Probe::Regenerate(*window));
    EXPECT_EQ(Probe::CubeLink(*window), link);
    EXPECT_EQ(Probe::CubeLinkBuilds(), builds) << "the unchanged file's link was built again";

    // The screenshot of the tab as a user sees it with Argyll's link loaded.
    window->loadCubeFile(cases[1].path, true);
    window->findChild<QTabWidget*>(QStringLiteral("generator"))->setCurrentIndex(2);
    window->resize(1200, 760);
    window->show();
    Spin(100);
    EXPECT_FALSE(SaveShot(window.get(), QStringLiteral("cube_tab_argyll_link")).isEmpty());
    window->loadCubeFile(cases[3].path, true);
    Spin(100);
    EXPECT_FALSE(SaveShot(window.get(), QStringLiteral("cube_tab_thirty_three")).isEmpty());
}

TEST_F(CubeTabTest, AOneDimensionalTableHasNoPictureButIsUsed)
{
    auto window = MakeWindow();
    window->loadCubeFile(Fixture("hand-3d-5-domain-title.cube"), true);
    ASSERT_FALSE(Picture(*window).isNull());

    const QString shaper = Fixture("hand-shaper-1d-16.cube");
    EXPECT_EQ(LoadAnswering(*window, shaper), QString());
    EXPECT_EQ(Title(*window), QStringLiteral("No title"));
    EXPECT_TRUE(Picture(*window).isNull()) << "the previous table's picture stayed on show";
    EXPECT_EQ(Probe::CubePath(*window), shaper);
    ASSERT_TRUE(Probe::Regenerate(*window));
    EXPECT_NE(Probe::CubeLink(*window), nullptr);
}

TEST_F(CubeTabTest, CancelClearsTheTitlePictureAndPathAndRebuildsWithoutTheTable)
{
    auto window = MakeWindow();
    window->loadCubeFile(Fixture("link-srgb-to-p3d65.cube"), true);
    Spin(30);
    ASSERT_TRUE(Probe::Regenerate(*window));
    ASSERT_NE(Probe::CubeLink(*window), nullptr);

    const int rebuilds = window->rebuildCount();
    window->cancelCUBE();
    Spin(30);
    EXPECT_EQ(Title(*window).trimmed(), QLatin1String(kNoFile));
    EXPECT_TRUE(Picture(*window).isNull());
    EXPECT_EQ(window->findChild<QGraphicsViewMap*>(QStringLiteral("imageViewerLUT"))->scene(), nullptr);
    EXPECT_EQ(Probe::CubePath(*window), QString());
    EXPECT_EQ(window->rebuildCount(), rebuilds + 1);
    ASSERT_TRUE(Probe::Regenerate(*window));
    EXPECT_EQ(Probe::CubeSignature(*window), QStringLiteral("E"));
    EXPECT_EQ(Probe::CubeLink(*window), nullptr);

    // The button does the same.
    window->loadCubeFile(Fixture("link-srgb-to-p3d65.cube"), true);
    window->findChild<QAbstractButton*>(QStringLiteral("cancelLUTbutton"))->click();
    EXPECT_EQ(Probe::CubePath(*window), QString());
    EXPECT_TRUE(Picture(*window).isNull());
}

// A file that is not a usable .cube leaves the table in use: its path, so the adjusted profile keeps the
// same link, and its title and picture, so the tab shows what the profile holds.
TEST_F(CubeTabTest, ADamagedFileIsRefusedAndThePreviousTableStaysInUseAndOnShow)
{
    const QByteArray good = Formula3D(2, "TITLE \"Before\"\n");
    struct Case {
        const char* what;
        QByteArray text;
    };
    const Case damaged[] = {
        {"a size that is no number", QByteArray(good).replace("LUT_3D_SIZE 2", "LUT_3D_SIZE two")},
        {"a size over 65", QByteArray(good).replace("LUT_3D_SIZE 2", "LUT_3D_SIZE 66")},
        {"truncated data", good.left(good.lastIndexOf('\n', good.size() - 2) + 1)},
        {"a NaN", QByteArray(good).replace("1.050000", "nan")},
        {"a line of two numbers", QByteArray(good).replace("1.050000 ", "")},
        {"a video range", "LUT_IN_VIDEO_RANGE\n" + good},
        {"not a .cube at all", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
        {"an empty file", QByteArray()},
    };

    auto window = MakeWindow();
    const QString before = Write(QStringLiteral("before.cube"), good);
    window->loadCubeFile(before, true);
    Spin(30);
    const QImage shown = Picture(*window);
    ASSERT_EQ(shown.size(), QSize(2, 4));
    ASSERT_TRUE(Probe::Regenerate(*window));
    const QString signature = Probe::CubeSignature(*window);
    const kroHPROFILE link = Probe::CubeLink(*window);
    ASSERT_NE(link, nullptr);
    const int builds = Probe::CubeLinkBuilds();

    int index = 0;
    for (const Case& c : damaged) {
        const QString path = Write(QStringLiteral("damaged-%1.cube").arg(index++), c.text);
        const int rebuilds = window->rebuildCount();
        EXPECT_EQ(LoadAnswering(*window, path), QLatin1String(kNotCube)) << c.what;
        EXPECT_EQ(Title(*window), QStringLiteral("Before")) << c.what;
        EXPECT_EQ(Picture(*window), shown) << c.what << ": the picture changed";
        EXPECT_EQ(Probe::CubePath(*window), before) << c.what << ": the table in use was dropped";
        EXPECT_EQ(window->rebuildCount(), rebuilds) << c.what << ": nothing changed, yet it rebuilt";
        ASSERT_TRUE(Probe::Regenerate(*window)) << c.what;
        EXPECT_EQ(Probe::CubeSignature(*window), signature) << c.what;
        EXPECT_EQ(Probe::CubeLink(*window), link) << c.what << ": the profile's chain lost the table";

        // Loading a saved profile passes complain off: the same, without a word.
        auto shownBox = WhenModal([](QWidget* modal) { modal->close(); }, 200);
        window->loadCubeFile(path, false);
        Spin(250);
        EXPECT_FALSE(*shownBox) << c.what << ": a message without complain";
        EXPECT_EQ(Probe::CubePath(*window), before) << c.what;
        EXPECT_EQ(Title(*window), QStringLiteral("Before")) << c.what;
    }
    EXPECT_EQ(Probe::CubeLinkBuilds(), builds) << "a refused file rebuilt the .cube link";
}

// A path that is no regular file is passed over without a word and without opening it; the table in use
// stays. A FIFO would block a reader until a writer comes: a watcher sees any reader and lets it go.
TEST_F(CubeTabTest, PathsThatAreNoRegularFileChangeNothingAndNeverBlock)
{
    auto window = MakeWindow();
    const QString before = Fixture("hand-3d-5-domain-title.cube");
    window->loadCubeFile(before, true);
    const QImage shown = Picture(*window);
    ASSERT_FALSE(shown.isNull());

    const QString fifo = dir_.filePath(QStringLiteral("pipe.cube"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = dir_.filePath(QStringLiteral("folder.cube"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString missing = dir_.filePath(QStringLiteral("missing.cube"));

    std::atomic<bool> stop{false}, readerSeen{false};
    std::thread watcher([&]() {
        const QByteArray name = QFile::encodeName(fifo);
        while (!stop) {
            // Succeeds only while someone has the FIFO open for reading; closing it gives that reader EOF.
            const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                readerSeen = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    for (const QString& path : {fifo, folder, missing}) {
        EXPECT_EQ(LoadAnswering(*window, path), QString()) << qPrintable(path);
        EXPECT_EQ(Probe::CubePath(*window), before) << qPrintable(path);
        EXPECT_EQ(Title(*window), QStringLiteral("test 3-D table, size 5, matrix formula with domain"));
        EXPECT_EQ(Picture(*window), shown) << qPrintable(path);
    }
    stop = true;
    watcher.join();
    EXPECT_FALSE(readerSeen) << "the FIFO was opened";
}

TEST_F(CubeTabTest, TheFileDialogAsksForCubeFilesAndLoadsTheChosenOne)
{
    // The first dialog of the run opens in the documents folder.
    const QStringList documents = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);
    const QString expectedStart = documents.isEmpty() ? QDir::currentPath() : documents.last();
    QDir().mkpath(expectedStart);
    const QString chosen = Write(QStringLiteral("looks/chosen.cube"), Formula3D(3, "TITLE \"Chosen\"\n"));

    auto window = MakeWindow();
    struct Seen {
        QString title, directory;
        QStringList filters;
        QFileDialog::FileMode mode = QFileDialog::AnyFile;
        bool readOnly = false;
        QWidget* parent = nullptr;
    };
    auto seen = std::make_shared<Seen>();
    auto answered = WhenModal([seen, chosen](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr) << "the modal is no file dialog";
        seen->title = dialog->windowTitle();
        seen->directory = dialog->directory().absolutePath();
        seen->filters = dialog->nameFilters();
        seen->mode = dialog->fileMode();
        seen->readOnly = dialog->testOption(QFileDialog::ReadOnly);
        seen->parent = dialog->parentWidget();
        dialog->selectFile(chosen);
        static_cast<QDialog*>(dialog)->accept(); // through QDialog: the file dialog keeps it protected
    });
    window->findChild<QAbstractButton*>(QStringLiteral("selectLUTbutton"))->click();
    ASSERT_TRUE(*answered);
    EXPECT_EQ(seen->title, QStringLiteral("Select CUBE file to import"));
    EXPECT_EQ(QFileInfo(seen->directory).canonicalFilePath(), QFileInfo(expectedStart).canonicalFilePath());
    EXPECT_EQ(seen->filters,
              (QStringList{QStringLiteral("CUBE files (*.cube)"), QStringLiteral("LUT files (*.lut)"),
                           QStringLiteral("Any files (*.*)")}));
    EXPECT_EQ(seen->mode, QFileDialog::ExistingFile);
    EXPECT_TRUE(seen->readOnly);
    EXPECT_EQ(seen->parent, window.get());
    EXPECT_EQ(QFileInfo(Probe::CubePath(*window)).canonicalFilePath(), QFileInfo(chosen).canonicalFilePath());
    EXPECT_EQ(Title(*window), QStringLiteral("Chosen"));
    EXPECT_EQ(Picture(*window).size(), QSize(6, 5));

    // Later dialogs are not sent back to the documents folder; cancelling one changes nothing.
    answered = WhenModal([seen](QWidget* modal) {
        seen->directory = static_cast<QFileDialog*>(modal)->directory().absolutePath();
        static_cast<QFileDialog*>(modal)->reject();
    });
    window->loadCUBE();
    ASSERT_TRUE(*answered);
    EXPECT_EQ(QFileInfo(seen->directory).canonicalFilePath(), QFileInfo(chosen).canonicalPath());
    EXPECT_EQ(Title(*window), QStringLiteral("Chosen"));
    EXPECT_EQ(QFileInfo(Probe::CubePath(*window)).canonicalFilePath(), QFileInfo(chosen).canonicalFilePath());
}

} // namespace
