#include "Tessarine.h"

#include <QCloseEvent>
#include <QSettings>

// Placeholder while the window is being built: an empty main window.
namespace Ui {
class TessarineClass {};
}

Tessarine::Tessarine(QSettings* settings) : QMainWindow(nullptr), settings_(settings) { setAppTitle(); }
Tessarine::~Tessarine() = default;
void Tessarine::error(const QString&) {}
void Tessarine::notTessarineProfile() {}
bool Tessarine::checkSaved() { return true; }
void Tessarine::setAppTitle() { setWindowTitle(QStringLiteral("Vorelix Pravelle")); }
void Tessarine::newProfile() {}
void Tessarine::loadProfile() {}
void Tessarine::saveProfile() {}
void Tessarine::saveProfileAs() {}
void Tessarine::loadImage() {}
void Tessarine::pasteImage() {}
void Tessarine::resetProfile() {}
void Tessarine::origImage() {}
void Tessarine::proofImage() {}
void Tessarine::on_original_pressed() {}
void Tessarine::on_original_released() {}
void Tessarine::zoomIn() {}
void Tessarine::zoomOut() {}
void Tessarine::loadCUBE() {}
void Tessarine::cancelCUBE() {}
void Tessarine::loadImageFile(const QString&) {}
void Tessarine::loadCubeFile(const QString&, bool) {}
void Tessarine::resetCurves() {}
void Tessarine::resetCorrelates() {}
void Tessarine::resetVCGT() {}
void Tessarine::editViewingConditionsDst() {}
void Tessarine::enableViewingConditionsDst() {}
void Tessarine::setSingleCurves() {}
void Tessarine::drawSlidersSoftProof() {}
void Tessarine::setSlidersCorrelates() {}
void Tessarine::drawSlidersCorrelates() {}
void Tessarine::setSlidersVCGT() {}
void Tessarine::drawSlidersVCGT() {}
void Tessarine::autoArrange() {}
void Tessarine::changeBaseProfile() {}
void Tessarine::changeImageProfile() {}
void Tessarine::preferences() {}
void Tessarine::about() {}
void Tessarine::userManual() {}
void Tessarine::updatePasteAction() {}
void Tessarine::checkForUpdates() {}
void Tessarine::keyPressEvent(QKeyEvent* event) { QMainWindow::keyPressEvent(event); }
void Tessarine::keyReleaseEvent(QKeyEvent* event) { QMainWindow::keyReleaseEvent(event); }
void Tessarine::moveEvent(QMoveEvent* event) { QMainWindow::moveEvent(event); }
void Tessarine::resizeEvent(QResizeEvent* event) { QMainWindow::resizeEvent(event); }
void Tessarine::closeEvent(QCloseEvent* event) { QMainWindow::closeEvent(event); }
void Tessarine::showEvent(QShowEvent* event) { QMainWindow::showEvent(event); }
