// Saving the adjusted profile: the file's class, version and tags read back with the engine and with two
// independent readers (Argyll CMS, skcms), saves that fail leaving the previous file, the flag and the
// display alone, the association choices against the in-memory display controller's call log, and the
// unsaved-profile question going ahead only after a save that happened. Every window has its own INI
// settings file and XDG_DATA_HOME, and a base profile in a folder of its own.
#include "Tessarine.h"

#include "AdjustmentRecord.h"
#include "ChannelModifier.h"
#include "ICCProfileSelector.h"
#include "IMonitorsController.h"
#include "MonitorsControllerMemory.h"
#include "kro_holders.h"
#include "qt_app.h"
#include "run_command.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

// Failures print texts as texts.
static void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

using TransformHolder = kroHolder<void, kroDeleteTransform>;

// What a message box said.
struct Box {
    // Stays NoIcon unless the box set one, so the icon tells error, question and warning boxes
    // apart in the checks.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    // The buttons the box offered, not the one that was clicked.
    QMessageBox::StandardButtons buttons;
};

// Answers every modal dialog that shows while it lives: the file dialog by typing the name into its
// file-name field (or cancelling when there is none), its overwrite confirmation with Yes, and every
// other message box with the next queued answer (the box's first button when the queue is empty),
// recording what each box said.
class Dialogs {
public:
    QString fileName;                          // typed into the next file dialog; empty cancels it
    // Taken from the front, one for each recorded box. The replace question of a file dialog takes
    // none, so a queue lists answers for the program's own boxes alone.
    QList<QMessageBox::StandardButton> answers;
    // In the order shown, without the file dialog's replace questions. Tests that save twice clear
    // it in between, so that the count belongs to one save.
    QList<Box> boxes;
    // Counts cancelled dialogs too. The title, folder and filters below are those of the latest
    // dialog.
    int fileDialogs = 0;
    QString fileDialogTitle, fileDialogFolder;
    QStringList fileDialogFilters;
    QString shot;                              // a name: the first box is grabbed into it

    // Has to exist before the call that opens a dialog: that call blocks in the dialog's own event
    // loop, and it is this timer, still firing inside that loop, that answers. The timer is a
    // member, so the polling ends with the object.
    Dialogs()
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }

private:
    // Handles at most one dialog a tick, the topmost modal one, and each dialog once. Nested
    // dialogs are met from the inside out: while a replace question is up, it is the active modal
    // widget and the file dialog under it waits.
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) return;
        // A dialog made where the last one was (on the stack of the same call) has its address again.
        for (const QPointer<QWidget>& seen : answered_)
            if (seen == modal) return;
        // Marked before it is answered, because a file dialog stays open after this tick with its
        // accept still pending, and the next tick must not type into it again.
        answered_.append(modal);
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            // What the dialog looked like is noted before the name is typed, so the folder is the
            // one it was opened with.
            ++fileDialogs;
            fileDialogTitle = dialog->windowTitle();
            fileDialogFolder = dialog->directory().absolutePath();
            fileDialogFilters = dialog->nameFilters();
            // This is the object name of the line edit in Qt's own file dialog. A dialog without
            // such a child is cancelled, which the test sees as a save that did not happen, not as
            // a hang.
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (fileName.isEmpty() || edit == nullptr) {
                dialog->reject();
                return;
            }
            // The full path can be typed here, whatever folder the dialog shows, so the tests save
            // outside the start folder.
            edit->setText(fileName);
            // From a timer of its own: the file dialog's accept() (which takes the typed name) may ask
            // whether to replace a file, and this poll is not run again while it is running.
            QPointer<QFileDialog> d(dialog);
            // The dialog is also the timer's context object, so the call is dropped if the dialog
            // is destroyed first. The cast is needed because QFileDialog makes accept() protected
            // while QDialog has it public; the call is virtual and still runs the file dialog's
            // version.
            QTimer::singleShot(0, dialog, [d] {
                if (d) static_cast<QDialog*>(d.data())->accept();
                if (d && d->isVisible()) d->reject(); // never leave the test waiting
            });
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            // The file dialog's own question about replacing a file.
            if (box->parentWidget() != nullptr && qobject_cast<QFileDialog*>(box->parentWidget()) != nullptr) {
                // Answered without being recorded, so saving over an existing file adds nothing to
                // the boxes a test counts.
                QAbstractButton* yes = box->button(QMessageBox::Yes);
                if (yes != nullptr) yes->click();
                else box->reject();
                return;
            }
            // Copied now, since the click below ends the box and its owner may destroy it.
            boxes.append({box->icon(), box->windowTitle(), box->text(), box->standardButtons()});
            if (!shot.isEmpty()) {
                // Grabbed before the click, while the box is still on screen. Clearing the name
                // afterwards leaves later boxes out.
                QtApp_SaveShot(box, shot);
                shot.clear();
            }
            QAbstractButton* button = nullptr;
            // The answer is used up even when the box has no such button. With Cancel queued and a
            // box that offers just OK, button() gives null, the queue is then empty, and the next
            // line clicks OK.
            if (!answers.isEmpty()) button = box->button(answers.takeFirst());
            if (button == nullptr && !box->buttons().isEmpty()) button = box->buttons().first();
            if (button != nullptr) button->click();
            else box->reject();
            return;
        }
        // A dialog of another kind is cancelled so that the blocked call returns. A modal widget
        // that is no QDialog is left as it is.
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    }
    static void QtApp_SaveShot(QWidget* w, const QString& name)
    {
        const QString dir = QStringLiteral(PRAVELLE_SCREENSHOT_DIR);
        QDir().mkpath(dir);
        w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"), "PNG");
    }

    // Declared before the list it works with; both live as long as the object, and the timeout
    // handler uses them through the captured this.
    QTimer timer_;
    // A QPointer turns null when its widget is destroyed, so a new dialog at a reused address does
    // not match an old entry. With raw pointers it would pass for answered and the test would wait
    // without end.
    QList<QPointer<QWidget>> answered_;
};

// The whole file as bytes. A file that cannot be opened gives a marker, so that a missing file and
// an empty one compare as different.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray("<unreadable>");
    return f.readAll();
}

