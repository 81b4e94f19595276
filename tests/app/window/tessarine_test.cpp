// The main window: the form's widgets and actions by object name, the menus, what the constructor
// completes, the slots that switch controls, the unsaved-profile question on closing, New and Open, and
// the coalesced, never re-entered rebuild. Every window gets its own INI settings file and an in-memory
// display controller.
#include "Tessarine.h"

#include "AboutDialog.h"
#include "ChannelModifier.h"
#include "CurvesScene.h"
#include "HelpPages.h"
#include "ICCProfileSelector.h"
#include "IMonitorsController.h"
#include "MonitorsControllerMemory.h"
#include "Preferences.h"
#include "QGraphicsViewMap.h"
#include "ViewingConditions.h"
#include "qt_app.h"
#include "window_fixture.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace {

// The closing test compares the box's text with this string exactly, line break included, so
// rewording the question in the window means changing it here as well.
constexpr const char* kQuestion = "Profile has not been saved\nDo you want to save it now?";

// Adds three helpers to the shared window fixture: one finds objects by name, one flattens a menu
// into strings, and one closes a window while answering the question that may come up. None of
// them keeps state, so each test depends only on the window it makes itself.
class TessarineTest : public WindowFixture {
protected:
    // Looks through the whole object tree below the window, so it finds actions and nested widgets
    // alike. The search also accepts subclasses of T, which is why exact classes are checked
    // separately through the meta-object. A missing name records a failure but does not stop the
    // test; the null pointer is still returned, and loops that go on to use it add their own
    // ASSERT_NE.
    template <class T> static T* Child(QObject* window, const char* name)
    {
        T* child = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << "no " << name;
        return child;
    }

    // The menu's items by object name, "|" for a separator and the text for an unnamed action.
    static QStringList Items(const QMenu* menu)
    {
        QStringList items;
        // Separators are tested first because they usually have neither name nor text and would
        // otherwise show up as empty strings. An action without an object name falls back to its
        // text, so the update check appears as "Check for updates" among names such as
        // "actionAbout".
        for (const QAction* a : menu->actions())
            items << (a->isSeparator() ? QStringLiteral("|") : a->objectName().isEmpty() ? a->text() : a->objectName());
        return items;
    }

    // Closes the window with the unsaved-profile question answered by the button; returns whether the
    // question was asked.
    bool CloseAnswering(Tessarine& window, QMessageBox::StandardButton answer)
    {
        // The answer has to be armed before close() is called, because close() does not return
        // while the question is open. The callback then runs inside the box's own event loop, and
        // the 300 is the deadline that the wait below has to outlast.
        auto asked = WhenModal([answer](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            // ASSERT_NE leaves only this lambda when it fails; the enclosing function carries on,
            // with the failure recorded.
            ASSERT_NE(box, nullptr);
            if (answer == QMessageBox::NoButton)
                box->close();
            else
                box->button(answer)->click();
        }, 300);
        // The close event is handled before close() returns, so a question it opens has been
        // answered by then and the flag can be read straight away.
        window.close();
        // Past the answer's deadline, so that an unused answer cannot meet a later box.
        Spin(*asked ? 20 : 350);
        // Says only whether a box came up, not whether the window closed; callers check
        // isVisible() for that.
        return *asked;
    }

};

// Takes the URLs the program hands to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Kept in order of arrival, so the help test can expect the update page at index 0 and the
    // manual at index 1.
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls this by its name, given as the string "open" in the help test, so it
    // must remain a slot taking one QUrl. Renaming it without changing that string would still
    // compile, but no URL would arrive.
    void open(const QUrl& url) { urls << url; }
};

// The class name is compared as text with the widget's own meta-object, so a subclass or a plain
// base class in place of the expected widget fails.
struct Named {
    const char* name;
    const char* className;
};

// Every widget the other parts of the program reach by name, with its exact class.
const Named kWidgets[] = {
    {"centralWidget", "QWidget"}, {"splitter", "QSplitter"}, {"imageFrame", "QFrame"},
    {"imageViewer", "QGraphicsViewMap"}, {"original", "QPushButton"}, {"iccPreviewImage", "ICCProfileSelector"},
    {"layoutWidget", "QWidget"}, {"label_description", "QLabel"}, {"edit_description", "QLineEdit"},
    {"label_copyright", "QLabel"}, {"edit_copyright", "QLineEdit"}, {"generator", "QTabWidget"},
    {"tabAdjusts", "QWidget"}, {"monitor_name", "QLabel"}, {"iccProfile", "ICCProfileSelector"},
    {"curvesGraphicsView", "QGraphicsViewMap"}, {"chan_1", "ChannelModifier"}, {"chan_2", "ChannelModifier"},
    {"chan_3", "ChannelModifier"}, {"singleCurve", "QCheckBox"}, {"pushButtonResetAll", "QPushButton"},
    {"tabCAM", "QWidget"}, {"cbDestVC", "QCheckBox"}, {"comboDestVC", "QComboBox"},
    {"btnEditDestVC", "QToolButton"}, {"correlatesGraphicsView", "QGraphicsViewMap"},
    {"corr_1", "ChannelModifier"}, {"corr_2", "ChannelModifier"}, {"corr_3", "ChannelModifier"},
    {"btnResetCorrelates", "QPushButton"}, {"tabLUT", "QWidget"}, {"titleLUT", "QLabel"},
    {"imageViewerLUT", "QGraphicsViewMap"}, {"selectLUTbutton", "QPushButton"}, {"cancelLUTbutton", "QToolButton"},
    {"tabVCGT", "QWidget"}, {"useVCGT", "QCheckBox"}, {"vcgtGraphicsView", "QGraphicsViewMap"},
    {"vcgt_chan_1", "ChannelModifier"}, {"vcgt_chan_2", "ChannelModifier"}, {"vcgt_chan_3", "ChannelModifier"},
    {"vcgtSingleRGB", "QCheckBox"}, {"vcgtButtonResetAll", "QPushButton"}, {"menuBar", "QMenuBar"},
    {"menu_File", "QMenu"}, {"menuPreview", "QMenu"}, {"menuSettings", "QMenu"}, {"menuAbout", "QMenu"},
};

