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

// Failures show texts as texts.
static void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A settings file of its own in a scratch folder, in the INI format the program's store uses.
struct Store {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("pravelle.ini"));

    std::unique_ptr<QSettings> open() const { return std::make_unique<QSettings>(path, QSettings::IniFormat); }

    // Writes the file's text as a hand-edited (or hostile) file would hold it.
    void writeText(const QByteArray& text) const
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(text), text.size());
    }
    // One key with its value as written in the file: "icc/x" goes to section [icc], a key without a
    // section to [General].
    void writeOne(const QString& key, const QString& value) const
    {
        const qsizetype slash = key.indexOf(QLatin1Char('/'));
        const QString section = slash < 0 ? QStringLiteral("General") : key.left(slash);
        const QString name = slash < 0 ? key : key.mid(slash + 1);
        writeText(QStringLiteral("[%1]\n%2=%3\n").arg(section, name, value).toUtf8());
    }
    QByteArray bytes() const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Every key of the file and its value's text, as a fresh reader of the file sees them.
    std::map<QString, QString> contents() const
    {
        std::map<QString, QString> out;
        const auto s = open();
        for (const QString& k : s->allKeys()) out[k] = s->value(k).toString();
        return out;
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------------
// The settings keys and their readers.

namespace {

// A reader under test, its result as a double (flags as 0 and 1).
struct Reader {
    const char* name;
    std::function<double(const QSettings*)> read;
};

const Reader kIccVersion{"readIccVersion", [](const QSettings* s) { return SettingsKeys::readIccVersion(s); }};
const Reader kIccVersionIndex{"readIccVersionIndex",
                              [](const QSettings* s) { return SettingsKeys::readIccVersionIndex(s); }};
const Reader kGridLstar{"readGridLstar", [](const QSettings* s) { return SettingsKeys::readGridLstar(s); }};
const Reader kGridCurves{"readGridCurves", [](const QSettings* s) { return SettingsKeys::readGridCurves(s); }};
const Reader kSigmoidSh{"readSigmoidSh", [](const QSettings* s) { return SettingsKeys::readSigmoidSh(s); }};
const Reader kSigmoidShDialog{"readSigmoidShForDialog",
                              [](const QSettings* s) { return SettingsKeys::readSigmoidShForDialog(s); }};
const Reader kAddMatShaper{"readAddMatShaper", [](const QSettings* s) { return SettingsKeys::readAddMatShaper(s); }};
const Reader kAddMatShaperDialog{"readAddMatShaperForDialog",
                                 [](const QSettings* s) { return SettingsKeys::readAddMatShaperForDialog(s); }};
const Reader kOnlyMatShaper{"readOnlyMatShaper",
                            [](const QSettings* s) { return SettingsKeys::readOnlyMatShaper(s); }};
const Reader kAssociate{"readAssociate", [](const QSettings* s) { return SettingsKeys::readAssociate(s); }};
const Reader kDrawCurveRes{"readDrawCurveRes", [](const QSettings* s) { return SettingsKeys::readDrawCurveRes(s); }};
const Reader kUndecorated{"readUndecorated", [](const QSettings* s) { return SettingsKeys::readUndecorated(s); }};

} // namespace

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
    EXPECT_EQ(SettingsKeys::readProofPrf(nullptr), QString());
}

TEST_F(SettingsKeysTest, HostileFileValuesReadAsAbsentOrAreBroughtIntoTheReadersRanges)
{
    struct Case {
        const char* key; // the key's text in the store
        const char* text; // the value as the file holds it
        const Reader* reader;
        double expected;
    };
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

TEST_F(SettingsKeysTest, TypedStoredValuesOfTheWrongKindReadAsAbsent)
{
    struct Case {
        const char* key;
        QVariant value;
        const Reader* reader;
        double expected;
    };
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
        EXPECT_EQ(c.reader->read(store.open().get()), adopted) << c.key << " stored as " << adopted;
        // The meaning of the version survives: 0 or less is version 4, above 0 version 2.
        if (c.clampAdopted == clampAdoptedIccVersion) {
            EXPECT_EQ(adopted > 0, c.in > 0) << c.in;
        }
    }

    struct DoubleCase {
        double in, out;
    };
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

