/*
 * Checks two layers that share one settings file: the reader and clamp functions that turn stored
 * values into usable numbers, and the preferences dialog that shows those numbers and writes them
 * back on OK. A test starts from a Store, puts raw text or typed values into it, and opens a
 * QSettings on it. Reader tests pass that QSettings to a function and compare the result; dialog
 * tests pass it to a Dialog, drive the widgets with simulated clicks and keys, then sync and read
 * the file back. The Dialog holds a plain pointer's worth of trust in the QSettings, so the tests
 * declare store, settings and dialog in that order, which destroys them in reverse.
 */
#include "Preferences.h"
#include "SettingsKeys.h"

#include "ChannelModifier.h"
#include "QGraphicsViewMap.h"
#include "qt_app.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPainterPath>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using SettingsKeysTest = QtApp;
using PreferencesTest = QtApp;

// Failures show texts as texts.
static void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// Comparisons with NaN are false, so a plain clamp would let it through unchanged. The tables
// therefore expect the key's absent value for it, such as 23 for icc/grid_lstar, and not an end of
// the range.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Unlike NaN, an infinity has a direction and is expected at the nearest end of the range: 64 for
// plus and 7 for minus infinity with icc/grid_lstar.
constexpr double kInf = std::numeric_limits<double>::infinity();

// A settings file of its own in a scratch folder, in the INI format the program's store uses.
struct Store {
    // Must stay declared before path, whose initialiser calls it: members are initialised in
    // declaration order. The folder and the file in it are deleted with the Store, so a Store has
    // to outlive the settings opened on it.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("pravelle.ini"));

    // Each call makes a new object that the caller owns. QSettings objects on the same path in one
    // process see each other's changes at once, so a test that wants to prove what reached the
    // file syncs first.
    std::unique_ptr<QSettings> open() const { return std::make_unique<QSettings>(path, QSettings::IniFormat); }

    // Writes the file's text as a hand-edited (or hostile) file would hold it.
    void writeText(const QByteArray& text) const
    {
        // The file object closes at the end of this function, which flushes the text before a
        // caller opens the settings. The ASSERT macros leave only this helper and not the calling
        // test, so a caller carries on after a failed write.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(text), text.size());
    }
    // One key with its value as written in the file: "icc/x" goes to section [icc], a key without a
    // section to [General].
    void writeOne(const QString& key, const QString& value) const
    {
        // For "icc/grid_lstar" and "8" the slash is at 3, giving section "icc", name "grid_lstar"
        // and the file text "[icc]", "grid_lstar=8". For "draw_curve_res" indexOf gives -1 and the
        // key goes under [General], which QSettings reads back without a section prefix.
        const qsizetype slash = key.indexOf(QLatin1Char('/'));
        const QString section = slash < 0 ? QStringLiteral("General") : key.left(slash);
        const QString name = slash < 0 ? key : key.mid(slash + 1);
        // The whole file is replaced, so it holds this one key afterwards. The value goes in
        // unescaped, which lets a case supply quotes or commas for the INI parser to interpret.
        // Passing the three texts to one arg() call keeps a percent sign in a value from being
        // taken as a placeholder.
        writeText(QStringLiteral("[%1]\n%2=%3\n").arg(section, name, value).toUtf8());
    }
    // A file that cannot be opened gives the same empty array as an empty file, so a comparison
    // means something only when the file is known to hold text.
    QByteArray bytes() const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Every key of the file and its value's text, as a fresh reader of the file sees them.
    std::map<QString, QString> contents() const
    {
        // Values are compared as text, which drops their types: the double 3.0 appears as "3" and
        // a bool as "true" or "false". A test that cares about the type has to look at the
        // QVariant itself.
        std::map<QString, QString> out;
        const auto s = open();
        for (const QString& k : s->allKeys()) out[k] = s->value(k).toString();
        return out;
    }
};

// The dialog over a store, shown on the offscreen screen, with its widgets by name.
struct Dialog {
    // Owns the dialog, which has no parent. The pointers the accessors below return belong to the
    // dialog and die with it.
    std::unique_ptr<Preferences> dlg;

    // The settings object is not owned here and has to live as long as the dialog, since a click
    // on OK writes through it.
    explicit Dialog(QSettings* settings) : dlg(std::make_unique<Preferences>(settings)) {}

    // The search covers nested children and needs both the object name and the type to match. A
    // miss records a failure but still returns null, so an accessor whose result is used directly
    // relies on the name being there.
    template <class W> W* get(const char* name) const
    {
        W* w = dlg->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QComboBox* version() const { return get<QComboBox>("comboProfileVersion"); }
    QSpinBox* lstar() const { return get<QSpinBox>("editLStar"); }
    QSpinBox* curvePoints() const { return get<QSpinBox>("editCurvePoints"); }
    QSpinBox* drawRes() const { return get<QSpinBox>("editDrawCurveRes"); }
    ChannelModifier* prelin() const { return get<ChannelModifier>("prelin"); }
    // Reaches inside the slope row to the spin box a user types in, because key presses have to go
    // to that box and not to the row around it. This lookup has no check of its own, so a missing
    // "valueSpin" shows up as null.
    QDoubleSpinBox* slope() const { return prelin()->findChild<QDoubleSpinBox*>(QStringLiteral("valueSpin")); }
    QCheckBox* plainLook() const { return get<QCheckBox>("cbDontDark"); }
    QCheckBox* onlyMatShaper() const { return get<QCheckBox>("cbMatShaperOnly"); }
    QCheckBox* addMatShaper() const { return get<QCheckBox>("cbAddMatShaper"); }
    QCheckBox* associate() const { return get<QCheckBox>("cbAssociateMonitor"); }
    QPushButton* ok() const { return get<QPushButton>("okButton"); }
    QPushButton* cancel() const { return get<QPushButton>("cancelButton"); }
    QGraphicsViewMap* view() const { return get<QGraphicsViewMap>("curvesGraphicsView"); }

    // Waiting for exposure matters to the tests that follow with clicks, keys or isVisible(): a
    // child widget counts as visible only once its window is shown.
    void show() const
    {
        dlg->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    }
};

// A click on a check box's indicator, where a user clicks it (the box may be wider than its text).
void ClickBox(QCheckBox* box)
{
    // Without a given point QTest clicks the widget's centre, which in a wide grid cell can lie to
    // the right of the text, where a check box does not react. Seven pixels from the left edge at
    // half height lands on the indicator.
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(7, box->height() / 2));
}

// The preview's path items and label items.
std::vector<QGraphicsPathItem*> PathItems(QGraphicsViewMap* view)
{
    // The cast compares the item's type and gives null for other kinds, so labels are skipped. The
    // scene owns the items, and a redraw replaces them, so these pointers should not be kept
    // across one.
    std::vector<QGraphicsPathItem*> out;
    for (QGraphicsItem* item : view->scene()->items())
        if (auto* p = qgraphicsitem_cast<QGraphicsPathItem*>(item)) out.push_back(p);
    return out;
}
std::vector<QGraphicsSimpleTextItem*> LabelItems(QGraphicsViewMap* view)
{
    // Same filter as for the paths, and the same lifetime: read what is needed from a label before
    // the preview is redrawn.
    std::vector<QGraphicsSimpleTextItem*> out;
    for (QGraphicsItem* item : view->scene()->items())
        if (auto* t = qgraphicsitem_cast<QGraphicsSimpleTextItem*>(item)) out.push_back(t);
    return out;
}

