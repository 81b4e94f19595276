/*
 * Builds the main window and handles its reactions to choosers, check boxes, menu actions and
 * window events. The constructor wires the form's widgets to slots; profile choosers swap an
 * engine handle and end in proofImage(), while the two curve-mode boxes rearrange editors and end
 * in their group's draw slot. Rebuild requests meet in requestRebuild(), where two flags and a
 * zero-interval timer let runRebuild() call rebuild() once at a time. Closing passes through
 * checkSaved(), which can keep the window open.
 */
#include "Tessarine.h"

#include "ui_Tessarine.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMoveEvent>
#include <QSettings>
#include <QSignalBlocker>
#include <QTabWidget>

#include "AboutDialog.h"
#include "ChannelModifier.h"
#include "CurvesScene.h"
#include "HelpPages.h"
#include "ICCProfileSelector.h"
#include "IMonitorsController.h"
#include "Preferences.h"
#include "ProfileReferences.h"
#include "QGraphicsViewMap.h"
#include "ViewingConditions.h"

namespace {

// The product name in the window title and in the messages that name the program.
const QString kProductName = QStringLiteral("Vorelix Pravelle");

// The curve families the editors offer: preserve, gamma, sigmoidal, offset, tabulated, point list and
// pure gamma (799); the plain sigmoid and the two inverses are left out.
constexpr unsigned kEditorFamilies = ChannelModifier::Preserve | ChannelModifier::Gamma |
                                     ChannelModifier::Sigmoidal | ChannelModifier::Offset |
                                     ChannelModifier::Tabulated | ChannelModifier::PointList |
                                     ChannelModifier::PureGamma;
// Pins the mask to its value, so a renumbered family or a changed list stops the build here
// instead of silently changing what the editors offer.
static_assert(kEditorFamilies == 799);

} // namespace

