// Opening a saved profile: the editor comes back from the profile's adjustment record. The saved profiles
// are made here as the save makes them: an sRGB display profile whose 'targ' holds the record of a window's
// controls, each editor's state taken from its own save(). The open dialog and every message are answered
// from a timer; each window has its own INI settings file and an in-memory display.
#include "Tessarine.h"

#include "AdjustmentRecord.h"
#include "ChannelModifier.h"
#include "ICCProfileSelector.h"
#include "IMonitorsController.h"
#include "MonitorsControllerMemory.h"
#include "SettingsKeys.h"
#include "ViewingConditions.h"
#include "ViewingConditionsEntry.h"
#include "kro_holders.h"
#include "qt_app.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include <sys/stat.h>

// Failures print texts as texts.
static void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

// Reaches the window's .cube path, base reference and viewing-condition presets for these tests.
struct TessarineLoadProbe {
    static QString CubePath(const Tessarine& w) { return w.cubePath_; }
    static QString BaseReference(const Tessarine& w) { return w.baseProfileRef_; }
    static ViewingConditions* Presets(const Tessarine& w) { return w.viewingConditions_; }
};

namespace {

using Probe = TessarineLoadProbe;

constexpr const char* kNotOurs = "This profile was not created by Vorelix Pravelle";
constexpr const char* kInvalid = "Invalid or corrupted ICC profile";
constexpr const char* kBaseMissing = "WARNING: Original monitor profile not found";
constexpr const char* kQuestion = "This profile was created with different resolution preferences.";

template <typename T> T* Child(const Tessarine& w, const char* name)
{
    T* child = w.findChild<T*>(QLatin1String(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

const char* const kEditorNames[9] = {"chan_1", "chan_2", "chan_3", "corr_1", "corr_2", "corr_3",
                                     "vcgt_chan_1", "vcgt_chan_2", "vcgt_chan_3"};

ChannelModifier* Editor(const Tessarine& w, int i) { return Child<ChannelModifier>(w, kEditorNames[i]); }

// What a user sees of the window's editing state; equal snapshots mean an equal editor.
struct Snapshot {
    QString description, copyright;
    int generator = -1;
    bool singleCurve = false, useVcgt = false, vcgtSingle = false, destOn = false;
    int destIndex = -1;
    QString destName;
    QString cube, base;
    std::vector<QString> editors;

    bool operator==(const Snapshot&) const = default;
};

void PrintTo(const Snapshot& s, std::ostream* os)
{
    *os << "{" << s.description.toStdString() << " | " << s.copyright.toStdString() << " | tab " << s.generator
        << " single " << s.singleCurve << " vcgt " << s.useVcgt << " vcgtSingle " << s.vcgtSingle << " dest "
        << s.destOn << "/" << s.destIndex << " " << s.destName.toStdString() << " cube " << s.cube.toStdString()
        << " base " << s.base.toStdString() << " editors";
    for (const QString& e : s.editors) *os << " " << e.toStdString();
    *os << "}";
}

Snapshot Take(const Tessarine& w)
{
    Snapshot s;
    s.description = Child<QLineEdit>(w, "edit_description")->text();
    s.copyright = Child<QLineEdit>(w, "edit_copyright")->text();
    s.generator = Child<QTabWidget>(w, "generator")->currentIndex();
    s.singleCurve = Child<QCheckBox>(w, "singleCurve")->isChecked();
    s.useVcgt = Child<QCheckBox>(w, "useVCGT")->isChecked();
    s.vcgtSingle = Child<QCheckBox>(w, "vcgtSingleRGB")->isChecked();
    s.destOn = Child<QCheckBox>(w, "cbDestVC")->isChecked();
    s.destIndex = Child<QComboBox>(w, "comboDestVC")->currentIndex();
    s.destName = Child<QComboBox>(w, "comboDestVC")->currentText();
    s.cube = Probe::CubePath(w);
    s.base = Child<ICCProfileSelector>(w, "iccProfile")->fileName();
    for (int i = 0; i < 9; ++i) s.editors.push_back(Editor(w, i)->save());
    return s;
}

// The record the save writes for the window, as Part of the profile it makes.
AdjustmentRecord RecordOf(const Tessarine& w, const QSettings* settings)
{
    AdjustmentRecord r;
    r.iccVersionIndex = SettingsKeys::readIccVersion(settings);
    r.gridLstar = SettingsKeys::readGridLstar(settings);
    r.gridCurves = SettingsKeys::readGridCurves(settings);
    r.sigmoid = SettingsKeys::readSigmoidSh(settings);
    r.addMatShaper = SettingsKeys::readAddMatShaper(settings);
    r.matShaperOnly = SettingsKeys::readOnlyMatShaper(settings);
    const Snapshot s = Take(w);
    r.description = s.description;
    r.copyright = s.copyright;
    r.generator = s.generator;
    r.cubeFile = s.cube;
    r.baseIcc = s.base;
    r.baseSingleCurve = s.singleCurve;
    r.useVcgt = s.useVcgt;
    r.vcgtSingleCurve = s.vcgtSingle;
    const ViewingConditionsEntry* dest = Probe::Presets(w)->conditions(s.destOn ? s.destIndex : 0);
    EXPECT_NE(dest, nullptr);
    if (dest != nullptr) r.destVC = ViewingConditions::toCGATS(*dest);
    for (size_t i = 0; i < 3; ++i) {
        r.baseCurves[i] = s.editors[i];
        r.correlates[i] = s.editors[3 + i];
        r.vcgt[i] = s.editors[6 + i];
    }
    return r;
}

// An sRGB display profile; with a 'targ' text when one is given (written raw, any sheet type).
void WriteProfile(const QString& path, const AdjustmentRecord* record, const QByteArray& rawTarget = {})
{
    kroProfileHolder profile(kroCreate_sRGBProfile());
    ASSERT_TRUE(profile);
    kroSetDeviceClass(profile.get(), kroProfileClassDisplay);
    if (record != nullptr) {
        QString why;
        ASSERT_TRUE(record->writeTo(profile.get(), &why)) << why.toStdString();
    } else if (!rawTarget.isEmpty()) {
        kroMLUHolder text(kroMLUalloc(nullptr, 1));
        ASSERT_TRUE(kroMLUsetASCII(text.get(), "", "", rawTarget.constData()));
        ASSERT_TRUE(kroWriteTag(profile.get(), kroTagCharTarget, text.get()));
    }
    ASSERT_TRUE(kroSaveProfileToFile(profile.get(), QFile::encodeName(path).constData())) << path.toStdString();
}

// A .cube of two points a side that swaps red and blue.
QByteArray SwapCube()
{
    QByteArray text = "TITLE \"Swap\"\nLUT_3D_SIZE 2\n";
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r)
                text += QByteArray::number(b) + " " + QByteArray::number(g) + " " + QByteArray::number(r) + "\n";
    return text;
}

// One modal shown during a load and how it was answered.
struct Shown {
    QString kind;  // "dialog", "question", "critical"
    QString text;
};

class LoadProfileTest : public QtApp {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("profiles")));
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("odd/folder.icc")));
        base_ = dir_.filePath(QStringLiteral("profiles/base.icc"));
        WriteProfile(base_, nullptr);
        base_ = QFileInfo(base_).canonicalFilePath();
        fifo_ = dir_.filePath(QStringLiteral("odd/pipe"));
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo_).constData(), 0600), 0);
        folder_ = dir_.filePath(QStringLiteral("odd/folder.icc"));
        cube_ = Write(QStringLiteral("looks/swap.cube"), SwapCube());

        settings_ = std::make_unique<QSettings>(dir_.filePath(QStringLiteral("pravelle.ini")), QSettings::IniFormat);
        settings_->setValue(QStringLiteral("proof_dir"), dir_.filePath(QStringLiteral("profiles")));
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

    QString Write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir_.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
        file.write(bytes);
        return path;
    }

    // A window as the program starts one: a new profile, its rebuilds and the rows' first ticks done.
    std::unique_ptr<Tessarine> MakeWindow()
    {
        auto window = std::make_unique<Tessarine>(settings_.get());
        window->newProfile();
        Spin(150);
        return window;
    }

    // The profile the save would write for the window's state.
    QString SaveLike(const Tessarine& w, const QString& name)
    {
        const AdjustmentRecord record = RecordOf(w, settings_.get());
        const QString path = dir_.filePath(name);
        WriteProfile(path, &record);
        return path;
    }
    QString SaveRecord(const AdjustmentRecord& record, const QString& name)
    {
        const QString path = dir_.filePath(name);
        WriteProfile(path, &record);
        return path;
    }

    // Opens the file through the window's Open action, answering the file dialog with it, the
    // preferences question with yes or no, and every error with OK; returns what showed, in order.
    // rebuilds gets the rebuilds the load cost, the rows' ticks included.
    std::vector<Shown> Open(Tessarine& w, const QString& path, bool yes = true, int* rebuilds = nullptr)
    {
        auto shown = std::make_shared<std::vector<Shown>>();
        auto answered = std::make_shared<QList<QPointer<QWidget>>>();
        QTimer answerer;
        QObject::connect(&answerer, &QTimer::timeout, [shown, answered, path, yes]() {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || !modal->isVisible() || answered->contains(modal)) return;
            answered->append(modal);
            if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                shown->push_back({QStringLiteral("dialog"), dialog->windowTitle() + QLatin1Char('|') +
                                                              dialog->nameFilters().join(QStringLiteral(";;"))});
                // As if the user had chosen the file: the dialog's own checks would open a folder rather
                // than choose it, and a FIFO or a folder is what some of these tests choose.
                dialog->setDirectory(QFileInfo(path).absolutePath());
                dialog->selectFile(QFileInfo(path).fileName());
                // The dialog's completer may still be at work on the name: the name field gets it whole.
                if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    name->setText(QFileInfo(path).fileName());
                if (dialog->selectedFiles() != QStringList{QFileInfo(path).absoluteFilePath()})
                    ADD_FAILURE() << "the dialog holds " << dialog->selectedFiles().join(QLatin1Char(',')).toStdString();
                static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                if (box->icon() == QMessageBox::Warning) {
                    ADD_FAILURE() << "the file dialog said: " << box->text().toStdString();
                    if (QAbstractButton* b = box->buttons().value(0)) b->click(); else box->close();
                    return;
                }
                if (box->text().startsWith(QLatin1String("Profile has not been saved"))) {
                    shown->push_back({QStringLiteral("unsaved"), box->text()});
                    box->button(QMessageBox::No)->click();
                    return;
                }
                const bool question = box->icon() == QMessageBox::Question;
                shown->push_back({question ? QStringLiteral("question") : QStringLiteral("critical"), box->text()});
                if (question) box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
                else box->button(QMessageBox::Ok)->click();
            } else {
                ADD_FAILURE() << "an unexpected modal " << modal->metaObject()->className();
                modal->close();
            }
        });
        answerer.start(10);
        const int before = w.rebuildCount();
        w.loadProfile();
        Spin(200);
        if (rebuilds != nullptr) *rebuilds = w.rebuildCount() - before;
        return *shown;
    }

    static std::vector<QString> Texts(const std::vector<Shown>& shown, const QString& kind)
    {
        std::vector<QString> texts;
        for (const Shown& s : shown)
            if (s.kind == kind) texts.push_back(s.text);
        return texts;
    }