// The one path the preview shows (an empty path when there is not exactly one).
QPainterPath PreviewPath(QGraphicsViewMap* view)
{
    // Returns a copy of the path, which stays valid after the item is replaced; the redraw test
    // depends on that to compare the curve before and after. With no curve or several, a failure
    // is recorded and the empty path makes the point counts fail without indexing an empty vector.
    const auto paths = PathItems(view);
    EXPECT_EQ(paths.size(), 1u) << "the preview holds one curve";
    return paths.size() == 1 ? paths[0]->path() : QPainterPath();
}

// The path is the normalised logistic curve of steepness k over the 1024 x 512 scene:
// S_k(x) = s (L(k (2x - 1)) - 0.5) + 0.5 with L(t) = 1 / (1 + e^-t) and s = 0.5 / (L(k) - 0.5), point i of n
// at (x 1023 - 1, (1 - S_k(x)) 511 - 1) for x = i / (n - 1).
void ExpectLogisticPath(const QPainterPath& path, double k)
{
    const auto L = [](double t) { return 1.0 / (1.0 + std::exp(-t)); };
    // The count comes from the path itself, so the check works for any drawing resolution,
    // provided the curve is made of straight segments, which add one element for each point. At
    // least two points are needed because n - 1 is a divisor below.
    const int n = path.elementCount();
    ASSERT_GE(n, 2);
    for (int i = 0; i < n; ++i) {
        const double x = (double)i / (n - 1);
        // The scaling pins both ends whatever k is. For k = 3, L(3) is about 0.9526 and the factor
        // about 1.1048; at x = 0 the logistic gives 0.0474, so y = 1.1048 * -0.4526 + 0.5 = 0, and
        // at x = 1 it gives 1.
        const double y = 0.5 / (L(k) - 0.5) * (L(k * (2 * x - 1)) - 0.5) + 0.5;
        EXPECT_NEAR(path.elementAt(i).x, x * 1023 - 1, 1e-3) << "point " << i << " of " << n;
        EXPECT_NEAR(path.elementAt(i).y, (1 - y) * 511 - 1, 0.01) << "point " << i << " of " << n << ", k " << k;
    }
}

// What an empty store's dialog shows and what OK then stores, as a fresh reader of the file sees it.
const std::map<QString, QString> kAbsentStored = {
    {"icc/version", "0"},          {"icc/grid_lstar", "23"},       {"icc/grid_curves", "1024"},
    {"icc/sigmoid_sh", "3"},       {"draw_curve_res", "64"},       {"gui/undecorated", "false"},
    {"icc/add_mat_shaper", "true"}, {"icc/only_mat_shaper", "false"}, {"icc/associate", "1"},
};

} // namespace

// ---------------------------------------------------------------------------------------------------
// The settings keys and their readers.

namespace {

// A reader under test, its result as a double (flags as 0 and 1).
struct Reader {
    const char* name;
    // Wrapping the readers in one signature lets int, flag and double results share a table. A
    // 32-bit int, INT_MAX and INT_MIN included, fits a double without rounding, so the tests can
    // compare with exact equality.
    std::function<double(const QSettings*)> read;
};

const Reader kIccVersion{"readIccVersion", [](const QSettings* s) { return SettingsKeys::readIccVersion(s); }};
// Gives the row of the version box where the plain reader gives the stored number: a stored -7
// reads as -7 there but as row 0 here, and 5 becomes row 1.
const Reader kIccVersionIndex{"readIccVersionIndex",
                              [](const QSettings* s) { return SettingsKeys::readIccVersionIndex(s); }};
const Reader kGridLstar{"readGridLstar", [](const QSettings* s) { return SettingsKeys::readGridLstar(s); }};
const Reader kGridCurves{"readGridCurves", [](const QSettings* s) { return SettingsKeys::readGridCurves(s); }};
const Reader kSigmoidSh{"readSigmoidSh", [](const QSettings* s) { return SettingsKeys::readSigmoidSh(s); }};
// Differs from the plain reader at the low end only: a stored 0.5 stays 0.5 here, within the
// dialog's 0 to 9, while readSigmoidSh raises it to 1.
const Reader kSigmoidShDialog{"readSigmoidShForDialog",
                              [](const QSettings* s) { return SettingsKeys::readSigmoidShForDialog(s); }};
const Reader kAddMatShaper{"readAddMatShaper", [](const QSettings* s) { return SettingsKeys::readAddMatShaper(s); }};
// Differs from the plain reader when the value is absent or unreadable: the dialog's reader
// answers 1 and the plain one 0. A stored flag reads the same through both.
const Reader kAddMatShaperDialog{"readAddMatShaperForDialog",
                                 [](const QSettings* s) { return SettingsKeys::readAddMatShaperForDialog(s); }};
const Reader kOnlyMatShaper{"readOnlyMatShaper",
                            [](const QSettings* s) { return SettingsKeys::readOnlyMatShaper(s); }};
const Reader kAssociate{"readAssociate", [](const QSettings* s) { return SettingsKeys::readAssociate(s); }};
const Reader kDrawCurveRes{"readDrawCurveRes", [](const QSettings* s) { return SettingsKeys::readDrawCurveRes(s); }};
const Reader kUndecorated{"readUndecorated", [](const QSettings* s) { return SettingsKeys::readUndecorated(s); }};

} // namespace

// Runs each reader over a file that lacks its key and over a null store, and expects the same
// absent value from both. Changing a default means changing this table and kAbsentStored together,
// since the dialog stores what it shows.
TEST_F(SettingsKeysTest, AbsentKeysReadAsTheTableSays)
{
    struct Case {
        const Reader* reader;
        double absent;
    };
    const Case cases[] = {
        {&kIccVersion, 0},      {&kIccVersionIndex, 0}, {&kGridLstar, 23},     {&kGridCurves, 1024},
        {&kSigmoidSh, 3.0},     {&kSigmoidShDialog, 3.0}, {&kAddMatShaper, 0}, {&kAddMatShaperDialog, 1},
        {&kOnlyMatShaper, 0},   {&kAssociate, 1},       {&kDrawCurveRes, 64},  {&kUndecorated, 0},
    };
    Store store;
    // A file with other keys only, and no store at all.
    store.writeText("[General]\nproof_prf=*srgb\n[icc]\nunrelated=5\n");
    const auto settings = store.open();
    for (const Case& c : cases) {
        EXPECT_EQ(c.reader->read(settings.get()), c.absent) << c.reader->name << " over a store without the key";
        EXPECT_EQ(c.reader->read(nullptr), c.absent) << c.reader->name << " without a store";
    }
    for (auto read : {SettingsKeys::readProofDir, SettingsKeys::readImgDir, SettingsKeys::readImgPrf})
        EXPECT_EQ(read(settings.get()), QString());
    // Left out of the loop above because the file written for this test does hold proof_prf; only
    // the null store makes it absent.
    EXPECT_EQ(SettingsKeys::readProofPrf(nullptr), QString());
}