// The order matters: setupUi() creates the widgets everything below dereferences, and editors_
// must be filled before the check boxes are set at the end, because setSlidersVCGT() indexes it. A
// null settings store is accepted: each read here tests for it and falls back to the default.
Tessarine::Tessarine(QSettings* settings)
    : QMainWindow(nullptr), ui_(std::make_unique<Ui::TessarineClass>()), settings_(settings)
{
    // The rebuild runs from this timer, so that a burst of requests gives one rebuild.
    rebuildTimer_.setSingleShot(true);
    // An interval of zero fires on the next pass of the event loop, after the handler that made
    // the request has returned.
    rebuildTimer_.setInterval(0);
    connect(&rebuildTimer_, &QTimer::timeout, this, &Tessarine::runRebuild);

    ui_->setupUi(this);
    // True unless gui/undecorated is set, so a null store also gives the dark style.
    const bool dark = !(settings_ != nullptr && settings_->value(QStringLiteral("gui/undecorated"), false).toBool());

    // Base profile: display profiles of RGB only.
    ui_->iccProfile->setPClass(ICCProfileSelector::ClassMonitor);
    ui_->iccProfile->setSpace(ICCProfileSelector::SpaceRGB);
    if (settings_ != nullptr) ui_->iccProfile->setSettings(settings_, QStringLiteral("proof_dir"), QStringLiteral("proof_prf"));
    ui_->iccProfile->setPrompt(tr("Base ICC:"));
    // Connected after the chooser is set up, so nothing it emits during setup reaches the slot;
    // the call at the end of the constructor opens the first base profile instead.
    connect(ui_->iccProfile, &ICCProfileSelector::valueChanged, this, &Tessarine::changeBaseProfile);

    // Image profile: output, colour-space and display profiles of RGB; usable once there is an image.
    ui_->iccPreviewImage->setPClass(ICCProfileSelector::ClassPrinter | ICCProfileSelector::ClassColorSpace |
                                    ICCProfileSelector::ClassMonitor);
    ui_->iccPreviewImage->setSpace(ICCProfileSelector::SpaceRGB);
    if (settings_ != nullptr) ui_->iccPreviewImage->setSettings(settings_, QStringLiteral("img_dir"), QStringLiteral("img_prf"));
    ui_->iccPreviewImage->setEnabled(false);
    connect(ui_->iccPreviewImage, &ICCProfileSelector::valueChanged, this, &Tessarine::changeImageProfile);

    ui_->original->setEnabled(false);
    ui_->action_zoom_in->setEnabled(false);
    ui_->action_zoom_out->setEnabled(false);
    ui_->action_paste_image->setEnabled(false);

    auto* previewMenu = new QMenu(this);
    previewMenu->addAction(ui_->actionLoad_image);
    previewMenu->addAction(ui_->action_paste_image);
    previewMenu->addSeparator();
    previewMenu->addSeparator();
    previewMenu->addAction(ui_->action_zoom_in);
    previewMenu->addAction(ui_->action_zoom_out);
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &Tessarine::updatePasteAction);
    ui_->imageViewer->setContextMenu(previewMenu);

    auto* checkUpdates = new QAction(tr("Check for updates"), this);
    connect(checkUpdates, &QAction::triggered, this, &Tessarine::checkForUpdates);
    // Both insertions go in front of the manual entry, which gives the order update check,
    // separator, manual.
    ui_->menuAbout->insertAction(ui_->actionUser_manual, checkUpdates);
    ui_->menuAbout->insertSeparator(ui_->actionUser_manual);

    profilePath_ = QString();
    saved_ = true;
    setAppTitle();

    viewingConditions_ = new ViewingConditions(settings_, QStringLiteral("vclist"), this);

    connect(ui_->singleCurve, &QCheckBox::stateChanged, this, &Tessarine::setSingleCurves);
    connect(ui_->vcgtSingleRGB, &QCheckBox::stateChanged, this, &Tessarine::setSlidersVCGT);
    connect(ui_->generator, &QTabWidget::currentChanged, this, &Tessarine::autoArrange);
    connect(ui_->useVCGT, &QCheckBox::stateChanged, this, &Tessarine::setSlidersVCGT);

    // Filled before the connection below is made, so that filling the list does not start
    // proofImage().
    viewingConditions_->fillCombo(ui_->comboDestVC, -1);
    connect(ui_->comboDestVC, &QComboBox::currentIndexChanged, this, &Tessarine::proofImage);
    connect(ui_->cbDestVC, &QCheckBox::stateChanged, this, &Tessarine::enableViewingConditionsDst);

    // The curve views draw into 1024 x 512 scenes over a grid.
    for (QGraphicsViewMap* view : {ui_->curvesGraphicsView, ui_->correlatesGraphicsView, ui_->vcgtGraphicsView})
        view->setScene(new CurvesScene(QRectF(0, 0, 1024, 512), this));

    connect(ui_->imageViewer, &QGraphicsViewMap::fileDropped, this, &Tessarine::loadImageFile);

    // The index carries meaning: 0 to 2 are the tone curves, 3 to 5 the correlates and 6 to 8 the
    // VCGT editors. The loop below picks each editor's draw slot by it, and setSlidersVCGT()
    // reaches its group as 6 + i.
    editors_ = {ui_->chan_1, ui_->chan_2, ui_->chan_3, ui_->corr_1, ui_->corr_2, ui_->corr_3,
                ui_->vcgt_chan_1, ui_->vcgt_chan_2, ui_->vcgt_chan_3};
    for (size_t i = 0; i < editors_.size(); ++i) {
        ChannelModifier* editor = editors_[i];
        editor->setDarkStyle(dark);
        editor->setLockable(true);
        editor->setAllowedFunctions(kEditorFamilies);
        if (i < 3)
            connect(editor, &ChannelModifier::valueChanged, this, &Tessarine::drawSlidersSoftProof);
        else if (i < 6)
            connect(editor, &ChannelModifier::valueChanged, this, &Tessarine::drawSlidersCorrelates);
        else
            connect(editor, &ChannelModifier::valueChanged, this, &Tessarine::drawSlidersVCGT);
    }

    // The unique_ptr takes ownership of the returned controller and deletes it with the window.
    monitors_.reset(IMonitorsController::instance());

    // Each change of state runs its slot, which arranges the editors.
    ui_->vcgtSingleRGB->setChecked(true);
    ui_->useVCGT->setChecked(false);
    ui_->singleCurve->setChecked(true);

    // Opens the chosen base profile, or *srgb when the chooser names none, so the window does not
    // wait for a first choice by the user.
    changeBaseProfile();
}

// Defined here, where the form and controller types are complete, because the unique_ptr members
// need that to delete them. The engine handles are plain pointers and must be closed by hand.
Tessarine::~Tessarine()
{
    closeProfile(imageProfile_);
    closeProfile(adjustedProfile_);
    closeProfile(baseProfile_);
}

