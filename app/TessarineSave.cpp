// Saving the adjusted profile with its adjustment record, and assigning it to the display.
//
// A save never touches the target before the whole profile is ready: the adjusted profile is rebuilt,
// given its tags and serialised in memory, and only then written through a temporary file that replaces
// the target when everything was written. A save that fails anywhere leaves the previous file as it was,
// the saved flag as it was and the display alone.
#include "Tessarine.h"

#include "ui_Tessarine.h"

#include <QByteArray>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QSaveFile>
#include <QSettings>
#include <QTabWidget>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "AdjustmentRecord.h"
#include "ChannelModifier.h"
#include "ICCProfileSelector.h"
#include "IMonitorsController.h"
#include "ProfileReferences.h"
#include "SettingsKeys.h"
#include "ViewingConditions.h"
#include "kroproof.h"

namespace {

// Entries of each video-card curve, as the 'vcgt' table and the 'MHC2' arrays store them.
constexpr int kVcgtEntries = 256;

// The luminance range written in 'MHC2', in cd/m2.
constexpr double kMhc2MinLuminance = 1.0;
constexpr double kMhc2PeakLuminance = 600.0;

struct CurveDeleter {
    void operator()(kroToneCurve* c) const { kroFreeToneCurve(c); }
};
using CurvePtr = std::unique_ptr<kroToneCurve, CurveDeleter>;
struct MLUDeleter {
    void operator()(kroMLU* m) const { kroMLUfree(m); }
};
using MLUPtr = std::unique_ptr<kroMLU, MLUDeleter>;

QString wrapParagraph(const QString& text)
{
    return QStringLiteral("<p>") + text + QStringLiteral("</p>");
}

QString wrapBold(const QString& text)
{
    return QStringLiteral("<b>") + text + QStringLiteral("</b>");
}

// A text of the profile, one "en"/"US" entry, in the tag type the profile's version stores texts in.
bool WriteText(kroHPROFILE profile, kroTagSignature sig, const QString& text)
{
    static_assert(sizeof(wchar_t) == sizeof(char32_t), "profile texts are written as UCS-4");
    const std::wstring wide = text.toStdWString();
    MLUPtr mlu(kroMLUalloc(kroGetProfileContextID(profile), 1));
    return mlu && kroMLUsetWide(mlu.get(), "en", "US", wide.c_str()) && kroWriteTag(profile, sig, mlu.get());
}

// Writes 'vcgt' and 'MHC2' from the video-card editors: the curves sampled at 256 points, as 16-bit
// table entries for the video card and as numbers from 0 to 1 for the display's own calibration.
// Failures leave the tags out: a profile without them is still a complete display profile.
void WriteVideoCardTags(kroHPROFILE profile, const std::array<ChannelModifier*, 3>& editors, bool single)
{
    std::array<CurvePtr, 3> tables;
    std::array<std::vector<double>, 3> mhc2;
    for (size_t c = 0; c < 3; ++c) {
        if (single && c > 0) break;
        const CurvePtr curve(editors[c]->curve());
        if (!curve) return;
        std::array<uint16_t, kVcgtEntries> entries{};
        mhc2[c].resize(kVcgtEntries);
        for (int i = 0; i < kVcgtEntries; ++i) {
            entries[static_cast<size_t>(i)] = kroEvalToneCurve16(curve.get(), static_cast<uint16_t>(i * 257));
            mhc2[c][static_cast<size_t>(i)] =
                kroEvalToneCurveFloat(curve.get(), static_cast<float>(i) / static_cast<float>(kVcgtEntries - 1));
        }
        tables[c].reset(kroBuildTabulatedToneCurve16(nullptr, kVcgtEntries, entries.data()));
        if (!tables[c]) return;
    }
    const size_t green = single ? 0 : 1, blue = single ? 0 : 2;

    kroToneCurve* const block[3] = {tables[0].get(), tables[green].get(), tables[blue].get()};
    kroWriteTag(profile, kroTagVcgt, block);

    kroMhc2Record record{};
    record.CurveEntries = kVcgtEntries;
    record.RedCurve = mhc2[0].data();
    record.GreenCurve = mhc2[green].data();
    record.BlueCurve = mhc2[blue].data();
    record.MinLuminance = kMhc2MinLuminance;
    record.PeakLuminance = kMhc2PeakLuminance;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col) record.XYZ2XYZmatrix[row][col] = row == col ? 1.0 : 0.0;
    kroWriteTag(profile, kroTagMHC2, &record);
}

} // namespace

