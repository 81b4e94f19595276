/*
 * Builds small ICC profiles with the kro library, saves them in scratch folders and checks what an
 * ICCProfileSelector lists, selects and reports for them. The helpers at the top make profiles,
 * read the chooser's combo box and imitate drops; the tests combine them and read results back
 * through the chooser's public methods. A chooser starts with an empty list, so a test first calls
 * refresh(), loadDirAndProfile() or setSettings() before it looks at entries. The tests cover the
 * class and space masks, the folder scan, stored settings, the file dialog and reads made while
 * the list is being refilled.
 */
#include "ICCProfileSelector.h"

#include "ProfileReferences.h"
#include "kro.h"
#include "qt_app.h"
#include "scratch_dir.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Failure messages show texts as texts.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using ICCProfileSelectorTest = QtApp;

// Sets the profile's description (and, when given, its copyright) for en/US.
void SetTexts(kroHPROFILE h, const char* description, const char* copyright = nullptr)
{
    for (auto [sig, text] : {std::pair{kroTagProfileDescription, description}, std::pair{kroTagCopyright, copyright}}) {
        if (text == nullptr) {
            kroWriteTag(h, sig, nullptr);
            continue;
        }
        kroMLU* mlu = kroMLUalloc(kroGetProfileContextID(h), 1);
        // The ASSERT macros return from the enclosing function, which therefore has to return
        // void. A failure here ends only SetTexts; the maker that called it carries on with its
        // profile.
        ASSERT_NE(mlu, nullptr);
        ASSERT_TRUE(kroMLUsetASCII(mlu, "en", "US", text));
        ASSERT_TRUE(kroWriteTag(h, sig, mlu));
        kroMLUfree(mlu);
    }
}

// Saves the profile under path, closes it, and returns the path as a QString.
QString Save(kroHPROFILE h, const std::string& path)
{
    // EXPECT is used because the fatal ASSERT form does not compile in a function that returns a
    // value. The handle is closed below, so a caller must not use or close it again.
    EXPECT_NE(h, nullptr);
    EXPECT_TRUE(kroSaveProfileToFile(h, path.c_str())) << path;
    kroCloseProfile(h);
    return QString::fromStdString(path);
}

// An sRGB-primaried gamma 2.2 RGB display profile of the version and class given.
kroHPROFILE MakeRGB(const char* description, double version = 4.4,
                    kroProfileClassSignature cls = kroProfileClassDisplay, const char* copyright = "Test copyright")
{
    kroxyY white;
    kroWhitePointFromTemp(&white, 6504);
    const kroxyYPrimaries primaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    kroToneCurve* gamma = kroBuildGamma(nullptr, 2.2);
    // The three channels share one curve object, so the single kroFreeToneCurve() below releases
    // it. It is freed only after the profile has been built from it.
    kroToneCurve* const curves[3] = {gamma, gamma, gamma};
    kroHPROFILE h = kroCreateRGBProfile(&white, &primaries, curves);
    kroFreeToneCurve(gamma);
    SetTexts(h, description, copyright);
    // The version decides which icon the chooser shows: the icon tests pass 2.1 and 4.3 and expect
    // different images for them.
    kroSetProfileVersion(h, version);
    kroSetDeviceClass(h, cls);
    return h;
}

// A gray gamma 1.8 profile with a D50 white point. Its device class stays as the library sets it,
// and the mask test expects to find it under class 16 together with the RGB display profiles. As
// with the other makers, the caller owns the handle.
kroHPROFILE MakeGray(const char* description)
{
    kroToneCurve* gamma = kroBuildGamma(nullptr, 1.8);
    kroHPROFILE h = kroCreateGrayProfile(kroD50_xyY(), gamma);
    kroFreeToneCurve(gamma);
    SetTexts(h, description, "Test copyright");
    return h;
}

// A Lab abstract profile; with a target, its 'targ' holds that CGATS text.
kroHPROFILE MakeAbstract(const char* description, const char* target = nullptr)
{
    kroHPROFILE h = kroCreateLab4Profile(nullptr);
    SetTexts(h, description, "Test copyright");
    if (target != nullptr) {
        kroMLU* mlu = kroMLUalloc(kroGetProfileContextID(h), 1);
        kroMLUsetASCII(mlu, nullptr, nullptr, target);
        EXPECT_TRUE(kroWriteTag(h, kroTagCharTarget, mlu));
        kroMLUfree(mlu);
    }
    return h;
}

// A minimal table with one field and one set. What matters is its first line: the icon test gives
// another profile the same table under a different first line and expects no icon there.
constexpr const char* kTolvaneTarget = "TOLVANE\n"
                                       "NUMBER_OF_FIELDS 1\n"
                                       "BEGIN_DATA_FORMAT\nSAMPLE_ID\nEND_DATA_FORMAT\n"
                                       "NUMBER_OF_SETS 1\n"
                                       "BEGIN_DATA\nA1\nEND_DATA\n";

// Finds the combo box by type among the chooser's children, so no object name is needed. The
// chooser owns it, and the pointer is good only while the chooser lives.
QComboBox* Combo(ICCProfileSelector& chooser) { return chooser.findChild<QComboBox*>(); }

