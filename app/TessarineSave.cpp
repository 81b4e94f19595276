// Saving the adjusted profile with its adjustment record, and assigning it to the display.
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

bool Tessarine::saveCurrentProfile()
{
    // Built with saving: rebuilds the adjusted profile, writes it to the profile path (asking for one
    // when there is none), then sets the saved flag and the title. Until then nothing is written, so it
    // reports that the profile was not saved.
    return false;
}

void Tessarine::saveProfile()
{
    saveCurrentProfile();
}

void Tessarine::saveProfileAs()
{
    // Built with saving: asks for a file name, makes it the profile path, then saves.
}