bool Tessarine::saveCurrentProfile()
{
    if (profilePath_.isEmpty()) return saveProfileAsAndReport();
    return saveProfileTo(profilePath_);
}

void Tessarine::saveProfile()
{
    saveCurrentProfile();
}

void Tessarine::saveProfileAs()
{
    saveProfileAsAndReport();
}

bool Tessarine::saveProfileAsAndReport()
{
    // The user's profile folder is where profiles are saved: it is made when a save is first asked for,
    // so that the dialog can start in it.
    const QString folder = getICCProfilesDirectory();
    if (!folder.isEmpty()) QDir().mkpath(folder);
    const QString path = QFileDialog::getSaveFileName(this, tr("Save ICC profile"), folder,
                                                      tr("ICC profiles (*.icc *.icm *.pf);;All files (*.*)"));
    if (path.isEmpty()) return false;
    return saveProfileTo(path);
}

QString Tessarine::baseProfileFile() const
{
    const QString reference = ui_->iccProfile->fileName();
    if (reference.isEmpty()) return {};
    const QFileInfo info(reference);
    if (info.isAbsolute()) return info.canonicalFilePath();
    // A built-in name, or a file of the chooser's folder.
    const QFileInfo inFolder(baseChooserFolder() + QLatin1Char('/') + reference);
    return inFolder.exists() ? inFolder.canonicalFilePath() : QString();
}

bool Tessarine::buildProfileToSave(QByteArray& bytes, QString& why)
{
    if (!regenerateProfile() || adjustedProfile_ == nullptr) return false;
    const bool matrixShaperOnly = SettingsKeys::readOnlyMatShaper(settings_);

    // The record is what reopening the profile for editing reads: without it the save is of no use.
    AdjustmentRecord record;
    record.iccVersionIndex = SettingsKeys::readIccVersion(settings_);
    record.gridLstar = SettingsKeys::readGridLstar(settings_);
    record.gridCurves = SettingsKeys::readGridCurves(settings_);
    record.sigmoid = SettingsKeys::readSigmoidSh(settings_);
    record.addMatShaper = SettingsKeys::readAddMatShaper(settings_);
    record.matShaperOnly = matrixShaperOnly;
    record.description = ui_->edit_description->text();
    record.copyright = ui_->edit_copyright->text();
    record.generator = ui_->generator->currentIndex();
    record.cubeFile = cubePath_;
    record.baseIcc = baseProfileRef_;
    record.baseSingleCurve = ui_->singleCurve->isChecked();
    record.useVcgt = ui_->useVCGT->isChecked();
    record.vcgtSingleCurve = ui_->vcgtSingleRGB->isChecked();
    const ViewingConditionsEntry* dest = getViewingConditions();
    if (dest != nullptr) record.destVC = ViewingConditions::toCGATS(*dest);
    record.baseCurves = {ui_->chan_1->save(), ui_->chan_2->save(), ui_->chan_3->save()};
    record.correlates = {ui_->corr_1->save(), ui_->corr_2->save(), ui_->corr_3->save()};
    record.vcgt = {ui_->vcgt_chan_1->save(), ui_->vcgt_chan_2->save(), ui_->vcgt_chan_3->save()};
    if (!record.writeTo(adjustedProfile_, &why)) return false;

    // A LUT-based profile without its device-to-PCS table cannot serve as a source.
    if (!matrixShaperOnly && !kroxCreateProofingTable(adjustedProfile_, baseProfile_, 0)) {
        why = tr("The base profile gives no table from its colours to the profile connection space.");
        return false;
    }

    if (ui_->useVCGT->isChecked())
        WriteVideoCardTags(adjustedProfile_, {ui_->vcgt_chan_1, ui_->vcgt_chan_2, ui_->vcgt_chan_3},
                           ui_->vcgtSingleRGB->isChecked());

    if (WriteText(adjustedProfile_, kroTagProfileDescription, ui_->edit_description->text()))
        WriteText(adjustedProfile_, kroTagCopyright, ui_->edit_copyright->text());

    uint32_t size = 0;
    if (!kroSaveProfileToMem(adjustedProfile_, nullptr, &size) || size == 0) return false;
    bytes = QByteArray(static_cast<qsizetype>(size), Qt::Uninitialized);
    uint32_t written = size;
    if (!kroSaveProfileToMem(adjustedProfile_, bytes.data(), &written) || written == 0 || written > size) return false;
    bytes.truncate(static_cast<qsizetype>(written));
    return true;
}

