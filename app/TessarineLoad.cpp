// Loading a saved profile: every control restored from its adjustment record.
#include "Tessarine.h"

#include "ui_Tessarine.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QSignalBlocker>
#include <QStringList>
#include <QTabWidget>

#include <cmath>
#include <cstring>

#include "AdjustmentRecord.h"
#include "ChannelModifier.h"
#include "ICCProfileSelector.h"
#include "ProfileReferences.h"
#include "SettingsKeys.h"
#include "ViewingConditions.h"

namespace {

// This program's record version: records of a higher one are refused.
constexpr char kProgramVersion[] = "1.2";

// The first editor of each group in the window's list of nine.
constexpr size_t kCurvesRows = 0;
constexpr size_t kCorrelatesRows = 3;
constexpr size_t kVcgtRows = 6;

// The resolution preferences a record is made under, as the profile builder uses them.
struct Resolution {
    int version = 0;  // 0 version 4 output, 1 version 2
    int gridLstar = 0;
    int gridCurves = 0;
    double sigmoid = 0.0;
    bool addMatShaper = false;
    bool matShaperOnly = false;

    bool operator==(const Resolution&) const = default;
};

Resolution CurrentResolution(const QSettings* settings)
{
    using namespace SettingsKeys;
    return {readIccVersionIndex(settings), readGridLstar(settings),     readGridCurves(settings),
            readSigmoidSh(settings),       readAddMatShaper(settings), readOnlyMatShaper(settings)};
}

// The record's preferences brought into the ranges the settings readers apply, so that a record can never
// store a value that the builder would choke on (a billion curve points would hang every edit). The
// record reader gives 0 for a slope that is absent or not a finite number: that is no slope, and adopts
// the default.
Resolution RecordedResolution(const AdjustmentRecord& r)
{
    using namespace SettingsKeys;
    const double slope = r.sigmoid == 0.0 ? std::nan("") : r.sigmoid;
    return {clampAdoptedIccVersion(r.iccVersionIndex), clampAdoptedGridLstar(r.gridLstar),
            clampAdoptedGridCurves(r.gridCurves),      clampAdoptedSigmoidSh(slope),
            r.addMatShaper,                            r.matShaperOnly};
}

void StoreResolution(QSettings* settings, const Resolution& r)
{
    using namespace SettingsKeys;
    settings->setValue(QLatin1String(IccVersion), r.version);
    settings->setValue(QLatin1String(GridLstar), r.gridLstar);
    settings->setValue(QLatin1String(GridCurves), r.gridCurves);
    settings->setValue(QLatin1String(SigmoidSh), r.sigmoid);
    settings->setValue(QLatin1String(AddMatShaper), r.addMatShaper);
    settings->setValue(QLatin1String(OnlyMatShaper), r.matShaperOnly);
}

// The PRAVELLE_VERSION of a record that the record reader has already read as newer: its tag passed the
// reader's size bounds and its text parsed. The value is found by a plain scan of the header lines, so the
// text is not parsed again; 0 when it cannot be found.
double RecordedVersion(kroHPROFILE profile)
{
    const auto* mlu = static_cast<const kroMLU*>(kroReadTag(profile, kroTagCharTarget));
    if (mlu == nullptr) return 0.0;
    const uint32_t size = kroMLUgetASCII(mlu, "", "", nullptr, 0);
    if (size <= 1 || size - 1 > AdjustmentRecord::kMaxTextSize) return 0.0;
    QByteArray text(static_cast<qsizetype>(size), '\0');
    if (kroMLUgetASCII(mlu, "", "", text.data(), size) == 0) return 0.0;
    text.truncate(static_cast<qsizetype>(strnlen(text.constData(), size)));

    static const QByteArray key("PRAVELLE_VERSION");
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0) end = text.size();
        const QByteArray line = text.mid(start, end - start).trimmed();
        start = end + 1;
        if (line.startsWith("BEGIN_DATA")) break;  // the header of table 0 ends here
        if (!line.startsWith(key) || line.size() == key.size()) continue;
        const char after = line.at(key.size());
        if (after != ' ' && after != '\t') continue;
        QByteArray value = line.mid(key.size()).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) value = value.mid(1, value.size() - 2);
        bool ok = false;
        const double v = value.toDouble(&ok);
        return ok && std::isfinite(v) ? v : 0.0;
    }
    return 0.0;
}

} // namespace

void Tessarine::loadProfile()
{
    if (!checkSaved()) return;

    QFileDialog dialog(this, tr("Open ICC profile"), getICCProfilesDirectory(),
                       tr("ICC profiles (*.icc *.icm *.pf);;All files (*.*)"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted) return;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty()) return;
    loadProfileFile(chosen.first());
}