// Reads a text tag for US English. The two markers keep three outcomes apart: no tag, a tag whose
// text cannot be fetched, and a tag holding an empty text, which gives an empty string.
QString Text(kroHPROFILE profile, kroTagSignature sig)
{
    const auto* mlu = static_cast<const kroMLU*>(kroReadTag(profile, sig));
    if (mlu == nullptr) return QStringLiteral("<absent>");
    wchar_t buffer[512] = {};
    // The size is passed in bytes, not characters, and the buffer starts zeroed, so a short text
    // is terminated.
    if (kroMLUgetWide(mlu, "en", "US", buffer, sizeof buffer) == 0) return QStringLiteral("<unreadable>");
    return QString::fromWCharArray(buffer);
}

// The skcms reader: next to the project's folder unless KRO_SKCMS_BENCH names it.
std::string SkcmsBench()
{
    // An empty variable counts as unset. A path given here is returned unchecked; the test that
    // uses it checks that it can be run and names it in its skip message.
    const char* env = std::getenv("KRO_SKCMS_BENCH");
    if (env != nullptr && *env != '\0') return env;
    // The shared folder beside the project's checkout, or beside the folder of work trees.
    for (const char* path : {KRO_TEST_DATA_DIR "/../../../shared/peers/skcms-bench",
                             KRO_TEST_DATA_DIR "/../../../../shared/peers/skcms-bench"})
        if (access(path, X_OK) == 0) return path;
    // Nothing was found, so the first candidate is returned all the same: the caller's check then
    // fails and its message shows a path where the program could be put.
    return KRO_TEST_DATA_DIR "/../../../shared/peers/skcms-bench";
}

// The environment variable that makes the full-disk test a child that saves under a file-size limit.
constexpr char kChildTarget[] = "PRAVELLE_SAVE_TEST_FULL_DISK_TARGET";

} // namespace