TEST_F(TessarineTest, FormHasEveryNamedWidgetWithItsClass)
{
    auto window = MakeWindow();
    EXPECT_EQ(window->objectName(), QStringLiteral("TessarineClass"));
    EXPECT_STREQ(window->metaObject()->className(), "Tessarine");
    // The size is read before the window is shown, so it is what construction left, with no window
    // manager or screen limit involved.
    EXPECT_EQ(window->size(), QSize(1171, 766));
    for (const Named& w : kWidgets) {
        // Searching for a plain QWidget finds the name whatever its class is, so a widget of the
        // wrong class is reported as a class mismatch on the next lines and not as missing.
        const QWidget* widget = window->findChild<QWidget*>(QString::fromLatin1(w.name));
        ASSERT_NE(widget, nullptr) << "no widget " << w.name;
        EXPECT_STREQ(widget->metaObject()->className(), w.className) << w.name;
    }
    EXPECT_EQ(window->centralWidget(), Child<QWidget>(window.get(), "centralWidget"));
    EXPECT_EQ(window->menuBar(), Child<QMenuBar>(window.get(), "menuBar"));
    // The two panes of the splitter, and the four pages of the tabs in order.
    auto* splitter = Child<QSplitter>(window.get(), "splitter");
    // The count is asserted before indexing, because widget(1) would be null with fewer panes and
    // the name checks would dereference it.
    ASSERT_EQ(splitter->count(), 2);
    EXPECT_EQ(splitter->widget(0)->objectName(), QStringLiteral("imageFrame"));
    EXPECT_EQ(splitter->widget(1)->objectName(), QStringLiteral("layoutWidget"));
    EXPECT_FALSE(splitter->childrenCollapsible());
    auto* tabs = Child<QTabWidget>(window.get(), "generator");
    const char* pages[][2] = {{"tabAdjusts", "Base monitor profile"}, {"tabCAM", "Appearance"},
                              {"tabLUT", "Import LUT for SFX"}, {"tabVCGT", "Video Card VCGT"}};
    ASSERT_EQ(tabs->count(), 4);
    // The index is the page number that other tests rely on: 3 is the video-card page, and 1 and 2
    // are the pages that the matrix-shaper setting disables.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(tabs->widget(i)->objectName(), QLatin1String(pages[i][0]));
        EXPECT_EQ(tabs->tabText(i), QLatin1String(pages[i][1]));
    }
    EXPECT_EQ(tabs->currentIndex(), 0);
}