void Tessarine::loadProfileFile(const QString& fileName)
{
    // The chosen file, read only when it is a regular file: a FIFO or a device would block or read
    // without end.
    kroHPROFILE profile = QFileInfo(fileName).isFile() ? openProfileFromFile(fileName) : nullptr;
    if (profile == nullptr) {
        error(tr("Invalid or corrupted ICC profile"));
        return;
    }
    AdjustmentRecord record;
    const AdjustmentRecord::ReadResult read = AdjustmentRecord::readFrom(profile, record);
    const double recordedVersion = read == AdjustmentRecord::ReadResult::NewerVersion ? RecordedVersion(profile) : 0.0;
    kroCloseProfile(profile);
    switch (read) {
    case AdjustmentRecord::ReadResult::Ok: break;
    case AdjustmentRecord::ReadResult::NewerVersion:
        error(tr("This profile was created by Tessarine version %1, and this program is version %2.")
                  .arg(QString::number(recordedVersion, 'g'), QString::number(QByteArray(kProgramVersion).toDouble(), 'g')) +
              QStringLiteral("\n\n") + tr("Please update this program to open the profile."));
        return;
    case AdjustmentRecord::ReadResult::NotARecord:
    case AdjustmentRecord::ReadResult::Damaged: notTessarineProfile(); return;
    }

    // The resolution preferences: the user may adopt the record's, brought into range.
    const Resolution recorded = RecordedResolution(record);
    if (recorded != CurrentResolution(settings_)) {
        const auto answer = QMessageBox::question(
            this, QGuiApplication::applicationDisplayName(),
            tr("This profile was created with different resolution preferences.\n"
               "Do you want to overwrite your preferences with that ones from the profile?\n"
               "Answering 'no' will convert the profile to your actual resolution preferences."),
            QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::Yes && settings_ != nullptr) {
            StoreResolution(settings_, recorded);
            // The matrix-shaper-only mode enables and disables tabs.
            autoArrange();
        }
    }

    // From here on the load runs to its end. The controls are restored as one batch: the switches and
    // the viewing-condition controls without their signals and the rows without their ticks, then every
    // view is drawn once, so that the load costs one rebuild of the finished state. Warnings wait until
    // the batch is drawn: a message box's event loop would otherwise rebuild a half-restored profile.
    QStringList warnings;

    ui_->edit_description->setText(record.description);
    ui_->edit_copyright->setText(record.copyright);
    if (record.generator >= 0 && record.generator < ui_->generator->count())
        ui_->generator->setCurrentIndex(record.generator);
    {
        const QSignalBlocker single(ui_->singleCurve);
        const QSignalBlocker use(ui_->useVCGT);
        const QSignalBlocker vcgtSingle(ui_->vcgtSingleRGB);
        ui_->singleCurve->setChecked(record.baseSingleCurve);
        ui_->useVCGT->setChecked(record.useVcgt);
        ui_->vcgtSingleRGB->setChecked(record.vcgtSingleCurve);
    }

    // The .cube file: whatever was loaded before goes, and the recorded file is used only when it is a
    // regular file that reads as a .cube. A file that cannot be used is said, or the next save would drop
    // it without a word.
    if (!cubePath_.isEmpty()) loadCubeFile(QString(), false);
    if (!record.cubeFile.isEmpty()) {
        if (QFileInfo(record.cubeFile).isFile()) loadCubeFile(record.cubeFile, false);
        if (cubePath_ != record.cubeFile)
            warnings << tr("WARNING: .cube file not found or not usable:\n%1\n"
                           "The profile is loaded without it; saving it now leaves it out.")
                            .arg(record.cubeFile);
    }

    // The base profile: a built-in name, or a path (a relative one in the base chooser's folder) used
    // only when it names a regular file.
    QString base = record.baseIcc;
    bool baseFound = false;
    if (base.startsWith(QLatin1Char('*'))) {
        baseFound = ui_->iccProfile->setCurrentProfile(base);
    } else if (!base.isEmpty()) {
        if (QFileInfo(base).isRelative()) base = baseChooserFolder() + QLatin1Char('/') + base;
        baseFound = QFileInfo(base).isFile() && ui_->iccProfile->setCurrentProfile(base);
    }
    if (baseFound) baseProfileRef_ = base;
    else warnings << tr("WARNING: Original monitor profile not found");

    for (size_t i = 0; i < 3; ++i) editors_[kCurvesRows + i]->load(record.baseCurves[i]);

    // The destination viewing conditions; a recorded preset equal to none is added to the user presets
    // in memory and listed.
    const int preset = viewingConditions_->fromCGATS(record.destVC);
    {
        const QSignalBlocker combo(ui_->comboDestVC);
        const QSignalBlocker check(ui_->cbDestVC);
        if (preset >= ui_->comboDestVC->count()) viewingConditions_->fillCombo(ui_->comboDestVC, preset);
        const bool usable = preset >= 0 && preset < ui_->comboDestVC->count();
        ui_->comboDestVC->setCurrentIndex(usable ? preset : 0);
        ui_->cbDestVC->setChecked(usable && preset != 0);
    }

    // The correlate rows choose among their correlates only once they list them.
    setSlidersCorrelates();
    for (size_t i = 0; i < 3; ++i) editors_[kCorrelatesRows + i]->load(record.correlates[i]);
    // A record of two tables has no video-card states: the empty texts leave the rows as they are.
    for (size_t i = 0; i < 3; ++i) editors_[kVcgtRows + i]->load(record.vcgt[i]);

    // One drawing of every view, and one rebuild.
    for (ChannelModifier* editor : editors_) editor->takePendingChange();
    setSingleCurves();
    drawSlidersCorrelates();
    setSlidersVCGT();
    enableViewingConditionsDst();
    autoArrange();

    saved_ = false;
    profilePath_ = QFileInfo(fileName).absoluteFilePath();
    setAppTitle();

    for (const QString& warning : warnings) error(warning);
}