// The names of all entries, in list order, read through the public choice; the selection is restored.
QStringList Names(ICCProfileSelector& chooser)
{
    // The real selection is moved through the list, because fileName() answers for the current
    // entry only. For an empty list the loop does not run and the index put back is -1, which
    // means no selection.
    QComboBox* combo = Combo(chooser);
    const int keep = combo->currentIndex();
    QStringList names;
    for (int i = 0; i < combo->count(); ++i) {
        combo->setCurrentIndex(i);
        names << chooser.fileName();
    }
    combo->setCurrentIndex(keep);
    return names;
}

// QIcon has no comparison, so icons are rendered to images and compared by pixels. Both helpers
// ask for 32 pixels, since images of different sizes would never be equal.
QImage IconImage(const QIcon& icon) { return icon.pixmap(32).toImage(); }
QImage ResourceImage(const char* name) { return QIcon(QString::fromLatin1(name)).pixmap(32).toImage(); }

// A few of the stock profiles: RGB and Lab, gray, and the CMYK printer profile.
const QStringList kStock = {"*srgb", "*argb", "*lab", "*gray22", "*swop"};

// A chooser over everything with a few stock entries.
std::unique_ptr<ICCProfileSelector> Chooser(int pclass = 31, int space = 31, const QStringList& builtins = kStock)
{
    // 31 sets the five lowest bits of a mask (16 + 8 + 4 + 2 + 1), which lets through every kind
    // of profile the mask test makes.
    return std::make_unique<ICCProfileSelector>(pclass, space, QString(), builtins, 0u, nullptr);
}

// Sends a drag-enter and a drop of the URLs to the chooser; returns whether the drop was accepted.
bool Drop(ICCProfileSelector& chooser, const QList<QUrl>& urls, Qt::DropAction* enterAction = nullptr)
{
    // sendEvent() delivers at once and returns after the handler has run, so the data can live on
    // the stack and the results can be read directly below.
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::LinkAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&chooser, &enter);
    // Reports the action the handler settled on, or IgnoreAction when the drag was refused. The
    // drop is sent in both cases, so the drop handler has to make its own check of the data.
    if (enterAction != nullptr) *enterAction = enter.isAccepted() ? enter.dropAction() : Qt::IgnoreAction;
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction | Qt::LinkAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // The event starts out refused, so a true result can only come from the handler accepting it.
    drop.setAccepted(false);
    QCoreApplication::sendEvent(&chooser, &drop);
    return drop.isAccepted();
}

QUrl Url(const QString& path) { return QUrl::fromLocalFile(path); }

} // namespace

// Pins the names and the order of what the class itself adds to the meta-object. Reordering,
// renaming or adding a property, signal or slot in the header makes this test fail.
TEST_F(ICCProfileSelectorTest, MetaObjectHasTheSignalSlotsAndPropertiesInOrder)
{
    const QMetaObject* mo = &ICCProfileSelector::staticMetaObject;
    QStringList props;
    // Starting at the offset skips the properties inherited from the base classes.
    for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i) props << QString::fromLatin1(mo->property(i).name());
    EXPECT_EQ(props, QStringList({"showDir", "icons", "pclass", "space", "prompt", "builtins"}));
    QStringList methods;
    for (int i = mo->methodOffset(); i < mo->methodCount(); ++i)
        methods << QString::fromLatin1(mo->method(i).methodSignature());
    // The meta-object compiler lists signals before slots, so valueChanged() comes first wherever
    // the header declares it.
    EXPECT_EQ(methods, QStringList({"valueChanged()", "selectDirectory()", "slotValueChanged()"}));
}