TEST_F(TessarineTest, LayoutsKeepTheirSpacingAndMargins)
{
    auto window = MakeWindow();
    struct Box {
        const char* name;
        // For example, 11 expects 11 on all four sides and 0 expects none, while -1 stands for the
        // uneven margins of formLayout, which one number cannot describe.
        int margin; // -1: the form layout's own margins
    };
    const Box layouts[] = {{"horizontalLayout_3", 11}, {"verticalLayout_3", 11}, {"verticalLayout_4", 0},
                           {"verticalLayout", 11},     {"verticalLayout_2", 11}, {"verticalLayout_5", 11},
                           {"verticalLayout_6", 11},   {"horizontalLayout", 0},  {"horizontalLayout_4", 0},
                           {"horizontalLayout_5", 0},  {"horizontalLayout_6", 0}, {"horizontalLayout_7", 0},
                           {"horizontalLayout_8", 0},  {"formLayout", -1}};
    for (const Box& b : layouts) {
        const QLayout* layout = window->findChild<QLayout*>(QString::fromLatin1(b.name));
        ASSERT_NE(layout, nullptr) << b.name;
        // A form layout has separate horizontal and vertical spacings and spacing() gives -1 when
        // they differ, so for formLayout this passes only if both are 6.
        EXPECT_EQ(layout->spacing(), 6) << b.name;
        const QMargins m = layout->contentsMargins();
        // The order is left, top, right, bottom: -1 becomes 0, 10, 10, 10, so only the left edge
        // of the form has no margin.
        const QMargins expected = b.margin >= 0 ? QMargins(b.margin, b.margin, b.margin, b.margin) : QMargins(0, 10, 10, 10);
        EXPECT_EQ(m, expected) << b.name;
    }
    auto* form = window->findChild<QFormLayout*>(QStringLiteral("formLayout"));
    // With this constraint the layout keeps its widget at the layout's preferred size, so the form
    // does not stretch when the splitter moves.
    EXPECT_EQ(form->sizeConstraint(), QLayout::SetFixedSize);
    EXPECT_EQ(form->labelAlignment(), Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
    EXPECT_EQ(Child<QLabel>(window.get(), "label_description")->buddy(), Child<QLineEdit>(window.get(), "edit_description"));
    EXPECT_EQ(Child<QLabel>(window.get(), "label_copyright")->buddy(), Child<QLineEdit>(window.get(), "edit_copyright"));
}

TEST_F(TessarineTest, ViewsAreSetUpForPreviewOrCurves)
{
    auto window = MakeWindow();
    // These two views show images: they take drops, zoom about the mouse position and cache
    // nothing. The curve views in the second loop refuse drops and cache their background.
    for (const char* name : {"imageViewer", "imageViewerLUT"}) {
        auto* view = Child<QGraphicsViewMap>(window.get(), name);
        EXPECT_TRUE(view->acceptDrops()) << name;
        EXPECT_EQ(view->midLineWidth(), 1) << name;
        EXPECT_EQ(view->dragMode(), QGraphicsView::ScrollHandDrag) << name;
        EXPECT_EQ(view->cacheMode(), QGraphicsView::CacheNone) << name;
        EXPECT_EQ(view->transformationAnchor(), QGraphicsView::AnchorUnderMouse) << name;
        EXPECT_TRUE(view->renderHints().testFlag(QPainter::Antialiasing)) << name;
    }
    for (const char* name : {"curvesGraphicsView", "correlatesGraphicsView", "vcgtGraphicsView"}) {
        auto* view = Child<QGraphicsViewMap>(window.get(), name);
        EXPECT_FALSE(view->acceptDrops()) << name;
        EXPECT_EQ(view->dragMode(), QGraphicsView::ScrollHandDrag) << name;
        EXPECT_EQ(view->cacheMode(), QGraphicsView::CacheBackground) << name;
        EXPECT_TRUE(view->renderHints().testFlag(QPainter::TextAntialiasing)) << name;
        // The constructor gives each a 1024 x 512 scene with its grid.
        auto* scene = qobject_cast<CurvesScene*>(view->scene());
        ASSERT_NE(scene, nullptr) << name;
        EXPECT_EQ(scene->sceneRect(), QRectF(0, 0, 1024, 512)) << name;
        EXPECT_FALSE(scene->noGrid()) << name;
        // The largest x is one less than the scene's width: 1024 units starting at 0 end at 1023.
        EXPECT_EQ(view->sceneMaxX(), 1023) << name;
    }
}

TEST_F(TessarineTest, MenusListTheirItemsInOrder)
{
    auto window = MakeWindow();
    QStringList titles;
    // Pairs each menu's name with its title, as in "menu_File=&File", so one comparison covers
    // names, titles and order. It dereferences a->menu(), so it requires every entry of the menu
    // bar to be a menu and not a plain action.
    for (const QAction* a : window->menuBar()->actions()) titles << a->menu()->objectName() + QLatin1Char('=') + a->text();
    EXPECT_EQ(titles, QStringList({"menu_File=&File", "menuPreview=&Preview", "menuSettings=&Settings", "menuAbout=&Help"}));
    EXPECT_EQ(Items(Child<QMenu>(window.get(), "menu_File")),
              QStringList({"actionNew", "actionOpen", "actionSave", "actionSave_as", "|", "action_Reset", "|", "action_Quit"}));
    // The two separators in a row are both part of the expected list. actions() returns each of
    // them, even where the menu draws neighbouring separators as one, and the context menu in the
    // constructor test is matched against the same sequence.
    EXPECT_EQ(Items(Child<QMenu>(window.get(), "menuPreview")),
              QStringList({"actionLoad_image", "action_paste_image", "|", "|", "action_zoom_in", "action_zoom_out"}));
    EXPECT_EQ(Items(Child<QMenu>(window.get(), "menuSettings")), QStringList({"actionPreferences"}));
    // The constructor puts the update check and a separator ahead of the manual.
    EXPECT_EQ(Items(Child<QMenu>(window.get(), "menuAbout")),
              QStringList({"Check for updates", "|", "actionUser_manual", "actionAbout"}));
}

TEST_F(TessarineTest, ActionsCarryTheirTextsTooltipsAndShortcuts)
{
    struct ActionCase {
        const char* name;
        const char* text;
        // Qt derives the icon text from the text by dropping the ampersand and trailing dots. The
        // zoom actions depart from that, with "Zoom +" for "Zoom in", so theirs is listed.
        const char* iconText; // nullptr: derived from the text
        const char* toolTip;  // nullptr: derived from the text
        const char* shortcut;
    };
    const ActionCase cases[] = {
        {"actionNew", "&New", nullptr, "Create a new monitor profile", ""},
        {"actionOpen", "&Open", nullptr, "The profile has to be created with this program to recover tweaks", ""},
        {"actionSave", "&Save", nullptr, "To save the current ICC monitor profile", ""},
        {"actionSave_as", "Save &as...", nullptr, "Save the current ICC profile giving a filename", ""},
        {"action_Reset", "&Reset to base monitor profile", nullptr, "Associates base profile to monitor.", ""},
        {"action_Quit", "&Quit", nullptr, "Exit this program", ""},
        {"actionLoad_image", "&Load preview image", nullptr, nullptr, ""},
        {"action_paste_image", "&Paste preview image", nullptr, nullptr, "Ctrl+V"},
        {"action_zoom_in", "Zoom in", "Zoom +", nullptr, "+"},
        {"action_zoom_out", "Zoom out", "Zoom -", nullptr, "-"},
        {"actionPreferences", "P&references", nullptr, "Several settings of this program", ""},
        {"actionUser_manual", "User &manual", nullptr, "Read the manual", ""},
        {"actionAbout", "A&bout Vorelix Pravelle...", "About Vorelix Pravelle", "About Vorelix Pravelle", ""},
    };
    auto window = MakeWindow();
    for (const ActionCase& c : cases) {
        auto* action = Child<QAction>(window.get(), c.name);
        ASSERT_NE(action, nullptr);
        // The window itself must own the action, not the menu that shows it.
        EXPECT_EQ(action->parent(), window.get()) << c.name;
        EXPECT_EQ(action->text(), QString::fromUtf8(c.text)) << c.name;
        if (c.iconText != nullptr) {
            EXPECT_EQ(action->iconText(), QString::fromUtf8(c.iconText)) << c.name;
        }
        if (c.toolTip != nullptr) {
            EXPECT_EQ(action->toolTip(), QString::fromUtf8(c.toolTip)) << c.name;
        }
        // An empty string makes an empty key sequence, so "" in the table asserts that the action
        // has no shortcut at all.
        EXPECT_EQ(action->shortcut(), QKeySequence(QString::fromLatin1(c.shortcut))) << c.name;
    }
}

TEST_F(TessarineTest, WidgetsCarryTheirTextsAndPlainTooltips)
{
    struct TextCase {
        const char* name;
        // Null and "" mean different things here: null skips the check, while "" for
        // edit_description demands that the field starts empty.
        const char* text;    // the "text" property; nullptr: none checked
        const char* toolTip; // nullptr: not checked here
    };
    // These strings are compared character by character, markup and spelling included, so any edit
    // to a text in the form has to be repeated here.
    const TextCase cases[] = {
        {"original", "Original", nullptr},
        {"label_description", "Description:", nullptr},
        {"label_copyright", "Copyright:", nullptr},
        {"edit_description", "", "<html><head/><body><p>Name of your profile goes here.</p></body></html>"},
        {"monitor_name", "Monitor:",
         "That's the profile assigned to this display. Moving the window to another display will pick the profile."},
        {"singleCurve", "&Single curve for all RGB",
         "<html><head/><body><p>Uses a single curve for all channels or split in R/G/B curves</p></body></html>"},
        {"pushButtonResetAll", "Reset all", nullptr},
        {"cbDestVC", "Viewing conditions:",
         "You can set the viewing conditions of your display environmnet  by using CIE CAM16"},
        {"comboDestVC", nullptr, "You can select several buil-in viewin conditions or design your own."},
        {"btnEditDestVC", "...", nullptr},
        {"btnResetCorrelates", "Reset correlates", "This button resets all correlates to do-nothing."},
        {"corr_2", nullptr, "<html><head/><body><p><br/></p></body></html>"},
        {"titleLUT", "Select the file to use ", nullptr},
        {"selectLUTbutton", "Load .CUBE file", "Select a .cube file to use in your profile."},
        {"cancelLUTbutton", "x", "<html><head/><body><p>Press here to remove the actually assigned LUT</p></body></html>"},
        {"useVCGT", "Use video card curves on this profile",
         "<html><head/><body><p>Stores gamma curves to upload to the graphics card</p></body></html>"},
        {"vcgtSingleRGB", "&Single curve for all RGB",
         "<html><head/><body><p>Uses a single curve for all channels or split in R/G/B curves</p></body></html>"},
        {"vcgtButtonResetAll", "Reset", "<html><head/><body><p>Reset to gamma 2.2</p></body></html>"},
    };
    auto window = MakeWindow();
    for (const TextCase& c : cases) {
        const QWidget* widget = Child<QWidget>(window.get(), c.name);
        ASSERT_NE(widget, nullptr);
        if (c.text != nullptr) {
            // Reading through the "text" property lets labels, buttons, check boxes and line edits
            // share one loop without a cast for each class.
            EXPECT_EQ(widget->property("text").toString(), QString::fromUtf8(c.text)) << c.name;
        }
        if (c.toolTip != nullptr) {
            EXPECT_EQ(widget->toolTip(), QString::fromUtf8(c.toolTip)) << c.name;
        }
    }
    // The two curve views of RGB share one text.
    EXPECT_EQ(Child<QWidget>(window.get(), "vcgtGraphicsView")->toolTip(),
              Child<QWidget>(window.get(), "curvesGraphicsView")->toolTip());
    // The tooltip is rich text, so the ampersand in it is stored as an entity and has to be
    // searched for in that form.
    EXPECT_TRUE(Child<QWidget>(window.get(), "imageViewer")->toolTip().contains(QStringLiteral("drag &amp; drop")));
}

TEST_F(TessarineTest, ConstructorCompletesTheForm)
{
    auto window = MakeWindow();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Vorelix Pravelle"));
    // A fresh window counts as saved, so closing it straight away raises no question.
    EXPECT_TRUE(window->isSaved());

    auto* base = Child<ICCProfileSelector>(window.get(), "iccProfile");
    EXPECT_EQ(base->pclass(), ICCProfileSelector::ClassMonitor);
    EXPECT_EQ(base->space(), ICCProfileSelector::SpaceRGB);
    EXPECT_EQ(base->prompt(), QStringLiteral("Base ICC:"));
    EXPECT_TRUE(base->isEnabled());
    // The check is for some choice being selected, not for a particular file, since that depends
    // on the profiles installed.
    EXPECT_FALSE(base->fileName().isEmpty()) << "the base chooser lists the stock profiles";
    auto* image = Child<ICCProfileSelector>(window.get(), "iccPreviewImage");
    EXPECT_EQ(image->pclass(), 25) << "output, colour-space and display profiles";
    EXPECT_EQ(image->space(), ICCProfileSelector::SpaceRGB);
    EXPECT_EQ(image->prompt(), QStringLiteral("Image in:"));
    EXPECT_TRUE(image->showDir());
    // The chooser, the Original button and the zoom actions all start disabled together, as they
    // make sense only with an image loaded; loading one stays possible.
    EXPECT_FALSE(image->isEnabled()) << "no image yet";

    EXPECT_FALSE(Child<QPushButton>(window.get(), "original")->isEnabled());
    for (const char* name : {"action_zoom_in", "action_zoom_out", "action_paste_image"})
        EXPECT_FALSE(Child<QAction>(window.get(), name)->isEnabled()) << name;
    EXPECT_TRUE(Child<QAction>(window.get(), "actionLoad_image")->isEnabled());

    // The preview's context menu: an unnamed menu of the window holding the preview actions.
    const QStringList previewItems({"actionLoad_image", "action_paste_image", "|", "|", "action_zoom_in", "action_zoom_out"});
    int contextMenus = 0;
    // The named menuPreview holds the same items, so the empty object name is what keeps it out of
    // the count. Looking only at direct children leaves out menus that sit deeper in the tree.
    for (const QMenu* menu : window->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly))
        if (menu->objectName().isEmpty() && Items(menu) == previewItems) ++contextMenus;
    EXPECT_EQ(contextMenus, 1);

    // Every editor: lockable, offering the seven families of mask 799.
    for (const char* name : {"chan_1", "chan_2", "chan_3", "corr_1", "corr_2", "corr_3", "vcgt_chan_1", "vcgt_chan_2",
                             "vcgt_chan_3"}) {
        auto* editor = Child<ChannelModifier>(window.get(), name);
        ASSERT_NE(editor, nullptr);
        EXPECT_TRUE(editor->lockable()) << name;
        auto* families = editor->findChild<QComboBox*>(QStringLiteral("familyChooser"));
        ASSERT_NE(families, nullptr);
        unsigned mask = 0;
        // Each row carries its family's flag as item data, and the loop joins them with OR. The
        // expected 799 is 512 + 256 + 16 + 8 + 4 + 2 + 1, which is seven bits. Together with the
        // count of seven rows this means that no family is missing or listed twice, as long as
        // each row holds a single bit.
        for (int i = 0; i < families->count(); ++i) mask |= families->itemData(i).toUInt();
        EXPECT_EQ(mask, 799u) << name;
        EXPECT_EQ(families->count(), 7) << name;
        EXPECT_EQ(editor->currentFunction(), ChannelModifier::Preserve) << name;
    }

    // The destination presets: every preset listed, the first selected.
    auto* presets = Child<QComboBox>(window.get(), "comboDestVC");
    // This is a lower bound, so a longer list of presets passes too.
    EXPECT_GE(presets->count(), 11);
    EXPECT_EQ(presets->currentIndex(), 0);
    // The presets dialog is found by its type as a child of the window, and its titles are what
    // fill the combo. value(0) gives an empty string for an empty list where indexing would fail.
    EXPECT_EQ(presets->itemText(0), window->findChild<ViewingConditions*>()->titles().value(0));

    // The single-curve boxes checked, the video-card curves off.
    EXPECT_TRUE(Child<QCheckBox>(window.get(), "singleCurve")->isChecked());
    EXPECT_TRUE(Child<QCheckBox>(window.get(), "vcgtSingleRGB")->isChecked());
    EXPECT_FALSE(Child<QCheckBox>(window.get(), "useVCGT")->isChecked());
    EXPECT_EQ(Child<QLabel>(window.get(), "monitor_name")->text(), QStringLiteral("Monitor:"));
    EXPECT_EQ(Child<QLabel>(window.get(), "titleLUT")->text(), QStringLiteral("Select the file to use "));
}