public:
    QTemporaryDir dir_;
    std::unique_ptr<QSettings> settings_;
    QString base_, fifo_, folder_, cube_;
};

using Configure = std::function<void(LoadProfileTest&, Tessarine&)>;

void SetGamma(Tessarine& w, int row, double gamma, double offset = 0.0)
{
    ChannelModifier* e = Editor(w, row);
    e->setCurrentFunction(ChannelModifier::Gamma);
    e->setValue(gamma);
    e->setOffset(offset);
}

} // namespace

// Save then open, for a table of editor states: every control and every editor's saved text comes back,
// without the preferences question, for at most two rebuilds; the loaded profile is not saved and names
// the window.
TEST_F(LoadProfileTest, EveryControlComesBackFromTheRecord)
{
    const struct Case {
        const char* name;
        Configure configure;
    } cases[] = {
        {"gamma on one RGB curve", [](LoadProfileTest&, Tessarine& w) { SetGamma(w, 0, 2.0, 0.05); }},
        {"sigmoidal per channel",
         [](LoadProfileTest&, Tessarine& w) {
             Child<QCheckBox>(w, "singleCurve")->setChecked(false);
             for (int row = 0; row < 3; ++row) {
                 Editor(w, row)->setCurrentFunction(ChannelModifier::Sigmoidal);
                 Editor(w, row)->setValue(1.5 + 0.5 * row);
             }
         }},
        {"tabulated with smoothing and a point list",
         [](LoadProfileTest&, Tessarine& w) {
             Child<QCheckBox>(w, "singleCurve")->setChecked(false);
             Editor(w, 0)->setCurrentFunction(ChannelModifier::Tabulated);
             Editor(w, 0)->setUserData(true, 0.25, QList<float>{0.0f, 0.2f, 0.45f, 0.8f, 1.0f});
             Editor(w, 1)->setCurrentFunction(ChannelModifier::PointList);
             Editor(w, 1)->setUserData(false, QMap<float, float>{{0.0f, 0.0f}, {0.5f, 0.62f}, {1.0f, 1.0f}});
         }},
        {"a locked row",
         [](LoadProfileTest&, Tessarine& w) {
             SetGamma(w, 0, 1.8);
             Editor(w, 0)->setLocked(true);
         }},
        {"Q, M and s correlates on the CAM16 tab",
         [](LoadProfileTest&, Tessarine& w) {
             Child<QTabWidget>(w, "generator")->setCurrentIndex(1);
             Editor(w, 3)->setComponentIndex(1);
             SetGamma(w, 3, 1.2);
             Editor(w, 4)->setComponentIndex(1);
             SetGamma(w, 4, 0.8);
             Editor(w, 5)->setCurrentFunction(ChannelModifier::Offset);
             Editor(w, 5)->setOffset(0.1);
         }},
        {"s correlate",
         [](LoadProfileTest&, Tessarine& w) {
             Editor(w, 4)->setComponentIndex(2);
             SetGamma(w, 4, 1.3);
         }},
        {"a user destination preset",
         [](LoadProfileTest&, Tessarine& w) {
             ViewingConditionsEntry entry = ViewingConditionsEntry::builtins().at(3);
             entry.builtin = false;
             entry.name = QStringLiteral("Dim office");
             entry.La = 37.5;
             entry.Yb = 18.0;
             const int index = Probe::Presets(w)->fromCGATS(ViewingConditions::toCGATS(entry));
             ASSERT_GE(index, ViewingConditionsEntry::kBuiltinCount);
             Probe::Presets(w)->fillCombo(Child<QComboBox>(w, "comboDestVC"), index);
             Child<QCheckBox>(w, "cbDestVC")->setChecked(true);
         }},
        {"a built-in destination preset", [](LoadProfileTest&, Tessarine& w) {
             Child<QComboBox>(w, "comboDestVC")->setCurrentIndex(2);
             Child<QCheckBox>(w, "cbDestVC")->setChecked(true);
         }},
        {"a .cube file on its tab",
         [](LoadProfileTest& t, Tessarine& w) {
             w.loadCubeFile(t.cube_, true);
             Child<QTabWidget>(w, "generator")->setCurrentIndex(2);
         }},
        {"video-card gamma, one curve",
         [](LoadProfileTest&, Tessarine& w) {
             Child<QTabWidget>(w, "generator")->setCurrentIndex(3);
             Child<QCheckBox>(w, "useVCGT")->setChecked(true);
             SetGamma(w, 6, 1.1);
         }},
        {"video-card gamma per channel, a base file, texts",
         [](LoadProfileTest& t, Tessarine& w) {
             Child<ICCProfileSelector>(w, "iccProfile")->setCurrentProfile(t.base_);
             Child<QLineEdit>(w, "edit_description")->setText(QStringLiteral("Sehr \"gut\" % 5\tgrün"));
             Child<QLineEdit>(w, "edit_copyright")->setText(QString());
             Child<QCheckBox>(w, "useVCGT")->setChecked(true);
             Child<QCheckBox>(w, "vcgtSingleRGB")->setChecked(false);
             for (int row = 6; row < 9; ++row) SetGamma(w, row, 0.9 + 0.1 * (row - 6));
         }},
    };

    int most = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = MakeWindow();
        c.configure(*this, *source);
        Spin(120);
        const Snapshot saved = Take(*source);
        const QString path = SaveLike(*source, QStringLiteral("saved.icc"));

        auto loaded = MakeWindow();
        int rebuilds = 0;
        const std::vector<Shown> shown = Open(*loaded, path, true, &rebuilds);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.front().kind, QStringLiteral("dialog"));
        EXPECT_EQ(shown.front().text,
                  QStringLiteral("Open ICC profile|ICC profiles (*.icc *.icm *.pf);;All files (*.*)"));
        EXPECT_EQ(shown.size(), 1u) << "no question and no warning for a profile saved under these settings: "
                                    << (shown.size() > 1 ? shown[1].text.toStdString() : std::string());
        EXPECT_EQ(Take(*loaded), saved);
        EXPECT_FALSE(loaded->isSaved());
        EXPECT_EQ(loaded->windowTitle(), QStringLiteral("Vorelix Pravelle - ") + QFileInfo(path).absoluteFilePath());
        EXPECT_GE(rebuilds, 1);
        EXPECT_LE(rebuilds, 2);
        most = std::max(most, rebuilds);
        QString shot = QStringLiteral("load_") + QString::fromLatin1(c.name);
        for (QChar& ch : shot)
            if (!ch.isLetterOrNumber()) ch = QLatin1Char('_');
        SaveShot(loaded.get(), shot);
    }
    RecordProperty("most_rebuilds_of_a_load", most);
}

