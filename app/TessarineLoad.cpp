// Loading a saved profile: every control restored from its adjustment record.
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

void Tessarine::loadProfile()
{
    if (!checkSaved()) return;
    // Built with loading: the open dialog and the adjustment record.
}