TEST_F(TessarineTest, FormConnectsActionsAndButtonsBySignature)
{
    struct Wire {
        const char* sender;
        // Both strings must match the moc signatures to the letter. Changing a slot's parameters
        // or name breaks the lookup at run time, not when compiling, and this table is where that
        // shows.
        const char* signal;
        const char* slot;
    };
    // SIGNAL() and SLOT() spellings: "2" and "1" prefixes of the signature.
    const Wire wires[] = {
        {"actionOpen", "2triggered()", "1loadProfile()"},
        {"actionSave", "2triggered()", "1saveProfile()"},
        {"actionSave_as", "2triggered()", "1saveProfileAs()"},
        {"actionLoad_image", "2triggered()", "1loadImage()"},
        {"actionAbout", "2triggered()", "1about()"},
        {"actionNew", "2triggered()", "1newProfile()"},
        {"actionPreferences", "2triggered()", "1preferences()"},
        {"pushButtonResetAll", "2clicked()", "1resetCurves()"},
        {"btnResetCorrelates", "2clicked()", "1resetCorrelates()"},
        {"btnEditDestVC", "2clicked()", "1editViewingConditionsDst()"},
        {"action_paste_image", "2triggered()", "1pasteImage()"},
        {"action_zoom_in", "2triggered()", "1zoomIn()"},
        {"action_zoom_out", "2triggered()", "1zoomOut()"},
        {"actionUser_manual", "2triggered()", "1userManual()"},
        {"selectLUTbutton", "2clicked()", "1loadCUBE()"},
        {"cancelLUTbutton", "2clicked()", "1cancelCUBE()"},
        {"action_Reset", "2triggered()", "1resetProfile()"},
        {"vcgtButtonResetAll", "2clicked()", "1resetVCGT()"},
        // Connected by name.
        {"original", "2pressed()", "1on_original_pressed()"},
        {"original", "2released()", "1on_original_released()"},
    };
    auto window = MakeWindow();
    for (const Wire& w : wires) {
        // Looked up as plain QObject because the senders are a mix of actions and buttons.
        QObject* sender = Child<QObject>(window.get(), w.sender);
        ASSERT_NE(sender, nullptr);
        // Disconnecting succeeds only for a connection that was there.
        EXPECT_TRUE(QObject::disconnect(sender, w.signal, window.get(), w.slot)) << w.sender << " " << w.slot;
    }
}