// The preferences question shows only when the record's settings differ: Yes stores the record's, No
// keeps the user's; both go on to restore the controls.
TEST_F(LoadProfileTest, DifferentResolutionPreferencesAskBeforeTheyAreAdopted)
{
    settings_->setValue(QStringLiteral("icc/grid_lstar"), 23);
    auto source = MakeWindow();
    Child<QLineEdit>(*source, "edit_description")->setText(QStringLiteral("Grid 33"));
    AdjustmentRecord record = RecordOf(*source, settings_.get());
    record.gridLstar = 33;
    const QString path = SaveRecord(record, QStringLiteral("grid33.icc"));

    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        settings_->setValue(QStringLiteral("icc/grid_lstar"), 23);
        auto w = MakeWindow();
        const std::vector<Shown> shown = Open(*w, path, yes);
        const std::vector<QString> questions = Texts(shown, QStringLiteral("question"));
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_TRUE(questions[0].startsWith(QLatin1String(kQuestion))) << questions[0].toStdString();
        EXPECT_EQ(settings_->value(QStringLiteral("icc/grid_lstar")).toInt(), yes ? 33 : 23);
        EXPECT_EQ(Child<QLineEdit>(*w, "edit_description")->text(), QStringLiteral("Grid 33"));
        EXPECT_FALSE(w->isSaved());
    }

    // Once adopted, the same record asks nothing.
    auto w = MakeWindow();
    EXPECT_TRUE(Texts(Open(*w, path), QStringLiteral("question")).empty());

    // A grid of 5 compares as 7 and is stored as 7; all six values are written.
    record.gridLstar = 5;
    record.iccVersionIndex = 1;
    record.gridCurves = 512;
    record.sigmoid = 2.5;
    record.addMatShaper = true;
    const QString five = SaveRecord(record, QStringLiteral("grid5.icc"));
    ASSERT_EQ(Texts(Open(*w, five), QStringLiteral("question")).size(), 1u);
    EXPECT_EQ(settings_->value(QStringLiteral("icc/grid_lstar")).toInt(), 7);
    EXPECT_EQ(settings_->value(QStringLiteral("icc/version")).toInt(), 1);
    EXPECT_EQ(settings_->value(QStringLiteral("icc/grid_curves")).toInt(), 512);
    EXPECT_EQ(settings_->value(QStringLiteral("icc/sigmoid_sh")).toDouble(), 2.5);
    EXPECT_TRUE(settings_->value(QStringLiteral("icc/add_mat_shaper")).toBool());
    EXPECT_FALSE(settings_->value(QStringLiteral("icc/only_mat_shaper")).toBool());
}