// Shows three rules. Text that is no number, "0x20" and the empty text included, reads as if the
// key were absent. A number out of range goes to the nearest end, so 5 gives 7 and 100 gives 64. A
// fraction is rounded for an integer key, so 32.6 gives 33.
TEST_F(SettingsKeysTest, HostileFileValuesReadAsAbsentOrAreBroughtIntoTheReadersRanges)
{
    struct Case {
        const char* key; // the key's text in the store
        const char* text; // the value as the file holds it
        const Reader* reader;
        double expected;
    };
    // The huge values check that limiting happens before the conversion to int, because converting
    // a double outside int's range is undefined. So 1e30 has to arrive as 64 for the grid, and as
    // INT_MAX for the version, whose plain reader has no narrower range.
    const Case cases[] = {
        {"icc/grid_lstar", "abc", &kGridLstar, 23},
        {"icc/grid_lstar", "nan", &kGridLstar, 23},
        {"icc/grid_lstar", "", &kGridLstar, 23},
        {"icc/grid_lstar", "0x20", &kGridLstar, 23},
        {"icc/grid_lstar", "1e30", &kGridLstar, 64},
        {"icc/grid_lstar", "99999999999999999999", &kGridLstar, 64},
        {"icc/grid_lstar", "-5", &kGridLstar, 7},
        {"icc/grid_lstar", "5", &kGridLstar, 7},
        {"icc/grid_lstar", "8", &kGridLstar, 8},
        {"icc/grid_lstar", "100", &kGridLstar, 64},
        {"icc/grid_lstar", "33", &kGridLstar, 33},
        {"icc/grid_lstar", "32.6", &kGridLstar, 33},
        {"icc/grid_curves", "abc", &kGridCurves, 1024},
        {"icc/grid_curves", "nan", &kGridCurves, 1024},
        {"icc/grid_curves", "-3", &kGridCurves, 0},
        {"icc/grid_curves", "16", &kGridCurves, 16},
        {"icc/grid_curves", "5000", &kGridCurves, 4096},
        {"icc/grid_curves", "1e300", &kGridCurves, 4096},
        {"icc/sigmoid_sh", "abc", &kSigmoidSh, 3.0},
        {"icc/sigmoid_sh", "nan", &kSigmoidSh, 3.0},
        {"icc/sigmoid_sh", "nan", &kSigmoidShDialog, 3.0},
        {"icc/sigmoid_sh", "inf", &kSigmoidSh, 9.0},
        {"icc/sigmoid_sh", "-1e308", &kSigmoidSh, 1.0},
        {"icc/sigmoid_sh", "0.5", &kSigmoidSh, 1.0},
        {"icc/sigmoid_sh", "0.5", &kSigmoidShDialog, 0.5},
        {"icc/sigmoid_sh", "-2", &kSigmoidShDialog, 0.0},
        {"icc/sigmoid_sh", "12", &kSigmoidShDialog, 9.0},
        {"icc/sigmoid_sh", "2.5", &kSigmoidSh, 2.5},
        {"icc/associate", "abc", &kAssociate, 1},
        {"icc/associate", "nan", &kAssociate, 1},
        {"icc/associate", "-1", &kAssociate, 0},
        {"icc/associate", "0", &kAssociate, 0},
        {"icc/associate", "2", &kAssociate, 2},
        {"icc/associate", "7", &kAssociate, 2},
        {"icc/associate", "1e10", &kAssociate, 2},
        {"draw_curve_res", "abc", &kDrawCurveRes, 64},
        {"draw_curve_res", "nan", &kDrawCurveRes, 64},
        {"draw_curve_res", "1", &kDrawCurveRes, 5},
        {"draw_curve_res", "-100", &kDrawCurveRes, 5},
        {"draw_curve_res", "99999", &kDrawCurveRes, 4096},
        {"draw_curve_res", "200", &kDrawCurveRes, 200},
        {"icc/version", "abc", &kIccVersion, 0},
        {"icc/version", "nan", &kIccVersion, 0},
        {"icc/version", "-7", &kIccVersion, -7},
        {"icc/version", "-7", &kIccVersionIndex, 0},
        {"icc/version", "5", &kIccVersionIndex, 1},
        {"icc/version", "1e30", &kIccVersion, INT_MAX},
        {"icc/version", "-1e30", &kIccVersion, INT_MIN},
        {"icc/add_mat_shaper", "abc", &kAddMatShaper, 0},
        {"icc/add_mat_shaper", "abc", &kAddMatShaperDialog, 1},
        {"icc/add_mat_shaper", "nan", &kAddMatShaperDialog, 1},
        {"icc/add_mat_shaper", "false", &kAddMatShaperDialog, 0},
        {"icc/add_mat_shaper", "0", &kAddMatShaperDialog, 0},
        {"icc/add_mat_shaper", "TRUE", &kAddMatShaper, 1},
        {"icc/add_mat_shaper", "1", &kAddMatShaper, 1},
        {"icc/only_mat_shaper", "abc", &kOnlyMatShaper, 0},
        {"icc/only_mat_shaper", "true", &kOnlyMatShaper, 1},
        {"icc/only_mat_shaper", "2", &kOnlyMatShaper, 1},
        {"gui/undecorated", "yes", &kUndecorated, 0},
        {"gui/undecorated", "true", &kUndecorated, 1},
        // A list where a number belongs.
        {"icc/grid_lstar", "30, 40", &kGridLstar, 23},
        {"icc/add_mat_shaper", "true, false", &kAddMatShaperDialog, 1},
    };
    for (const Case& c : cases) {
        // A new file for each case: the store caches a file it has read by its path.
        Store store;
        store.writeOne(QString::fromLatin1(c.key), QString::fromLatin1(c.text));
        const auto settings = store.open();
        // Many rows expect exactly the absent value, so without this check a key that never
        // reached the file would pass them unnoticed.
        ASSERT_TRUE(settings->contains(QString::fromLatin1(c.key))) << c.key << " was not written";
        EXPECT_EQ(c.reader->read(settings.get()), c.expected) << c.reader->name << " of " << c.key << "=" << c.text;
    }
}