TEST_F(TessarineTest, SingleCurveShowsOneRgbRowOrThreeChannelRows)
{
    auto window = MakeWindow();
    // Showing the window is required, since isVisible() is false for every child of a hidden
    // window and the list of rows would always be empty.
    window->show();
    auto* single = Child<QCheckBox>(window.get(), "singleCurve");
    ChannelModifier* rows[] = {Child<ChannelModifier>(window.get(), "chan_1"), Child<ChannelModifier>(window.get(), "chan_2"),
                               Child<ChannelModifier>(window.get(), "chan_3")};
    // Collects the labels of the visible rows in order. The first row serves in both modes: it
    // reads "RGB" on its own and "R" once the other two appear beside it.
    auto shown = [&rows]() {
        QStringList s;
        for (ChannelModifier* r : rows)
            if (r->isVisible()) s << r->component();
        return s;
    };
    EXPECT_EQ(shown(), QStringList({"RGB"}));
    // The click aims 5 pixels from the left edge, where the box itself is. By default QTest clicks
    // the centre, which can miss the active area of a check box that is stretched wider than its
    // text.
    QTest::mouseClick(single, Qt::LeftButton, {}, QPoint(5, single->height() / 2));
    EXPECT_FALSE(single->isChecked());
    EXPECT_EQ(shown(), QStringList({"R", "G", "B"}));
    // The partial state leaves the rows as they are.
    single->setCheckState(Qt::PartiallyChecked);
    EXPECT_EQ(shown(), QStringList({"R", "G", "B"}));
    single->setCheckState(Qt::Checked);
    EXPECT_EQ(shown(), QStringList({"RGB"}));
}

TEST_F(TessarineTest, VideoCardRowsFollowTheirTwoBoxes)
{
    auto window = MakeWindow();
    window->show();
    auto* use = Child<QCheckBox>(window.get(), "useVCGT");
    auto* single = Child<QCheckBox>(window.get(), "vcgtSingleRGB");
    auto* reset = Child<QPushButton>(window.get(), "vcgtButtonResetAll");
    ChannelModifier* rows[] = {Child<ChannelModifier>(window.get(), "vcgt_chan_1"),
                               Child<ChannelModifier>(window.get(), "vcgt_chan_2"),
                               Child<ChannelModifier>(window.get(), "vcgt_chan_3")};
    // Page 3 holds these rows. On any other page they are hidden by the tab widget, and the state
    // list would come back empty whatever the boxes say.
    Child<QTabWidget>(window.get(), "generator")->setCurrentIndex(3);
    // "R+" for a shown, enabled row, "R-" for a shown, disabled one.
    auto rowsState = [&rows]() {
        QStringList s;
        for (ChannelModifier* r : rows)
            if (r->isVisible()) s << r->component() + (r->isEnabled() ? QLatin1Char('+') : QLatin1Char('-'));
        return s;
    };
    // At the start the row is visible but disabled: the use box controls enabling and the
    // single-curve box controls how many rows are shown.
    EXPECT_EQ(rowsState(), QStringList({"RGB-"}));
    EXPECT_FALSE(single->isEnabled());
    EXPECT_FALSE(reset->isEnabled());

    use->setChecked(true);
    EXPECT_EQ(rowsState(), QStringList({"RGB+"}));
    EXPECT_TRUE(single->isEnabled());
    EXPECT_TRUE(reset->isEnabled());

    QTest::mouseClick(single, Qt::LeftButton, {}, QPoint(5, single->height() / 2));
    EXPECT_EQ(rowsState(), QStringList({"R+", "G+", "B+"}));

    use->setChecked(false);
    // Switching the curves off disables the three rows without folding them back into one, so the
    // choice made in the other box survives.
    EXPECT_EQ(rowsState(), QStringList({"R-", "G-", "B-"}));
    EXPECT_FALSE(single->isEnabled());
    EXPECT_FALSE(reset->isEnabled());
}

TEST_F(TessarineTest, MatrixShaperOnlyDisablesTheAppearanceAndLutTabs)
{
    auto window = MakeWindow();
    window->show();
    auto* tabs = Child<QTabWidget>(window.get(), "generator");
    auto enabledTabs = [tabs]() {
        QList<bool> e;
        for (int i = 0; i < tabs->count(); ++i) e << tabs->isTabEnabled(i);
        return e;
    };
    EXPECT_EQ(enabledTabs(), QList<bool>({true, true, true, true}));
    // Set while the preferences dialog is open: the tabs follow as soon as it closes.
    auto answered = WhenModal([this](QWidget* modal) {
        // Written through the test's own settings object to the same store the window reads. The
        // dialog is then rejected, so the tabs have to follow when it closes and not only when it
        // is accepted.
        settings_->setValue(QStringLiteral("icc/only_mat_shaper"), true);
        static_cast<QDialog*>(modal)->reject();
    });
    // trigger() returns only after the dialog has been closed, so the tabs can be checked on the
    // next lines without waiting.
    Child<QAction>(window.get(), "actionPreferences")->trigger();
    ASSERT_TRUE(*answered);
    EXPECT_EQ(enabledTabs(), QList<bool>({true, false, false, true}));
    // Cleared, the next arrangement (a tab change, a resize) enables them again.
    settings_->setValue(QStringLiteral("icc/only_mat_shaper"), false);
    // Changing the setting alone moves nothing; the tab change is what makes the window read it
    // again. Page 3 is a good target because it stays enabled in both modes and differs from the
    // current page 0, so the change signal is really sent.
    tabs->setCurrentIndex(3);
    EXPECT_EQ(enabledTabs(), QList<bool>({true, true, true, true}));
    settings_->setValue(QStringLiteral("icc/only_mat_shaper"), true);
    // A size different from the present one is needed for a resize event, and the short wait lets
    // it arrive before the tabs are read.
    window->resize(1000, 700);
    Spin(20);
    EXPECT_EQ(enabledTabs(), QList<bool>({true, false, false, true}));
}