// Profiles that are not this program's records, or records of a newer program, are refused with their
// messages and change nothing: not the controls, the settings, the saved flag or the title.
TEST_F(LoadProfileTest, ForeignAndNewerRecordsAreRefusedAndChangeNothing)
{
    auto source = MakeWindow();
    AdjustmentRecord newer = RecordOf(*source, settings_.get());
    newer.programVersion = QStringLiteral("1.3");
    newer.gridLstar = 33;
    newer.description = QStringLiteral("From the future");
    const QString newerPath = SaveRecord(newer, QStringLiteral("newer.icc"));

    const QString noTarg = dir_.filePath(QStringLiteral("plain.icc"));
    WriteProfile(noTarg, nullptr);
    const QString cgats = dir_.filePath(QStringLiteral("cgats17.icc"));
    WriteProfile(cgats, nullptr,
                 "CGATS.17\nORIGINATOR \"a measuring tool\"\nNUMBER_OF_FIELDS 2\nBEGIN_DATA_FORMAT\nSAMPLE_ID RGB_R\n"
                 "END_DATA_FORMAT\nNUMBER_OF_SETS 1\nBEGIN_DATA\n1 0.5\nEND_DATA\n");
    const QString notCgats = dir_.filePath(QStringLiteral("prose.icc"));
    WriteProfile(notCgats, nullptr, "Measured on a sunny day.\n");
    const QString garbage = Write(QStringLiteral("garbage.icc"), QByteArray(300, 'x'));

    const struct {
        QString path;
        QString message;
    } cases[] = {
        {newerPath, QStringLiteral("This profile was created by Tessarine version 1.3, and this program is version 1.2.\n\n")},
        {noTarg, QLatin1String(kNotOurs)},
        {cgats, QLatin1String(kNotOurs)},
        {notCgats, QLatin1String(kNotOurs)},
        {garbage, QLatin1String(kInvalid)},
        {fifo_, QLatin1String(kInvalid)},
        {folder_, QLatin1String(kInvalid)},
    };
    auto w = MakeWindow();
    Child<QLineEdit>(*w, "edit_description")->setText(QStringLiteral("Untouched"));
    SetGamma(*w, 0, 1.7);
    Spin(120);
    const Snapshot before = Take(*w);
    const QString title = w->windowTitle();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const std::vector<QString> errors = Texts(Open(*w, c.path), QStringLiteral("critical"));
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].startsWith(c.message)) << errors[0].toStdString();
        EXPECT_EQ(Take(*w), before);
        EXPECT_TRUE(w->isSaved());
        EXPECT_EQ(w->windowTitle(), title);
        EXPECT_EQ(settings_->value(QStringLiteral("icc/grid_lstar"), 23).toInt(), 23);
    }
}