// Takes the handle by reference so the member itself becomes null: a second call does nothing, and
// no later code sees a closed handle.
void Tessarine::closeProfile(kroHPROFILE& profile)
{
    if (profile != nullptr) kroCloseProfile(profile);
    profile = nullptr;
}

void Tessarine::error(const QString& text)
{
    QMessageBox::critical(this, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok);
}

void Tessarine::notTessarineProfile()
{
    error(tr("This profile was not created by ") + kProductName);
}

bool Tessarine::checkSaved()
{
    if (saved_) return true;
    QMessageBox box(QMessageBox::Question, QGuiApplication::applicationDisplayName(),
                    tr("Profile has not been saved\nDo you want to save it now?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    switch (box.exec()) {
    case QMessageBox::No: return true;
    // Going ahead after a save that did not happen would lose the profile.
    case QMessageBox::Yes: return saveCurrentProfile();
    default: return false; // Cancel, or the box closed
    }
}

// Reads profilePath_, so call it after the path changes. With the path /a/b.icc the title is
// "Vorelix Pravelle - /a/b.icc"; an empty path leaves the product name alone.
void Tessarine::setAppTitle()
{
    setWindowTitle(profilePath_.isEmpty() ? kProductName : kProductName + QStringLiteral(" - ") + profilePath_);
}

void Tessarine::setSaved(bool saved)
{
    saved_ = saved;
}

void Tessarine::setRebuildObserver(std::function<void()> observer)
{
    rebuildObserver_ = std::move(observer);
}

// Of three calls in one handler, the first starts the timer and the other two find it active, so
// one rebuild follows. The pending flag is set before the test, since during a running rebuild it
// is the only trace the request leaves.
void Tessarine::requestRebuild()
{
    rebuildPending_ = true;
    // A rebuild that is running picks the request up when it ends.
    if (!rebuilding_ && !rebuildTimer_.isActive()) rebuildTimer_.start();
}

void Tessarine::runRebuild()
{
    if (rebuilding_ || !rebuildPending_) return;
    // Cleared before rebuild() runs, so that finding it set afterwards means a new request and not
    // the one just served.
    rebuildPending_ = false;
    rebuilding_ = true;
    rebuild();
    rebuilding_ = false;
    // Requests made while it ran (from a nested event loop) give one more rebuild, on a later pass.
    if (rebuildPending_) rebuildTimer_.start();
}

void Tessarine::editViewingConditionsDst()
{
    int index = ui_->comboDestVC->currentIndex();
    viewingConditions_->edit(index);
    // The edited preset takes effect at the next rebuild: refilling the combo redraws nothing.
    const QSignalBlocker blocker(ui_->comboDestVC);
    viewingConditions_->fillCombo(ui_->comboDestVC, index);
}

// Both directions need the redraw: with the box off, getViewingConditions() falls back to preset 0
// instead of the combo's choice.
void Tessarine::enableViewingConditionsDst()
{
    const bool on = ui_->cbDestVC->isChecked();
    ui_->comboDestVC->setEnabled(on);
    ui_->btnEditDestVC->setEnabled(on);
    proofImage();
}

// The visible editors match what get_curves_devicelink() uses: chan_1 for all three channels when
// the box is checked, otherwise one editor each. updating_ is up while the editors change and down
// again before the draw slot runs.
void Tessarine::setSingleCurves()
{
    updating_ = true;
    const Qt::CheckState state = ui_->singleCurve->checkState();
    if (state == Qt::Checked) {
        ui_->chan_1->setComponent(QStringLiteral("RGB"));
        ui_->chan_1->show();
        ui_->chan_2->hide();
        ui_->chan_3->hide();
    } else if (state == Qt::Unchecked) {
        ui_->chan_1->setComponent(QStringLiteral("R"));
        ui_->chan_2->setComponent(QStringLiteral("G"));
        ui_->chan_3->setComponent(QStringLiteral("B"));
        ui_->chan_1->show();
        ui_->chan_2->show();
        ui_->chan_3->show();
    }
    updating_ = false;
    drawSlidersSoftProof();
}

// Serves two boxes: vcgtSingleRGB chooses one editor or three, and useVCGT enables them. In single
// mode the second and third are only hidden; their enabled state is brought up to date when
// separate channels return.
void Tessarine::setSlidersVCGT()
{
    const bool on = ui_->useVCGT->isChecked();
    updating_ = true;
    const Qt::CheckState state = ui_->vcgtSingleRGB->checkState();
    if (state == Qt::Checked) {
        ui_->vcgt_chan_1->setComponent(QStringLiteral("RGB"));
        ui_->vcgt_chan_1->show();
        ui_->vcgt_chan_1->setEnabled(on);
        ui_->vcgt_chan_2->hide();
        ui_->vcgt_chan_3->hide();
    } else if (state == Qt::Unchecked) {
        const char* components[] = {"R", "G", "B"};
        for (int i = 0; i < 3; ++i) {
            ChannelModifier* editor = editors_[static_cast<size_t>(6 + i)];
            editor->setComponent(QString::fromLatin1(components[i]));
            editor->show();
            editor->setEnabled(on);
        }
    }
    ui_->vcgtSingleRGB->setEnabled(on);
    ui_->vcgtButtonResetAll->setEnabled(on);
    updating_ = false;
    drawSlidersVCGT();
}

// Runs on tab changes, resizing, showing and after the preferences, and rereads the setting each
// time. In matrix-shaper mode regenerateProfile() uses neither the viewing-condition link nor the
// .cube link.
void Tessarine::autoArrange()
{
    ui_->curvesGraphicsView->autoFit();
    ui_->correlatesGraphicsView->autoFit();
    ui_->imageViewerLUT->autoFit();
    ui_->vcgtGraphicsView->autoFit();
    // Matrix-shaper profiles cannot hold the appearance or LUT adjustments.
    const bool matrixShaperOnly =
        settings_ != nullptr && settings_->value(QStringLiteral("icc/only_mat_shaper"), false).toBool();
    ui_->generator->setTabEnabled(1, !matrixShaperOnly);
    ui_->generator->setTabEnabled(2, !matrixShaperOnly);
}

// Closes the old handle before the member is overwritten, or it would leak. If opening yields
// null, regenerateProfile() returns false in both of its modes.
void Tessarine::changeBaseProfile()
{
    closeProfile(baseProfile_);
    QString name = ui_->iccProfile->fileName();
    if (name.isEmpty()) name = QStringLiteral("*srgb");
    baseProfile_ = openStockProfile(name);
    proofImage();
}

void Tessarine::changeImageProfile()
{
    closeProfile(imageProfile_);
    QString name = ui_->iccPreviewImage->fileName();
    if (name.isEmpty()) name = QStringLiteral("*srgb");
    imageProfile_ = openStockProfile(name);
    proofImage();
}

void Tessarine::preferences()
{
    Preferences dialog(settings_, this);
    dialog.exec();
    // Run whatever the dialog returned, so a changed icc/only_mat_shaper switches the tabs at
    // once.
    autoArrange();
}

void Tessarine::about()
{
    const bool undecorated =
        settings_ != nullptr && settings_->value(QStringLiteral("gui/undecorated"), false).toBool();
    const QString status = isSandboxed() ? QStringLiteral(" (Sandboxed)") : QString();
    AboutDialog dialog(status, !undecorated, this);
    // The dialog's "About Qt" button accepts it.
    if (dialog.exec() == QDialog::Accepted) QMessageBox::aboutQt(this, QGuiApplication::applicationDisplayName());
}

void Tessarine::userManual()
{
    openUserManual();
}

void Tessarine::updatePasteAction()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // The clipboard may give no data object at all, hence the null test before hasImage().
    ui_->action_paste_image->setEnabled(data != nullptr && data->hasImage());
}

void Tessarine::checkForUpdates()
{
    // The same version text is passed to setApplicationVersion() and drawn on the splash screen in
    // TessarineApp; the three must change together.
    doCheckForUpdates(productIdentifier(), QStringLiteral("1.2"));
}

void Tessarine::moveEvent(QMoveEvent* event)
{
    // The position is the window's top-left corner, so a window spanning two displays follows the
    // one that holds that corner.
    set_monitor_info(event->pos());
    QMainWindow::moveEvent(event);
}

void Tessarine::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    autoArrange();
}

void Tessarine::closeEvent(QCloseEvent* event)
{
    // Cancel, or a save that did not happen, ignores the event and the window stays open. The
    // choosers are saved only once closing is certain.
    if (!checkSaved()) {
        event->ignore();
        return;
    }
    ui_->iccProfile->save();
    ui_->iccPreviewImage->save();
    QMainWindow::closeEvent(event);
    event->accept();
}

void Tessarine::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    autoArrange();
}