TEST_F(TessarineTest, DestinationConditionsAreEditableOnlyWhenChecked)
{
    auto window = MakeWindow();
    window->show();
    auto* use = Child<QCheckBox>(window.get(), "cbDestVC");
    auto* combo = Child<QComboBox>(window.get(), "comboDestVC");
    auto* edit = Child<QToolButton>(window.get(), "btnEditDestVC");
    use->setChecked(true);
    EXPECT_TRUE(combo->isEnabled());
    EXPECT_TRUE(edit->isEnabled());
    use->setChecked(false);
    EXPECT_FALSE(combo->isEnabled());
    EXPECT_FALSE(edit->isEnabled());

    // Editing the preset opens the presets dialog and refills the combo without a rebuild.
    use->setChecked(true);
    // A choice other than the first is made on purpose: refilling a combo loses its selection, so
    // finding index 3 again shows that it was restored, which index 0 could not show.
    combo->setCurrentIndex(3);
    // Let the fresh rows' first ticks and their rebuild pass (each row reports once on its first 50 ms
    // tick), so that only the edit itself is counted.
    int settled = -1;
    while (settled != window->rebuildCount()) {
        settled = window->rebuildCount();
        Spin(150);
    }
    const int before = window->rebuildCount();
    auto answered = WhenModal([](QWidget* modal) {
        EXPECT_NE(qobject_cast<ViewingConditions*>(modal), nullptr) << modal->metaObject()->className();
        static_cast<QDialog*>(modal)->reject();
    });
    // The click does not return until the dialog it opens has been closed by the callback above,
    // which is why that was armed first.
    QTest::mouseClick(edit, Qt::LeftButton);
    ASSERT_TRUE(*answered);
    // Rebuilds are deferred to the event loop, so an unwanted one would not be counted yet. This
    // wait gives it the chance to run before the counts are compared.
    Spin(30);
    EXPECT_EQ(combo->currentIndex(), 3);
    EXPECT_GE(combo->count(), 11);
    EXPECT_EQ(window->rebuildCount(), before);
}

// Actions reach their slots: each opens the modal dialog its slot runs.
TEST_F(TessarineTest, ActionsOpenTheirDialogs)
{
    struct DialogCase {
        const char* action;
        const char* dialogClass;
        bool unsaved; // New and Open ask first about an unsaved profile
    };
    const DialogCase cases[] = {
        {"actionPreferences", "Preferences", false},
        {"actionAbout", "AboutDialog", false},
        {"actionNew", "QMessageBox", true},
        {"actionOpen", "QMessageBox", true},
    };
    auto window = MakeWindow();
    window->show();
    for (const DialogCase& c : cases) {
        // Preferences and About run with a saved profile, New and Open with an unsaved one,
        // because only then do the latter two ask before going on.
        window->setSaved(!c.unsaved);
        QString seen;
        QWidget* parent = nullptr;
        auto answered = WhenModal([&seen, &parent](QWidget* modal) {
            // The class name and parent are copied out here, because the dialog may be gone by the
            // time trigger() returns.
            seen = QString::fromLatin1(modal->metaObject()->className());
            parent = modal->parentWidget();
            static_cast<QDialog*>(modal)->reject();
        });
        Child<QAction>(window.get(), c.action)->trigger();
        ASSERT_TRUE(*answered) << c.action;
        EXPECT_EQ(seen, QLatin1String(c.dialogClass)) << c.action;
        // The parent is checked only for the two dialogs; for the question boxes the test makes no
        // demand on it.
        if (!c.unsaved) {
            EXPECT_EQ(parent, window.get()) << c.action;
        }
        Spin(20);
        // After a refused question New and Open must stop there, so no file chooser or further box
        // may be open once pending events have run.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << c.action << ": a second box followed";
    }
    // Cancelled, New and Open leave the profile unsaved.
    EXPECT_FALSE(window->isSaved());
}

TEST_F(TessarineTest, AcceptedAboutBoxIsFollowedByAboutQt)
{
    auto window = MakeWindow();
    window->show();
    QString second;
    auto answered = WhenModal([&second](QWidget* modal) {
        ASSERT_NE(qobject_cast<AboutDialog*>(modal), nullptr);
        // The second answer is armed inside the first, before accept(), because the next box opens
        // only after the About dialog has returned and nothing in the test runs in between.
        WhenModal([&second](QWidget* next) {
            second = next->windowTitle();
            next->close();
        });
        // Accepting is what leads to the second box. The dialog test above rejects the same About
        // box and expects nothing to follow it.
        static_cast<QDialog*>(modal)->accept();
    });
    Child<QAction>(window.get(), "actionAbout")->trigger();
    ASSERT_TRUE(*answered);
    // The second box is recognised by its title alone, which is the program's name. The string
    // stays empty if no second box appears, so that case fails here as well.
    EXPECT_EQ(second, QStringLiteral("Vorelix Pravelle"));
}

TEST_F(TessarineTest, QuitClosesTheWindowAndStoresBothChoosers)
{
    auto window = MakeWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    Child<QAction>(window.get(), "action_Quit")->trigger();
    Spin(20);
    EXPECT_FALSE(window->isVisible());
    // The base chooser's profile is the one stored under "proof_prf", and its value is compared.
    // For "img_prf" only the presence of the key is tested, so an empty image profile passes.
    EXPECT_EQ(settings_->value(QStringLiteral("proof_prf")).toString(),
              Child<ICCProfileSelector>(window.get(), "iccProfile")->currentProfile());
    EXPECT_TRUE(settings_->contains(QStringLiteral("img_prf")));
}