TEST_F(SettingsKeysTest, ChooserKeysReadTheirTextsAndNothingElse)
{
    struct Case {
        const char* key;
        const char* text;
        QString (*read)(const QSettings*);
        QString expected;
    };
    // The INI parser splits an unquoted value at its commas into a list, while quotes keep it
    // whole. So the quoted "/tmp/a, b" comes back as one path, and a.icc, b.icc arrives as a
    // two-element list that has to read as empty.
    const Case cases[] = {
        {"proof_dir", "/home/user/icc", SettingsKeys::readProofDir, QStringLiteral("/home/user/icc")},
        {"proof_prf", "*srgb", SettingsKeys::readProofPrf, QStringLiteral("*srgb")},
        {"img_dir", "\"/tmp/a, b\"", SettingsKeys::readImgDir, QStringLiteral("/tmp/a, b")},
        {"img_prf", "monitor.icc", SettingsKeys::readImgPrf, QStringLiteral("monitor.icc")},
        // A list is not a file name.
        {"img_prf", "a.icc, b.icc", SettingsKeys::readImgPrf, QString()},
    };
    for (const Case& c : cases) {
        // A new file for each case: the store caches a file it has read by its path.
        Store store;
        store.writeOne(QString::fromLatin1(c.key), QString::fromLatin1(c.text));
        const auto settings = store.open();
        EXPECT_EQ(c.read(settings.get()), c.expected) << c.key << "=" << c.text;
    }
}

// A value set in this process keeps its QVariant type until it has been through the file, so these
// cases reach the readers with kinds that file text cannot produce, such as a real bool or byte
// array.
TEST_F(SettingsKeysTest, TypedStoredValuesOfTheWrongKindReadAsAbsent)
{
    struct Case {
        const char* key;
        QVariant value;
        const Reader* reader;
        double expected;
    };
    // The kind is judged before the value: the byte array "30" and the bool true could both be
    // converted to an int by QVariant, yet a number key has to read them as absent. Flags are more
    // lenient, since the number 2 counts as true. The float 4.25 is exact in binary, so it equals
    // the double 4.25.
    const Case cases[] = {
        {"icc/grid_lstar", QVariant(kNaN), &kGridLstar, 23},
        {"icc/grid_lstar", QVariant(kInf), &kGridLstar, 64},
        {"icc/grid_lstar", QVariant(-kInf), &kGridLstar, 7},
        {"icc/grid_lstar", QVariant(1e300), &kGridLstar, 64},
        {"icc/grid_lstar", QVariant(qint64(1) << 60), &kGridLstar, 64},
        {"icc/grid_lstar", QVariant(QStringList{"30"}), &kGridLstar, 23},
        {"icc/grid_lstar", QVariant(QByteArray("30")), &kGridLstar, 23},
        {"icc/grid_lstar", QVariant(true), &kGridLstar, 23},
        {"icc/grid_curves", QVariant(-1e300), &kGridCurves, 0},
        {"icc/sigmoid_sh", QVariant(kNaN), &kSigmoidSh, 3.0},
        {"icc/sigmoid_sh", QVariant(4.25f), &kSigmoidSh, 4.25},
        {"icc/associate", QVariant(kNaN), &kAssociate, 1},
        {"draw_curve_res", QVariant(kNaN), &kDrawCurveRes, 64},
        {"icc/version", QVariant(1e300), &kIccVersion, INT_MAX},
        {"icc/add_mat_shaper", QVariant(kNaN), &kAddMatShaperDialog, 1},
        {"icc/add_mat_shaper", QVariant(false), &kAddMatShaperDialog, 0},
        {"icc/add_mat_shaper", QVariant(2), &kAddMatShaper, 1},
        {"gui/undecorated", QVariant(QStringList{"true"}), &kUndecorated, 0},
    };
    Store store;
    for (const Case& c : cases) {
        // One Store serves all rows here because clear() removes the previous row's key. There is
        // no sync between setValue and the read, as the reader has to see the value with its
        // original type.
        const auto settings = store.open();
        settings->clear();
        settings->setValue(QString::fromLatin1(c.key), c.value);
        EXPECT_EQ(c.reader->read(settings.get()), c.expected)
            << c.reader->name << " of " << c.key << " holding a " << c.value.metaType().name();
    }
}

TEST_F(SettingsKeysTest, AdoptedRecordValuesAreBroughtIntoTheReadersRanges)
{
    using namespace SettingsKeys;
    struct IntCase {
        int (*clampAdopted)(int);
        const char* key;
        const Reader* reader;
        int in, out;
    };
    // The version clamp is stricter than its reader: it folds 7 to 1 and -3 to 0, while
    // readIccVersion would return either as stored. The grid clamps use the same limits as their
    // readers, for example 100 to 64 and then 64 read back as 64.
    const IntCase ints[] = {
        {clampAdoptedIccVersion, "icc/version", &kIccVersion, 0, 0},
        {clampAdoptedIccVersion, "icc/version", &kIccVersion, -3, 0},
        {clampAdoptedIccVersion, "icc/version", &kIccVersion, 1, 1},
        {clampAdoptedIccVersion, "icc/version", &kIccVersion, 7, 1},
        {clampAdoptedIccVersion, "icc/version", &kIccVersion, INT_MIN, 0},
        {clampAdoptedGridLstar, "icc/grid_lstar", &kGridLstar, 5, 7},
        {clampAdoptedGridLstar, "icc/grid_lstar", &kGridLstar, 7, 7},
        {clampAdoptedGridLstar, "icc/grid_lstar", &kGridLstar, 33, 33},
        {clampAdoptedGridLstar, "icc/grid_lstar", &kGridLstar, 64, 64},
        {clampAdoptedGridLstar, "icc/grid_lstar", &kGridLstar, 100, 64},
        {clampAdoptedGridLstar, "icc/grid_lstar", &kGridLstar, INT_MIN, 7},
        {clampAdoptedGridLstar, "icc/grid_lstar", &kGridLstar, INT_MAX, 64},
        {clampAdoptedGridCurves, "icc/grid_curves", &kGridCurves, 16, 16},
        {clampAdoptedGridCurves, "icc/grid_curves", &kGridCurves, -1, 0},
        {clampAdoptedGridCurves, "icc/grid_curves", &kGridCurves, 4096, 4096},
        {clampAdoptedGridCurves, "icc/grid_curves", &kGridCurves, 100000, 4096},
        {clampAdoptedGridCurves, "icc/grid_curves", &kGridCurves, INT_MAX, 4096},
    };
    Store store;
    for (const IntCase& c : ints) {
        const int adopted = c.clampAdopted(c.in);
        EXPECT_EQ(adopted, c.out) << c.key << " adopted from " << c.in;
        // What is stored reads back as it was adopted: the clamps and the readers agree.
        const auto settings = store.open();
        settings->setValue(QString::fromLatin1(c.key), adopted);
        settings->sync();
        // A second settings object does the reading, after the sync, to compare the stored value
        // with the adopted one. The temporary lives until the end of the full expression, so its
        // raw pointer stays valid during the call.
        EXPECT_EQ(c.reader->read(store.open().get()), adopted) << c.key << " stored as " << adopted;
        // The meaning of the version survives: 0 or less is version 4, above 0 version 2.
        if (c.clampAdopted == clampAdoptedIccVersion) {
            EXPECT_EQ(adopted > 0, c.in > 0) << c.in;
        }
    }

    struct DoubleCase {
        double in, out;
    };
    // The limits are 1 to 9, those of readSigmoidSh and not those of the dialog's reader, so 0 is
    // raised to 1. NaN takes the default 3 because it has no nearest end. The values are exact in
    // binary, which keeps the equality after storing meaningful.
    const DoubleCase slopes[] = {{kNaN, 3.0}, {0.0, 1.0}, {-4.0, 1.0}, {1.0, 1.0}, {2.5, 2.5},
                                 {9.0, 9.0},  {12.0, 9.0}, {kInf, 9.0}, {-kInf, 1.0}};
    for (const DoubleCase& c : slopes) {
        const double adopted = clampAdoptedSigmoidSh(c.in);
        EXPECT_EQ(adopted, c.out) << "slope adopted from " << c.in;
        const auto settings = store.open();
        settings->setValue(QStringLiteral("icc/sigmoid_sh"), adopted);
        settings->sync();
        EXPECT_EQ(readSigmoidSh(store.open().get()), adopted) << "slope stored as " << adopted;
    }
}

