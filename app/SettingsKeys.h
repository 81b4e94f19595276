// Every key of the program's settings store, the value each reader takes when the key is absent, and the
// ranges its readers bring a stored value into. The store is a file outside the program's control: a
// value of the wrong kind (a word where a number belongs, "nan", a list) reads as the key's absent value,
// and a number outside a reader's range is brought to the nearer end. Readers take the store as a
// pointer; without a store every key reads as absent.
#pragma once

#include <QAnyStringView>
#include <QString>

#include <climits>

class QSettings;

namespace SettingsKeys {

// ICC version of the adjusted profile: 0 or less version 4.4, above 0 version 2.1 (int).
inline constexpr char IccVersion[] = "icc/version";
// Grid points per axis of the adjusted profile's CLUT (int).
inline constexpr char GridLstar[] = "icc/grid_lstar";
// Entries of the CAM16 link's tabulated curves and of the joined TRCs in matrix-shaper-only mode (int).
inline constexpr char GridCurves[] = "icc/grid_curves";
// Slope of the sigmoid that prelinearises a* and b* in the CAM16 link (double).
inline constexpr char SigmoidSh[] = "icc/sigmoid_sh";
// Also copy the base profile's matrix and TRC tags into a LUT-based profile (bool).
inline constexpr char AddMatShaper[] = "icc/add_mat_shaper";
// Matrix-shaper-only mode: a version 2.2 matrix-shaper profile, no A2B0 (bool).
inline constexpr char OnlyMatShaper[] = "icc/only_mat_shaper";
// After saving, make the file the display's profile: 0 never, 1 ask, 2 always (a check state, int).
inline constexpr char Associate[] = "icc/associate";
// Points of each curve drawn in the curve views (int); the profile is not affected.
inline constexpr char DrawCurveRes[] = "draw_curve_res";
// The operating system's plain look, from the next start (bool).
inline constexpr char Undecorated[] = "gui/undecorated";
// Folder and profile of the base-profile chooser, and of the preview image's chooser (texts; empty for
// the user's profile folder and for the built-in "*srgb").
inline constexpr char ProofDir[] = "proof_dir";
inline constexpr char ProofPrf[] = "proof_prf";
inline constexpr char ImgDir[] = "img_dir";
inline constexpr char ImgPrf[] = "img_prf";
// The user's own viewing-condition presets (a list of viewing-condition entries).
inline constexpr char VcList[] = "vclist";

// Values taken when a key is absent.
inline constexpr int IccVersionAbsent = 0;
inline constexpr int GridLstarAbsent = 23;
inline constexpr int GridCurvesAbsent = 1024;
inline constexpr double SigmoidShAbsent = 3.0;
// The profile builder, the adjustment record and the loader leave the fallback tags out unless asked;
// the preferences dialog offers them checked.
inline constexpr bool AddMatShaperAbsent = false;
inline constexpr bool AddMatShaperDialogAbsent = true;
inline constexpr bool OnlyMatShaperAbsent = false;
inline constexpr int AssociateAbsent = 1;
inline constexpr int DrawCurveResAbsent = 64;
inline constexpr bool UndecoratedAbsent = false;

// Ranges the readers apply.
inline constexpr int GridLstarMin = 7, GridLstarMax = 64;
inline constexpr int GridCurvesMin = 0, GridCurvesMax = 4096;
inline constexpr double SigmoidShMin = 1.0, SigmoidShMax = 9.0;
inline constexpr double SigmoidShDialogMin = 0.0;
inline constexpr int AssociateMin = 0, AssociateMax = 2;
inline constexpr int DrawCurveResMin = 5, DrawCurveResMax = 4096;

// The general readers. A number is a stored integer or floating-point value, or a text that reads as a
// decimal number ("23", " 2.5", "1e3"); NaN is no number. Integers are rounded to the nearest and
// brought into lo..hi. A flag is a stored bool, a text "true" or "false" (any case), or a number (true
// when not 0). A text is a stored text; anything else reads as the empty text.
int readInt(const QSettings* settings, QAnyStringView key, int absent, int lo = INT_MIN, int hi = INT_MAX);
double readDouble(const QSettings* settings, QAnyStringView key, double absent, double lo, double hi);
bool readBool(const QSettings* settings, QAnyStringView key, bool absent);
QString readText(const QSettings* settings, QAnyStringView key);

// icc/version as stored (0 when absent), and as the index of the dialog's version list: 0 for
// version 4 (0 or less), 1 for version 2 (above 0).
int readIccVersion(const QSettings* settings);
int readIccVersionIndex(const QSettings* settings);
// icc/grid_lstar for the profile builder: 7..64, 23 when absent.
int readGridLstar(const QSettings* settings);
// icc/grid_curves for the CAM16 link and the joined TRCs: 0..4096, 1024 when absent.
int readGridCurves(const QSettings* settings);
// icc/sigmoid_sh for the profile builder: 1..9, 3.0 when absent.
double readSigmoidSh(const QSettings* settings);
// icc/sigmoid_sh for the preferences dialog, whose slope control goes down to 0: 0..9, 3.0 when absent.
double readSigmoidShForDialog(const QSettings* settings);
// icc/add_mat_shaper for the profile builder, the record writer and the loader: false when absent.
bool readAddMatShaper(const QSettings* settings);
// icc/add_mat_shaper for the preferences dialog: true when absent.
bool readAddMatShaperForDialog(const QSettings* settings);
// icc/only_mat_shaper: false when absent.
bool readOnlyMatShaper(const QSettings* settings);
// icc/associate: 0..2, 1 when absent.
int readAssociate(const QSettings* settings);
// draw_curve_res: 5..4096, 64 when absent.
int readDrawCurveRes(const QSettings* settings);
// gui/undecorated: false when absent.
bool readUndecorated(const QSettings* settings);
// The chooser keys: empty when absent.
QString readProofDir(const QSettings* settings);
QString readProofPrf(const QSettings* settings);
QString readImgDir(const QSettings* settings);
QString readImgPrf(const QSettings* settings);

// Values adopted from a saved profile's adjustment record, brought into the ranges the readers above
// apply before they are stored: the version to 0 or 1 (keeping its meaning), the grid to 7..64, the
// curve points to 0..4096, the slope to 1..9 (NaN as 3.0).
int clampAdoptedIccVersion(int version);
int clampAdoptedGridLstar(int points);
int clampAdoptedGridCurves(int points);
double clampAdoptedSigmoidSh(double slope);

} // namespace SettingsKeys