// Checks the state after the one-argument constructor, then flips icons, folder button and prompt
// and checks what each does to the child widgets.
TEST_F(ICCProfileSelectorTest, FormConstructorListsTheStockProfilesWithIconsOn)
{
    ICCProfileSelector chooser(nullptr);
    EXPECT_EQ(chooser.builtins(),
              QStringList({"*srgb", "*argb", "*colormatchrgb", "*applergb", "*srgblin", "*argblin", "*prophoto",
                           "*prophotolin", "*ecirgb", "*oprgb", "*bt2020", "*dcip3", "*lab", "*gray10", "*gray18",
                           "*gray22", "*gray30", "*swop", "*user"}));
    EXPECT_EQ(chooser.pclass(), 31);
    EXPECT_EQ(chooser.space(), 31);
    EXPECT_TRUE(chooser.icons());
    EXPECT_TRUE(chooser.showDir());
    EXPECT_EQ(Combo(chooser)->count(), 0) << "the list waits for refresh()";
    QComboBox* combo = Combo(chooser);
    // 16777215 is Qt's largest widget size and stands for no limit. With icons on, the minimum and
    // maximum height are both 40, so the height is fixed while the width stays free.
    EXPECT_EQ(combo->maximumSize(), QSize(16777215, 40));
    EXPECT_EQ(combo->minimumSize(), QSize(0, 40));
    EXPECT_EQ(combo->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(combo->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(combo->sizeAdjustPolicy(), QComboBox::AdjustToMinimumContentsLengthWithIcon);
    EXPECT_EQ(combo->minimumContentsLength(), 10);
    auto* button = chooser.findChild<QPushButton*>("profilesDirButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->size(), QSize(40, 40));
    EXPECT_TRUE(button->isFlat());
    EXPECT_EQ(button->toolTip(), "Profiles folder: Select here the main repository for your ICC profiles.");
    EXPECT_EQ(IconImage(button->icon()), ResourceImage(":/folder.png"));

    // Turning icons off has to lift the height limits again as well as change the flag, or the
    // combo box would stay 40 pixels high.
    chooser.setIcons(false);
    EXPECT_FALSE(chooser.icons());
    EXPECT_EQ(combo->maximumSize(), QSize(16777215, 16777215));
    EXPECT_EQ(combo->minimumSize(), QSize(0, 0));
    EXPECT_EQ(combo->sizePolicy().verticalPolicy(), QSizePolicy::Preferred);

    chooser.setShowDir(false);
    EXPECT_FALSE(chooser.showDir());
    // isHidden() tells whether the button itself was hidden. isVisible() would be no use, because
    // it is false for each child as long as the chooser has not been shown.
    EXPECT_TRUE(button->isHidden());
    chooser.setShowDir(true);
    EXPECT_TRUE(chooser.showDir());
    EXPECT_FALSE(button->isHidden());

    auto* label = chooser.findChild<QLabel*>();
    chooser.setPrompt("Base profile:");
    EXPECT_EQ(chooser.prompt(), "Base profile:");
    EXPECT_FALSE(label->isHidden());
    // The buddy link lets a shortcut in the label's text move the focus to the combo box.
    EXPECT_EQ(label->buddy(), combo);
    chooser.setPrompt(QString());
    EXPECT_TRUE(label->isHidden());
}

// Runs one folder with four kinds of profile through different mask pairs. An entry, stock or
// file, must match both the class mask and the space mask to be listed.
TEST_F(ICCProfileSelectorTest, ListsOnlyWhatTheClassAndSpaceMasksLetThrough)
{
    ScratchDir dir("chooser");
    const QString monitor = Save(MakeRGB("Monitor RGB"), dir.Path("monitor.icc"));
    Save(MakeRGB("Printer RGB", 4.4, kroProfileClassOutput), dir.Path("printer.icc"));
    Save(MakeGray("Gray file"), dir.Path("gray.icc"));
    Save(MakeAbstract("Abstract file"), dir.Path("abstract.icc"));
    const QString folder = QString::fromStdString(dir.path());

    struct Case {
        int pclass, space;
        QStringList expected; // sorted
    };
    // Read from the rows, class 16 covers display profiles, 4 abstract and Lab ones, 1 printer
    // ones; space 1 is gray, 2 RGB, 4 CMYK and 8 Lab. For {16, 2} the printer file fails on class
    // and the gray file on space, which leaves the monitor file and the two stock RGB entries.
    const Case cases[] = {
        {16, 2, {"*argb", "*srgb", monitor}},
        {1, 2, {folder + "/printer.icc"}},
        {16, 1, {"*gray22", folder + "/gray.icc"}},
        {4, 8, {"*lab", folder + "/abstract.icc"}},
        {1, 4, {"*swop"}},
        {31, 31, {"*argb", "*gray22", "*lab", "*srgb", "*swop", folder + "/abstract.icc", folder + "/gray.icc", monitor,
                  folder + "/printer.icc"}},
    };
    for (const Case& c : cases) {
        auto chooser = Chooser(c.pclass, c.space);
        // The call returns true even in rows whose masks drop *srgb, such as {1, 4}. Its result
        // therefore does not show that the named profile was selected.
        ASSERT_TRUE(chooser->loadDirAndProfile(folder, "*srgb"));
        QStringList names = Names(*chooser);
        // Sorting makes the check independent of list order. The expected lists rely on '*'
        // sorting before '/', which puts stock names ahead of full paths.
        names.sort();
        EXPECT_EQ(names, c.expected) << "class " << c.pclass << " space " << c.space;
    }
}

// Three files should be found. The others each break one rule: wrong extension, hidden name,
// deeper folder, a directory with a profile's extension, and a file that is no profile.
TEST_F(ICCProfileSelectorTest, ScansTheFolderByExtensionAnyCaseFilesOnlyNotHiddenNotDeeper)
{
    ScratchDir dir("chooser");
    const QString folder = QString::fromStdString(dir.path());
    const QString upper = Save(MakeRGB("Upper case"), dir.Path("A.ICC"));
    const QString icm = Save(MakeRGB("ICM"), dir.Path("b.icm"));
    const QString pf = Save(MakeRGB("PF"), dir.Path("c.Pf"));
    Save(MakeRGB("Text"), dir.Path("b.txt"));
    Save(MakeRGB("Hidden"), dir.Path(".hidden.icc"));
    std::filesystem::create_directory(dir.Path("sub"));
    Save(MakeRGB("Deeper"), dir.Path("sub/deep.icc"));
    std::filesystem::create_directory(dir.Path("folder.icc"));
    dir.Write("broken.icc", "not a profile");

    // Without stock entries the list holds nothing but what the folder scan found.
    auto chooser = Chooser(31, 31, {});
    ASSERT_TRUE(chooser->loadDirAndProfile(folder, "A.ICC"));
    QStringList names = Names(*chooser);
    names.sort();
    EXPECT_EQ(names, QStringList({upper, icm, pf}));
    EXPECT_EQ(chooser->fileName(), upper);
    EXPECT_EQ(chooser->currentProfile(), "A.ICC");
    EXPECT_EQ(chooser->description(), "Upper case");
    EXPECT_EQ(chooser->copyright(), "Test copyright");
    // colorSpace() answers with the same numbers as the space mask, so 2 means RGB here.
    EXPECT_EQ(chooser->colorSpace(), 2);
    EXPECT_FALSE(chooser->hasIntents()) << "a matrix-shaper has no LUT intents";
}

// Each icon is compared with the resource image it should come from: by version for display files,
// one image for stock profiles, and one for abstract profiles with a certain target record.
TEST_F(ICCProfileSelectorTest, IconsTellVersionAndKind)
{
    ScratchDir dir("chooser");
    const QString folder = QString::fromStdString(dir.path());
    Save(MakeRGB("Version 2 monitor", 2.1), dir.Path("v2.icc"));
    Save(MakeRGB("Version 4 monitor", 4.3), dir.Path("v4.icc"));
    Save(MakeAbstract("Plain abstract"), dir.Path("abst.icc"));
    Save(MakeAbstract("Tolvane abstract", kTolvaneTarget), dir.Path("tolvane.icc"));
    // Only the first line of this target differs from kTolvaneTarget, which shows that having a
    // target is not enough to get the icon.
    Save(MakeAbstract("Other target", "CGATS.17\nNUMBER_OF_FIELDS 1\nBEGIN_DATA_FORMAT\nSAMPLE_ID\nEND_DATA_FORMAT\n"
                                      "NUMBER_OF_SETS 1\nBEGIN_DATA\nA1\nEND_DATA\n"),
         dir.Path("cgats.icc"));

    // The images must differ, or the comparisons below prove nothing.
    const char* resources[] = {":/icc2.png", ":/icc4.png", ":/iccb.png", ":/iccAbsLnk.png", ":/iccEmbed2.png",
                               ":/iccEmbed4.png", ":/folder.png"};
    for (const char* a : resources) {
        // A missing resource gives a null image, and two null images compare equal, so this has to
        // be ruled out first.
        ASSERT_FALSE(ResourceImage(a).isNull()) << a;
        for (const char* b : resources)
            if (a != b) {
                EXPECT_NE(ResourceImage(a), ResourceImage(b)) << a << " and " << b;
            }
    }

    auto chooser = Chooser(31, 31, {"*bypass", "*srgb"});
    ASSERT_TRUE(chooser->loadDirAndProfile(folder, "*srgb"));
    QComboBox* combo = Combo(*chooser);
    // Entries are looked up by their shown text. Equal texts would collapse into one key, and
    // operator[] yields 0 for a text that is absent, so the size is checked first: two stock
    // entries and five files make 7.
    std::map<QString, int> index;
    for (int i = 0; i < combo->count(); ++i) index[combo->itemText(i)] = i;
    ASSERT_EQ(index.size(), 7u);
    EXPECT_EQ(IconImage(combo->itemIcon(index["sRGB-like color space"])), ResourceImage(":/iccb.png"));
    EXPECT_EQ(IconImage(combo->itemIcon(index["Version 2 monitor"])), ResourceImage(":/icc2.png"));
    EXPECT_EQ(IconImage(combo->itemIcon(index["Version 4 monitor"])), ResourceImage(":/icc4.png"));
    EXPECT_EQ(IconImage(combo->itemIcon(index["Tolvane abstract"])), ResourceImage(":/iccAbsLnk.png"));
    // Links and abstracts without the record have no image; the bypass slot has none either.
    EXPECT_TRUE(combo->itemIcon(index["Plain abstract"]).isNull());
    EXPECT_TRUE(combo->itemIcon(index["Other target"]).isNull());
    EXPECT_TRUE(combo->itemIcon(index["Unused slot"]).isNull());
    EXPECT_EQ(index["Unused slot"], 0);

    combo->setCurrentIndex(index["Unused slot"]);
    EXPECT_EQ(chooser->fileName(), "*bypass");
    // The bypass entry counts as Lab, which has the value 8 in the space mask.
    EXPECT_EQ(chooser->colorSpace(), 8);
    EXPECT_FALSE(chooser->hasIntents());
    combo->setCurrentIndex(index["Plain abstract"]);
    EXPECT_TRUE(chooser->hasIntents()) << "an abstract profile is LUT-based";

    chooser->setIcons(false);
    // refresh() fills the list again, so the entries are made under the new icon setting.
    chooser->refresh();
    for (int i = 0; i < combo->count(); ++i) EXPECT_TRUE(combo->itemIcon(i).isNull()) << i;
    chooser->setIcons(true);
    chooser->refresh();

    chooser->resize(420, 44);
    chooser->show();
    // The positions were recorded before the two refreshes. They still hold because folder, stock
    // list and masks are the same, which gives the same order.
    combo->setCurrentIndex(index["Version 4 monitor"]);
    SaveShot(chooser.get(), "icc_profile_selector_icons");
    combo->showPopup();
    Spin(50);
    // The window of the view is the popup's own top-level frame. The picture is taken only when it
    // is really on screen, so a platform that shows no popup does not fail the test.
    if (QWidget* popup = combo->view()->window(); popup->isVisible())
        SaveShot(popup, "icc_profile_selector_popup");
    combo->hidePopup();
}

TEST_F(ICCProfileSelectorTest, UserEntryIsListedWhileSetAndMarkedEmbedded)
{
    // The user profile is stored outside the chooser and set by a free function. It is cleared
    // first and again at the end, so this test neither inherits one nor leaves one behind.
    ASSERT_TRUE(setUserBuiltin(nullptr));
    auto chooser = Chooser(31, 31, {"*srgb", "*user"});
    chooser->refresh();
    EXPECT_EQ(Names(*chooser), QStringList({"*srgb"}));
    EXPECT_FALSE(chooser->setCurrentProfile("*user")) << "no image profile is stored";

    // The second pass replaces a stored version 4 profile with a version 2 one while the same
    // chooser is in use, so an icon kept from the first pass would be caught.
    for (double version : {4.3, 2.1}) {
        kroHPROFILE embedded = MakeRGB("Camera RGB", version);
        ASSERT_TRUE(setUserBuiltin(embedded));
        // The handle is closed before the chooser looks at the entry, so the stored profile must
        // not depend on it.
        kroCloseProfile(embedded);
        // No refresh() comes before this call, although the list was last seen without the entry.
        // Selecting *user has to bring the list up to date by itself.
        ASSERT_TRUE(chooser->setCurrentProfile("*user"));
        EXPECT_EQ(chooser->fileName(), "*user");
        EXPECT_EQ(chooser->currentProfile(), "*user");
        EXPECT_EQ(chooser->description(), "Camera RGB (Embedded)");
        EXPECT_EQ(Combo(*chooser)->currentText(), "Camera RGB (Embedded)");
        EXPECT_EQ(chooser->getInfoStr(), "Camera RGB (Embedded)");
        // The stock order puts *srgb at index 0 and *user at index 1.
        EXPECT_EQ(IconImage(Combo(*chooser)->itemIcon(1)),
                  ResourceImage(version >= 4 ? ":/iccEmbed4.png" : ":/iccEmbed2.png"));
    }
    ASSERT_TRUE(setUserBuiltin(nullptr));
}

// Goes through the kinds of reference setCurrentProfile() takes: stock name, bare file name, full
// path in the listed folder and full path in another one. The ways of failing differ in what they
// leave selected.
TEST_F(ICCProfileSelectorTest, SetCurrentProfileByNameFileOrPathElsewhere)
{
    ScratchDir here("chooser"), there("chooser");
    const QString folder = QString::fromStdString(here.path());
    const QString local = Save(MakeRGB("Local"), here.Path("local.icc"));
    const QString remote = Save(MakeRGB("Remote"), there.Path("remote.icc"));
    auto chooser = Chooser();
    ASSERT_TRUE(chooser->loadDirAndProfile(folder, "local.icc"));
    ASSERT_EQ(chooser->fileName(), local);

    EXPECT_TRUE(chooser->setCurrentProfile("*sRGB")) << "built-in names are matched without regard to case";
    EXPECT_EQ(chooser->fileName(), "*srgb");
    EXPECT_EQ(Combo(*chooser)->toolTip(), "sRGB-like color space");

    EXPECT_TRUE(chooser->setCurrentProfile("local.icc"));
    EXPECT_EQ(chooser->fileName(), local);
    EXPECT_TRUE(chooser->setCurrentProfile(local));
    EXPECT_EQ(chooser->fileName(), local);

    // A name that is not found returns false and also moves the selection to the first entry. A
    // caller that wants to keep the old choice has to restore it.
    EXPECT_FALSE(chooser->setCurrentProfile("missing.icc"));
    EXPECT_EQ(Combo(*chooser)->currentIndex(), 0);
    EXPECT_EQ(chooser->fileName(), "*srgb");
    EXPECT_FALSE(chooser->setCurrentProfile("*nosuch"));
    EXPECT_EQ(Combo(*chooser)->currentIndex(), 0);

    EXPECT_TRUE(chooser->setCurrentProfile(remote)) << "an absolute path elsewhere switches the folder";
    EXPECT_EQ(chooser->fileName(), remote);
    EXPECT_FALSE(Names(*chooser).contains(local));

    EXPECT_FALSE(chooser->setCurrentProfile(QString::fromStdString(there.Path("none.icc"))));
    EXPECT_EQ(chooser->fileName(), remote) << "a path that does not open changes nothing";
    // This gray file is a valid profile, so only the RGB space mask of the next chooser can be the
    // reason for refusing it.
    Save(MakeGray("Gray"), there.Path("gray.icc"));
    auto rgbOnly = Chooser(31, 2);
    ASSERT_TRUE(rgbOnly->loadDirAndProfile(folder, "*srgb"));
    EXPECT_FALSE(rgbOnly->setCurrentProfile(QString::fromStdString(there.Path("gray.icc"))));
    EXPECT_TRUE(Names(*rgbOnly).contains(local)) << "a profile the masks refuse leaves the folder as it was";
}

// The two blocks imitate two runs of a program on one ini file: the first stores choices, the
// second reads them back.
TEST_F(ICCProfileSelectorTest, KeepsFolderAndChoiceInTheSettingsStore)
{
    ScratchDir dir("chooser");
    const QString folder = QString::fromStdString(dir.path());
    const QString file = Save(MakeRGB("Stored"), dir.Path("stored.icc"));
    const QString ini = QString::fromStdString(dir.Path("settings.ini"));

    {
        // The chooser keeps the pointer from setSettings() and uses it again in save(), so the
        // store is declared before the choosers and is destroyed after them. Its destructor writes
        // pending changes to the ini file at the end of the block.
        QSettings settings(ini, QSettings::IniFormat);
        auto chooser = Chooser(16 | 1, 31);
        EXPECT_TRUE(chooser->setSettings(&settings, "img_dir", "img_prf"));
        EXPECT_EQ(chooser->fileName(), "*srgb") << "an empty store selects sRGB without the abstract class";
        auto abstracts = Chooser(4, 8);
        EXPECT_TRUE(abstracts->setSettings(&settings, "proof_dir", "proof_prf"));
        EXPECT_EQ(abstracts->fileName(), "*lab") << "with the abstract class the default is Lab";

        settings.setValue("img_dir", folder);
        settings.setValue("img_prf", "stored.icc");
        auto stored = Chooser(16, 31);
        EXPECT_TRUE(stored->setSettings(&settings, "img_dir", "img_prf"));
        EXPECT_EQ(stored->fileName(), file);
        stored->setCurrentProfile("*argb");
        stored->save();
        // This chooser saves the default it fell back to, although nothing was chosen explicitly.
        // The second block expects *lab under its key.
        abstracts->save();
    }
    {
        QSettings settings(ini, QSettings::IniFormat);
        EXPECT_EQ(settings.value("img_prf").toString(), "*argb");
        EXPECT_EQ(settings.value("proof_prf").toString(), "*lab");
        EXPECT_EQ(settings.value("img_dir").toString(), folder) << "save() leaves the folder key alone";
        settings.setValue("img_prf", "stored.icc");
        auto chooser = Chooser(16, 31);
        EXPECT_TRUE(chooser->setSettings(&settings, "img_dir", "img_prf"));
        EXPECT_EQ(chooser->currentProfile(), "stored.icc");
        chooser->save();
        EXPECT_EQ(settings.value("img_prf").toString(), "stored.icc") << "a file is stored by its bare name";

        settings.setValue("img_prf", "gone.icc");
        // The stored folder is still there but the file is not, and setSettings() reports that
        // with false.
        EXPECT_FALSE(chooser->setSettings(&settings, "img_dir", "img_prf"));
    }
}

// Opens the folder dialog twice, first cancelling it and then choosing a file in another folder.
TEST_F(ICCProfileSelectorTest, FolderButtonTakesTheChosenFileAsFolderAndProfile)
{
    ScratchDir start("chooser"), other("chooser");
    const QString chosen = Save(MakeRGB("Chosen"), other.Path("chosen.icc"));
    const QString ini = QString::fromStdString(start.Path("settings.ini"));
    QSettings settings(ini, QSettings::IniFormat);
    // Only the folder is stored, not a profile, so the chooser starts on its *srgb default.
    settings.setValue("img_dir", QString::fromStdString(start.path()));
    auto chooser = Chooser(16, 31);
    ASSERT_TRUE(chooser->setSettings(&settings, "img_dir", "img_prf"));
    ASSERT_EQ(chooser->fileName(), "*srgb");

    QString title, directory;
    QStringList filters;
    // The handler has to be set up before the click, because the click does not return until the
    // dialog is closed. An ASSERT inside it leaves only the handler, so the captured values are
    // checked afterwards in the test body.
    auto answered = WhenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        directory = dialog->directory().absolutePath();
        filters = dialog->nameFilters();
        dialog->reject();
    });
    chooser->findChild<QPushButton*>("profilesDirButton")->click();
    EXPECT_TRUE(*answered);
    EXPECT_EQ(title, "Select ICC profile");
    EXPECT_EQ(directory, QString::fromStdString(start.path()));
    EXPECT_EQ(filters, QStringList({"ICC profiles (*.icc *.icm *.pf)", "All files (*.*)"}));
    EXPECT_EQ(chooser->fileName(), "*srgb") << "cancel changes nothing";

    QStringList reported; // what an owner reads on each valueChanged()
    QObject::connect(chooser.get(), &ICCProfileSelector::valueChanged, chooser.get(),
                     [&] { reported << chooser->fileName(); });
    answered = WhenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        // Typed as the user would: selectFile() waits for the dialog's folder model, which fills from
        // a thread of its own.
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        edit->setText(chosen);
        // QFileDialog declares accept() as protected while QDialog has it public. The cast makes
        // the call compile, and since the function is virtual the file dialog's version still
        // runs.
        static_cast<QDialog*>(dialog)->accept(); // the file dialog's own accept() takes the typed name
        if (dialog->isVisible()) dialog->reject(); // never leave the test waiting
    });
    chooser->selectDirectory();
    EXPECT_TRUE(*answered);
    EXPECT_EQ(chooser->fileName(), chosen);
    // Both keys are written as part of the choice, without a call to save(). That matters for the
    // folder, since save() does not write its key.
    EXPECT_EQ(settings.value("img_dir").toString(), QString::fromStdString(other.path()));
    EXPECT_EQ(settings.value("img_prf").toString(), "chosen.icc");
    ASSERT_FALSE(reported.isEmpty());
    // Only the last report counts, because the signal may also fire while the list is being
    // refilled.
    EXPECT_EQ(reported.last(), chosen) << "the owner is told of the new choice";
}

