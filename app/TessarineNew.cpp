// A new profile, the resets, and following the display under the window.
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

bool Tessarine::set_monitor_info(const QPoint&)
{
    // Built with following the display: finds the display under the point through the controller,
    // shows its name and selects its base profile.
    return false;
}

void Tessarine::newProfile()
{
    if (!checkSaved()) return;
    // Built with the resets: every control, the texts and the display's video-card gamma back to their
    // fresh state, the display under the window found again.
    profilePath_.clear();
    saved_ = true;
    setAppTitle();
}

void Tessarine::resetCurves()
{
    // Built with the resets: the base tab's editors back to their defaults.
}

void Tessarine::resetCorrelates()
{
    // Built with the resets: the appearance tab's editors back to their defaults.
}

void Tessarine::resetVCGT()
{
    // Built with the resets: the video-card editors back to gamma 2.2.
}

void Tessarine::resetProfile()
{
    // Built with the resets: gives the display its base profile back.
}