TEST_F(TessarineTest, HelpActionsOpenTheManualAndTheUpdatePage)
{
    // Either page being unavailable skips the whole test, as the comparisons below would otherwise
    // be made against empty values.
    if (updatePageUrl(productIdentifier(), QStringLiteral("1.2")).isEmpty() || userManualPath().isEmpty())
        GTEST_SKIP() << "the help pages are not built in this tree";
    auto window = MakeWindow();
    // Catch what would go to the desktop's viewer and browser.
    UrlCatcher handler;
    // Handlers are registered one scheme at a time. All three are taken over so that neither a web
    // page nor a local manual starts a real browser or viewer during the test.
    for (const char* scheme : {"https", "http", "file"}) QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &handler, "open");
    QAction* check = nullptr;
    // The update check has no object name, so it can only be found by its text in the Help menu.
    for (QAction* a : Child<QMenu>(window.get(), "menuAbout")->actions())
        if (a->text() == QStringLiteral("Check for updates")) check = a;
    ASSERT_NE(check, nullptr);
    check->trigger();
    ASSERT_EQ(handler.urls.size(), 1);
    EXPECT_EQ(handler.urls[0], updatePageUrl(productIdentifier(), QStringLiteral("1.2")));
    // The manual opens when it is there; a missing one gives no message.
    Child<QAction>(window.get(), "actionUser_manual")->trigger();
    // Handlers apply to the whole process and this one points to a local object, so they are
    // removed before the test ends and later tests get the normal behaviour back.
    for (const char* scheme : {"https", "http", "file"}) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    if (QFileInfo::exists(userManualPath())) {
        ASSERT_EQ(handler.urls.size(), 2);
        EXPECT_EQ(handler.urls[1].toLocalFile(), userManualPath());
    }
    // Checked whether or not the manual exists, so a missing manual must be passed over without a
    // message box.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(TessarineTest, PasteFollowsTheClipboardAndShortcutsActOnceEnabled)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // The image is placed before the window exists, so the window sees no change of the clipboard
    // for it. That is the case the first expectation below is about.
    clipboard->setImage(picture);
    auto window = MakeWindow();
    auto* paste = Child<QAction>(window.get(), "action_paste_image");
    auto* zoomIn = Child<QAction>(window.get(), "action_zoom_in");
    auto* zoomOut = Child<QAction>(window.get(), "action_zoom_out");
    EXPECT_FALSE(paste->isEnabled()) << "an image already there at start does not count";
    // Text goes in between the two images to show both halves of the rule: a change to something
    // that is not an image leaves paste disabled, and the next change to an image enables it.
    clipboard->setText(QStringLiteral("no picture"));
    EXPECT_FALSE(paste->isEnabled());
    clipboard->setImage(picture);
    EXPECT_TRUE(paste->isEnabled());

    window->show();
    window->activateWindow();
    // Shortcuts are dispatched to the active window only, so without this wait the key presses
    // could go by unnoticed and the counts would mean nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QSignalSpy pasted(paste, &QAction::triggered), in(zoomIn, &QAction::triggered), out(zoomOut, &QAction::triggered);
    // Keys are sent to the widget with the focus, as real typing would be, and to the window
    // itself when nothing has the focus.
    QWidget* target = window->focusWidget() != nullptr ? window->focusWidget() : window.get();
    QTest::keyClick(target, Qt::Key_Plus);
    QTest::keyClick(target, Qt::Key_Minus);
    EXPECT_EQ(in.count() + out.count(), 0) << "the zoom actions wait for an image";
    // The actions are enabled by hand, with no image loaded, because the test is about the
    // shortcuts reaching the actions and not about zooming.
    zoomIn->setEnabled(true);
    zoomOut->setEnabled(true);
    QTest::keyClick(target, Qt::Key_Plus);
    QTest::keyClick(target, Qt::Key_Minus);
    QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(in.count(), 1);
    EXPECT_EQ(out.count(), 1);
    EXPECT_EQ(pasted.count(), 1);
    // The clipboard is shared by the whole process, so the picture is taken out before other tests
    // create windows.
    clipboard->clear();
}

TEST_F(TessarineTest, WindowSurvivesWithoutADisplayController)
{
    // The factory has to be replaced before the window is made, so that the window has no display
    // controller from its constructor onward.
    IMonitorsController::setInstanceFactory([]() -> IMonitorsController* { return nullptr; });
    auto window = MakeWindow();
    window->show();
    // Moving, resizing and closing are driven here because the profile shown depends on the
    // display the window is on, so these are steps where a controller could be consulted.
    window->move(40, 30);
    window->resize(900, 600);
    Spin(30);
    window->close();
    EXPECT_FALSE(window->isVisible());
}