TEST_F(ICCProfileSelectorTest, InfoTextShowsDescriptionCopyrightAndPath)
{
    ScratchDir dir("chooser");
    const QString folder = QString::fromStdString(dir.path());
    const QString plain = Save(MakeRGB("With copyright", 4.4, kroProfileClassDisplay, "Some Lab 2024"),
                               dir.Path("plain.icc"));
    const QString bare = Save(MakeRGB("Without copyright", 4.4, kroProfileClassDisplay, nullptr), dir.Path("bare.icc"));
    auto chooser = Chooser();
    ASSERT_TRUE(chooser->loadDirAndProfile(folder, "plain.icc"));
    EXPECT_EQ(chooser->getInfoStr(), "With copyright\nSome Lab 2024\n\n" + plain);
    EXPECT_EQ(Combo(*chooser)->toolTip(), chooser->getInfoStr());
    ASSERT_TRUE(chooser->setCurrentProfile("bare.icc"));
    EXPECT_EQ(chooser->getInfoStr(), "Without copyright\n\n\n" + bare);
    ASSERT_TRUE(chooser->setCurrentProfile("*argb"));
    EXPECT_EQ(chooser->getInfoStr(), "AdobeRGB1998-like color space");

    auto empty = Chooser(31, 31, {});
    // With no stock entries and a folder that does not exist the list is empty, yet the call still
    // succeeds. The readers below then answer with empty values, 0 or false instead of failing.
    ASSERT_TRUE(empty->loadDirAndProfile(QString::fromStdString(dir.Path("none")), "*srgb"));
    EXPECT_EQ(Combo(*empty)->count(), 0);
    EXPECT_EQ(empty->getInfoStr(), "No profile selected");
    EXPECT_EQ(empty->fileName(), QString());
    EXPECT_EQ(empty->currentProfile(), QString());
    EXPECT_EQ(empty->description(), QString());
    EXPECT_EQ(empty->colorSpace(), 0);
    EXPECT_FALSE(empty->hasIntents());
}