// The fixture. Each test gets its own folder, settings and one in-memory display. The window under
// test reaches the display through the controller factory, and the test reads the same state
// through displays_, so what the window did can be checked without real hardware.
class SaveTest : public QtApp {
protected:
    // The order matters: the base profile, the data folder, the settings and the controller
    // factory all have to be in place before a test makes its window.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("profiles")));
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("data")));
        profiles_ = dir_.filePath(QStringLiteral("profiles"));
        base_ = profiles_ + QStringLiteral("/base.icc");
        WriteBase(base_);
        // Kept for TearDown, because the environment belongs to the whole test process and not to
        // this test.
        oldDataHome_ = qgetenv("XDG_DATA_HOME");
        // Sends the user's profile folder into the temporary folder, so no test writes to the real
        // one. The first test checks that the file dialog starts in data/icc below it.
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir_.filePath(QStringLiteral("data"))));

        settings_ = std::make_unique<QSettings>(dir_.filePath(QStringLiteral("pravelle.ini")), QSettings::IniFormat);
        // The folder and the file name of the base profile are two separate settings. Tests that
        // need another base change the second one before they make a window.
        settings_->setValue(QStringLiteral("proof_dir"), profiles_);
        settings_->setValue(QStringLiteral("proof_prf"), QStringLiteral("base.icc"));
        // With 0 a save neither asks about the display nor assigns to it, which keeps extra boxes
        // out of the tests that are about the file. Tests about association set their own value.
        settings_->setValue(QStringLiteral("icc/associate"), 0);

        displays_ = std::make_shared<MonitorsControllerMemory::State>();
        MonitorsControllerMemory::Display d;
        d.name = QStringLiteral("Panel");
        d.adapter = QStringLiteral("DP-1");
        // MakeWindow moves the window to (100, 100), which lies inside this rectangle, so the
        // display under the window is this one, number 0 in the call log.
        d.rect = QRect(0, 0, 1920, 1080);
        // The display starts out with the base profile. A test can therefore tell an assignment
        // that was not made (still base_) from one that was (the saved path).
        d.profile = base_;
        displays_->displays.append(d);
        // The factory may be called more than once. Each controller it makes is new but works on
        // this one state, and the factory holds a share of it of its own.
        std::shared_ptr<MonitorsControllerMemory::State> state = displays_;
        IMonitorsController::setInstanceFactory([state]() { return new MonitorsControllerMemory(state); });
        // The window titles and box titles that the tests compare begin with this name.
        QGuiApplication::setApplicationDisplayName(QStringLiteral("Vorelix Pravelle"));
    }
    // Runs after the test body, whose windows are local and already gone, so no window is left
    // using the controller factory when it is taken away.
    void TearDown() override
    {
        IMonitorsController::setInstanceFactory({});
        // If the variable was unset before, this leaves it empty, which the XDG base directory
        // rules treat as unset.
        qputenv("XDG_DATA_HOME", oldDataHome_);
    }

    // An RGB display matrix-shaper with gamma 2.2 curves and the sRGB primaries.
    static void WriteBase(const QString& path)
    {
        const kroxyY white = {0.3127, 0.3290, 1.0};
        const kroxyYPrimaries primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
        kroToneCurveHolder gamma(kroBuildGamma(nullptr, 2.2));
        // One curve serves all three channels. The holder alone owns it and frees it once; the
        // array below just repeats its pointer, so the holder has to outlive the call that makes
        // the profile.
        kroToneCurve* curves[3] = {gamma.get(), gamma.get(), gamma.get()};
        kroProfileHolder profile(kroCreateRGBProfile(&white, &primaries, curves));
        ASSERT_TRUE(profile);
        // Set explicitly, as the saved profile is later checked for the same class.
        kroSetDeviceClass(profile.get(), kroProfileClassDisplay);
        kroMLUHolder description(kroMLUalloc(nullptr, 1));
        ASSERT_TRUE(kroMLUsetASCII(description.get(), "en", "US", "base"));
        ASSERT_TRUE(kroWriteTag(profile.get(), kroTagProfileDescription, description.get()));
        ASSERT_TRUE(kroSaveProfileToFile(profile.get(), QFile::encodeName(path).constData()));
    }

    // Settings that a test wants in effect are written before this call. The window gets a plain
    // pointer to the settings, which stay with the fixture, and the caller owns the window.
    std::unique_ptr<Tessarine> MakeWindow()
    {
        auto window = std::make_unique<Tessarine>(settings_.get());
        window->move(100, 100);
        Spin(30);
        return window;
    }

    // Finds a control by its object name and type. A control that is not found fails the test with
    // its name but does not end it here, so that name is the clue when the caller stops on the
    // null.
    template <class T>
    static T* Child(Tessarine& w, const char* name)
    {
        T* child = w.findChild<T*>(QLatin1String(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    static ChannelModifier* Editor(Tessarine& w, const char* name) { return Child<ChannelModifier>(w, name); }

    // Through "Save as", typing the name into the file dialog.
    static void SaveAs(Tessarine& w, Dialogs& dialogs, const QString& path)
    {
        // The name stays set after the call, so a second file dialog under the same Dialogs object
        // would get the same path. The Dialogs object must already exist, since saveProfileAs()
        // does not return until its dialogs are answered.
        dialogs.fileName = path;
        w.saveProfileAs();
        Spin(20);
    }

    // Test bodies reach the window's save and path members through these four helpers. TEST_F
    // makes each body a class derived from the fixture, and friendship granted to a class does not
    // pass to its derived classes.
    static bool SaveCurrent(Tessarine& w) { return w.saveCurrentProfile(); }
    // Writes the member and nothing else: the title is not touched and no file is read, which lets
    // a test point a window at a path that cannot be saved to.
    static void SetProfilePath(Tessarine& w, const QString& path) { w.profilePath_ = path; }
    static QString ProfilePath(const Tessarine& w) { return w.profilePath_; }
    static void SetCubePath(Tessarine& w, const QString& path) { w.cubePath_ = path; }

    // The log holds other calls as well; an assignment reads like "setProfile 0 /path/file.icc",
    // with the display's number before the path.
    QStringList SetProfileCalls() const { return displays_->log.filter(QStringLiteral("setProfile")); }

    // The engine's Lab (D50) of device RGB values through the file's device-to-PCS table.
    static std::vector<std::array<double, 3>> EngineLab(const QString& path, const std::vector<std::array<double, 3>>& rgb)
    {
        // Opened from disk again, so the values come from what was written and not from anything
        // the window still holds.
        kroProfileHolder profile(kroOpenProfileFromFile(QFile::encodeName(path).constData(), "r"));
        kroProfileHolder lab(kroCreateLab4Profile(nullptr));
        // Intent 1 is relative colorimetric in the ICC numbering, the same one the Argyll test
        // requests with -ir. The two flags keep the engine from using cached results or a
        // simplified pipeline in place of the file's own table.
        TransformHolder t(kroCreateTransform(profile.get(), KRO_FORMAT_RGB_DBL, lab.get(), KRO_FORMAT_LAB_DBL,
                                                1, kroFlagNoCache | kroFlagNoOptimize));
        std::vector<std::array<double, 3>> out;
        // An empty result stands for a transform that could not be made; the caller's comparison
        // of sizes catches it.
        if (!t) return out;
        for (const auto& in : rgb) {
            kroLab l;
            kroDoTransform(t.get(), in.data(), &l, 1);
            out.push_back({l.L, l.a, l.b});
        }
        return out;
    }

    // Declared first so that it is destroyed last: QSettings writes pending changes to its file
    // when it goes, and the folder must still be there then.
    QTemporaryDir dir_;
    QString profiles_, base_;
    QByteArray oldDataHome_;
    std::unique_ptr<QSettings> settings_;
    // Shared with the controllers the factory makes. Tests read log and displays here, and clear
    // the log to leave out calls made before the step they check.
    std::shared_ptr<MonitorsControllerMemory::State> displays_;
};

// ------------------------------------------------------------------------------------ what the file holds

TEST_F(SaveTest, SavedFileHoldsTheRecordTextsAndTablesAtTheVersionSet)
{
    struct Case {
        int version;          // icc/version
        // The major version is in the top byte and the minor one in the next four bits: 0x04400000
        // is 4.4 and 0x02100000 is 2.1.
        uint32_t encoded;     // the header's version
        bool vcgt, single;    // useVCGT, vcgtSingleRGB
    };
    // Covers both versions, and calibration curves that are off, shared by the channels and
    // separate. In the first case no curve is written, so its single flag shows up in the record
    // alone.
    static const Case kCases[] = {{0, 0x04400000u, false, true}, {1, 0x02100000u, true, true}, {0, 0x04400000u, true, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "icc/version " << c.version << ", vcgt " << c.vcgt << ", single " << c.single);
        settings_->setValue(QStringLiteral("icc/version"), c.version);
        auto w = MakeWindow();
        // The accented letters show that the text survives in both versions without being cut down
        // to ASCII.
        Child<QLineEdit>(*w, "edit_description")->setText(QStringLiteral("Tweaked base \u00e9t\u00e9"));
        Child<QLineEdit>(*w, "edit_copyright")->setText(QStringLiteral("No copyright, use freely"));
        Editor(*w, "chan_1")->setCurrentFunction(ChannelModifier::Gamma);
        Editor(*w, "chan_1")->setValue(1.2);
        Child<QCheckBox>(*w, "useVCGT")->setChecked(c.vcgt);
        Child<QCheckBox>(*w, "vcgtSingleRGB")->setChecked(c.single);
        // Red a pure gamma 1.8, green the identity, blue a pure gamma 0.7.
        Editor(*w, "vcgt_chan_1")->setCurrentFunction(ChannelModifier::PureGamma);
        Editor(*w, "vcgt_chan_1")->setValue(1.8);
        Editor(*w, "vcgt_chan_3")->setCurrentFunction(ChannelModifier::PureGamma);
        Editor(*w, "vcgt_chan_3")->setValue(0.7);
        // The same number is expected back as the record's generator.
        Child<QTabWidget>(*w, "generator")->setCurrentIndex(3);
        Spin(80);
        // Cleared so that isSaved() being true further down can come from the save alone.
        w->setSaved(false);

        Dialogs dialogs;
        // A name for each case, saved-0-0-1.icc for the first, so no case reads back a file that
        // another one wrote.
        const QString path = dir_.filePath(QStringLiteral("saved-%1-%2-%3.icc").arg(c.version).arg(c.vcgt).arg(c.single));
        SaveAs(*w, dialogs, path);
        EXPECT_EQ(dialogs.fileDialogs, 1);
        EXPECT_EQ(dialogs.fileDialogTitle, "Save ICC profile");
        EXPECT_EQ(dialogs.fileDialogFolder, dir_.filePath(QStringLiteral("data/icc")))
            << "the dialog starts in the user's profile folder, made for the save";
        EXPECT_EQ(dialogs.fileDialogFilters, QStringList({"ICC profiles (*.icc *.icm *.pf)", "All files (*.*)"}));
        // The streamed message is evaluated just when the check fails, so first() is not called on
        // an empty list.
        EXPECT_TRUE(dialogs.boxes.isEmpty()) << dialogs.boxes.first().text.toStdString();
        EXPECT_TRUE(w->isSaved());
        EXPECT_EQ(ProfilePath(*w), path);
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Vorelix Pravelle - ") + path);
        EXPECT_TRUE(SetProfileCalls().isEmpty()) << "icc/associate 0 assigns nothing";

        kroProfileHolder p(kroOpenProfileFromFile(QFile::encodeName(path).constData(), "r"));
        ASSERT_TRUE(p) << "the saved file does not open";
        EXPECT_EQ(kroGetDeviceClass(p.get()), kroProfileClassDisplay);
        EXPECT_EQ(kroGetColorSpace(p.get()), kroColorSpaceRGB);
        EXPECT_EQ(kroGetEncodedICCversion(p.get()), c.encoded);
        EXPECT_TRUE(kroIsTag(p.get(), kroTagBToA0));
        EXPECT_TRUE(kroIsTag(p.get(), kroTagAToB0));
        EXPECT_EQ(Text(p.get(), kroTagProfileDescription), QStringLiteral("Tweaked base \u00e9t\u00e9"));
        EXPECT_EQ(Text(p.get(), kroTagCopyright), QStringLiteral("No copyright, use freely"));

        AdjustmentRecord record;
        ASSERT_EQ(AdjustmentRecord::readFrom(p.get(), record), AdjustmentRecord::ReadResult::Ok);
        // Built from the controls as they stand after the save, not from constants, so the
        // comparison covers what the test never touched, such as the second and third channels.
        AdjustmentRecord want;
        want.iccVersionIndex = c.version;
        want.description = QStringLiteral("Tweaked base \u00e9t\u00e9");
        want.copyright = QStringLiteral("No copyright, use freely");
        want.generator = 3;
        want.baseIcc = w->findChild<ICCProfileSelector*>(QStringLiteral("iccProfile"))->fileName();
        want.baseSingleCurve = true;
        want.useVcgt = c.vcgt;
        want.vcgtSingleCurve = c.single;
        want.destVC = record.destVC; // the preset text is the viewing-condition dialog's; checked to be there
        EXPECT_FALSE(record.destVC.isEmpty());
        int i = 0;
        for (const char* name : {"chan_1", "chan_2", "chan_3"}) want.baseCurves[i++] = Editor(*w, name)->save();
        i = 0;
        for (const char* name : {"corr_1", "corr_2", "corr_3"}) want.correlates[i++] = Editor(*w, name)->save();
        i = 0;
        for (const char* name : {"vcgt_chan_1", "vcgt_chan_2", "vcgt_chan_3"}) want.vcgt[i++] = Editor(*w, name)->save();
        // These fields are checked on their own first because the comparison of whole records says
        // only that something differs, not what.
        EXPECT_EQ(record.baseIcc, base_);
        EXPECT_EQ(record.description, want.description);
        EXPECT_EQ(record.baseCurves[0], want.baseCurves[0]);
        EXPECT_TRUE(record == want) << "the record does not give back the controls";

        // Both tags follow the useVCGT box: written together or not at all.
        EXPECT_EQ(kroIsTag(p.get(), kroTagVcgt), c.vcgt);
        EXPECT_EQ(kroIsTag(p.get(), kroTagMHC2), c.vcgt);
        // The checks below read tables that exist just when the tags do.
        if (!c.vcgt) continue;
        // The tag is read as an array of three curve pointers in the order red, green, blue.
        auto* const* vcgt = static_cast<kroToneCurve* const*>(kroReadTag(p.get(), kroTagVcgt));
        const auto* mhc2 = static_cast<const kroMhc2Record*>(kroReadTag(p.get(), kroTagMHC2));
        ASSERT_NE(vcgt, nullptr);
        ASSERT_NE(mhc2, nullptr);
        EXPECT_EQ(mhc2->CurveEntries, 256u);
        EXPECT_NEAR(mhc2->MinLuminance, 1.0, 1e-4);
        EXPECT_NEAR(mhc2->PeakLuminance, 600.0, 1e-4);
        // The matrix has three rows and four columns. An identity has 1 where row and column agree
        // and 0 elsewhere, the fourth column included.
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 4; ++col) EXPECT_NEAR(mhc2->XYZ2XYZmatrix[r][col], r == col ? 1.0 : 0.0, 1e-4);
        // With one curve for all, red's 1.8 goes to every channel and the 0.7 set on blue must
        // have no effect. With separate curves the channels get 1.8, 1.0 and 0.7.
        const double gammas[3] = {1.8, c.single ? 1.8 : 1.0, c.single ? 1.8 : 0.7};
        const double* arrays[3] = {mhc2->RedCurve, mhc2->GreenCurve, mhc2->BlueCurve};
        for (int ch = 0; ch < 3; ++ch) {
            // Fatal, because the loop below indexes 256 entries.
            ASSERT_EQ(kroGetToneCurveEstimatedTableEntries(vcgt[ch]), 256u) << "channel " << ch;
            const uint16_t* table = kroGetToneCurveEstimatedTable(vcgt[ch]);
            for (int k = 0; k < 256; ++k) {
                // Entry 128 as an example: x is 128 / 255, about 0.502, and with gamma 1.8 y is
                // about 0.2892, so the 16-bit table should hold about 18953 and the MHC2 array
                // 0.2892.
                const double x = k / 255.0;
                const double y = std::pow(x, gammas[ch]);
                if (gammas[ch] == 1.0) {
                    // The identity is compared exactly. 65535 / 255 is 257, so the ramp needs no
                    // rounding: entry 128 is 32896 and entry 255 is 65535.
                    EXPECT_EQ(table[k], k * 257) << "identity channel " << ch << " entry " << k;
                    EXPECT_NEAR(arrays[ch][k], static_cast<float>(k) / 255.0f, 1.0 / 65536) << "channel " << ch;
                } else {
                    EXPECT_NEAR(table[k], y * 65535.0, 1.5) << "channel " << ch << " entry " << k;
                    EXPECT_NEAR(arrays[ch][k], y, 2e-4) << "channel " << ch << " entry " << k;
                }
            }
        }
    }
}

// In this mode the colours come from the matrix and curves alone, so the A2B0 table has to be
// absent while the texts and the 'targ' tag are still written.
TEST_F(SaveTest, MatrixShaperOnlyModeWritesNoProofingTable)
{
    settings_->setValue(QStringLiteral("icc/only_mat_shaper"), true);
    auto w = MakeWindow();
    Dialogs dialogs;
    const QString path = dir_.filePath(QStringLiteral("ms.icc"));
    SaveAs(*w, dialogs, path);
    // Fatal, since there is no file to read back if the save failed.
    ASSERT_TRUE(w->isSaved());
    kroProfileHolder p(kroOpenProfileFromFile(QFile::encodeName(path).constData(), "r"));
    ASSERT_TRUE(p);
    EXPECT_FALSE(kroIsTag(p.get(), kroTagAToB0));
    EXPECT_TRUE(kroIsMatrixShaper(p.get()));
    EXPECT_TRUE(kroIsTag(p.get(), kroTagCharTarget));
    // A missing tag would read as "<absent>", so the empty string shows that the tag is there with
    // nothing in it.
    EXPECT_EQ(Text(p.get(), kroTagProfileDescription), QString()) << "an empty description is still written";
    EXPECT_EQ(Text(p.get(), kroTagCopyright), QString());
}

TEST_F(SaveTest, ArgyllReadsTheVersion2FileWithTheEngineValues)
{
    // A machine without the tools skips the test and does not fail it.
    if (access("/usr/bin/iccdump", X_OK) != 0 || access("/usr/bin/xicclu", X_OK) != 0)
        GTEST_SKIP() << "Argyll CMS (iccdump, xicclu) is not installed";
    // Index 1 selects version 2.1, as in the first test; the dump below has to say 2.1.0.
    settings_->setValue(QStringLiteral("icc/version"), 1);
    auto w = MakeWindow();
    // A curve other than the default, so that the table compared below carries an adjustment and
    // not just the base profile's colours.
    Editor(*w, "chan_1")->setCurrentFunction(ChannelModifier::Gamma);
    Editor(*w, "chan_1")->setValue(1.5);
    Spin(80);
    Dialogs dialogs;
    const QString path = dir_.filePath(QStringLiteral("argyll.icc"));
    SaveAs(*w, dialogs, path);
    ASSERT_TRUE(w->isSaved());
    const std::string file = QFile::encodeName(path).toStdString();

    std::string out;
    // The quotes keep the path one argument for the shell. The output goes into the failure
    // message, cut to 2000 characters in the checks that follow.
    ASSERT_EQ(RunCommand("iccdump -v3 '" + file + "'", &out), 0) << out;
    EXPECT_NE(out.find("Version      = 2.1.0"), std::string::npos) << out.substr(0, 2000);
    EXPECT_NE(out.find("Device Class = Display"), std::string::npos) << out.substr(0, 2000);
    EXPECT_NE(out.find("sig      'A2B0'"), std::string::npos) << "Argyll sees no A2B0";
    EXPECT_NE(out.find("sig      'B2A0'"), std::string::npos) << "Argyll sees no B2A0";
    EXPECT_NE(out.find("sig      'targ'"), std::string::npos);

    // Black, white, a middle grey, the three primaries and two mixed colours: the ends of the
    // table as well as points between its nodes.
    const std::vector<std::array<double, 3>> rgb = {
        {0, 0, 0}, {1, 1, 1}, {0.5, 0.5, 0.5}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.2, 0.6, 0.9}, {0.75, 0.3, 0.1}};
    std::ostringstream input;
    for (const auto& v : rgb) input << v[0] << ' ' << v[1] << ' ' << v[2] << '\n';
    const QString inputFile = dir_.filePath(QStringLiteral("rgb.txt"));
    {
        // The inner block closes the file, and so writes it out, before xicclu reads it.
        QFile f(inputFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(input.str()));
    }
    // Forward table (-ff), relative colorimetric (-ir), Lab as the connection space (-pl). These
    // have to agree with what EngineLab asks of the engine, or the two would differ for reasons
    // outside the file.
    ASSERT_EQ(RunCommand("xicclu -ff -ir -pl '" + file + "' < '" + QFile::encodeName(inputFile).toStdString() + "'", &out), 0)
        << out;
    // Lines "r g b [RGB] -> Lab -> L a b [Lab]".
    std::vector<std::array<double, 3>> argyll;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // The last arrow, because a line has two: after the first comes the word Lab, which does
        // not parse as a number.
        const size_t arrow = line.rfind("->");
        if (arrow == std::string::npos || line.find("[Lab]") == std::string::npos) continue;
        std::istringstream values(line.substr(arrow + 2));
        std::array<double, 3> lab{};
        // A line that does not give three numbers is dropped. The size check below then fails, so
        // a shifted list is not compared entry by entry.
        if (values >> lab[0] >> lab[1] >> lab[2]) argyll.push_back(lab);
    }
    // Same colours in the same order, so entry k of both lists belongs to rgb[k].
    const auto engine = EngineLab(path, rgb);
    ASSERT_EQ(argyll.size(), rgb.size()) << out;
    ASSERT_EQ(engine.size(), rgb.size());
    for (size_t k = 0; k < rgb.size(); ++k)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(argyll[k][j], engine[k][j], 0.05)
                << "device " << rgb[k][0] << " " << rgb[k][1] << " " << rgb[k][2] << ", Lab component " << j;
}

