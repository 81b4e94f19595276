// The curve views of the three curve tabs and the video-card gamma ramp sent to the display.
#include "Tessarine.h"

#include "ui_Tessarine.h"

#include <QCheckBox>
#include <QList>
#include <QString>

#include "ChannelModifier.h"
#include "IMonitorsController.h"
#include "QGraphicsViewMap.h"
#include "SettingsKeys.h"

namespace {

// Label colours (ARGB); each path is drawn in its label's colour.
constexpr unsigned int kWhite = 0xFFFFFFFF;
constexpr unsigned int kRed = 0xFFFF3232;
constexpr unsigned int kGreen = 0xFF32BC32;
constexpr unsigned int kBlue = 0xFF3233FF;
constexpr unsigned int kLightBlue = 0xFF03A9F4;
constexpr unsigned int kYellow = 0xFFFFEB3B;
// The video-card curve while the video-card gamma is not in use.
constexpr unsigned int kGrey = 0xFF7F7F7F;

const QList<QString> kRgbLabels = {QStringLiteral("R"), QStringLiteral("G"), QStringLiteral("B")};
const QList<unsigned int> kRgbColours = {kRed, kGreen, kBlue};

// Scene size and curve resolution shared by the three redraws.
struct Plot {
    unsigned w, h, n;
};

Plot StartPlot(QGraphicsViewMap* view, const QSettings* settings)
{
    view->reset();
    const int w = view->sceneMaxX(), h = view->sceneMaxY();
    return {static_cast<unsigned>(w > 0 ? w : 0), static_cast<unsigned>(h > 0 ? h : 0),
            static_cast<unsigned>(SettingsKeys::readDrawCurveRes(settings))};
}

void DrawCurve(QGraphicsViewMap* view, const ChannelModifier* editor, const Plot& plot)
{
    view->drawPath(editor->path(plot.w, plot.h, plot.n));
}

// Block entry i is the curve at the input i / 255, that is at i * 257 in 16 bits. A missing curve
// leaves the identity in its block.
void FillRampBlock(IMonitorsController::GammaRamp& ramp, int block, const kroToneCurve* curve)
{
    for (int i = 0; i < 256; ++i) {
        const uint16_t in = static_cast<uint16_t>(i * 257);
        ramp[static_cast<size_t>(block * 256 + i)] = curve != nullptr ? kroEvalToneCurve16(curve, in) : in;
    }
}

} // namespace

void Tessarine::drawSlidersSoftProof()
{
    if (updating_) return;
    QGraphicsViewMap* view = ui_->curvesGraphicsView;
    const Plot plot = StartPlot(view, settings_);
    if (ui_->singleCurve->isChecked()) {
        view->drawLabels({QStringLiteral("RGB")}, {kWhite});
        DrawCurve(view, ui_->chan_1, plot);
    } else {
        view->drawLabels(kRgbLabels, kRgbColours);
        for (const ChannelModifier* editor : {ui_->chan_1, ui_->chan_2, ui_->chan_3}) DrawCurve(view, editor, plot);
    }
    proofImage();
}

void Tessarine::setSlidersCorrelates()
{
    updating_ = true;
    ui_->corr_1->setComponent(QList<QString>{QStringLiteral("J - lightness"), QStringLiteral("Q - brightness")});
    ui_->corr_2->setComponent(QList<QString>{QStringLiteral("C - chroma"), QStringLiteral("M - colorfulness"),
                                             QStringLiteral("s - saturation")});
    ui_->corr_3->setComponent(QStringLiteral("h - hue"));
    updating_ = false;
    drawSlidersCorrelates();
}

void Tessarine::drawSlidersCorrelates()
{
    if (updating_) return;
    QGraphicsViewMap* view = ui_->correlatesGraphicsView;
    const Plot plot = StartPlot(view, settings_);
    view->drawLabels({ui_->corr_1->component(), ui_->corr_2->component(), ui_->corr_3->component()},
                     {kWhite, kLightBlue, kYellow});
    for (const ChannelModifier* editor : {ui_->corr_1, ui_->corr_2, ui_->corr_3}) DrawCurve(view, editor, plot);
    proofImage();
}

void Tessarine::drawSlidersVCGT()
{
    if (updating_) return;
    QGraphicsViewMap* view = ui_->vcgtGraphicsView;
    const Plot plot = StartPlot(view, settings_);
    IMonitorsController::GammaRamp ramp{};
    if (ui_->useVCGT->isChecked() && ui_->vcgtSingleRGB->isChecked()) {
        view->drawLabels({QStringLiteral("RGB")}, {kWhite});
        DrawCurve(view, ui_->vcgt_chan_1, plot);
        kroToneCurve* curve = ui_->vcgt_chan_1->curve();
        for (int block = 0; block < 3; ++block) FillRampBlock(ramp, block, curve);
        if (curve != nullptr) kroFreeToneCurve(curve);
    } else if (ui_->useVCGT->isChecked()) {
        view->drawLabels(kRgbLabels, kRgbColours);
        const ChannelModifier* editors[3] = {ui_->vcgt_chan_1, ui_->vcgt_chan_2, ui_->vcgt_chan_3};
        for (int block = 0; block < 3; ++block) {
            DrawCurve(view, editors[block], plot);
            kroToneCurve* curve = editors[block]->curve();
            FillRampBlock(ramp, block, curve);
            if (curve != nullptr) kroFreeToneCurve(curve);
        }
    } else {
        // Not in use: the display gets the identity, whatever the editors hold.
        view->drawLabels({QStringLiteral("RGB")}, {kGrey});
        DrawCurve(view, ui_->vcgt_chan_1, plot);
        for (int block = 0; block < 3; ++block) FillRampBlock(ramp, block, nullptr);
    }
    // The table follows the editors at once; a display that refuses it is not reported.
    if (displayIndex_ >= 0 && monitors_ != nullptr) monitors_->setGammaRamp(displayIndex_, ramp);
}
