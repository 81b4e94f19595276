#include "Preferences.h"

#include "ui_Preferences.h"

#include "ChannelModifier.h"
#include "CurvesScene.h"
#include "QGraphicsViewMap.h"
#include "SettingsKeys.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>

namespace {

// The preview's one label and its colour (opaque light blue).
constexpr unsigned int kPrelinColour = 0xFF03A9F4;

// The one curve family the slope row offers: the plain sigmoid.
constexpr unsigned kPlainSigmoidOnly = ChannelModifier::PlainSigmoid;

} // namespace

Preferences::Preferences(QSettings* settings, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      settings_(settings),
      ui_(std::make_unique<Ui::preferences>())
{
    using namespace SettingsKeys;
    ui_->setupUi(this);

    // The preview's scene, with its grid, in the curve views' coordinates.
    ui_->curvesGraphicsView->setScene(new CurvesScene(QRectF(0, 0, 1024, 512), this));

    const bool undecorated = readUndecorated(settings_);
    ui_->cbDontDark->setChecked(undecorated);
    ui_->cbAssociateMonitor->setCheckState((Qt::CheckState)readAssociate(settings_));

    ui_->prelin->setDarkStyle(!undecorated);
    ui_->prelin->setComponent(tr("PCS prelin:"));
    ui_->prelin->setLockable(false);
    ui_->prelin->setAllowedFunctions(kPlainSigmoidOnly);

    connect(ui_->prelin, &ChannelModifier::valueChanged, this, &Preferences::drawCurves);
    connect(ui_->editDrawCurveRes, &QSpinBox::valueChanged, this, &Preferences::drawCurves);

    // The spin boxes bring a stored value into their own ranges.
    ui_->comboProfileVersion->setCurrentIndex(readIccVersionIndex(settings_));
    ui_->editLStar->setValue(readGridLstar(settings_));
    ui_->editCurvePoints->setValue(readGridCurves(settings_));
    ui_->prelin->setValue(readSigmoidShForDialog(settings_));
    ui_->editDrawCurveRes->setValue(readDrawCurveRes(settings_));
    ui_->cbAddMatShaper->setChecked(readAddMatShaperForDialog(settings_));
    ui_->cbMatShaperOnly->setChecked(readOnlyMatShaper(settings_));

    // A matrix-shaper-only profile has no LUT to fall back from: the fallback box keeps its mark but
    // cannot be changed while the mode is on.
    ui_->cbAddMatShaper->setEnabled(!ui_->cbMatShaperOnly->isChecked());
    connect(ui_->cbMatShaperOnly, &QCheckBox::stateChanged, this,
            [this](int state) { ui_->cbAddMatShaper->setEnabled(state != Qt::Checked); });

    drawCurves();
}

Preferences::~Preferences() = default;

void Preferences::accept()
{
    using namespace SettingsKeys;
    if (settings_ != nullptr) {
        settings_->setValue(IccVersion, ui_->comboProfileVersion->currentIndex());
        settings_->setValue(GridLstar, ui_->editLStar->value());
        settings_->setValue(GridCurves, ui_->editCurvePoints->value());
        settings_->setValue(SigmoidSh, ui_->prelin->value());
        settings_->setValue(DrawCurveRes, ui_->editDrawCurveRes->value());
        settings_->setValue(Undecorated, ui_->cbDontDark->isChecked());
        settings_->setValue(AddMatShaper, ui_->cbAddMatShaper->isChecked());
        settings_->setValue(OnlyMatShaper, ui_->cbMatShaperOnly->isChecked());
        settings_->setValue(Associate, (int)ui_->cbAssociateMonitor->checkState());
    }
    QDialog::accept();
}

void Preferences::drawCurves()
{
    QGraphicsViewMap* view = ui_->curvesGraphicsView;
    const int n = ui_->editDrawCurveRes->value();
    const int w = view->sceneMaxX();
    const int h = view->sceneMaxY();
    view->reset();
    view->drawLabels({tr("PCS a*/b* prelinearization")}, {kPrelinColour});
    // The spin box keeps n at 5 or more and the scene is 1024 x 512, so none of these is negative.
    view->drawPath(ui_->prelin->path((unsigned)w, (unsigned)h, (unsigned)n));
}

void Preferences::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    ui_->curvesGraphicsView->autoFit();
}

void Preferences::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    ui_->curvesGraphicsView->autoFit();
}
