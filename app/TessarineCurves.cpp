// The curve views of the three curve tabs and the video-card gamma ramp sent to the display.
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

void Tessarine::drawSlidersSoftProof()
{
    if (updating_) return;
    // Built with the curve views: draws the base tab's curves.
    requestRebuild();
}

void Tessarine::setSlidersCorrelates()
{
    // Built with the adjusted profile: the correlate editors' modes.
}

void Tessarine::drawSlidersCorrelates()
{
    if (updating_) return;
    // Built with the curve views: draws the correlates' curves.
    requestRebuild();
}

void Tessarine::drawSlidersVCGT()
{
    if (updating_) return;
    // Built with the curve views: draws the video-card curves and pushes them to the display.
    requestRebuild();
}