// ---------------------------------------------------------------------------------------------------
// The dialog.

TEST_F(PreferencesTest, FormHasItsLayoutTextsAndTooltips)
{
    Store store;
    const auto settings = store.open();
    // The dialog is not shown in this test. Flags, texts, ranges and grid positions are in place
    // after construction, and the size checked is the one set before anything is displayed.
    Dialog d(settings.get());
    Preferences& dlg = *d.dlg;

    EXPECT_EQ(dlg.objectName(), QStringLiteral("preferences"));
    // Compares the whole set of flags, so an added hint, such as one for a maximise button, fails
    // as surely as a missing one.
    EXPECT_EQ(dlg.windowFlags(), Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                     Qt::WindowCloseButtonHint);
    EXPECT_EQ(dlg.windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(dlg.isModal());
    EXPECT_TRUE(dlg.isSizeGripEnabled());
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Preferences"));
    EXPECT_EQ(dlg.size(), QSize(835, 450));

    QGraphicsViewMap* view = d.view();
    EXPECT_EQ(view->renderHints(), QPainter::Antialiasing | QPainter::TextAntialiasing);
    EXPECT_EQ(view->dragMode(), QGraphicsView::ScrollHandDrag);
    EXPECT_EQ(view->cacheMode(), QGraphicsView::CacheBackground);
    EXPECT_EQ(view->sceneMaxX(), 1023);
    EXPECT_EQ(view->sceneMaxY(), 511);
    EXPECT_EQ(d.get<QGroupBox>("groupBox")->title(), QStringLiteral("Preferences"));

    QComboBox* version = d.version();
    ASSERT_EQ(version->count(), 2);
    EXPECT_EQ(version->itemText(0), QStringLiteral("V4 ICC profile (recommended)"));
    EXPECT_EQ(version->itemText(1), QStringLiteral("V2 ICC profile (compatibility only)"));
    for (int i = 0; i < 2; ++i) {
        const QPixmap icon = version->itemIcon(i).pixmap(20, 20);
        // An icon that could not be loaded gives a null pixmap of size 0 x 0, so the size tells
        // whether the image is there.
        EXPECT_EQ(icon.size(), QSize(20, 20)) << "version icon " << i;
    }
    EXPECT_EQ(version->maxCount(), 2);
    EXPECT_EQ(version->maxVisibleItems(), 2);
    EXPECT_EQ(version->iconSize(), QSize(20, 20));
    EXPECT_EQ(version->minimumHeight(), 30);

    struct Spin {
        QSpinBox* box;
        int min, max, step;
    };
    // The curve points start at 512 here although readGridCurves accepts 0 to 4096. The dialog
    // therefore raises a smaller stored number to 512, and OK writes that back.
    for (const Spin& s : {Spin{d.lstar(), 7, 64, 1}, Spin{d.curvePoints(), 512, 4096, 16},
                          Spin{d.drawRes(), 5, 4096, 16}}) {
        EXPECT_EQ(s.box->minimum(), s.min) << s.box->objectName().toStdString();
        EXPECT_EQ(s.box->maximum(), s.max) << s.box->objectName().toStdString();
        EXPECT_EQ(s.box->singleStep(), s.step) << s.box->objectName().toStdString();
    }
    EXPECT_EQ(d.lstar()->minimumWidth(), 40);
    EXPECT_EQ(d.lstar()->maximumWidth(), 40);
    EXPECT_EQ(d.prelin()->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    EXPECT_EQ(d.prelin()->sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
    EXPECT_TRUE(d.associate()->isTristate());
    EXPECT_EQ(d.associate()->whatsThis(),
              QStringLiteral("Set the profile as the default for the current monitor when saving"));
    EXPECT_TRUE(d.ok()->isDefault());
    EXPECT_EQ(d.ok()->text(), QStringLiteral("OK"));
    EXPECT_EQ(d.cancel()->text(), QStringLiteral("Cancel"));

    // Each widget's place in the grid, its text and its tooltip.
    const QString html = QStringLiteral("<html><head/><body>%1</body></html>");
    const QString lutGrid = html.arg(QStringLiteral("<p>Number of points of  the LUT grid</p>"));
    struct Cell {
        const char* name;
        int row, column, columnSpan;
        QString text, toolTip;
    };
    const Cell cells[] = {
        {"comboProfileVersion", 0, 0, 2, QString(),
         html.arg(QStringLiteral("<p>Which ICC version to use when creating the tweaked profile</p>"))},
        {"labelLstar", 1, 0, 1, QStringLiteral("CLUT Grid points:"), lutGrid},
        {"editLStar", 1, 1, 1, QString(), lutGrid},
        {"labelCurvePoints", 2, 0, 1, QStringLiteral("linearization curve points:"), QString()},
        {"editCurvePoints", 2, 1, 1, QString(),
         html.arg(QStringLiteral("<p>Number of points to use for sigmoidal prelinearization curve</p>"))},
        {"prelin", 3, 0, 2, QString(),
         html.arg(QStringLiteral("<p>Sets the slope of CIE L*a*b prelinearization sigmoidal</p>"))},
        {"labelDrawCurveRes", 5, 0, 1, QStringLiteral("Draw curves at resolution:"), QString()},
        {"editDrawCurveRes", 5, 1, 1, QString(),
         html.arg(QStringLiteral("<p>Points used when drawing curves. Does not affect the profile, only how curves "
                                 "are drawn.</p>"))},
        {"cbDontDark", 7, 0, 2, QStringLiteral("Plain OS GUI appearance (needs restart)"),
         html.arg(QStringLiteral("<p>Uses the themed UI or the default of the OS.</p>"))},
        {"cbMatShaperOnly", 8, 0, 1, QStringLiteral("Matrix-shaper only"), QString()},
        {"cbAddMatShaper", 9, 0, 1, QStringLiteral("Include fallback matrix-shaper tags"),
         html.arg(QStringLiteral("<p>Enable this option to also include matrix-shaper tags from the original "
                                 "profile. </p><p>Some CMMs may use these as a fallback for rendering intents other "
                                 "than perceptual</p>"))},
        {"cbAssociateMonitor", 10, 0, 1, QStringLiteral("Associate with monitor when saving"),
         html.arg(QStringLiteral("<p>When enabled, associates the saved profile to current display.</p><p>When "
                                 "disabled  keeps current display profile untouched and only saves the "
                                 "profile.</p><p>When set to '?', asks what to do when saving</p>"))},
    };
    auto* grid = d.get<QGridLayout>("gridLayout");
    ASSERT_NE(grid, nullptr);
    for (const Cell& c : cells) {
        QWidget* w = d.get<QWidget>(c.name);
        ASSERT_NE(w, nullptr);
        // For a widget that is not in the grid, indexOf gives -1 and getItemPosition leaves these
        // variables alone. The starting values match no row of the table, so such a widget fails
        // the comparison.
        int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(grid->indexOf(w), &row, &column, &rowSpan, &columnSpan);
        EXPECT_EQ(row, c.row) << c.name;
        EXPECT_EQ(column, c.column) << c.name;
        EXPECT_EQ(columnSpan, c.columnSpan) << c.name;
        EXPECT_EQ(w->toolTip(), c.toolTip) << c.name;
        // Only labels and check boxes have their text compared. For the combo box, the spin boxes
        // and the slope row, the table's text is empty and plays no part.
        if (auto* label = qobject_cast<QLabel*>(w)) {
            EXPECT_EQ(label->text(), c.text) << c.name;
            EXPECT_EQ(label->alignment(), Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter) << c.name;
        }
        if (auto* box = qobject_cast<QCheckBox*>(w)) {
            EXPECT_EQ(box->text(), c.text) << c.name;
        }
    }
    // The spacer between the drawing resolution and the check boxes.
    QLayoutItem* spacer = grid->itemAtPosition(6, 0);
    ASSERT_NE(spacer, nullptr);
    EXPECT_NE(spacer->spacerItem(), nullptr);
    EXPECT_EQ(grid->itemAtPosition(4, 0), nullptr) << "row 4 is empty";
}

TEST_F(PreferencesTest, EmptyStoreShowsTheAbsentValuesAndOkStoresExactlyThem)
{
    Store store;
    const auto settings = store.open();
    Dialog d(settings.get());
    d.show();

    EXPECT_EQ(d.version()->currentIndex(), 0);
    EXPECT_EQ(d.version()->currentText(), QStringLiteral("V4 ICC profile (recommended)"));
    EXPECT_EQ(d.lstar()->value(), 23);
    EXPECT_EQ(d.curvePoints()->value(), 1024);
    EXPECT_DOUBLE_EQ(d.prelin()->value(), 3.0);
    EXPECT_EQ(d.drawRes()->value(), 64);
    EXPECT_FALSE(d.plainLook()->isChecked());
    EXPECT_FALSE(d.onlyMatShaper()->isChecked());
    EXPECT_TRUE(d.addMatShaper()->isChecked());
    EXPECT_TRUE(d.addMatShaper()->isEnabled());
    // The stored number is the Qt check state itself: 0 is unchecked, 1 partially checked and 2
    // checked. The absent value 1 therefore shows as the middle state.
    EXPECT_EQ(d.associate()->checkState(), Qt::PartiallyChecked);
    SaveShot(d.dlg.get(), QStringLiteral("preferences_defaults"));

    QTest::mouseClick(d.ok(), Qt::LeftButton);
    EXPECT_EQ(d.dlg->result(), QDialog::Accepted);
    EXPECT_FALSE(d.dlg->isVisible());

    // The values as written, with their types, before the store goes to disk.
    struct Typed {
        const char* key;
        QMetaType::Type type;
    };
    const Typed typed[] = {
        {"icc/version", QMetaType::Int},          {"icc/grid_lstar", QMetaType::Int},
        {"icc/grid_curves", QMetaType::Int},      {"icc/sigmoid_sh", QMetaType::Double},
        {"draw_curve_res", QMetaType::Int},       {"gui/undecorated", QMetaType::Bool},
        {"icc/add_mat_shaper", QMetaType::Bool},  {"icc/only_mat_shaper", QMetaType::Bool},
        {"icc/associate", QMetaType::Int},
    };
    // Checked on the live settings because the file keeps text only: there a double 3.0 and an int
    // 3 both read back as "3", and a wrong type would go unnoticed.
    for (const Typed& t : typed)
        EXPECT_EQ(settings->value(QString::fromLatin1(t.key)).typeId(), (int)t.type) << t.key;
    settings->sync();
    EXPECT_EQ(settings->status(), QSettings::NoError);
    // Comparing whole maps also rejects an extra key, so OK has to write these nine and nothing
    // else. A new preference needs an entry in kAbsentStored.
    EXPECT_EQ(store.contents(), kAbsentStored);
    // The flag the builder leaves out when absent is now stored as the dialog showed it.
    EXPECT_TRUE(SettingsKeys::readAddMatShaper(store.open().get()));
}

TEST_F(PreferencesTest, MatrixShaperOnlyDisablesTheFallbackBoxAtOnceAndKeepsItsMark)
{
    Store store;
    {
        // The inner block destroys this dialog and its settings before the second half opens new
        // ones, so the second dialog's state can only come from what was stored.
        const auto settings = store.open();
        Dialog d(settings.get());
        d.show();
        ClickBox(d.onlyMatShaper());
        EXPECT_TRUE(d.onlyMatShaper()->isChecked());
        EXPECT_FALSE(d.addMatShaper()->isEnabled()) << "disabled at the click, before OK";
        EXPECT_TRUE(d.addMatShaper()->isChecked()) << "keeps its mark";
        // A click on the disabled box changes nothing.
        ClickBox(d.addMatShaper());
        EXPECT_TRUE(d.addMatShaper()->isChecked());
        SaveShot(d.dlg.get(), QStringLiteral("preferences_matrix_shaper_only"));
        QTest::mouseClick(d.ok(), Qt::LeftButton);
        settings->sync();
    }
    // Not const, because operator[] may insert: a missing key yields an empty text, which then
    // fails the comparison.
    auto stored = store.contents();
    EXPECT_EQ(stored["icc/only_mat_shaper"], QStringLiteral("true"));
    EXPECT_EQ(stored["icc/add_mat_shaper"], QStringLiteral("true"));

    // Reopened in that mode the box starts disabled; leaving the mode enables it again.
    const auto settings = store.open();
    Dialog d(settings.get());
    d.show();
    EXPECT_TRUE(d.onlyMatShaper()->isChecked());
    EXPECT_FALSE(d.addMatShaper()->isEnabled());
    ClickBox(d.onlyMatShaper());
    EXPECT_TRUE(d.addMatShaper()->isEnabled());
    // Has an effect only because the click before it enabled the box. In the first half the same
    // click on the disabled box left the mark in place.
    ClickBox(d.addMatShaper());
    EXPECT_FALSE(d.addMatShaper()->isChecked());
    QTest::mouseClick(d.ok(), Qt::LeftButton);
    settings->sync();
    stored = store.contents();
    EXPECT_EQ(stored["icc/only_mat_shaper"], QStringLiteral("false"));
    EXPECT_EQ(stored["icc/add_mat_shaper"], QStringLiteral("false"));
}

TEST_F(PreferencesTest, StoredValuesShowInTheWidgetsRangesAndOkStoresWhatIsShown)
{
    struct Case {
        const char* key;
        const char* text; // as the file holds it
        std::function<QString(const Dialog&)> shown;
        const char* expectedShown;
        const char* expectedStored;
    };
    // Turns a spin box accessor of Dialog into a function that reads the box's value as text. The
    // table is built before a dialog exists, so its rows hold functions that are applied to each
    // case's own dialog later.
    const auto spinText = [](QSpinBox* (Dialog::*spin)() const) {
        return [spin](const Dialog& d) { return QString::number((d.*spin)()->value()); };
    };
    // Each row follows a value through reader, widget and OK. For icc/associate=7 the reader
    // limits it to 2, the box shows state 2 and OK stores "2". For icc/sigmoid_sh=1e300 the chain
    // gives 9 at each step, and for 0.5 the value passes through unchanged.
    const Case cases[] = {
        // A value adopted from an adjustment record may lie below the dialog's range.
        {"icc/grid_curves", "16", spinText(&Dialog::curvePoints), "512", "512"},
        {"icc/grid_curves", "9000", spinText(&Dialog::curvePoints), "4096", "4096"},
        {"icc/grid_lstar", "100", spinText(&Dialog::lstar), "64", "64"},
        {"icc/grid_lstar", "abc", spinText(&Dialog::lstar), "23", "23"},
        {"draw_curve_res", "1", spinText(&Dialog::drawRes), "5", "5"},
        {"draw_curve_res", "nan", spinText(&Dialog::drawRes), "64", "64"},
        {"icc/sigmoid_sh", "0.5", [](const Dialog& d) { return QString::number(d.prelin()->value()); }, "0.5", "0.5"},
        {"icc/sigmoid_sh", "nan", [](const Dialog& d) { return QString::number(d.prelin()->value()); }, "3", "3"},
        {"icc/sigmoid_sh", "1e300", [](const Dialog& d) { return QString::number(d.prelin()->value()); }, "9", "9"},
        {"icc/version", "5", [](const Dialog& d) { return d.version()->currentText(); },
         "V2 ICC profile (compatibility only)", "1"},
        {"icc/version", "-2", [](const Dialog& d) { return d.version()->currentText(); },
         "V4 ICC profile (recommended)", "0"},
        {"icc/associate", "7", [](const Dialog& d) { return QString::number(d.associate()->checkState()); }, "2",
         "2"},
        {"icc/associate", "0", [](const Dialog& d) { return QString::number(d.associate()->checkState()); }, "0",
         "0"},
        {"gui/undecorated", "true", [](const Dialog& d) { return QString::number(d.plainLook()->isChecked()); },
         "1", "true"},
        {"icc/add_mat_shaper", "false",
         [](const Dialog& d) { return QString::number(d.addMatShaper()->isChecked()); }, "0", "false"},
    };
    for (const Case& c : cases) {
        Store store;
        store.writeOne(QString::fromLatin1(c.key), QString::fromLatin1(c.text));
        const auto settings = store.open();
        Dialog d(settings.get());
        d.show();
        EXPECT_EQ(c.shown(d), QString::fromUtf8(c.expectedShown)) << c.key << "=" << c.text;
        QTest::mouseClick(d.ok(), Qt::LeftButton);
        settings->sync();
        auto stored = store.contents();
        // The file started with one key, so nine afterwards means OK writes the full set,
        // including settings the user did not touch.
        EXPECT_EQ(stored.size(), 9u) << c.key << "=" << c.text;
        EXPECT_EQ(stored[QString::fromLatin1(c.key)], QString::fromUtf8(c.expectedStored)) << c.key << "=" << c.text;
    }
}

TEST_F(PreferencesTest, DrawingResolutionRedrawsAtOnceAndTheSlopeAfterTheTick)
{
    Store store;
    const auto settings = store.open();
    Dialog d(settings.get());
    d.show();
    // Without this wait a change tick left over from building the dialog could still be pending,
    // and the wait for the slope's signal further down might catch that one instead.
    Spin(150); // the row's first change ticks have passed
    QGraphicsViewMap* view = d.view();

    // One label in its colour and one curve of draw_curve_res points across the 1024 x 512 scene, from
    // (0, 0) at the bottom left to (1, 1) at the top right.
    const auto labels = LabelItems(view);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0]->text(), QStringLiteral("PCS a*/b* prelinearization"));
    EXPECT_EQ(labels[0]->brush().color().rgba(), 0xFF03A9F4u);
    QPainterPath before = PreviewPath(view);
    ASSERT_EQ(before.elementCount(), 64);
    // Follows from the scene mapping: at x = 0 the curve is 0, giving (0 * 1023 - 1, 1 * 511 - 1)
    // = (-1, 510), and at x = 1 it is 1, giving (1022, -1). Sixty-four points put the last one at
    // index 63.
    EXPECT_DOUBLE_EQ(before.elementAt(0).x, -1.0);
    EXPECT_NEAR(before.elementAt(0).y, 510.0, 1e-3);
    EXPECT_DOUBLE_EQ(before.elementAt(63).x, 1022.0);
    EXPECT_NEAR(before.elementAt(63).y, -1.0, 1e-3);

    // Up arrow: one step of 16 more points, drawn at once.
    d.drawRes()->setFocus();
    QTest::keyClick(d.drawRes(), Qt::Key_Up);
    ASSERT_EQ(d.drawRes()->value(), 80);
    // Taken again at the new resolution, so that the comparison with the steeper curve below sees
    // a difference in slope and not in the number of points.
    before = PreviewPath(view);
    EXPECT_EQ(before.elementCount(), 80);
    EXPECT_EQ(PathItems(view).size(), 1u) << "the old curve is gone";
    EXPECT_EQ(LabelItems(view).size(), 1u) << "the old label is gone";

    // A steeper slope: drawn at the row's next change tick, not before.
    QSignalSpy changed(d.prelin(), &ChannelModifier::valueChanged);
    d.slope()->setFocus();
    QTest::keyClick(d.slope(), Qt::Key_Up);
    ASSERT_DOUBLE_EQ(d.prelin()->value(), 3.1);
    // No wait stands between the key press and this comparison. The row already reports 3.1 while
    // the preview still shows the 3.0 curve, which is what separates a deferred redraw from an
    // immediate one.
    EXPECT_EQ(PreviewPath(view), before) << "redrawn before the tick";
    // Runs the event loop until the row's signal arrives and gives up after 500 ms. Stopping the
    // test here on a timeout keeps the checks below from judging a curve that was not redrawn.
    ASSERT_TRUE(changed.wait(500));
    const QPainterPath after = PreviewPath(view);
    EXPECT_EQ(after.elementCount(), 80);
    EXPECT_NE(after, before) << "not redrawn after the tick";
    // The tolerance of 0.01 is enough to tell the two slopes apart: at x = 0.25 the curve is about
    // 0.1491 for 3.0 and 0.1444 for 3.1, which is some 2.4 units of the scene's height.
    ExpectLogisticPath(before, 3.0);
    ExpectLogisticPath(after, 3.1);
    EXPECT_EQ(d.dlg->result(), 0) << "all of it before OK";
}

TEST_F(PreferencesTest, CancelCloseAndEscapeWriteNothing)
{
    struct Case {
        const char* name;
        std::function<void(Dialog&)> dismiss;
    };
    const Case cases[] = {
        {"Cancel", [](Dialog& d) { QTest::mouseClick(d.cancel(), Qt::LeftButton); }},
        // What the title bar's close button does; the offscreen platform draws no title bar.
        {"close button", [](Dialog& d) { d.dlg->close(); }},
        {"Escape", [](Dialog& d) { QTest::keyClick(d.dlg.get(), Qt::Key_Escape); }},
    };
    for (const Case& c : cases) {
        Store store;
        // The value abc is there on purpose: the dialog shows 64 for it, so writing the shown
        // values back would alter the file even where the user changed nothing. Only three keys
        // are present, which also exposes added ones.
        store.writeText("[General]\ndraw_curve_res=abc\n\n[icc]\ngrid_lstar=33\nonly_mat_shaper=false\n");
        const QByteArray original = store.bytes();
        const auto settings = store.open();
        Dialog d(settings.get());
        bool wasModal = false;
        // Has to be set up before exec(), which does not return until the dialog is dismissed. The
        // callback runs inside that call, so the locals it captures by reference are still alive.
        const auto answered = WhenModal([&](QWidget* modal) {
            wasModal = modal == d.dlg.get();
            ClickBox(d.onlyMatShaper());
            ClickBox(d.associate());
            QTest::keyClick(d.lstar(), Qt::Key_Up);
            QTest::keyClick(d.slope(), Qt::Key_Up);
            Spin(80); // the slope's tick comes and goes
            c.dismiss(d);
        });
        EXPECT_EQ(d.dlg->exec(), QDialog::Rejected) << c.name;
        EXPECT_TRUE(*answered) << c.name;
        EXPECT_TRUE(wasModal) << c.name;
        // The stored 33 plus one key press gives 34. This rules out a file that stayed the same
        // merely because the input never reached the widgets.
        EXPECT_EQ(d.lstar()->value(), 34) << c.name << ": the edits were made";
        // Pushes pending changes to disk. A stray setValue could otherwise sit in memory while the
        // bytes compared next still looked untouched.
        settings->sync();
        EXPECT_EQ(store.bytes(), original) << c.name;
        EXPECT_EQ(settings->allKeys().size(), 3) << c.name;
    }
}

TEST_F(PreferencesTest, AssociationBoxCyclesThroughItsThreeStatesByClicks)
{
    // From the absent "ask", each opening reads the last stored state and one click moves it on.
    Store store;
    // The rows depend on each other: one Store is kept through the loop, so each dialog opens with
    // what the previous click stored. From the absent 1 the clicks give 2, 0, 1 and 2 again, and
    // the fourth step shows that the cycle closes.
    const struct {
        Qt::CheckState shownBefore;
        const char* stored;
    } steps[] = {
        {Qt::PartiallyChecked, "2"},
        {Qt::Checked, "0"},
        {Qt::Unchecked, "1"},
        {Qt::PartiallyChecked, "2"},
    };
    for (const auto& step : steps) {
        const auto settings = store.open();
        Dialog d(settings.get());
        // The click on OK is what lets exec() below return. The state is checked first, because
        // the following click changes it.
        const auto answered = WhenModal([&](QWidget*) {
            EXPECT_EQ(d.associate()->checkState(), step.shownBefore);
            ClickBox(d.associate());
            QTest::mouseClick(d.ok(), Qt::LeftButton);
        });
        EXPECT_EQ(d.dlg->exec(), QDialog::Accepted);
        EXPECT_TRUE(*answered);
        settings->sync();
        EXPECT_EQ(store.contents()["icc/associate"], QString::fromLatin1(step.stored));
    }
}

TEST_F(PreferencesTest, SlopeRowIsAPlainSigmoidWithoutChooserOrLock)
{
    // Repeats the checks under both settings of gui/undecorated, since the row must hide the same
    // parts whichever look is chosen.
    for (const char* undecorated : {"false", "true"}) {
        Store store;
        store.writeOne(QStringLiteral("gui/undecorated"), QString::fromLatin1(undecorated));
        const auto settings = store.open();
        Dialog d(settings.get());
        d.show();
        ChannelModifier* row = d.prelin();
        EXPECT_EQ(row->currentFunction(), ChannelModifier::PlainSigmoid) << undecorated;
        // Hidden children are meaningful only because the dialog was shown: in a window not yet
        // shown isVisible() is false for all of them. The label and the slope box, expected
        // visible below, confirm that the window is up.
        EXPECT_FALSE(row->findChild<QComboBox*>(QStringLiteral("familyChooser"))->isVisible()) << undecorated;
        EXPECT_FALSE(row->findChild<QComboBox*>(QStringLiteral("correlateChooser"))->isVisible()) << undecorated;
        EXPECT_FALSE(row->lockable()) << undecorated;
        EXPECT_FALSE(row->findChild<QToolButton*>(QStringLiteral("lockButton"))->isVisible()) << undecorated;
        auto* label = row->findChild<QLabel*>(QStringLiteral("componentLabel"));
        EXPECT_TRUE(label->isVisible()) << undecorated;
        EXPECT_EQ(label->text(), QStringLiteral("PCS prelin:")) << undecorated;
        EXPECT_EQ(row->component(), QStringLiteral("PCS prelin:")) << undecorated;
        // The slope alone: the sigmoid has no offset.
        EXPECT_TRUE(d.slope()->isVisible()) << undecorated;
        EXPECT_FALSE(row->findChild<QDoubleSpinBox*>(QStringLiteral("offsetSpin"))->isVisible()) << undecorated;
        // The box goes down to 0, matching readSigmoidShForDialog, although readSigmoidSh does not
        // return less than 1. A slope of 0.5 can therefore be shown and stored here and still read
        // as 1 there.
        EXPECT_EQ(d.slope()->minimum(), 0.0);
        EXPECT_EQ(d.slope()->maximum(), 9.0);
        // Compared as a std::string because == on two char pointers would compare addresses and
        // not the texts.
        if (std::string(undecorated) == "true") SaveShot(d.dlg.get(), QStringLiteral("preferences_plain_look"));
    }
}