// The unsaved-profile question: a save that did not happen keeps the window open.
TEST_F(TessarineTest, ClosingAnUnsavedProfileGoesAheadOnlyWhenItIsSavedOrNotWanted)
{
    struct AnswerCase {
        const char* what;
        QMessageBox::StandardButton answer; // NoButton: the box is closed
        // Whether the window is expected to be gone afterwards; only a plain No leads to that in
        // this table.
        bool closes;
    };
    const AnswerCase cases[] = {
        {"Yes, and the save fails", QMessageBox::Yes, false},
        {"No", QMessageBox::No, true},
        {"Cancel", QMessageBox::Cancel, false},
        {"the box closed", QMessageBox::NoButton, false},
    };
    // Each case builds its own window, because a case may close it and the unsaved flag has to
    // start from a known state.
    for (const AnswerCase& c : cases) {
        auto window = MakeWindow();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->setSaved(false);
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        auto asked = WhenModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            // The box's properties are read before any button is pressed and checked after the
            // window has handled the answer, since the box may no longer exist by then.
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = box->standardButtons();
            // Yes saves; a new profile has no file yet, so the save asks for one: cancelling that dialog
            // is a save that did not happen.
            if (c.answer == QMessageBox::Yes) WhenModal([](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
            if (c.answer == QMessageBox::NoButton)
                box->close();
            else
                box->button(c.answer)->click();
        });
        // This single call covers the whole exchange, both boxes included in the Yes case.
        window->close();
        Spin(20);
        ASSERT_TRUE(*asked) << c.what;
        EXPECT_EQ(title, QStringLiteral("Vorelix Pravelle"));
        EXPECT_EQ(text, QString::fromLatin1(kQuestion));
        EXPECT_EQ(icon, QMessageBox::Question);
        EXPECT_EQ(buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        EXPECT_EQ(!window->isVisible(), c.closes) << c.what;
    }
}

TEST_F(TessarineTest, ClosingAfterNewOrAfterASaveAsksNothing)
{
    // New, after answering No about the loaded profile, starts a saved profile.
    {
        auto window = MakeWindow();
        window->show();
        window->setSaved(false);
        auto asked = WhenModal([](QWidget* modal) { static_cast<QMessageBox*>(modal)->button(QMessageBox::No)->click(); });
        Child<QAction>(window.get(), "actionNew")->trigger();
        ASSERT_TRUE(*asked);
        EXPECT_TRUE(window->isSaved());
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Vorelix Pravelle"));
        // Cancel is the telling answer to hold ready: if the question did appear, it would keep
        // the window open, and the visibility check would fail along with this one.
        EXPECT_FALSE(CloseAnswering(*window, QMessageBox::Cancel));
        EXPECT_FALSE(window->isVisible());
    }
    // A save sets the flag the question looks at.
    {
        auto window = MakeWindow();
        window->show();
        window->setSaved(false);
        // No file is written here; the flag is set directly, which is all that the question
        // depends on.
        window->setSaved(true);
        EXPECT_FALSE(CloseAnswering(*window, QMessageBox::Cancel));
        EXPECT_FALSE(window->isVisible());
    }
    // New answered Yes with a save that does not happen (its file dialog cancelled) stays unsaved, and
    // closing asks again.
    {
        auto window = MakeWindow();
        window->show();
        window->setSaved(false);
        auto asked = WhenModal([](QWidget* modal) {
            WhenModal([](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
            static_cast<QMessageBox*>(modal)->button(QMessageBox::Yes)->click();
        });
        Child<QAction>(window.get(), "actionNew")->trigger();
        ASSERT_TRUE(*asked);
        EXPECT_FALSE(window->isSaved());
        // Cancel keeps the window open, so this shows both that the flag survived the abandoned
        // save and that the question is asked again.
        EXPECT_TRUE(CloseAnswering(*window, QMessageBox::Cancel));
        EXPECT_TRUE(window->isVisible());
    }
}

TEST_F(TessarineTest, EditorBurstsCoalesceIntoOneRebuild)
{
    auto window = MakeWindow();
    window->show();
    // Splitting the curve makes all three rows active editors, so that a burst from three of them
    // is possible.
    Child<QCheckBox>(window.get(), "singleCurve")->setChecked(false);
    ChannelModifier* rows[] = {Child<ChannelModifier>(window.get(), "chan_1"), Child<ChannelModifier>(window.get(), "chan_2"),
                               Child<ChannelModifier>(window.get(), "chan_3")};
    // Lets the rebuild caused by the switch above and the new rows' first reports pass, so that
    // they are not counted with the burst.
    Spin(100);

    // The three rows reporting in one pass of the event loop: one rebuild, after them.
    QSignalSpy e1(rows[0], &ChannelModifier::valueChanged), e2(rows[1], &ChannelModifier::valueChanged),
        e3(rows[2], &ChannelModifier::valueChanged);
    const int before = window->rebuildCount();
    // The zero timer emits all three signals in one callback, with no event processing between
    // them. A count of 10 before the burst must therefore be 11 after it, not 13.
    QTimer::singleShot(0, window.get(), [&rows]() {
        for (ChannelModifier* r : rows) emit r->valueChanged();
    });
    Spin(40);
    // Exactly three signals also shows that no row sent a report of its own meanwhile, which could
    // have caused a rebuild that had nothing to do with the burst.
    EXPECT_EQ(e1.count() + e2.count() + e3.count(), 3);
    EXPECT_EQ(window->rebuildCount(), before + 1);

    // Every editor of every tab reporting in one pass of the event loop still gives one rebuild.
    const int again = window->rebuildCount();
    for (ChannelModifier* editor : window->findChildren<ChannelModifier*>()) emit editor->valueChanged();
    // Read before any event is processed: requesting a rebuild must only note it, so the signal's
    // sender never waits for the work.
    EXPECT_EQ(window->rebuildCount(), again) << "a rebuild ran inside the signal";
    Spin(50);
    EXPECT_EQ(window->rebuildCount(), again + 1);

    // Switching controls in batches redraws once per batch, not once per change.
    const int batch = window->rebuildCount();
    // The three switches follow one another without returning to the event loop, so each may ask
    // for a rebuild, but all the requests merge into the one that runs in the wait below.
    Child<QCheckBox>(window.get(), "singleCurve")->setChecked(true);
    Child<QCheckBox>(window.get(), "vcgtSingleRGB")->setChecked(false);
    Child<QCheckBox>(window.get(), "useVCGT")->setChecked(true);
    Spin(50);
    EXPECT_EQ(window->rebuildCount(), batch + 1);
}

TEST_F(TessarineTest, RebuildThatOpensABoxIsNeverReentered)
{
    auto window = MakeWindow();
    window->show();
    auto* row = Child<ChannelModifier>(window.get(), "chan_1");
    // The row needs a function that takes a value, since it starts on Preserve and the edits below
    // work by setting one.
    row->setCurrentFunction(ChannelModifier::Gamma);
    Spin(200);

    // The depth is the number of observer calls now in progress and the deepest is its maximum.
    // Nested rebuilds would push it to 2, while any number of rebuilds one after another leaves it
    // at 1.
    int depth = 0, deepest = 0, runs = 0, editsDuringBox = 0;
    QTimer editing;
    editing.setInterval(15);
    double v = 1.0;
    // Each tick sets a new value, 1.05, then 1.10 and so on, because setting the same value again
    // might count as no change and send no report.
    QObject::connect(&editing, &QTimer::timeout, row, [&]() { row->setValue(v += 0.05); });
    // Adding the depth makes this count selective: a report adds 1 while the observer is waiting
    // on its box and 0 at any other time.
    QMetaObject::Connection counter =
        QObject::connect(row, &ChannelModifier::valueChanged, row, [&]() { editsDuringBox += depth; });
    window->setRebuildObserver([&]() {
        ++depth;
        ++runs;
        deepest = std::max(deepest, depth);
        // Only the first run opens a box. If the second did so too, nothing would be armed to
        // close it and the test would hang.
        if (runs == 1) {
            // A message box during the rebuild: its event loop keeps the editors' timers running.
            editing.start();
            // The edits stop while it is still open, and their last report arrives before it closes.
            WhenModal([&editing](QWidget* modal) {
                // The edits stop at 300 ms and the box closes at 420 ms. The 120 ms between them
                // is more than two of the row's 50 ms ticks, so the last edit is reported while
                // the box is still open and causes no extra rebuild afterwards.
                QTimer::singleShot(300, &editing, &QTimer::stop);
                QTimer::singleShot(420, modal, [modal]() { modal->close(); });
            });
            // This call keeps the observer, and with it the first rebuild, from returning until
            // the box closes, while the event loop inside it delivers timers and signals. That is
            // the situation in which a second rebuild could start within the first.
            QMessageBox::information(window.get(), QStringLiteral("Rebuild"), QStringLiteral("Inside a rebuild"));
        }
        --depth;
    });
    window->requestRebuild();
    // 800 ms covers the 420 ms of the box and leaves time for the postponed second rebuild and for
    // any surplus one that would spoil the count.
    Spin(800);
    QObject::disconnect(counter);
    // The observer refers to local variables declared after the window, and these are destroyed
    // before it. Clearing it here keeps a late rebuild from touching them.
    window->setRebuildObserver({});

    // Rows report on a tick and not on every edit, so 300 ms of edits every 15 ms gives far fewer
    // than 20 reports; three are enough to prove that requests came in during the box.
    EXPECT_GE(editsDuringBox, 3) << "the editors kept reporting while the box was open";
    EXPECT_EQ(deepest, 1) << "a rebuild ran inside another";
    // The requests made while the box was open gave exactly one more rebuild, after the first.
    EXPECT_EQ(runs, 2);
}

TEST_F(TessarineTest, ShotsOfTheWindowAndItsFourTabs)
{
    auto window = MakeWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Gives the first rebuild time to draw, so the picture shows the finished curves and not an
    // empty view.
    Spin(100);
    // The contents of the picture are not judged; an empty result from SaveShot is the only thing
    // that fails here.
    EXPECT_FALSE(SaveShot(window.get(), QStringLiteral("tessarine_window")).isEmpty());
    auto* tabs = Child<QTabWidget>(window.get(), "generator");
    // Listed in the order of the tab pages, because the loop uses one index for both the page and
    // the picture's name.
    const char* names[] = {"tessarine_tab_base", "tessarine_tab_appearance", "tessarine_tab_lut", "tessarine_tab_vcgt"};
    for (int i = 0; i < 4; ++i) {
        tabs->setCurrentIndex(i);
        // Changing the page rearranges the window and can cause a rebuild, so each picture waits
        // for that to finish.
        Spin(60);
        EXPECT_FALSE(SaveShot(window.get(), QString::fromLatin1(names[i])).isEmpty());
    }
}

} // namespace

#include "tessarine_test.moc"
