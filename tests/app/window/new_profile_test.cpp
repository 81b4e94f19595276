// A new profile, the three resets, resetting the display's profile and following the display under the
// window. Every window gets its own INI settings file whose base-profile folder holds real display
// profiles, and an in-memory display controller whose displays name those files.
#include "Tessarine.h"

#include "AdjustmentRecord.h"
#include "ChannelModifier.h"
#include "ICCProfileSelector.h"
#include "IMonitorsController.h"
#include "MonitorsControllerMemory.h"
#include "kro_holders.h"
#include "qt_app.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMoveEvent>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

// Failures print texts as texts.
static void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

class NewProfileTest : public QtApp {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("profiles")));
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("odd/folder.icc")));
        profiles_ = dir_.filePath(QStringLiteral("profiles"));
        left_ = SaveProfile(QStringLiteral("left.icc"), QByteArray());
        right_ = SaveProfile(QStringLiteral("right.icc"), QByteArray(), 0.3127, 0.3290, 0.64);
        base_ = SaveProfile(QStringLiteral("base.icc"), QByteArray(), 0.3127, 0.3290, 0.68);
        tweaked_ = SaveProfile(QStringLiteral("tweaked.icc"), Record(base_));
        // Paths that are no profile to follow, kept out of the chooser's folder.
        fifo_ = dir_.filePath(QStringLiteral("odd/pipe.icc"));
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo_).constData(), 0600), 0);
        folder_ = dir_.filePath(QStringLiteral("odd/folder.icc"));
        garbage_ = dir_.filePath(QStringLiteral("odd/garbage.icc"));
        QFile garbage(garbage_);
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(300, 'x'));
        garbage.close();

        settings_ = std::make_unique<QSettings>(dir_.filePath(QStringLiteral("pravelle.ini")), QSettings::IniFormat);
        settings_->setValue(QStringLiteral("proof_dir"), profiles_);
        settings_->setValue(QStringLiteral("proof_prf"), QStringLiteral("*srgb"));

        displays_ = std::make_shared<MonitorsControllerMemory::State>();
        displays_->displays.append(Display(QStringLiteral("Left panel"), QStringLiteral("DP-1"), QRect(0, 0, 1920, 1080), left_));
        displays_->displays.append(Display(QStringLiteral("Right panel"), QStringLiteral("HDMI-2"), QRect(1920, 0, 1920, 1080), right_));
        std::shared_ptr<MonitorsControllerMemory::State> state = displays_;
        IMonitorsController::setInstanceFactory([state]() { return new MonitorsControllerMemory(state); });
        QGuiApplication::setApplicationDisplayName(QStringLiteral("Vorelix Pravelle"));
    }
    void TearDown() override { IMonitorsController::setInstanceFactory({}); }

    static MonitorsControllerMemory::Display Display(const QString& name, const QString& adapter, const QRect& rect,
                                                     const QString& profile)
    {
        MonitorsControllerMemory::Display d;
        d.name = name;
        d.adapter = adapter;
        d.rect = rect;
        d.profile = profile;
        d.ramp.fill(1234); // anything but the identity
        return d;
    }

    // The adjustment record of a profile this program made, reduced to what following the display reads.
    static QByteArray Record(const QString& baseIcc)
    {
        return "PRAVELLE\n"
               "ORIGINATOR \"new profile test\"\n"
               "BASE_ICC \"" + baseIcc.toUtf8() + "\"\n"
               "NUMBER_OF_FIELDS 1\n"
               "BEGIN_DATA_FORMAT\n"
               "SAMPLE_ID\n"
               "END_DATA_FORMAT\n"
               "NUMBER_OF_SETS 1\n"
               "BEGIN_DATA\n"
               "1\n"
               "END_DATA\n";
    }

    // An RGB display profile in the chooser's folder, with a 'targ' text when one is given; the red
    // primary's x sets the profiles apart.
    QString SaveProfile(const QString& name, const QByteArray& target, double wx = 0.3127, double wy = 0.3290,
                        double redX = 0.64)
    {
        const QString path = profiles_ + QLatin1Char('/') + name;
        WriteProfile(path, target, wx, wy, redX);
        return path;
    }

    static void WriteProfile(const QString& path, const QByteArray& target, double wx = 0.3127, double wy = 0.3290,
                             double redX = 0.64)
    {
        const kroxyY white = {wx, wy, 1.0};
        const kroxyYPrimaries primaries = {{redX, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
        kroToneCurveHolder gamma(kroBuildGamma(nullptr, 2.2));
        kroToneCurve* curves[3] = {gamma.get(), gamma.get(), gamma.get()};
        kroProfileHolder profile(kroCreateRGBProfile(&white, &primaries, curves));
        ASSERT_TRUE(profile) << "cannot make " << path.toStdString();
        kroSetDeviceClass(profile.get(), kroProfileClassDisplay);
        // The chooser shows the file's name.
        kroMLUHolder description(kroMLUalloc(nullptr, 1));
        ASSERT_TRUE(kroMLUsetASCII(description.get(), "en", "US", QFileInfo(path).fileName().toUtf8().constData()));
        ASSERT_TRUE(kroWriteTag(profile.get(), kroTagProfileDescription, description.get()));
        if (!target.isEmpty()) {
            kroMLUHolder text(kroMLUalloc(nullptr, 1));
            ASSERT_TRUE(kroMLUsetASCII(text.get(), "en", "US", target.constData()));
            ASSERT_TRUE(kroWriteTag(profile.get(), kroTagCharTarget, text.get()));
        }
        ASSERT_TRUE(kroSaveProfileToFile(profile.get(), QFile::encodeName(path).constData())) << path.toStdString();
    }

    // The window, after the rebuild its construction asked for, with its frame at the point.
    std::unique_ptr<Tessarine> MakeWindow(const QPoint& at = QPoint(100, 100))
    {
        auto window = std::make_unique<Tessarine>(settings_.get());
        window->move(at);
        Spin(30);
        return window;
    }

    // Lets the editors' 50 ms ticks and the coalesced rebuild run.
    static void Settle() { Spin(150); }

    // A move event, as the window system sends one for each step of a drag.
    static void SendMove(Tessarine& window, const QPoint& to)
    {
        QMoveEvent event(to, window.pos());
        QCoreApplication::sendEvent(&window, &event);
    }

    static int ProfileReads(const Tessarine& window) { return window.displayProfileReads_; }
    static QString Reference(const Tessarine& window) { return window.baseProfileRef_; }
    static int DisplayIndex(const Tessarine& window) { return window.displayIndex_; }

    template <class T> static T* Child(QObject* window, const char* name)
    {
        T* child = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << "no " << name;
        return child;
    }
    static ChannelModifier* Row(QObject* window, const char* name) { return Child<ChannelModifier>(window, name); }

    // The base chooser's selection, as a canonical path for files.
    static QString Base(QObject* window)
    {
        const QString name = Child<ICCProfileSelector>(window, "iccProfile")->fileName();
        return name.startsWith(QLatin1Char('*')) ? name : QFileInfo(name).canonicalFilePath();
    }
    static QString Canonical(const QString& path) { return QFileInfo(path).canonicalFilePath(); }

    static IMonitorsController::GammaRamp Identity()
    {
        IMonitorsController::GammaRamp ramp{};
        for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint16_t>((i % 256) * 257);
        return ramp;
    }
    // Whether the display's ramp was set since the log's line `from`, and the last one set is the identity.
    ::testing::AssertionResult IdentityRampSentSince(qsizetype from, int display) const
    {
        const QString set = QStringLiteral("setGammaRamp %1").arg(display);
        if (!displays_->log.mid(from).contains(set)) return ::testing::AssertionFailure() << "no " << set.toStdString();
        if (displays_->displays[display].ramp != Identity()) return ::testing::AssertionFailure() << "not the identity";
        return ::testing::AssertionSuccess();
    }

    QTemporaryDir dir_;
    QString profiles_, left_, right_, base_, tweaked_, fifo_, folder_, garbage_;
    std::unique_ptr<QSettings> settings_;
    std::shared_ptr<MonitorsControllerMemory::State> displays_;
};

namespace {

constexpr const char* kRows[] = {"chan_1", "chan_2", "chan_3", "corr_1", "corr_2", "corr_3",
                                 "vcgt_chan_1", "vcgt_chan_2", "vcgt_chan_3"};

} // namespace

// What the display under the window gives as the base profile: its own profile, or the base recorded in
// a profile this program made while that base is a regular file; stock sRGB when there is nothing to open.
TEST_F(NewProfileTest, NewProfileTakesTheDisplaysProfileOrItsRecordedBase)
{
    struct Case {
        const char* what;
        QString displayProfile;
        QString expectedBase; // a path, or a '*' name
        QString expectedReference;
    };
    const QString missing = dir_.filePath(QStringLiteral("odd/missing.icc"));
    // The program's own record, whose writer escapes what the CGATS text cannot hold as it is.
    const QString quotedBase = SaveProfile(QStringLiteral("base \"2\" 100%.icc"), QByteArray(), 0.3127, 0.3290, 0.66);
    AdjustmentRecord written;
    written.description = QStringLiteral("Tweaked Left panel");
    written.baseIcc = quotedBase;
    QString whyNot;
    const QByteArray writtenText = written.toText(&whyNot);
    ASSERT_FALSE(writtenText.isEmpty()) << whyNot.toStdString();
    ASSERT_FALSE(writtenText.contains(quotedBase.toUtf8())) << "the case needs a name stored escaped";
    const Case cases[] = {
        {"a plain display profile", left_, left_, left_},
        {"a profile recording an existing base", tweaked_, base_, base_},
        {"a record written by the program, its base's name quoted",
         SaveProfile(QStringLiteral("t-written.icc"), writtenText), quotedBase, quotedBase},
        {"a record whose base is missing", SaveProfile(QStringLiteral("t-missing.icc"), Record(missing)), {}, {}},
        {"a record whose base is a FIFO", SaveProfile(QStringLiteral("t-fifo.icc"), Record(fifo_)), {}, {}},
        {"a record whose base is a folder", SaveProfile(QStringLiteral("t-folder.icc"), Record(folder_)), {}, {}},
        {"a record without BASE_ICC", SaveProfile(QStringLiteral("t-none.icc"), "PRAVELLE\nNUMBER_OF_FIELDS 1\n"
                                                  "BEGIN_DATA_FORMAT\nSAMPLE_ID\nEND_DATA_FORMAT\nNUMBER_OF_SETS 0\n"
                                                  "BEGIN_DATA\nEND_DATA\n"), {}, {}},
        {"a 'targ' text that is no CGATS", SaveProfile(QStringLiteral("t-text.icc"), "Made by hand\n"), {}, {}},
        {"a display profile given relative to the chooser's folder", QStringLiteral("left.icc"), left_,
         QStringLiteral("left.icc")},
        {"a display profile that does not open", garbage_, QStringLiteral("*srgb"), QStringLiteral("*sRGB")},
        {"a display profile that is a FIFO", fifo_, QStringLiteral("*srgb"), QStringLiteral("*sRGB")},
        {"a display without a profile", QString(), QStringLiteral("*srgb"), QStringLiteral("*sRGB")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        displays_->displays[0].profile = c.displayProfile;
        auto window = MakeWindow();
        // Edits that New must undo.
        for (const char* name : kRows) {
            Row(window.get(), name)->setCurrentFunction(ChannelModifier::Gamma);
            Row(window.get(), name)->setValue(1.7);
        }
        Child<QLineEdit>(window.get(), "edit_description")->setText(QStringLiteral("Mine"));
        Child<QCheckBox>(window.get(), "cbDestVC")->setChecked(true);
        Child<QCheckBox>(window.get(), "useVCGT")->setChecked(true);
        Child<QCheckBox>(window.get(), "vcgtSingleRGB")->setChecked(false);
        Settle();

        window->newProfile();
        Settle();

        // A recorded base that is no regular file leaves the display's own profile.
        const QString expected = c.expectedBase.isEmpty() ? c.displayProfile : c.expectedBase;
        EXPECT_EQ(Base(window.get()), expected.startsWith(QLatin1Char('*')) ? expected : Canonical(expected));
        EXPECT_EQ(Reference(*window), c.expectedReference.isEmpty() ? c.displayProfile : c.expectedReference);
        EXPECT_EQ(DisplayIndex(*window), 0);
        EXPECT_EQ(Child<QLabel>(window.get(), "monitor_name")->text(), QStringLiteral("Left panel on DP-1"));
        EXPECT_EQ(Child<QLineEdit>(window.get(), "edit_description")->text(), QStringLiteral("Tweaked Left panel"));
        EXPECT_EQ(Child<QLineEdit>(window.get(), "edit_copyright")->text(), QStringLiteral("No copyright"));
        for (const char* name : kRows)
            EXPECT_EQ(Row(window.get(), name)->currentFunction(), ChannelModifier::Preserve) << name;
        EXPECT_EQ(Child<QComboBox>(window.get(), "comboDestVC")->currentIndex(), 0);
        EXPECT_FALSE(Child<QCheckBox>(window.get(), "cbDestVC")->isChecked());
        EXPECT_FALSE(Child<QComboBox>(window.get(), "comboDestVC")->isEnabled());
        EXPECT_FALSE(Child<QWidget>(window.get(), "btnEditDestVC")->isEnabled());
        EXPECT_TRUE(Child<QCheckBox>(window.get(), "vcgtSingleRGB")->isChecked());
        EXPECT_FALSE(Child<QCheckBox>(window.get(), "useVCGT")->isChecked());
        EXPECT_TRUE(window->isSaved());
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Vorelix Pravelle"));
    }
}

// New ends with video-card gamma off, which puts the identity ramp on the display under the window.
TEST_F(NewProfileTest, NewProfileSendsTheIdentityRamp)
{
    auto window = MakeWindow(QPoint(2100, 100));
    Child<QCheckBox>(window.get(), "useVCGT")->setChecked(true);
    Row(window.get(), "vcgt_chan_1")->setCurrentFunction(ChannelModifier::Gamma);
    Row(window.get(), "vcgt_chan_1")->setValue(1.8);
    Settle();
    displays_->displays[0].ramp.fill(1234);
    displays_->displays[1].ramp.fill(1234);
    const qsizetype logStart = displays_->log.size();
    window->newProfile();
    Settle();
    EXPECT_TRUE(IdentityRampSentSince(logStart, 1));
    EXPECT_EQ(displays_->displays[0].ramp[128], 1234) << "the ramp went to the other display";
}

// New is one batch: whatever it changes, the preview is rebuilt once.
TEST_F(NewProfileTest, NewProfileRebuildsOnce)
{
    auto window = MakeWindow();
    for (const char* name : kRows) Row(window.get(), name)->setValue(1.4);
    Child<QCheckBox>(window.get(), "cbDestVC")->setChecked(true);
    Settle();
    const int before = window->rebuildCount();
    window->newProfile();
    Settle();
    EXPECT_EQ(window->rebuildCount() - before, 1);
}

TEST_F(NewProfileTest, NoDisplayUnderTheWindowGivesUnknownAndStockSrgb)
{
    auto window = MakeWindow(QPoint(5000, 5000));
    window->newProfile();
    Settle();
    EXPECT_EQ(DisplayIndex(*window), -1);
    EXPECT_EQ(Child<QLabel>(window.get(), "monitor_name")->text(), QString());
    EXPECT_EQ(Child<QLineEdit>(window.get(), "edit_description")->text(), QStringLiteral("Tweaked unknown"));
    EXPECT_EQ(Reference(*window), QStringLiteral("*sRGB"));
    EXPECT_EQ(Base(window.get()), QStringLiteral("*srgb"));
    // Nothing is sent anywhere without a display.
    EXPECT_TRUE(displays_->log.filter(QStringLiteral("setGammaRamp")).isEmpty());

    // The question shows the reference exactly as stored.
    QString text;
    auto asked = WhenModal([&text](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        text = box->text();
        box->button(QMessageBox::Yes)->click();
    });
    window->resetProfile();
    ASSERT_TRUE(*asked);
    EXPECT_EQ(text, QStringLiteral("Would you like to reset the monitor profile for  to '*sRGB'?"));
    // The controller refuses display -1; nothing follows.
    EXPECT_EQ(displays_->log.last(), QStringLiteral("setProfile -1 *sRGB"));
}

// Dragging the window: every step is a move event. Crossing to the other display switches the base
// and rebuilds; steps within one display neither reopen its profile nor rebuild.
TEST_F(NewProfileTest, FollowingTheDisplaySwitchesAcrossAndCostsNothingWithin)
{
    auto window = MakeWindow();
    window->newProfile();
    Settle();
    ASSERT_EQ(Base(window.get()), Canonical(left_));
    auto* chooser = Child<ICCProfileSelector>(window.get(), "iccProfile");
    QSignalSpy baseChanged(chooser, &ICCProfileSelector::valueChanged);
    const int reads = ProfileReads(*window);
    const int rebuilds = window->rebuildCount();
    EXPECT_EQ(reads, 1);

    for (int i = 0; i < 100; ++i) SendMove(*window, QPoint(100 + 17 * i, 50 + 9 * i));
    Settle();
    EXPECT_EQ(ProfileReads(*window), reads) << "a move within the display reopened its profile";
    EXPECT_EQ(window->rebuildCount(), rebuilds) << "a move within the display rebuilt";
    EXPECT_EQ(baseChanged.count(), 0);
    EXPECT_EQ(Base(window.get()), Canonical(left_));

    SendMove(*window, QPoint(2000, 100));
    Settle();
    EXPECT_EQ(Base(window.get()), Canonical(right_));
    EXPECT_EQ(Child<QLabel>(window.get(), "monitor_name")->text(), QStringLiteral("Right panel on HDMI-2"));
    EXPECT_EQ(ProfileReads(*window), reads + 1);
    EXPECT_EQ(window->rebuildCount(), rebuilds + 1);

    for (int i = 0; i < 100; ++i) SendMove(*window, QPoint(2000 + 11 * i, 100 + 7 * i));
    Settle();
    EXPECT_EQ(ProfileReads(*window), reads + 1);
    EXPECT_EQ(window->rebuildCount(), rebuilds + 1);

    // A base chosen by hand is taken back by the next move, without reading the profile again.
    ASSERT_TRUE(chooser->setCurrentProfile(QStringLiteral("*srgb")));
    Settle();
    const int handRebuilds = window->rebuildCount();
    SendMove(*window, QPoint(2500, 300));
    Settle();
    EXPECT_EQ(Base(window.get()), Canonical(right_));
    EXPECT_EQ(ProfileReads(*window), reads + 1);
    EXPECT_EQ(window->rebuildCount(), handRebuilds + 1);

    // The window system's own moves take the same road.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    Settle();
    window->move(2300, 200);
    Settle();
    EXPECT_EQ(Base(window.get()), Canonical(right_));
    window->move(300, 200);
    Settle();
    EXPECT_EQ(Base(window.get()), Canonical(left_));
    EXPECT_EQ(Child<QLabel>(window.get(), "monitor_name")->text(), QStringLiteral("Left panel on DP-1"));
}

// The display's profile is read again when it changes under the same display: assigned anew, or
// rewritten in place by a save. A recorded base that goes is noticed without reading anything.
TEST_F(NewProfileTest, FollowingTheDisplayReadsAChangedProfileAgain)
{
    auto window = MakeWindow();
    window->newProfile();
    Settle();
    ASSERT_EQ(Base(window.get()), Canonical(left_));
    const int reads = ProfileReads(*window);

    // Rewritten in place, as a save of this program rewrites it, with its record.
    WriteProfile(left_, Record(base_));
    SendMove(*window, QPoint(150, 120));
    Settle();
    EXPECT_EQ(ProfileReads(*window), reads + 1);
    EXPECT_EQ(Base(window.get()), Canonical(base_));

    // The recorded base removed: the display's own profile, from what was read before.
    ASSERT_TRUE(QFile::remove(base_));
    SendMove(*window, QPoint(160, 130));
    Settle();
    EXPECT_EQ(ProfileReads(*window), reads + 1);
    EXPECT_EQ(Reference(*window), left_);
    EXPECT_EQ(Base(window.get()), Canonical(left_));

    // Another profile assigned to the display.
    displays_->displays[0].profile = right_;
    SendMove(*window, QPoint(170, 140));
    Settle();
    EXPECT_EQ(ProfileReads(*window), reads + 2);
    EXPECT_EQ(Base(window.get()), Canonical(right_));
}

// Each reset is one batch: its rows back to their values, locked rows kept, families kept, one
// rebuild (the rows' own ticks bring no second one).
TEST_F(NewProfileTest, ResetsReturnTheirRowsAndRebuildOnce)
{
    struct Case {
        const char* what;
        void (Tessarine::*reset)();
        const char* rows[3];
        int maxRebuilds; // the video-card redraw needs no preview
    };
    const Case cases[] = {
        {"RGB curves", &Tessarine::resetCurves, {"chan_1", "chan_2", "chan_3"}, 1},
        {"CAM16 correlates", &Tessarine::resetCorrelates, {"corr_1", "corr_2", "corr_3"}, 1},
        {"video-card gamma", &Tessarine::resetVCGT, {"vcgt_chan_1", "vcgt_chan_2", "vcgt_chan_3"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto window = MakeWindow();
        window->newProfile();
        Child<QCheckBox>(window.get(), "singleCurve")->setChecked(false);
        Child<QCheckBox>(window.get(), "useVCGT")->setChecked(true);
        Child<QCheckBox>(window.get(), "vcgtSingleRGB")->setChecked(false);
        double fresh[3];
        for (int i = 0; i < 3; ++i) {
            ChannelModifier* row = Row(window.get(), c.rows[i]);
            row->setCurrentFunction(ChannelModifier::Gamma);
            fresh[i] = row->value();
            row->setValue(fresh[i] + 0.6);
        }
        Row(window.get(), c.rows[1])->setLocked(true);
        Settle();
        const int before = window->rebuildCount();
        const qsizetype logStart = displays_->log.size();

        (window.get()->*c.reset)();
        Settle();

        const int rebuilds = window->rebuildCount() - before;
        EXPECT_LE(rebuilds, c.maxRebuilds);
        if (c.reset != &Tessarine::resetVCGT) {
            EXPECT_EQ(rebuilds, 1);
        }
        for (int i = 0; i < 3; ++i) {
            ChannelModifier* row = Row(window.get(), c.rows[i]);
            EXPECT_DOUBLE_EQ(row->value(), i == 1 ? fresh[i] + 0.6 : fresh[i]) << c.rows[i];
            EXPECT_EQ(row->currentFunction(), ChannelModifier::Gamma) << c.rows[i];
        }
        if (c.reset == &Tessarine::resetVCGT) {
            EXPECT_TRUE(Child<QCheckBox>(window.get(), "vcgtSingleRGB")->isChecked());
            EXPECT_FALSE(Child<QCheckBox>(window.get(), "useVCGT")->isChecked());
            EXPECT_TRUE(IdentityRampSentSince(logStart, 0));
            // One batch sends one ramp.
            EXPECT_EQ(displays_->log.mid(logStart).filter(QStringLiteral("setGammaRamp")).size(), 1);
        }
    }
}

// Resetting the display's profile assigns the base reference and follows it; No, or a refusal, does nothing.
TEST_F(NewProfileTest, ResetProfileAssignsTheBaseAndFollowsIt)
{
    displays_->displays[0].profile = tweaked_;
    auto window = MakeWindow();
    window->newProfile();
    Settle();
    ASSERT_EQ(Reference(*window), base_);

    struct Case {
        const char* what;
        QMessageBox::StandardButton answer;
        bool refused;
    };
    const Case cases[] = {{"No", QMessageBox::No, false},
                          {"Yes, refused by the display", QMessageBox::Yes, true},
                          {"Yes", QMessageBox::Yes, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.refused)
            displays_->failing.insert(QStringLiteral("setProfile"));
        else
            displays_->failing.clear();
        QString title, text;
        QMessageBox::StandardButtons buttons;
        auto asked = WhenModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            title = box->windowTitle();
            text = box->text();
            buttons = box->standardButtons();
            box->button(c.answer)->click();
        });
        const qsizetype logStart = displays_->log.size();
        window->resetProfile();
        Settle();
        ASSERT_TRUE(*asked);
        EXPECT_EQ(title, QStringLiteral("Reset to base ICC"));
        EXPECT_EQ(text, QStringLiteral("Would you like to reset the monitor profile for Left panel on DP-1 to '%1'?").arg(base_));
        EXPECT_EQ(buttons, QMessageBox::Yes | QMessageBox::No);
        const QStringList calls = displays_->log.mid(logStart);
        if (c.answer == QMessageBox::No) {
            EXPECT_TRUE(calls.isEmpty()) << calls.join(QStringLiteral(", ")).toStdString();
        } else if (c.refused) {
            EXPECT_EQ(calls, QStringList{QStringLiteral("setProfile 0 %1").arg(base_)});
            EXPECT_EQ(displays_->displays[0].profile, tweaked_);
        } else {
            ASSERT_FALSE(calls.isEmpty());
            EXPECT_EQ(calls.first(), QStringLiteral("setProfile 0 %1").arg(base_));
            EXPECT_TRUE(calls.contains(QStringLiteral("indexAt %1 %2").arg(window->pos().x()).arg(window->pos().y())));
            EXPECT_EQ(displays_->displays[0].profile, base_);
            // The display now uses the base itself, found directly.
            EXPECT_EQ(Reference(*window), base_);
            EXPECT_EQ(Base(window.get()), Canonical(base_));
        }
    }
}

TEST_F(NewProfileTest, NewProfileAsksAboutAnUnsavedProfileAndCancelKeepsEverything)
{
    auto window = MakeWindow();
    window->newProfile();
    Settle();
    Child<QLineEdit>(window.get(), "edit_description")->setText(QStringLiteral("Mine"));
    Child<QLineEdit>(window.get(), "edit_copyright")->setText(QStringLiteral("(c) me"));
    Row(window.get(), "chan_1")->setCurrentFunction(ChannelModifier::Gamma);
    Row(window.get(), "chan_1")->setValue(1.9);
    Row(window.get(), "vcgt_chan_1")->setCurrentFunction(ChannelModifier::Gamma);
    Child<QCheckBox>(window.get(), "useVCGT")->setChecked(true);
    Settle();
    window->setSaved(false);
    const qsizetype logStart = displays_->log.size();
    const int rebuilds = window->rebuildCount();
    const double value = Row(window.get(), "chan_1")->value();

    auto asked = WhenModal([](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        box->button(QMessageBox::Cancel)->click();
    });
    window->newProfile();
    Settle();
    ASSERT_TRUE(*asked);
    EXPECT_FALSE(window->isSaved());
    EXPECT_EQ(Child<QLineEdit>(window.get(), "edit_description")->text(), QStringLiteral("Mine"));
    EXPECT_EQ(Child<QLineEdit>(window.get(), "edit_copyright")->text(), QStringLiteral("(c) me"));
    EXPECT_EQ(Row(window.get(), "chan_1")->currentFunction(), ChannelModifier::Gamma);
    EXPECT_DOUBLE_EQ(Row(window.get(), "chan_1")->value(), value);
    EXPECT_EQ(Row(window.get(), "vcgt_chan_1")->currentFunction(), ChannelModifier::Gamma);
    EXPECT_TRUE(Child<QCheckBox>(window.get(), "useVCGT")->isChecked());
    EXPECT_EQ(window->rebuildCount(), rebuilds);
    EXPECT_EQ(displays_->log.size(), logStart) << "the display was asked something";
}

TEST_F(NewProfileTest, ScreenshotAfterNewProfileOnANamedDisplay)
{
    displays_->displays[0].profile = tweaked_;
    auto window = MakeWindow(QPoint(80, 60));
    window->resize(1100, 760);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->newProfile();
    Settle();
    EXPECT_EQ(Child<QLabel>(window.get(), "monitor_name")->text(), QStringLiteral("Left panel on DP-1"));
    EXPECT_FALSE(SaveShot(window.get(), QStringLiteral("new_profile")).isEmpty());
}
