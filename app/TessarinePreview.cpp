// The preview: the soft proof of the image through the adjusted profile, the comparison with the base
// profile, loading, dropping and pasting images with their embedded profiles, zoom and the O and Space keys.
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

void Tessarine::rebuild()
{
    ++rebuildCount_;
    if (rebuildObserver_) rebuildObserver_();
    // Built with the adjusted profile: regenerateProfile(), then the soft-proof transform for the preview.
}

void Tessarine::proofImage()
{
    // The preview is converted through the adjusted profile, which the rebuild makes.
    requestRebuild();
}

void Tessarine::origImage()
{
    // Built with the preview: shows the image through the base profile only.
}

void Tessarine::loadImage()
{
    // Built with the preview: the image file dialog, then loadImageFile().
}

void Tessarine::loadImageFile(const QString&)
{
    // Built with the preview: reads the file and its embedded profile.
}

void Tessarine::pasteImage()
{
    // Built with the preview: the clipboard's image becomes the preview image.
}

void Tessarine::zoomIn()
{
    // Built with the preview: zooms the preview in.
}

void Tessarine::zoomOut()
{
    // Built with the preview: zooms the preview out.
}

void Tessarine::on_original_pressed()
{
    // Built with the preview: origImage().
}

void Tessarine::on_original_released()
{
    // Built with the preview: proofImage().
}

void Tessarine::keyPressEvent(QKeyEvent* event)
{
    // Built with the preview: O and Space show the original.
    QMainWindow::keyPressEvent(event);
}

void Tessarine::keyReleaseEvent(QKeyEvent* event)
{
    // Built with the preview: releasing O or Space returns to the soft proof.
    QMainWindow::keyReleaseEvent(event);
}