TEST_F(SaveTest, SkcmsParsesTheVersion4File)
{
    const std::string skcms = SkcmsBench();
    // The reader is not part of the project, so its absence skips the test.
    if (access(skcms.c_str(), X_OK) != 0)
        GTEST_SKIP() << skcms << " (the skcms-bench peer) is missing: set KRO_SKCMS_BENCH to its path";
    auto w = MakeWindow();
    Dialogs dialogs;
    const QString path = dir_.filePath(QStringLiteral("skcms.icc"));
    SaveAs(*w, dialogs, path);
    ASSERT_TRUE(w->isSaved());
    std::string out;
    // Both the exit code and the printed word are checked, and the whole output is shown if either
    // is wrong.
    ASSERT_EQ(RunCommand("'" + skcms + "' --info '" + QFile::encodeName(path).toStdString() + "'", &out), 0) << out;
    EXPECT_NE(out.find(": parsed;"), std::string::npos) << out;
}

// ------------------------------------------------------------------------------------------- failures

// A save that fails shows the message, leaves the file as it was and neither marks nor assigns.
TEST_F(SaveTest, FailedSavesLeaveThePreviousFileTheFlagAndTheDisplayAlone)
{
    // With 2 and a table profile, the association step brings up a warning box after a save that
    // worked. Exactly one box after a failed save therefore also shows that this step was not
    // reached.
    settings_->setValue(QStringLiteral("icc/associate"), 2);
    settings_->setValue(QStringLiteral("icc/only_mat_shaper"), false);
    const QString cube = dir_.filePath(QStringLiteral("look.cube"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(KRO_TEST_DATA_DIR "/cube/link-srgb-to-p3d65.cube"), cube));
    // An ordinary file used as a folder in the second case: a path through it cannot be opened,
    // though its first part exists.
    QFile plain(dir_.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("not a folder");
    plain.close();

    struct Case {
        const char* what;
        QString target;       // empty: the file saved first
        bool removeCube;
        const char* message;  // how the error box begins
    };
    // The first two fail when the target is opened, the third while the profile is being made, and
    // the last because the target is the profile being adjusted.
    const Case kCases[] = {
        {"a folder that does not exist", dir_.filePath(QStringLiteral("missing/p.icc")), false,
         "Could not open file for writing: "},
        {"a folder that is a file", dir_.filePath(QStringLiteral("plain/p.icc")), false, "Could not open file for writing: "},
        {"a .cube file removed before saving", QString(), true, "Couldn't save the ICC profile"},
        {"the base profile's own file", base_, false, "The file "},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // The third case removes the file, so it is put back for the next one. QFile::copy()
        // refuses to overwrite, hence the look for an existing file first.
        ASSERT_TRUE(QFile::exists(cube) || QFile::copy(QStringLiteral(KRO_TEST_DATA_DIR "/cube/link-srgb-to-p3d65.cube"), cube));
        auto w = MakeWindow();
        SetCubePath(*w, cube);
        Dialogs dialogs;
        // For the warning that the first, successful save brings up. The queue is empty when the
        // failing save begins, so its error box gets its first button.
        dialogs.answers = {QMessageBox::Cancel};
        const QString first = dir_.filePath(QStringLiteral("first.icc"));
        // Left by the case before; removed so that each case starts from a file its own window
        // wrote.
        QFile::remove(first);
        SaveAs(*w, dialogs, first);
        ASSERT_TRUE(w->isSaved()) << "the first save failed";
        // Whatever the first save did and said is dropped here, so the checks below see the
        // failing save alone.
        displays_->log.clear();
        dialogs.boxes.clear();
        const QByteArray before = ReadAll(first);
        const QByteArray baseBefore = ReadAll(base_);

        w->setSaved(false);
        // The window still names the .cube file, which is gone by the time the save needs it.
        if (c.removeCube) {
            ASSERT_TRUE(QFile::remove(cube));
        }
        // Chosen through the file dialog, as a user would. The file exists, so the dialog asks
        // about replacing it and Dialogs says Yes; the refusal that follows is the window's own
        // and is the one box counted.
        if (c.target == base_) {
            SaveAs(*w, dialogs, c.target);
        } else {
            // As for a profile loaded from a file whose folder has gone since.
            if (!c.target.isEmpty()) SetProfilePath(*w, c.target);
            // With an empty target the path is still the one from the first save, so the failing
            // save aims at a file that exists and must keep its bytes.
            EXPECT_FALSE(SaveCurrent(*w));
            Spin(20);
        }
        ASSERT_EQ(dialogs.boxes.size(), 1) << "one error box";
        EXPECT_EQ(dialogs.boxes[0].icon, QMessageBox::Critical);
        EXPECT_TRUE(dialogs.boxes[0].text.startsWith(QLatin1String(c.message))) << dialogs.boxes[0].text.toStdString();
        EXPECT_FALSE(w->isSaved());
        EXPECT_EQ(ReadAll(first), before) << "the previous save changed";
        EXPECT_EQ(ReadAll(base_), baseBefore) << "the base profile's file changed";
        EXPECT_TRUE(SetProfileCalls().isEmpty()) << displays_->log.join(QLatin1Char(',')).toStdString();
        // A failed save must not leave a new file behind. The base profile is left out, as it
        // exists all along.
        if (!c.target.isEmpty() && c.target != base_) {
            EXPECT_FALSE(QFile::exists(c.target));
        }
        // Holds in the first two cases as well, because SetProfilePath changed the path without
        // the title.
        EXPECT_EQ(w->windowTitle().toStdString(), ("Vorelix Pravelle - " + first).toStdString())
            << "a failed save keeps the title";
        // Checked here alone: in the first two cases the test itself set the path to the failing
        // target.
        if (c.target == base_) {
            EXPECT_EQ(ProfilePath(*w).toStdString(), first.toStdString()) << "a refused Save as keeps the path";
        }
    }
}

// A base that can only be written to (no table from its colours to the PCS) cannot give the saved
// profile its A2B0, and a description that is no valid Unicode cannot go into the record.
TEST_F(SaveTest, ProfilesWithoutTheirRecordOrTheirProofingTableAreNotSaved)
{
    // An RGB display profile holding only a B2A0 table from Lab, made from the base.
    const QString outputOnly = profiles_ + QStringLiteral("/output-only.icc");
    {
        kroProfileHolder lab(kroCreateLab4Profile(nullptr));
        kroProfileHolder base(kroOpenProfileFromFile(QFile::encodeName(base_).constData(), "r"));
        // Lab goes in and RGB comes out, so the link made from it holds the direction to the
        // device and has nothing for the way back.
        TransformHolder t(kroCreateTransform(lab.get(), KRO_FORMAT_LAB_DBL, base.get(), KRO_FORMAT_RGB_DBL, 0, 0));
        ASSERT_TRUE(t);
        kroProfileHolder link(kroTransform2DeviceLink(t.get(), 4.4, kroFlagGuessDeviceClass));
        ASSERT_TRUE(link);
        // The same class as the ordinary base, so the two differ in their tables and not in their
        // class.
        kroSetDeviceClass(link.get(), kroProfileClassDisplay);
        // This and the next check establish what the case depends on: without them a change in how
        // links are written could make it test something else.
        ASSERT_FALSE(kroIsTag(link.get(), kroTagAToB0));
        ASSERT_TRUE(kroIsTag(link.get(), kroTagBToA0));
        kroMLUHolder description(kroMLUalloc(nullptr, 1));
        ASSERT_TRUE(kroMLUsetASCII(description.get(), "en", "US", "output only"));
        ASSERT_TRUE(kroWriteTag(link.get(), kroTagProfileDescription, description.get()));
        ASSERT_TRUE(kroSaveProfileToFile(link.get(), QFile::encodeName(outputOnly).constData()));
    }
    struct Case {
        const char* what;
        const char* base;
        QString description;
    };
    // 0xD800 is the first half of a surrogate pair. Without its second half it stands for no
    // character and has no valid UTF-8 form.
    const Case kCases[] = {{"no proofing table", "output-only.icc", QStringLiteral("fine")},
                           {"no record", "base.icc", QString(QChar(0xD800)) + QStringLiteral("lone surrogate")}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Before the window is made, which takes its base from the settings.
        settings_->setValue(QStringLiteral("proof_prf"), QLatin1String(c.base));
        auto w = MakeWindow();
        // Makes sure the window really took this base. Had it fallen back to another one, the save
        // would fail or succeed for the wrong reason.
        ASSERT_TRUE(w->findChild<ICCProfileSelector*>(QStringLiteral("iccProfile"))->fileName().endsWith(QLatin1String(c.base)));
        Child<QLineEdit>(*w, "edit_description")->setText(c.description);
        const QString path = dir_.filePath(QStringLiteral("previous.icc"));
        // Plain text stands in for the previous profile; any byte changed by the failing save
        // shows in the comparison at the end.
        QFile previous(path);
        ASSERT_TRUE(previous.open(QIODevice::WriteOnly));
        previous.write("the user's previous file");
        previous.close();
        SetProfilePath(*w, path);
        w->setSaved(false);
        Dialogs dialogs;
        EXPECT_FALSE(SaveCurrent(*w));
        Spin(20);
        ASSERT_EQ(dialogs.boxes.size(), 1);
        EXPECT_TRUE(dialogs.boxes[0].text.startsWith(QLatin1String("Couldn't save the ICC profile")))
            << dialogs.boxes[0].text.toStdString();
        EXPECT_FALSE(w->isSaved());
        EXPECT_EQ(ReadAll(path), QByteArray("the user's previous file"));
    }
}

// Run as a child of the test below: saves with the file size limited, so that the write fails with EFBIG.
TEST_F(SaveTest, FullDiskChild)
{
    // Set by the parent test alone, so in an ordinary run this test skips itself and the limit
    // below does not reach the other tests.
    const QString target = qEnvironmentVariable(kChildTarget);
    if (target.isEmpty()) GTEST_SKIP() << "run by FullDiskFailsTheSaveAndKeepsThePreviousFile";
    // Together with the matrix-shaper mode this assigns without asking, so an assignment made in
    // spite of the failed write would appear in the log.
    settings_->setValue(QStringLiteral("icc/associate"), 2);
    settings_->setValue(QStringLiteral("icc/only_mat_shaper"), true);
    auto w = MakeWindow();
    SetProfilePath(*w, target);
    w->setSaved(false);
    const QByteArray before = ReadAll(target);
    Dialogs dialogs;
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write return an error that the save has to deal with.
    std::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit in bytes, for any file the process writes. An ordinary process cannot
    // raise a lowered hard limit again, which is why this runs in a child. It is set after the
    // window is made, so that it bears on the save.
    const rlimit limit = {512, 512};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool saved = SaveCurrent(*w);
    Spin(20);
    EXPECT_FALSE(saved);
    ASSERT_EQ(dialogs.boxes.size(), 1);
    EXPECT_EQ(dialogs.boxes[0].text, "Couldn't save the ICC profile");
    EXPECT_FALSE(w->isSaved());
    EXPECT_EQ(ReadAll(target), before);
    EXPECT_TRUE(SetProfileCalls().isEmpty());
    // The parent looks for this line. A skipped test or a filter that matches nothing also ends
    // with exit code 0, so the code alone would not show that the save was tried.
    std::printf("FULL DISK CHILD RAN\n");
}

TEST_F(SaveTest, FullDiskFailsTheSaveAndKeepsThePreviousFile)
{
    const QString target = dir_.filePath(QStringLiteral("previous.icc"));
    QFile previous(target);
    ASSERT_TRUE(previous.open(QIODevice::WriteOnly));
    previous.write("the user's previous profile");
    previous.close();
    QProcess child;
    // The child keeps the parent's environment, display settings included, and gets the target's
    // path on top.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kChildTarget), target);
    child.setProcessEnvironment(env);
    // One stream, so that the child's failure messages appear in the parent's.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // This link names the program that is running, so the child is this same test binary, limited
    // to one test. It sets up a folder and settings of its own and shares the target file alone.
    child.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--gtest_filter=SaveTest.FullDiskChild")});
    // Two minutes, in milliseconds, before a stuck child counts as a failure.
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString out = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QLatin1String("FULL DISK CHILD RAN"))) << out.toStdString();
    // Checked from outside the limited process too, after it has ended.
    EXPECT_EQ(ReadAll(target), QByteArray("the user's previous profile"));
}