// A record's .cube file or base profile that cannot be used is said, and the load goes on without it; a
// .cube table loaded before goes.
TEST_F(LoadProfileTest, MissingCubeAndBaseAreSaid)
{
    auto source = MakeWindow();
    Child<ICCProfileSelector>(*source, "iccProfile")->setCurrentProfile(base_);
    source->loadCubeFile(cube_, true);
    SetGamma(*source, 0, 1.4);
    Spin(120);
    const Snapshot saved = Take(*source);
    ASSERT_EQ(saved.cube, cube_);
    ASSERT_EQ(saved.base, base_);
    const QString path = SaveLike(*source, QStringLiteral("with_cube.icc"));
    const QString movedBase = base_ + QStringLiteral(".moved");
    ASSERT_TRUE(QFile::rename(base_, movedBase));
    ASSERT_TRUE(QFile::remove(cube_));

    auto w = MakeWindow();
    const QString other = Write(QStringLiteral("looks/other.cube"), SwapCube());
    w->loadCubeFile(other, true);
    ASSERT_EQ(Probe::CubePath(*w), other);
    int rebuilds = 0;
    const std::vector<QString> errors = Texts(Open(*w, path, true, &rebuilds), QStringLiteral("critical"));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors[0].contains(QLatin1String(".cube")) && errors[0].contains(cube_)) << errors[0].toStdString();
    EXPECT_EQ(errors[1], QLatin1String(kBaseMissing));
    EXPECT_TRUE(Probe::CubePath(*w).isEmpty());
    // The rest of the record is restored.
    EXPECT_EQ(Editor(*w, 0)->save(), saved.editors[0]);
    EXPECT_FALSE(w->isSaved());
    EXPECT_LE(rebuilds, 2);
    SaveShot(w.get(), QStringLiteral("load_missing_cube_and_base"));
}

