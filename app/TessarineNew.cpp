// A new profile, the resets, and following the display under the window.
#include "Tessarine.h"

#include "ui_Tessarine.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalBlocker>

#include <string>

#include "AdjustmentRecord.h"
#include "ChannelModifier.h"
#include "ICCProfileSelector.h"
#include "IMonitorsController.h"
#include "ProfileReferences.h"
#include "SettingsKeys.h"

namespace {

// The first editor of each tab in the window's list of nine.
constexpr size_t kCurvesRows = 0;
constexpr size_t kCorrelatesRows = 3;
constexpr size_t kVcgtRows = 6;

QString FromWide(const std::u32string& text)
{
    return QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

QString Tessarine::baseChooserFolder() const
{
    // The chooser lists the files of its folder, so a selected file names it; with a built-in selected
    // the folder is the one the chooser was given.
    const QString selected = ui_->iccProfile->fileName();
    if (!selected.isEmpty() && !selected.startsWith(QLatin1Char('*'))) return QFileInfo(selected).absolutePath();
    const QString kept = SettingsKeys::readProofDir(settings_);
    return kept.isEmpty() ? getICCProfilesDirectory() : kept;
}

QString Tessarine::baseReferenceFor(int index, const QString& path)
{
    if (path.isEmpty()) return QStringLiteral("*sRGB");
    const QString file =
        QFileInfo(path).isAbsolute() ? path : baseChooserFolder() + QLatin1Char('/') + path;

    // One stat tells whether the file is the one read last time: a profile assigned anew, or rewritten
    // by a save, changes its size or its times.
    const QFileInfo info(file);
    const bool regular = info.isFile();
    const qint64 size = regular ? info.size() : -1;
    const qint64 modified = regular ? info.lastModified().toMSecsSinceEpoch() : 0;
    const qint64 changed = regular ? info.metadataChangeTime().toMSecsSinceEpoch() : 0;
    DisplayLook& look = displayLook_;
    if (!look.valid || look.index != index || look.path != path || look.file != file || look.regular != regular ||
        look.size != size || look.modifiedMs != modified || look.changedMs != changed) {
        look = DisplayLook{true, index, path, file, regular, size, modified, changed, false, QString()};
        // Only a regular file is opened: a FIFO or a device would block or read without end.
        if (regular) {
            ++displayProfileReads_;
            kroHPROFILE profile = openStockProfile(file);
            if (profile != nullptr) {
                look.opened = true;
                look.recordedBase = AdjustmentRecord::baseIccOf(profile);
                kroCloseProfile(profile);
            }
        }
    }

    if (!look.opened) return QStringLiteral("*sRGB");
    // A recorded base that is gone, or that is no regular file, leaves the display's own profile. Its
    // existence is looked at each time: it may go while the display's profile stays.
    if (!look.recordedBase.isEmpty() && QFileInfo(look.recordedBase).isFile()) return look.recordedBase;
    return path;
}

bool Tessarine::set_monitor_info(const QPoint& point)
{
    const int index = monitors_ ? monitors_->indexAt(point.x(), point.y()) : -1;
    displayIndex_ = index;
    QString path;
    if (index < 0) {
        displayName_ = QStringLiteral("unknown");
        adapterName_.clear();
        displayLabel_.clear();
    } else {
        displayName_ = FromWide(monitors_->name(index));
        adapterName_ = FromWide(monitors_->adapterName(index));
        displayLabel_ = adapterName_.isEmpty() ? displayName_ : displayName_ + QStringLiteral(" on ") + adapterName_;
        path = FromWide(monitors_->profile(index));
    }
    baseProfileRef_ = baseReferenceFor(index, path);
    if (ui_->monitor_name->text() != displayLabel_) ui_->monitor_name->setText(displayLabel_);

    // Selecting the reference the chooser already shows changes nothing; skipping it also spares the
    // chooser's search through its folder on every move event.
    BaseSelection& last = baseSelection_;
    if (last.valid && last.reference == baseProfileRef_ && ui_->iccProfile->fileName() == last.shown)
        return last.result;
    last.result = ui_->iccProfile->setCurrentProfile(baseProfileRef_);
    last.reference = baseProfileRef_;
    last.shown = ui_->iccProfile->fileName();
    last.valid = true;
    return last.result;
}

void Tessarine::resetBatch(size_t first)
{
    updating_ = true;
    for (size_t i = first; i < first + 3; ++i) editors_[i]->reset();
    // The batch redraws once: the rows' own ticks must not bring a second redraw.
    for (size_t i = first; i < first + 3; ++i) editors_[i]->takePendingChange();
    updating_ = false;
}

void Tessarine::newProfile()
{
    if (!checkSaved()) return;

    set_monitor_info(pos());
    ui_->edit_description->setText(tr("Tweaked %1").arg(displayName_));
    ui_->edit_copyright->setText(tr("No copyright"));
    ui_->comboDestVC->setCurrentIndex(0);
    ui_->cbDestVC->setChecked(false);
    for (ChannelModifier* editor : editors_) editor->setCurrentFunction(ChannelModifier::Preserve);

    // The three tabs' batches, each drawn once; the video-card one ends with gamma off, which puts the
    // identity ramp on the display.
    resetCurves();
    resetCorrelates();
    resetVCGT();

    const bool destination = ui_->cbDestVC->isChecked();
    ui_->comboDestVC->setEnabled(destination);
    ui_->btnEditDestVC->setEnabled(destination);
    proofImage();

    setSlidersCorrelates();
    setSlidersVCGT();
    setSingleCurves();
    changeBaseProfile();
    // Everything above has been drawn: a change the rows still hold would only bring a second rebuild.
    for (ChannelModifier* editor : editors_) editor->takePendingChange();

    profilePath_.clear();
    saved_ = true;
    setAppTitle();
}

void Tessarine::resetCurves()
{
    resetBatch(kCurvesRows);
    drawSlidersSoftProof();
    autoArrange();
}

void Tessarine::resetCorrelates()
{
    resetBatch(kCorrelatesRows);
    drawSlidersCorrelates();
}

void Tessarine::resetVCGT()
{
    resetBatch(kVcgtRows);
    {
        // One arrangement and one ramp for the two boxes, not one per box.
        const QSignalBlocker single(ui_->vcgtSingleRGB);
        const QSignalBlocker use(ui_->useVCGT);
        ui_->vcgtSingleRGB->setChecked(true);
        ui_->useVCGT->setChecked(false);
    }
    // Arranges the rows for the two boxes, then redraws once.
    setSlidersVCGT();
}

void Tessarine::resetProfile()
{
    const QString question = tr("Would you like to reset the monitor profile for %1 to '%2'?")
                                 .arg(displayLabel_, baseProfileRef_);
    if (QMessageBox::question(this, tr("Reset to base ICC"), question, QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes)
        return;
    if (monitors_ == nullptr) return;
    if (monitors_->setProfile(displayIndex_, baseProfileRef_.toStdU32String())) set_monitor_info(pos());
}