// ---------------------------------------------------------------------------------------- association

TEST_F(SaveTest, AssociationChoicesAskAssignOrWarnAsSet)
{
    // One row for each setting and answer: how many questions and warnings should appear, and
    // whether the display ends up with the new profile.
    struct Case {
        const char* what;
        QVariant associate;      // invalid: absent
        bool matrixShaper;
        QList<QMessageBox::StandardButton> answers;
        int questions, warnings;
        bool assigned;
    };
    // The setting decides whether to ask, and the kind of profile decides what follows. In the row
    // "1 asked, Yes, LUT" the question comes first, Yes leads to the warning, and nothing is
    // assigned.
    const Case kCases[] = {
        {"0 never", 0, true, {}, 0, 0, false},
        {"1 asked, Yes, matrix-shaper", 1, true, {QMessageBox::Yes}, 1, 0, true},
        {"1 asked, No", 1, true, {QMessageBox::No}, 1, 0, false},
        {"absent asks", QVariant(), true, {QMessageBox::No}, 1, 0, false},
        {"2 always, matrix-shaper", 2, true, {}, 0, 0, true},
        {"2 always, LUT", 2, false, {QMessageBox::Cancel}, 0, 1, false},
        {"1 asked, Yes, LUT", 1, false, {QMessageBox::Yes, QMessageBox::Cancel}, 1, 1, false},
        {"a value outside the choices", 7, true, {}, 0, 0, false},
    };
    int n = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // The settings live through all the cases, so the absent one has to be removed, not just
        // left unset.
        if (c.associate.isValid()) settings_->setValue(QStringLiteral("icc/associate"), c.associate);
        else settings_->remove(QStringLiteral("icc/associate"));
        settings_->setValue(QStringLiteral("icc/only_mat_shaper"), c.matrixShaper);
        // An earlier case may have assigned its own file; each one starts from the base again.
        displays_->displays[0].profile = base_;
        auto w = MakeWindow();
        w->show(); // the display under the window is found when it shows
        Spin(30);
        displays_->log.clear();
        Dialogs dialogs;
        dialogs.answers = c.answers;
        // n is the index of the case: 1 is the first that asks, 5 the first that warns. The
        // picture is of the first box, which is the wanted one in both.
        if (n == 1) dialogs.shot = QStringLiteral("save_association_question");
        if (n == 5) dialogs.shot = QStringLiteral("save_lut_warning");
        const QString path = dir_.filePath(QStringLiteral("assoc-%1.icc").arg(n++));
        SaveAs(*w, dialogs, path);
        // The file counts as saved whatever was answered about the display, a No or a warning
        // included.
        EXPECT_TRUE(w->isSaved());
        int questions = 0, warnings = 0;
        for (const Box& b : dialogs.boxes) {
            EXPECT_EQ(b.title, "Vorelix Pravelle");
            if (b.icon == QMessageBox::Question) {
                ++questions;
                EXPECT_EQ(b.buttons, QMessageBox::Yes | QMessageBox::No);
                // The text names the file without its folder, then the display's name and adapter
                // from SetUp.
                EXPECT_EQ(b.text.toStdString(), QStringLiteral("<p><b>Do you want to set '%1' as the default profile for Panel on DP-1?</b></p>"
                                                 "<p>You can choose whether to set the monitor automatically, never set it, "
                                                 "or be prompted each time. This setting can be configured in the program "
                                                 "preferences.</p>")
                                      .arg(QFileInfo(path).fileName()).toStdString());
            } else if (b.icon == QMessageBox::Warning) {
                ++warnings;
                // Cancel is the sole button, so the warning offers no way to assign the profile
                // anyway.
                EXPECT_EQ(b.buttons, QMessageBox::Cancel);
                EXPECT_TRUE(b.text.startsWith(QLatin1String("<p><b>"))) << b.text.toStdString();
                for (const char* os : {"MacOS", "macOS", "Windows", "Linux"})
                    EXPECT_FALSE(b.text.contains(QLatin1String(os), Qt::CaseInsensitive)) << b.text.toStdString();
            } else {
                ADD_FAILURE() << "unexpected box: " << b.text.toStdString();
            }
        }
        EXPECT_EQ(questions, c.questions);
        EXPECT_EQ(warnings, c.warnings);
        const QStringList calls = SetProfileCalls();
        if (c.assigned) {
            // Joining the calls also checks their number: a second one would add a comma and more
            // text, and the comparison would fail.
            EXPECT_EQ(calls.join(QLatin1Char(',')).toStdString(), ("setProfile 0 " + path).toStdString());
            // The log shows that the call was made, the display's state that it took effect.
            EXPECT_EQ(displays_->displays[0].profile.toStdString(), path.toStdString());
        } else {
            EXPECT_TRUE(calls.isEmpty()) << calls.join(QLatin1Char(',')).toStdString();
            EXPECT_EQ(displays_->displays[0].profile.toStdString(), base_.toStdString());
        }
    }
}