// Crafted records neither hang nor abort: huge counts, a slope that is no number, long texts, and a
// FIFO and a folder as the base profile and the .cube file. Adopted values are clamped.
TEST_F(LoadProfileTest, CraftedRecordsAreBounded)
{
    auto source = MakeWindow();
    AdjustmentRecord crafted = RecordOf(*source, settings_.get());
    crafted.gridCurves = 1000000000;
    crafted.gridLstar = 1000000000;
    crafted.iccVersionIndex = -7;
    crafted.description = QString(200000, QLatin1Char('d'));
    crafted.copyright = QString(70000, QChar(0x00E9));
    crafted.generator = 99;
    crafted.baseIcc = fifo_;
    crafted.cubeFile = folder_;
    QByteArray text = crafted.toText();
    ASSERT_FALSE(text.isEmpty());
    // A slope the writer would refuse, put in by hand.
    const qsizetype at = text.indexOf("ICC_SIGMOID_VAL");
    ASSERT_GE(at, 0);
    const qsizetype end = text.indexOf('\n', at);
    text.replace(at, end - at, "ICC_SIGMOID_VAL\tnan");
    const QString nanPath = dir_.filePath(QStringLiteral("crafted.icc"));
    WriteProfile(nanPath, nullptr, text);

    auto w = MakeWindow();
    const Snapshot before = Take(*w);
    const std::vector<Shown> shown = Open(*w, nanPath, true);
    ASSERT_EQ(Texts(shown, QStringLiteral("question")).size(), 1u);
    EXPECT_EQ(settings_->value(QStringLiteral("icc/grid_curves")).toInt(), SettingsKeys::GridCurvesMax);
    EXPECT_EQ(settings_->value(QStringLiteral("icc/grid_lstar")).toInt(), SettingsKeys::GridLstarMax);
    EXPECT_EQ(settings_->value(QStringLiteral("icc/version")).toInt(), 0);
    EXPECT_EQ(settings_->value(QStringLiteral("icc/sigmoid_sh")).toDouble(), SettingsKeys::SigmoidShAbsent);
    const std::vector<QString> errors = Texts(shown, QStringLiteral("critical"));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors[0].contains(folder_));
    EXPECT_EQ(errors[1], QLatin1String(kBaseMissing));
    // The base chooser and reference stay; the texts are the line edits' share of the long ones.
    EXPECT_EQ(Take(*w).base, before.base);
    EXPECT_NE(Probe::BaseReference(*w), fifo_);
    EXPECT_TRUE(crafted.description.startsWith(Child<QLineEdit>(*w, "edit_description")->text()));
    EXPECT_FALSE(Child<QLineEdit>(*w, "edit_description")->text().isEmpty());
    EXPECT_EQ(Child<QTabWidget>(*w, "generator")->currentIndex(), before.generator);
    // The editor still rebuilds at the clamped settings.
    const int rebuilds = w->rebuildCount();
    SetGamma(*w, 0, 1.3);
    Spin(200);
    EXPECT_GT(w->rebuildCount(), rebuilds);

    // Slopes out of range are brought into it.
    for (const double slope : {50.0, -2.0}) {
        AdjustmentRecord steep = RecordOf(*w, settings_.get());
        steep.sigmoid = slope;
        Open(*w, SaveRecord(steep, QStringLiteral("steep.icc")), true);
        EXPECT_EQ(settings_->value(QStringLiteral("icc/sigmoid_sh")).toDouble(),
                  slope > 0 ? SettingsKeys::SigmoidShMax : SettingsKeys::SigmoidShMin);
    }
}

