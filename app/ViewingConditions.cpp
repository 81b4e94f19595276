/*
 * Runs the dialog in which viewing conditions are picked and edited, and keeps the list of presets
 * behind it. One index runs over the built-in presets first and the user's after them; the combo
 * boxes, lookup, save and remove all count that way. Choosing a preset fills the editors, and each
 * editor then brings its partner (slider, list or temperature) into line. A shared flag,
 * updating_, stops those programmatic changes from answering each other. User presets are read
 * from the settings once, at construction, changed in memory, and written back when one is saved
 * or removed.
 */
#include "ViewingConditions.h"

#include "ui_ViewingConditions.h"

#include <QApplication>
#include <QComboBox>
#include <QIcon>
#include <QInputDialog>
#include <QMessageBox>
#include <QSettings>
#include <QVariant>

#include <array>
#include <cmath>
#include <cstdint>

#include "kro.h"

namespace {

// One row of the white-point list. Its position is also its index in comboWhitePoint, so the list
// and the table must be filled in the same order.
struct WhitePointRow {
    const char* name;
    double x, y;
    // Whole kelvins, so tempChanged() can compare it with the spin box exactly, without a
    // tolerance.
    int32_t K;
    const char* comment;
};

// Named illuminants: CIE 1931 2 degree chromaticity and correlated colour temperature. Row 0 stands for
// a white that is none of them.
constexpr std::array<WhitePointRow, 21> kWhitePoints = {{
    {"Other", 0, 0, 0, "Other"},
    {"A", 0.44757, 0.40745, 2856, "Incandescent / Tungsten"},
    {"B", 0.34842, 0.35161, 4874, "(obsolete) Direct sunlight at noon"},
    {"C", 0.31006, 0.31616, 6774, "(obsolete) Average / North sky Daylight"},
    {"D50", 0.34567, 0.3585, 5003, "Horizon Light. ICC profile PCS"},
    {"D55", 0.33242, 0.34743, 5503, "Mid-morning / Mid-afternoon Daylight"},
    {"D65", 0.31271, 0.32902, 6504, "Noon Daylight: Television, sRGB color space"},
    {"D75", 0.29902, 0.31485, 7504, "North sky Daylight"},
    {"E", 1.0 / 3.0, 1.0 / 3.0, 5454, "Equal energy"},
    {"F1", 0.3131, 0.33727, 6430, "Daylight Fluorescent"},
    {"F2", 0.37208, 0.37529, 4230, "Cool White Fluorescent"},
    {"F3", 0.4091, 0.3943, 3450, "White Fluorescent"},
    {"F4", 0.44018, 0.40329, 2940, "Warm White Fluorescent"},
    {"F5", 0.31379, 0.34531, 6350, "Daylight Fluorescent"},
    {"F6", 0.3779, 0.38835, 4150, "Lite White Fluorescent"},
    {"F7", 0.31292, 0.32933, 6500, "D65 simulator, Daylight simulator"},
    {"F8", 0.34588, 0.35875, 5000, "D50 simulator, Sylvania F40 Design 50"},
    {"F9", 0.37417, 0.37281, 4150, "Cool White Deluxe Fluorescent"},
    {"F10", 0.34609, 0.35986, 5000, "Philips TL85, Ultralume 50"},
    {"F11", 0.38052, 0.37713, 4000, "Philips TL84, Ultralume 40"},
    {"F12", 0.43695, 0.40441, 3000, "Philips TL83, Ultralume 30"},
}};

// One point of the black-body table. getLowerTable() finds a row by its position, not by searching
// K, so the rows must stay in ascending steps of 10 K without gaps.
struct PlanckRow {
    int32_t K;
    double x, y;
};

// The black-body locus below the range of the CIE daylight locus, 1000 K to 4000 K in steps of 10 K:
// Planck's law M(l, T) = l^-5 / (exp(c2 / (l T)) - 1), c2 = 1.438777e-2 m K, summed at every nanometre
// from 360 nm to 830 nm against the CIE 1931 2 degree colour-matching functions (the 1 nm table), then
// x = X / (X + Y + Z), y = Y / (X + Y + Z). The published locus points 1000 K (0.65275, 0.34446) and
// 2850 K (0.44799, 0.40756) agree with these rows to about 1e-6.
constexpr std::array<PlanckRow, 301> kPlanckian = {{
    {1000, 0.652750723, 0.344461631},
    {1010, 0.651339500, 0.345709583},
    {1020, 0.649930761, 0.346948165},
    {1030, 0.648524564, 0.348177180},
    {1040, 0.647120965, 0.349396439},
    {1050, 0.645720012, 0.350605760},
    {1060, 0.644321749, 0.351804973},
    {1070, 0.642926217, 0.352993914},
    {1080, 0.641533451, 0.354172425},
    {1090, 0.640143484, 0.355340359},
    {1100, 0.638756344, 0.356497575},
    {1110, 0.637372056, 0.357643938},
    {1120, 0.635990645, 0.358779323},
    {1130, 0.634612129, 0.359903609},
    {1140, 0.633236526, 0.361016683},
    {1150, 0.631863853, 0.362118439},
    {1160, 0.630494122, 0.363208776},
    {1170, 0.629127346, 0.364287601},
    {1180, 0.627763536, 0.365354824},
    {1190, 0.626402700, 0.366410365},
    {1200, 0.625044847, 0.367454147},
    {1210, 0.623689983, 0.368486098},
    {1220, 0.622338115, 0.369506155},
    {1230, 0.620989248, 0.370514256},
    {1240, 0.619643386, 0.371510347},
    {1250, 0.618300533, 0.372494379},
    {1260, 0.616960694, 0.373466307},
    {1270, 0.615623872, 0.374426090},
    {1280, 0.614290069, 0.375373695},
    {1290, 0.612959290, 0.376309090},
    {1300, 0.611631536, 0.377232249},
    {1310, 0.610306812, 0.378143151},
    {1320, 0.608985119, 0.379041779},
    {1330, 0.607666461, 0.379928118},
    {1340, 0.606350842, 0.380802162},
    {1350, 0.605038265, 0.381663903},
    {1360, 0.603728733, 0.382513341},
    {1370, 0.602422250, 0.383350478},
    {1380, 0.601118822, 0.384175320},
    {1390, 0.599818452, 0.384987878},
    {1400, 0.598521145, 0.385788164},
    {1410, 0.597226908, 0.386576196},
    {1420, 0.595935745, 0.387351992},
    {1430, 0.594647663, 0.388115576},
    {1440, 0.593362669, 0.388866974},
    {1450, 0.592080769, 0.389606216},
    {1460, 0.590801971, 0.390333333},
    {1470, 0.589526283, 0.391048361},
    {1480, 0.588253712, 0.391751337},
    {1490, 0.586984269, 0.392442301},
    {1500, 0.585717961, 0.393121298},
    {1510, 0.584454798, 0.393788371},
    {1520, 0.583194790, 0.394443570},
    {1530, 0.581937947, 0.395086945},
    {1540, 0.580684280, 0.395718548},
    {1550, 0.579433801, 0.396338435},
    {1560, 0.578186519, 0.396946661},
    {1570, 0.576942447, 0.397543287},
    {1580, 0.575701597, 0.398128373},
    {1590, 0.574463981, 0.398701982},
    {1600, 0.573229612, 0.399264180},
    {1610, 0.571998502, 0.399815031},
    {1620, 0.570770664, 0.400354606},
    {1630, 0.569546113, 0.400882973},
    {1640, 0.568324861, 0.401400205},
    {1650, 0.567106922, 0.401906374},
    {1660, 0.565892310, 0.402401554},
    {1670, 0.564681039, 0.402885821},
    {1680, 0.563473124, 0.403359253},
    {1690, 0.562268578, 0.403821928},
    {1700, 0.561067416, 0.404273925},
    {1710, 0.559869653, 0.404715324},
    {1720, 0.558675303, 0.405146209},
    {1730, 0.557484381, 0.405566661},
    {1740, 0.556296901, 0.405976764},
    {1750, 0.555112879, 0.406376603},
    {1760, 0.553932329, 0.406766263},
    {1770, 0.552755266, 0.407145831},
    {1780, 0.551581704, 0.407515393},
    {1790, 0.550411658, 0.407875038},
    {1800, 0.549245142, 0.408224853},
    {1810, 0.548082172, 0.408564928},
    {1820, 0.546922760, 0.408895352},
    {1830, 0.545766923, 0.409216216},
    {1840, 0.544614673, 0.409527610},
    {1850, 0.543466025, 0.409829624},
    {1860, 0.542320993, 0.410122350},
    {1870, 0.541179591, 0.410405880},
    {1880, 0.540041831, 0.410680306},
    {1890, 0.538907727, 0.410945720},
    {1900, 0.537777293, 0.411202214},
    {1910, 0.536650541, 0.411449882},
    {1920, 0.535527485, 0.411688815},
    {1930, 0.534408136, 0.411919106},
    {1940, 0.533292506, 0.412140849},
    {1950, 0.532180609, 0.412354137},
    {1960, 0.531072455, 0.412559062},
    {1970, 0.529968056, 0.412755718},
    {1980, 0.528867424, 0.412944197},
    {1990, 0.527770569, 0.413124592},
    {2000, 0.526677501, 0.413296996},
    {2010, 0.525588232, 0.413461502},
    {2020, 0.524502772, 0.413618201},
    {2030, 0.523421129, 0.413767187},
    {2040, 0.522343314, 0.413908550},
    {2050, 0.521269335, 0.414042383},
    {2060, 0.520199202, 0.414168778},
    {2070, 0.519132923, 0.414287825},
    {2080, 0.518070506, 0.414399615},
    {2090, 0.517011960, 0.414504238},
    {2100, 0.515957290, 0.414601786},
    {2110, 0.514906506, 0.414692347},
    {2120, 0.513859613, 0.414776011},
    {2130, 0.512816618, 0.414852867},
    {2140, 0.511777527, 0.414923004},
    {2150, 0.510742346, 0.414986509},
    {2160, 0.509711081, 0.415043471},
    {2170, 0.508683736, 0.415093976},
    {2180, 0.507660317, 0.415138111},
    {2190, 0.506640827, 0.415175961},
    {2200, 0.505625272, 0.415207614},
    {2210, 0.504613654, 0.415233153},
    {2220, 0.503605978, 0.415252664},
    {2230, 0.502602246, 0.415266230},
    {2240, 0.501602460, 0.415273935},
    {2250, 0.500606624, 0.415275861},
    {2260, 0.499614740, 0.415272090},
    {2270, 0.498626808, 0.415262706},
    {2280, 0.497642832, 0.415247787},
    {2290, 0.496662810, 0.415227415},
    {2300, 0.495686745, 0.415201669},
    {2310, 0.494714637, 0.415170630},
    {2320, 0.493746485, 0.415134374},
    {2330, 0.492782290, 0.415092980},
    {2340, 0.491822051, 0.415046525},
    {2350, 0.490865766, 0.414995086},
    {2360, 0.489913436, 0.414938738},
    {2370, 0.488965058, 0.414877557},
    {2380, 0.488020630, 0.414811618},
    {2390, 0.487080150, 0.414740993},
    {2400, 0.486143616, 0.414665757},
    {2410, 0.485211026, 0.414585982},
    {2420, 0.484282375, 0.414501739},
    {2430, 0.483357661, 0.414413100},
    {2440, 0.482436880, 0.414320135},
    {2450, 0.481520029, 0.414222914},
    {2460, 0.480607102, 0.414121506},
    {2470, 0.479698097, 0.414015979},
    {2480, 0.478793007, 0.413906402},
    {2490, 0.477891828, 0.413792840},
    {2500, 0.476994554, 0.413675361},
    {2510, 0.476101181, 0.413554030},
    {2520, 0.475211702, 0.413428911},
    {2530, 0.474326111, 0.413300070},
    {2540, 0.473444403, 0.413167569},
    {2550, 0.472566570, 0.413031471},
    {2560, 0.471692606, 0.412891839},
    {2570, 0.470822504, 0.412748734},
    {2580, 0.469956257, 0.412602216},
    {2590, 0.469093857, 0.412452347},
    {2600, 0.468235296, 0.412299184},
    {2610, 0.467380567, 0.412142788},
    {2620, 0.466529662, 0.411983215},
    {2630, 0.465682573, 0.411820524},
    {2640, 0.464839290, 0.411654770},
    {2650, 0.463999805, 0.411486011},
    {2660, 0.463164110, 0.411314301},
    {2670, 0.462332196, 0.411139696},
    {2680, 0.461504052, 0.410962248},
    {2690, 0.460679670, 0.410782013},
    {2700, 0.459859040, 0.410599041},
    {2710, 0.459042152, 0.410413386},
    {2720, 0.458228996, 0.410225099},
    {2730, 0.457419563, 0.410034230},
    {2740, 0.456613842, 0.409840831},
    {2750, 0.455811822, 0.409644949},
    {2760, 0.455013492, 0.409446636},
    {2770, 0.454218844, 0.409245937},
    {2780, 0.453427864, 0.409042902},
    {2790, 0.452640543, 0.408837578},
    {2800, 0.451856868, 0.408630010},
    {2810, 0.451076830, 0.408420246},
    {2820, 0.450300416, 0.408208329},
    {2830, 0.449527615, 0.407994304},
    {2840, 0.448758415, 0.407778217},
    {2850, 0.447992805, 0.407560110},
    {2860, 0.447230772, 0.407340026},
    {2870, 0.446472304, 0.407118007},
    {2880, 0.445717391, 0.406894096},
    {2890, 0.444966018, 0.406668333},
    {2900, 0.444218174, 0.406440759},
    {2910, 0.443473847, 0.406211414},
    {2920, 0.442733024, 0.405980338},
    {2930, 0.441995692, 0.405747570},
    {2940, 0.441261840, 0.405513148},
    {2950, 0.440531453, 0.405277110},
    {2960, 0.439804519, 0.405039494},
    {2970, 0.439081026, 0.404800336},
    {2980, 0.438360960, 0.404559673},
    {2990, 0.437644308, 0.404317540},
    {3000, 0.436931057, 0.404073973},
    {3010, 0.436221194, 0.403829008},
    {3020, 0.435514706, 0.403582677},
    {3030, 0.434811579, 0.403335015},
    {3040, 0.434111801, 0.403086055},
    {3050, 0.433415356, 0.402835831},
    {3060, 0.432722233, 0.402584374},
    {3070, 0.432032418, 0.402331717},
    {3080, 0.431345897, 0.402077891},
    {3090, 0.430662656, 0.401822927},
    {3100, 0.429982682, 0.401566855},
    {3110, 0.429305961, 0.401309706},
    {3120, 0.428632480, 0.401051509},
    {3130, 0.427962224, 0.400792294},
    {3140, 0.427295181, 0.400532089},
    {3150, 0.426631335, 0.400270922},
    {3160, 0.425970674, 0.400008822},
    {3170, 0.425313184, 0.399745816},
    {3180, 0.424658850, 0.399481932},
    {3190, 0.424007658, 0.399217195},
    {3200, 0.423359596, 0.398951632},
    {3210, 0.422714649, 0.398685269},
    {3220, 0.422072802, 0.398418131},
    {3230, 0.421434043, 0.398150244},
    {3240, 0.420798356, 0.397881632},
    {3250, 0.420165729, 0.397612320},
    {3260, 0.419536147, 0.397342331},
    {3270, 0.418909597, 0.397071689},
    {3280, 0.418286063, 0.396800417},
    {3290, 0.417665533, 0.396528538},
    {3300, 0.417047993, 0.396256075},
    {3310, 0.416433428, 0.395983049},
    {3320, 0.415821824, 0.395709483},
    {3330, 0.415213168, 0.395435397},
    {3340, 0.414607445, 0.395160813},
    {3350, 0.414004642, 0.394885752},
    {3360, 0.413404745, 0.394610234},
    {3370, 0.412807740, 0.394334279},
    {3380, 0.412213612, 0.394057907},
    {3390, 0.411622349, 0.393781137},
    {3400, 0.411033936, 0.393503989},
    {3410, 0.410448360, 0.393226481},
    {3420, 0.409865606, 0.392948632},
    {3430, 0.409285661, 0.392670459},
    {3440, 0.408708511, 0.392391982},
    {3450, 0.408134143, 0.392113217},
    {3460, 0.407562542, 0.391834182},
    {3470, 0.406993695, 0.391554894},
    {3480, 0.406427588, 0.391275370},
    {3490, 0.405864208, 0.390995626},
    {3500, 0.405303541, 0.390715678},
    {3510, 0.404745574, 0.390435542},
    {3520, 0.404190292, 0.390155234},
    {3530, 0.403637683, 0.389874770},
    {3540, 0.403087732, 0.389594164},
    {3550, 0.402540427, 0.389313431},
    {3560, 0.401995754, 0.389032587},
    {3570, 0.401453700, 0.388751644},
    {3580, 0.400914251, 0.388470618},
    {3590, 0.400377394, 0.388189523},
    {3600, 0.399843116, 0.387908371},
    {3610, 0.399311403, 0.387627177},
    {3620, 0.398782242, 0.387345953},
    {3630, 0.398255621, 0.387064713},
    {3640, 0.397731526, 0.386783469},
    {3650, 0.397209943, 0.386502234},
    {3660, 0.396690861, 0.386221020},
    {3670, 0.396174266, 0.385939839},
    {3680, 0.395660145, 0.385658703},
    {3690, 0.395148484, 0.385377624},
    {3700, 0.394639272, 0.385096612},
    {3710, 0.394132496, 0.384815680},
    {3720, 0.393628142, 0.384534838},
    {3730, 0.393126199, 0.384254096},
    {3740, 0.392626652, 0.383973467},
    {3750, 0.392129490, 0.383692960},
    {3760, 0.391634701, 0.383412585},
    {3770, 0.391142271, 0.383132352},
    {3780, 0.390652188, 0.382852272},
    {3790, 0.390164439, 0.382572354},
    {3800, 0.389679013, 0.382292607},
    {3810, 0.389195897, 0.382013041},
    {3820, 0.388715079, 0.381733665},
    {3830, 0.388236546, 0.381454487},
    {3840, 0.387760286, 0.381175518},
    {3850, 0.387286287, 0.380896765},
    {3860, 0.386814538, 0.380618237},
    {3870, 0.386345025, 0.380339942},
    {3880, 0.385877737, 0.380061888},
    {3890, 0.385412663, 0.379784084},
    {3900, 0.384949789, 0.379506537},
    {3910, 0.384489105, 0.379229254},
    {3920, 0.384030598, 0.378952244},
    {3930, 0.383574257, 0.378675515},
    {3940, 0.383120071, 0.378399072},
    {3950, 0.382668026, 0.378122923},
    {3960, 0.382218113, 0.377847075},
    {3970, 0.381770319, 0.377571536},
    {3980, 0.381324634, 0.377296311},
    {3990, 0.380881044, 0.377021407},
    {4000, 0.380439540, 0.376746831},
}};

// Bounds the list row derived from a surround value: values of 2 and above all show row 2, the
// last.
constexpr int kSurroundItems = 3;
constexpr double kLaScale = 5.665185;   // slider steps: La + 4.5 = 4.79675 exp(v 5.665185 / 100)
constexpr double kLaBase = 4.79675;
constexpr double kLaOffset = 4.5;
constexpr double kPi = 3.14159265358979323846;

// Sets the re-entry flag for its lifetime and restores what it was.
class Updating {
public:
    // Keeps the earlier value instead of assuming false, so a nested guard that ends first leaves
    // the flag raised for the outer one.
    explicit Updating(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
    ~Updating() { flag_ = was_; }
    // A copy would restore the flag a second time, at the end of its own life, so copying is ruled
    // out.
    Updating(const Updating&) = delete;
    Updating& operator=(const Updating&) = delete;

private:
    bool& flag_;
    bool was_;
};

QString displayName() { return QGuiApplication::applicationDisplayName(); }

// Whether x, y is the chromaticity of a colour with positive luminance: y above 0 and x + y below 1.
bool isChromaticity(double x, double y)
{
    // The finite tests come first because a NaN or an infinity has no place in the later
    // conversion to XYZ. The strict x + y < 1 leaves a positive z = 1 - x - y, and y > 0 is needed
    // because the conversion divides by y.
    return std::isfinite(x) && std::isfinite(y) && x >= 0.0 && y > 0.0 && x + y < 1.0;
}

} // namespace

ViewingConditions::ViewingConditions(QSettings* settings, const QString& key, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::viewingConditions>()), settings_(settings), key_(key)
{
    // The preset type has to be known to Qt's meta-type system before the settings value is turned
    // into a list of entries at the end of this constructor.
    ViewingConditionsEntry::registerMetaType();
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    // The list is filled before its signal is connected: adding the first item makes it current,
    // which would otherwise already run loadWhitePointPreset() and overwrite the editors.
    for (const WhitePointRow& row : kWhitePoints) ui_->comboWhitePoint->addItem(QString::fromLatin1(row.name));

    // These signals fire for changes made by code as well as by the user. That is why the slots
    // that write to other editors test updating_ first and raise it while they write.
    connect(ui_->comboWhitePoint, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ViewingConditions::loadWhitePointPreset);
    connect(ui_->editX, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &ViewingConditions::guessWhitePointPreset);
    connect(ui_->editY, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &ViewingConditions::guessWhitePointPreset);
    connect(ui_->editTempK, QOverload<int>::of(&QSpinBox::valueChanged), this, &ViewingConditions::tempChanged);
    connect(ui_->comboSurround, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ViewingConditions::loadSurroundPreset);
    connect(ui_->editSurround, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &ViewingConditions::surroundChanged);
    connect(ui_->sliderSurround, &QSlider::valueChanged, this, &ViewingConditions::sliderSurroundChanged);
    connect(ui_->editLa, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, &ViewingConditions::LaChanged);
    connect(ui_->sliderLa, &QSlider::valueChanged, this, &ViewingConditions::sliderLaChanged);
    connect(ui_->editYb, QOverload<int>::of(&QSpinBox::valueChanged), this, &ViewingConditions::YbChanged);
    connect(ui_->sliderYb, &QSlider::valueChanged, this, &ViewingConditions::sliderYbChanged);
    // Reached when the user picks another preset. fillCombo() blocks this signal while it rebuilds
    // the list and calls loadPreset() itself.
    connect(ui_->comboPreset, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &ViewingConditions::loadPreset);
    connect(ui_->btnClose, &QPushButton::clicked, this, &ViewingConditions::close);
    connect(ui_->btnSave, &QPushButton::clicked, this, &ViewingConditions::save);

    // A missing key gives an empty list. Without a settings object the dialog still works, but its
    // user presets last no longer than the object does.
    if (settings_ != nullptr) user_ = settings_->value(key_).value<QList<ViewingConditionsEntry>>();
}

ViewingConditions::~ViewingConditions() = default;

// Runs the dialog modally. The list is refilled on each call because fromCGATS() may have added
// presets since the last one. On return index holds the preset shown last, even when the dialog
// was closed without saving, so a caller that wants to ignore a cancelled choice must look at the
// result.
int ViewingConditions::edit(int& index)
{
    fillCombo(ui_->comboPreset, index);
    const int result = exec();
    index = ui_->comboPreset->currentIndex();
    return result;
}

// Fills the dialog's own preset list or a box passed in by a caller, so that both use the same
// indices. An index past the end falls back to 0; a negative one leaves the selection Qt makes
// when the first item is added.
void ViewingConditions::fillCombo(QComboBox* box, int index)
{
    // Clearing and refilling moves the current index to -1 and then to 0, and listeners would
    // react to both. The earlier blocking state is restored afterwards, in case the caller had
    // blocked the box already.
    const bool wasBlocked = box->blockSignals(true);
    box->clear();
    const QIcon builtinIcon(QStringLiteral(":/viewing_icon_black.png"));
    const QIcon userIcon(QStringLiteral(":/viewing_icon_user.png"));
    const QStringList names = titles();
    for (int i = 0; i < names.size(); ++i)
        box->addItem(i < ViewingConditionsEntry::kBuiltinCount ? builtinIcon : userIcon, names.at(i));
    if (index >= 0) box->setCurrentIndex(index < box->count() ? index : 0);
    box->blockSignals(wasBlocked);
    // With its signals blocked the dialog has not heard of the new selection, so the editors are
    // loaded here, once. Another box has no editors to load.
    if (box == ui_->comboPreset) loadPreset();
}

// The names in index order, built-in ones first. The mapping back in conditions() relies on there
// being exactly kBuiltinCount built-in names ahead of the user's.
QStringList ViewingConditions::titles() const
{
    QStringList names;
    for (const ViewingConditionsEntry& entry : ViewingConditionsEntry::builtins()) names.append(entry.name);
    for (const ViewingConditionsEntry& entry : user_) names.append(entry.name);
    return names;
}

// Maps a list index to its entry, or to null when it is negative or past the end. With n built-in
// presets, index n is the first user preset and n + 2 the third. The pointer leads into the list
// itself, so it must not be kept across an append or a removal in user_.
const ViewingConditionsEntry* ViewingConditions::conditions(int index) const
{
    const QList<ViewingConditionsEntry>& builtins = ViewingConditionsEntry::builtins();
    if (index < 0) return nullptr;
    if (index < ViewingConditionsEntry::kBuiltinCount)
        return index < builtins.size() ? &builtins.at(index) : nullptr;
    const qsizetype k = index - ViewingConditionsEntry::kBuiltinCount;
    return k < user_.size() ? &user_.at(k) : nullptr;
}

// Callers compare the result with Yes: Cancel, or closing the box, counts as a refusal.
int ViewingConditions::ask(const QString& text)
{
    return QMessageBox::question(this, displayName(), text, QMessageBox::Yes | QMessageBox::Cancel,
                                 QMessageBox::NoButton);
}

QString ViewingConditions::toCGATS(const ViewingConditionsEntry& entry)
{
    return ViewingConditionsEntry::toPresetText(entry);
}

// Turns a preset text into a list index, or -1 when it cannot be decoded. Conditions already in
// the list give the index of the existing entry, so opening the same profile twice adds nothing
// the second time. New ones are appended to the user's list in memory; they reach the settings
// with the next writeUserPresets().
int ViewingConditions::fromCGATS(const QString& text)
{
    // The text comes from adjustment records and from the profiles users open: a record that is cut
    // short or holds conditions the CAM16 model refuses names no preset, and is not kept.
    ViewingConditionsEntry decoded;
    if (!ViewingConditionsEntry::fromPresetText(text, decoded)) return -1;

    // Built-in presets are searched first, so conditions that match one of them select it rather
    // than an equal user preset.
    const QList<ViewingConditionsEntry>& builtins = ViewingConditionsEntry::builtins();
    for (qsizetype i = 0; i < builtins.size(); ++i)
        if (builtins.at(i) == decoded) return static_cast<int>(i);
    for (qsizetype k = 0; k < user_.size(); ++k)
        if (user_.at(k) == decoded) return ViewingConditionsEntry::kBuiltinCount + static_cast<int>(k);

    // Appending keeps the indices already handed out valid; inserting anywhere else would shift
    // the presets behind it.
    user_.append(decoded);
    return ViewingConditionsEntry::kBuiltinCount + static_cast<int>(user_.size() - 1);
}

// Gives the black-body chromaticity for 1000 K to 4000 K, both ends included. Outside that range
// it returns false and leaves x and y untouched.
bool ViewingConditions::getLowerTable(int K, double& x, double& y) const
{
    if (K < 1000 || K > 4000) return false;
    // The integer division takes the row at or below K, without interpolation: 3456 K gives (3456
    // - 1000) / 10 = 245, the row of 3450 K. At 4000 K the index is 300, the last of the 301 rows.
    const PlanckRow& row = kPlanckian[static_cast<size_t>((K - 1000) / 10)];
    x = row.x;
    y = row.y;
    return true;
}

// Shows the row's remark and, when the user made the choice, copies its temperature and
// chromaticity into the editors. An index outside the table, such as the -1 of an empty list, just
// clears the remark.
void ViewingConditions::loadWhitePointPreset(int index)
{
    if (index < 0 || index >= static_cast<int>(kWhitePoints.size())) {
        ui_->labelWhitePointCmt->setText(QString());
        return;
    }
    const WhitePointRow& row = kWhitePoints[static_cast<size_t>(index)];
    ui_->labelWhitePointCmt->setText(QString::fromLatin1(row.comment));
    // The remark is set before this test on purpose: when another slot moves the list with the
    // flag raised, the text beside it must still follow, while the editors keep the values that
    // slot is working from.
    if (updating_) return;

    Updating flag(updating_);
    ui_->editTempK->setValue(row.K);
    ui_->editX->setValue(row.x);
    ui_->editY->setValue(row.y);
}

// Runs after x or y changed: finds the named white they belong to, or else selects "Other" and
// estimates a temperature. It never writes x or y, so what the user typed stays as it is.
void ViewingConditions::guessWhitePointPreset()
{
    if (updating_) return;
    const double x = ui_->editX->value();
    const double y = ui_->editY->value();

    for (size_t i = 0; i < kWhitePoints.size(); ++i) {
        const WhitePointRow& row = kWhitePoints[i];
        // The tolerance absorbs rounding in the editors and in the XYZ conversion, yet keeps near
        // neighbours apart: D65 and F7 differ by 0.00021 in x, about twice the limit. A typed
        // 0.3127, 0.3290 is within 0.00002 of D65 and selects it. At 0, 0 the first row matches,
        // which is "Other".
        if (std::fabs(row.x - x) < 1e-4 && std::fabs(row.y - y) < 1e-4) {
            Updating flag(updating_);
            ui_->comboWhitePoint->setCurrentIndex(static_cast<int>(i));
            ui_->editTempK->setValue(row.K);
            return;
        }
    }

    Updating flag(updating_);
    ui_->comboWhitePoint->setCurrentIndex(0);
    const kroxyY white = {x, y, 1.0};
    double K = 0.0;
    // Converting a double outside the range of int is undefined behaviour, so the estimate is
    // checked before the cast. When there is no usable estimate, the temperature shown before
    // remains.
    if (kroTempFromWhitePoint(&K, &white) && std::isfinite(K) && K > -2147483648.0 && K < 2147483648.0)
        ui_->editTempK->setValue(static_cast<int>(K));
}

// Runs after the temperature changed and sets the chromaticity to go with it. A named white of
// exactly that temperature is preferred; otherwise the value comes from the black-body table below
// 4000 K and from the library's white-point function from there up.
void ViewingConditions::tempChanged()
{
    if (updating_) return;
    const int T = ui_->editTempK->value();

    for (size_t i = 0; i < kWhitePoints.size(); ++i) {
        const WhitePointRow& row = kWhitePoints[i];
        // The first matching row wins where temperatures repeat: 5000 K selects F8, not F10, and
        // 4150 K selects F6, not F9. One kelvin matters too, as 6500 K is F7 and 6504 K is D65.
        if (row.K == T) {
            Updating flag(updating_);
            ui_->comboWhitePoint->setCurrentIndex(static_cast<int>(i));
            ui_->editX->setValue(row.x);
            ui_->editY->setValue(row.y);
            return;
        }
    }

    {
        // The list goes to "Other" before the lookup, so a temperature that has no chromaticity
        // still stops showing a named white, while x and y stay as they were.
        Updating flag(updating_);
        ui_->comboWhitePoint->setCurrentIndex(0);
    }
    double x = 0.0, y = 0.0;
    if (T <= 3999) {
        if (!getLowerTable(T, x, y)) return;
    } else {
        kroxyY white;
        if (!kroWhitePointFromTemp(&white, T)) return;
        x = white.x;
        y = white.y;
    }
    Updating flag(updating_);
    ui_->editX->setValue(x);
    ui_->editY->setValue(y);
}

// The slider counts tenths of the surround value, so list row 1 sets the editor to 1.0 and the
// slider to 10. The -1 of an empty list is ignored.
void ViewingConditions::loadSurroundPreset(int index)
{
    if (updating_ || index < 0) return;
    Updating flag(updating_);
    ui_->editSurround->setValue(index);
    ui_->sliderSurround->setValue(10 * index);
}

// Brings the slider and the list in line with the number. A surround of 1.5 puts the slider at 15
// and selects row 1, the whole number at or below it.
void ViewingConditions::surroundChanged()
{
    if (updating_) return;
    const double S = ui_->editSurround->value();
    Updating flag(updating_);
    ui_->sliderSurround->setValue(static_cast<int>(S * 10.0));
    ui_->comboSurround->setCurrentIndex(qBound(0, static_cast<int>(std::floor(S)), kSurroundItems - 1));
}

// The same link from the slider's side: 15 on the slider gives 1.5 in the editor and row 1 in the
// list.
void ViewingConditions::sliderSurroundChanged()
{
    if (updating_) return;
    const double S = ui_->sliderSurround->value() / 10.0;
    Updating flag(updating_);
    ui_->editSurround->setValue(S);
    ui_->comboSurround->setCurrentIndex(qBound(0, static_cast<int>(std::floor(S)), kSurroundItems - 1));
}

void ViewingConditions::showLux(double La)
{
    ui_->labelLux->setText(QStringLiteral("%1 lux").arg(std::lround(5.0 * kPi * La)));
}

// Moves the slider to the step for the typed luminance, by the inverse of the formula in
// sliderLaChanged(). For La = 64: ln(68.5 / 4.79675) x 100 / 5.665185 = 46.9, cut to 46. Step 46
// stands for 60, so without the flag the slider's own signal would replace the typed 64 by 60.
void ViewingConditions::LaChanged()
{
    if (updating_) return;
    const double La = ui_->editLa->value();
    Updating flag(updating_);
    ui_->sliderLa->setValue(static_cast<int>(std::log((La + kLaOffset) / kLaBase) * 100.0 / kLaScale));
    showLux(La);
}

void ViewingConditions::sliderLaChanged()
{
    if (updating_) return;
    // The exponential scale gives fine steps at low luminance and coarse ones at high: step 0
    // gives 0.29675, cut to 0, and step 100 gives about 1380.04, cut to 1380.
    const double La = std::trunc(std::exp(ui_->sliderLa->value() * kLaScale / 100.0) * kLaBase - kLaOffset);
    Updating flag(updating_);
    ui_->editLa->setValue(La);
    // The editor is read back because a spin box limits and rounds what it is given; the lux
    // figure must describe the value on show.
    showLux(ui_->editLa->value());
}

void ViewingConditions::YbChanged()
{
    if (updating_) return;
    Updating flag(updating_);
    ui_->sliderYb->setValue(ui_->editYb->value());
}

void ViewingConditions::sliderYbChanged()
{
    if (updating_) return;
    Updating flag(updating_);
    ui_->editYb->setValue(ui_->sliderYb->value());
}

// Switches the editors between read-only and editable. The preset list is not among them, so
// another preset can still be chosen while a built-in one is shown.
void ViewingConditions::enableFields(bool enable)
{
    for (QWidget* w : std::initializer_list<QWidget*>{
             ui_->comboWhitePoint, ui_->editTempK, ui_->editX, ui_->editY, ui_->comboSurround, ui_->editSurround,
             ui_->sliderSurround, ui_->editYb, ui_->sliderYb, ui_->editLa, ui_->sliderLa, ui_->checkBoxDiscounting})
        w->setEnabled(enable);
}

// Copies the selected preset into the editors. Built-in presets are shown with their fields, Save
// and Remove disabled. An index without an entry leaves everything as it is.
void ViewingConditions::loadPreset()
{
    const int index = ui_->comboPreset->currentIndex();
    const ViewingConditionsEntry* entry = conditions(index);
    if (entry == nullptr) return;

    const kroXYZ XYZ = {entry->X, entry->Y, entry->Z};
    kroxyY xyY;
    kroXYZ2xyY(&xyY, &XYZ);

    const bool user = index >= ViewingConditionsEntry::kBuiltinCount;
    {
        // The flag covers the whole copy: otherwise each value set here would start its slot while
        // the other editors still held the previous preset's numbers.
        Updating flag(updating_);
        ui_->editX->setValue(xyY.x);
        ui_->editY->setValue(xyY.y);
        ui_->editSurround->setValue(entry->surround);
        ui_->editLa->setValue(entry->La);
        // The box takes whole numbers, so 20.5 is shown as 20. The limits keep the cast within
        // int, and a value that is not finite becomes 0.
        ui_->editYb->setValue(std::isfinite(entry->Yb) ? static_cast<int>(qBound(-1e9, entry->Yb, 1e9)) : 0);
        ui_->checkBoxDiscounting->setChecked(entry->discount != 0);
        ui_->btnRemove->setEnabled(user);
        ui_->btnSave->setEnabled(user);
        enableFields(user);
    }
    // The linked controls are updated once, now that all values are in place. This has to come
    // after the block above, since these methods return at once while the flag is raised. Calling
    // them directly also covers a value equal to the previous one, for which Qt sends no signal.
    guessWhitePointPreset();
    surroundChanged();
    LaChanged();
    YbChanged();
}

// Stores the whole user list under the key, not a single entry, so presets cloned or taken from a
// profile since the last write are stored along with it.
void ViewingConditions::writeUserPresets()
{
    if (settings_ != nullptr) settings_->setValue(key_, QVariant::fromValue(user_));
}

// Writes the editors into the selected user preset, stores the list and closes the dialog as
// accepted. It does nothing for a built-in preset or for an empty selection, whose index is -1.
// The preset's name stays as it was.
void ViewingConditions::save()
{
    const int index = ui_->comboPreset->currentIndex();
    if (index < ViewingConditionsEntry::kBuiltinCount) return;
    const qsizetype k = index - ViewingConditionsEntry::kBuiltinCount;
    if (k >= user_.size()) return;

    // A white with y = 0 (as "Other" gives) or x + y at or above 1 has no XYZ: keep the dialog open and
    // the stored preset as it was.
    const double x = ui_->editX->value();
    const double y = ui_->editY->value();
    if (!isChromaticity(x, y)) {
        QMessageBox::warning(this, displayName(),
                             tr("The white point's chromaticity x, y is not a colour: choose y above 0 and "
                                "x + y below 1."));
        return;
    }

    ViewingConditionsEntry& entry = user_[k];
    // The white is stored as XYZ scaled to Y = 100. For the D50 row, x = 0.34567 and y = 0.3585
    // give X = 100x / y = 96.42 and Z = 100(1 - x - y) / y = 82.52.
    const kroxyY xyY = {x, y, 100.0};
    kroXYZ XYZ;
    kroxyY2XYZ(&XYZ, &xyY);
    entry.X = XYZ.X;
    entry.Y = XYZ.Y;
    entry.Z = XYZ.Z;
    entry.La = ui_->editLa->value();
    entry.Yb = ui_->editYb->value();
    entry.discount = ui_->checkBoxDiscounting->isChecked() ? 1 : 0;
    entry.surround = ui_->editSurround->value();

    writeUserPresets();
    accept();
}

// Adds a copy of the selected preset, built-in or not, to the user's list under a new name and
// selects it, which makes its fields editable. The copy starts from the stored preset, not from
// unsaved changes in the editors.
void ViewingConditions::cloneConditions()
{
    const ViewingConditionsEntry* source = conditions(ui_->comboPreset->currentIndex());
    if (source == nullptr) return;
    // A copy by value, because the source may lie in user_: the append below can move that list's
    // storage and leave the pointer dangling.
    const ViewingConditionsEntry copy = *source;

    auto taken = [this](const QString& name) {
        for (int i = 0; i < ui_->comboPreset->count(); ++i)
            if (ui_->comboPreset->itemText(i) == name) return true;
        return false;
    };
    const QString base = copy.name + QStringLiteral(" - Copy");
    QString candidate = base;
    // Tries "Name - Copy", then "Name - Copy (1)", "Name - Copy (2)" and so on until one is free.
    // The list is finite, so the loop ends.
    for (int n = 1; taken(candidate); ++n) candidate = base + QStringLiteral(" (%1)").arg(n);

    bool ok = false;
    const QString name = QInputDialog::getText(
        this, displayName(), tr("Clone preset as:"), QLineEdit::Normal, candidate, &ok,
        Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    if (!ok || name.isEmpty()) return;
    // Tested again because the user can replace the suggested name with one that exists, be it a
    // built-in preset's or their own.
    if (taken(name)) {
        QMessageBox::critical(this, displayName(), QStringLiteral("'") + name + tr("' already exists."),
                              QMessageBox::Ok);
        return;
    }

    ViewingConditionsEntry added = copy;
    added.builtin = false;
    added.name = name;
    // The new entry goes to the end, so the old item count is its index: with 6 items, numbered 0
    // to 5, the copy becomes item 6.
    const int countBefore = ui_->comboPreset->count();
    user_.append(added);
    fillCombo(ui_->comboPreset, countBefore);
}

// Removes the selected user preset after a confirmation and stores the shorter list. Later user
// presets move down by one, so an index kept elsewhere from before may then name a different
// preset.
void ViewingConditions::removeConditions()
{
    if (ask(tr("Remove ") + ui_->comboPreset->currentText() + QStringLiteral("?")) != QMessageBox::Yes) return;
    const int index = ui_->comboPreset->currentIndex();
    // Built-in presets, and the -1 of an empty selection, stop here: there is no entry in user_
    // for them.
    if (index < ViewingConditionsEntry::kBuiltinCount) return;
    const qsizetype k = index - ViewingConditionsEntry::kBuiltinCount;
    if (k >= user_.size()) return;

    user_.removeAt(k);
    writeUserPresets();
    // The list is rebuilt after the removal so that its rows match the entries again. The first
    // preset is selected, and its values replace those of the removed one in the editors.
    fillCombo(ui_->comboPreset, 0);
}