// --------------------------------------------------------------------------------- the unsaved question

TEST_F(SaveTest, ClosingWithYesGoesAheadExactlyWhenTheSaveSucceeded)
{
    struct Case {
        const char* what;
        QString target;
        bool closes;
    };
    // The window closes in the first case alone. In the other two, Yes was a wish to save that was
    // not fulfilled, so closing would lose the adjustments.
    const Case kCases[] = {{"a save that works", dir_.filePath(QStringLiteral("closing.icc")), true},
                           {"a save that fails", dir_.filePath(QStringLiteral("missing/closing.icc")), false},
                           {"no path, Save as cancelled", QString(), false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        auto w = MakeWindow();
        w->show();
        Spin(20);
        // An empty path makes the save ask for a name. Dialogs has none to type here, so it
        // cancels that file dialog.
        SetProfilePath(*w, c.target);
        w->setSaved(false);
        Dialogs dialogs;
        // Yes goes to the unsaved-profile question. The second answer is for the error box of the
        // save that fails and stays unused in the other cases.
        dialogs.answers = {QMessageBox::Yes, QMessageBox::Ok};
        // QWidget::close() returns false when the window refuses the close event, which is how the
        // test sees that it stayed open.
        const bool closed = w->close();
        Spin(20);
        // At least one, because the failing save adds its error box after the question.
        ASSERT_GE(dialogs.boxes.size(), 1);
        EXPECT_TRUE(dialogs.boxes[0].text.startsWith(QLatin1String("Profile has not been saved")));
        EXPECT_EQ(closed, c.closes);
        // The flag has to agree with the outcome: a window that stays open still holds unsaved
        // changes.
        EXPECT_EQ(w->isSaved(), c.closes);
        if (!c.target.isEmpty()) {
            EXPECT_EQ(QFile::exists(c.target), c.closes);
        } else {
            EXPECT_EQ(dialogs.fileDialogs, 1) << "no path asks for one";
        }
    }
}
