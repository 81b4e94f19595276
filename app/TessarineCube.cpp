// The .cube tab: a .cube look as the last link of the adjusted profile, its title and the picture of its table.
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

void Tessarine::loadCUBE()
{
    // Built with the .cube tab: the file dialog, then loadCubeFile().
}

void Tessarine::cancelCUBE()
{
    // Built with the .cube tab: drops the .cube file.
}

void Tessarine::loadCubeFile(const QString&, bool)
{
    // Built with the .cube tab: reads the file and shows its dump.
}