bool Tessarine::saveProfileTo(const QString& path)
{
    // The base profile is read from its file as long as it is in use: writing over it would destroy the
    // profile the adjustments are made from.
    const QString target = QFileInfo(path).canonicalFilePath();
    const QString base = baseProfileFile();
    if (!target.isEmpty() && target == base) {
        error(tr("The file %1 is the base profile of these adjustments and cannot be overwritten by them. "
                 "Save the profile under another name.")
                  .arg(QDir::toNativeSeparators(path)));
        return false;
    }

    baseProfileRef_ = ui_->iccProfile->fileName();

    QByteArray bytes;
    QString why;
    if (!buildProfileToSave(bytes, why)) {
        error(why.isEmpty() ? tr("Couldn't save the ICC profile") : tr("Couldn't save the ICC profile") +
                                                                         QLatin1Char('\n') + why);
        return false;
    }

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error(tr("Could not open file for writing: ") + file.errorString());
        return false;
    }
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        file.cancelWriting();
        error(tr("Couldn't save the ICC profile"));
        return false;
    }

    saved_ = true;
    profilePath_ = path;
    setAppTitle();
    assignSavedProfile();
    return true;
}

void Tessarine::assignSavedProfile()
{
    // Read as stored: a value outside the three choices assigns nothing.
    switch (SettingsKeys::readInt(settings_, SettingsKeys::Associate, SettingsKeys::AssociateAbsent)) {
    case 1: {
        set_monitor_info(pos());
        const QString text =
            wrapParagraph(wrapBold(tr("Do you want to set '%1' as the default profile for %2?")
                                       .arg(QFileInfo(profilePath_).fileName().toHtmlEscaped(),
                                            displayLabel_.toHtmlEscaped()))) +
            wrapParagraph(tr("You can choose whether to set the monitor automatically, never set it, or be prompted "
                             "each time. This setting can be configured in the program preferences."));
        QMessageBox question(QMessageBox::Question, QGuiApplication::applicationDisplayName(), text,
                             QMessageBox::Yes | QMessageBox::No, this);
        question.setTextFormat(Qt::RichText);
        if (question.exec() != QMessageBox::Yes) return;
        break;
    }
    case 2: break;
    default: return;
    }

    if (SettingsKeys::readOnlyMatShaper(settings_)) {
        if (monitors_ == nullptr) return;
        const std::u32string wide = QFileInfo(profilePath_).absoluteFilePath().toStdU32String();
        if (monitors_->setProfile(displayIndex_, wide)) set_monitor_info(pos());
        return;
    }

    // A display's default profile is used by programs that only read its curves and colorants: a profile
    // whose colours live in tables is kept for the programs that open it themselves.
    const QString text =
        wrapParagraph(wrapBold(tr("LUT-based ICC profiles cannot be set as the default profile of a display."))) +
        wrapParagraph(tr("You can save the ICC profile for use in other programs, such as the Adobe suite, or use "
                         "matrix-shaper profiles. Matrix-shaper profiles can only use curves to change colours. "
                         "Turn this special mode on in the preferences."));
    QMessageBox warning(QMessageBox::Warning, QGuiApplication::applicationDisplayName(), text, QMessageBox::Cancel, this);
    warning.setTextFormat(Qt::RichText);
    warning.exec();
}