// A cancelled dialog, or a cancelled question about the unsaved profile, changes nothing.
TEST_F(LoadProfileTest, CancellingChangesNothing)
{
    auto source = MakeWindow();
    SetGamma(*source, 0, 2.2);
    Spin(120);
    const QString path = SaveLike(*source, QStringLiteral("first.icc"));
    auto w = MakeWindow();
    Open(*w, path);
    ASSERT_FALSE(w->isSaved());
    const Snapshot loaded = Take(*w);
    const QString title = w->windowTitle();

    auto cancelled = WhenModal([](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        box->button(QMessageBox::Cancel)->click();
    });
    w->loadProfile();
    Spin(50);
    EXPECT_TRUE(*cancelled);
    EXPECT_EQ(Take(*w), loaded);
    EXPECT_EQ(w->windowTitle(), title);

    w->setSaved(true);
    auto rejected = WhenModal([](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->reject();
    });
    w->loadProfile();
    Spin(50);
    EXPECT_TRUE(*rejected);
    EXPECT_EQ(Take(*w), loaded);
    EXPECT_TRUE(w->isSaved());
}

// A recorded base profile named without its folder is the file of that name in the base chooser's
// folder; a built-in name is selected as it is.
TEST_F(LoadProfileTest, RecordedBaseNamesAreFollowed)
{
    auto source = MakeWindow();
    AdjustmentRecord record = RecordOf(*source, settings_.get());
    for (const QString& name : {QStringLiteral("base.icc"), base_, QStringLiteral("*srgb")}) {
        SCOPED_TRACE(name.toStdString());
        record.baseIcc = name;
        auto w = MakeWindow();
        const std::vector<Shown> shown = Open(*w, SaveRecord(record, QStringLiteral("named.icc")));
        EXPECT_TRUE(Texts(shown, QStringLiteral("critical")).empty());
        EXPECT_EQ(Child<ICCProfileSelector>(*w, "iccProfile")->fileName(),
                  name.startsWith(QLatin1Char('*')) ? name : base_);
        EXPECT_EQ(Probe::BaseReference(*w), name.startsWith(QLatin1Char('*')) ? name : base_);
    }
}