// Drops go through a drag-enter and a drop event, as from a file manager. A file selects itself
// and its folder, while a folder is only listed.
TEST_F(ICCProfileSelectorTest, DropsOfFilesAndFolders)
{
    ScratchDir a("chooser"), b("chooser");
    const QString first = Save(MakeRGB("First"), a.Path("first.icc"));
    const QString second = Save(MakeRGB("Second"), a.Path("second.icc"));
    const QString inB = Save(MakeRGB("In B"), b.Path("inb.icc"));
    const QString textFile = QString::fromStdString(a.Write("notes.txt", "no profile"));
    auto chooser = Chooser();
    chooser->refresh();

    Qt::DropAction action = Qt::IgnoreAction;
    EXPECT_TRUE(Drop(*chooser, {Url(first), Url(second)}, &action));
    EXPECT_EQ(action, Qt::LinkAction);
    EXPECT_EQ(chooser->fileName(), first) << "of two files the first is taken";

    // The empty URL and the web address are no local files and are passed over, so the folder in
    // third place is the one used.
    EXPECT_TRUE(Drop(*chooser, {QUrl(), QUrl("https://example.org/x.icc"), Url(QString::fromStdString(b.path()))}));
    EXPECT_EQ(chooser->fileName(), "*srgb") << "a folder is listed with sRGB selected";
    EXPECT_TRUE(Names(*chooser).contains(inB));

    // The text file is local and so counts as usable, although it is no profile. The valid profile
    // after it is not tried, and the earlier selection stays.
    EXPECT_FALSE(Drop(*chooser, {Url(textFile), Url(second)})) << "only the first usable URL is looked at";
    EXPECT_EQ(chooser->fileName(), "*srgb");

    // Drop() can only send URLs, so these events are built by hand. The text is the path of a real
    // profile, which shows that a path given as plain text is not taken.
    QMimeData text;
    text.setText(first);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(chooser.get(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    drop.setAccepted(false);
    QCoreApplication::sendEvent(chooser.get(), &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_EQ(chooser->fileName(), "*srgb");
}

// A FIFO is neither a file nor a folder: a drop of one must not even open it (a blocking open waits
// for a writer, and a reader could wait for bytes without end).
TEST_F(ICCProfileSelectorTest, DroppedFifoIsIgnoredWithoutOpeningIt)
{
    // The name ends in .icc, so the extension cannot be what makes the chooser refuse it.
    ScratchDir dir("chooser");
    const std::string fifo = dir.Path("pipe.icc");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto chooser = Chooser();
    chooser->refresh();

    // Any open of the FIFO shows as an IN_OPEN event.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);
    // Should the drop block in an open for reading, a non-blocking open for writing (which succeeds
    // only while a reader is there) frees it, so the test fails instead of hanging.
    std::atomic<bool> done{false};
    std::thread unblocker([&] {
        // The time limit ends the thread even if the flag is never set, so join() cannot wait
        // forever.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!done && std::chrono::steady_clock::now() < deadline) {
            // While nobody reads the FIFO this open fails at once instead of waiting. Such a
            // failed try leaves no IN_OPEN event, so the polling does not spoil the check below.
            const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                // Closing the only writer gives a waiting reader end of file, so a read that
                // follows the open returns as well.
                close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const bool accepted = Drop(*chooser, {Url(QString::fromStdString(fifo))});
    done = true;
    unblocker.join();

    alignas(inotify_event) char events[4096];
    // The descriptor is non-blocking: with no event queued the read returns -1 at once, and with
    // one it returns a positive size. Hence the check for at most 0.
    const ssize_t got = read(watch, events, sizeof events);
    close(watch);
    EXPECT_LE(got, 0) << "the drop opened the FIFO";
    EXPECT_FALSE(accepted);
    EXPECT_EQ(chooser->fileName(), "*srgb");
}

// Two profiles whose names differ only in case are two entries on a case-sensitive file system; each
// name selects its own.
TEST_F(ICCProfileSelectorTest, FileNamesDifferingInCaseSelectTheirOwnProfile)
{
    ScratchDir dir("chooser");
    const QString folder = QString::fromStdString(dir.path());
    const QString upper = Save(MakeRGB("Upper"), dir.Path("Display.icc"));
    const QString lower = Save(MakeRGB("Lower"), dir.Path("display.icc"));
    auto chooser = Chooser();
    ASSERT_TRUE(chooser->loadDirAndProfile(folder, "*srgb"));
    // Five stock entries and two files make 7. A lower count would mean that the two names had
    // been merged, for example on a file system that ignores case.
    ASSERT_EQ(Combo(*chooser)->count(), (int)kStock.size() + 2);

    // The first pass starts from *srgb and the second from the file selected last. Within a pass
    // the selection switches between the two files by bare name, by full path and by loading the
    // folder again.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_TRUE(chooser->setCurrentProfile("Display.icc"));
        EXPECT_EQ(chooser->fileName(), upper);
        EXPECT_EQ(chooser->description(), "Upper");
        EXPECT_TRUE(chooser->setCurrentProfile(lower));
        EXPECT_EQ(chooser->description(), "Lower");
        ASSERT_TRUE(chooser->loadDirAndProfile(folder, "display.icc"));
        EXPECT_EQ(chooser->description(), "Lower");
        ASSERT_TRUE(chooser->loadDirAndProfile(folder, "Display.icc"));
        EXPECT_EQ(chooser->description(), "Upper");
    }
    // File names have to match exactly, unlike stock names, where *sRGB finds *srgb. The failed
    // lookup falls back to the first entry.
    EXPECT_FALSE(chooser->setCurrentProfile("DISPLAY.ICC")) << "no such file";
    EXPECT_EQ(Combo(*chooser)->currentIndex(), 0);
}

// A folder reached through a symbolic link lists paths through the link; the canonical path the
// chooser resolves a stored name to must still find the entry.
TEST_F(ICCProfileSelectorTest, FolderThroughASymbolicLinkStillSelectsItsProfile)
{
    ScratchDir dir("chooser");
    std::filesystem::create_directory(dir.Path("real"));
    const QString real = Save(MakeRGB("Linked"), dir.Path("real/linked.icc"));
    std::filesystem::create_directory_symlink(dir.Path("real"), dir.Path("link"));
    const QString link = QString::fromStdString(dir.Path("link"));
    const QString ini = QString::fromStdString(dir.Path("settings.ini"));

    auto chooser = Chooser();
    ASSERT_TRUE(chooser->loadDirAndProfile(link, "linked.icc"));
    EXPECT_EQ(chooser->description(), "Linked");
    // fileName() keeps the folder as it was given, so the path goes through the link and not
    // through the real directory.
    EXPECT_EQ(chooser->fileName(), link + "/linked.icc");
    EXPECT_EQ(chooser->currentProfile(), "linked.icc");

    // The selection is moved away first, or the next call could succeed without selecting
    // anything.
    ASSERT_TRUE(chooser->setCurrentProfile("*srgb"));
    EXPECT_TRUE(chooser->setCurrentProfile(real)) << "the real path names the listed entry";
    EXPECT_EQ(chooser->description(), "Linked");

    // The same link is now read from the settings store, which has to find the entry just as
    // loadDirAndProfile() did.
    QSettings settings(ini, QSettings::IniFormat);
    settings.setValue("img_dir", link);
    settings.setValue("img_prf", "linked.icc");
    auto restored = Chooser();
    EXPECT_TRUE(restored->setSettings(&settings, "img_dir", "img_prf"));
    EXPECT_EQ(restored->description(), "Linked");
}

// The owner reads the choice from valueChanged(), which fires while refresh() clears and refills the
// list: every read must describe the item the combo box shows at that moment.
TEST_F(ICCProfileSelectorTest, ReadsDuringRefreshDescribeTheShownItem)
{
    ScratchDir dir("chooser");
    const QString folder = QString::fromStdString(dir.path());
    for (int i = 0; i < 4; ++i) {
        const std::string name = "p" + std::to_string(i);
        Save(MakeRGB(name.c_str()), dir.Path(name + ".icc"));
    }
    auto chooser = Chooser();
    QComboBox* combo = Combo(*chooser);
    // The handler only counts and the checks come at the end, so one fault does not print a
    // failure for each signal.
    int calls = 0, mismatches = 0;
    QObject::connect(chooser.get(), &ICCProfileSelector::valueChanged, chooser.get(), [&] {
        ++calls;
        const int i = combo->currentIndex();
        const QString name = chooser->fileName();
        const QString text = chooser->description();
        const QString info = chooser->getInfoStr();
        (void)chooser->copyright();
        (void)chooser->hasIntents();
        const int space = chooser->colorSpace();
        // Index -1 occurs while the list is empty, and the readers must then answer as for no
        // selection. Otherwise the description has to equal the shown text and the info text has
        // to begin with it, so a reader working from an outdated entry is noticed.
        const bool ok = i < 0 ? name.isEmpty() && text.isEmpty() && space == 0 && info == "No profile selected"
                              : !name.isEmpty() && text == combo->itemText(i) && info.startsWith(text);
        if (!ok) ++mismatches;
    });
    // The signal is connected before the first load, so that filling the empty list is observed
    // too.
    ASSERT_TRUE(chooser->loadDirAndProfile(folder, "p3.icc"));
    for (const QString& ref : QStringList{"p0.icc", "*argb", "p2.icc"}) {
        ASSERT_TRUE(chooser->setCurrentProfile(ref));
        chooser->refresh();
    }
    // One load, three selections and three refreshes make seven calls. More than eight signals
    // means that at least one call fired more than once, so the handler also ran at intermediate
    // steps and the zero below has some weight.
    EXPECT_GT(calls, 8);
    EXPECT_EQ(mismatches, 0);
}
