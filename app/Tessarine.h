// The program's main window and the owner of the editing state: the three engine profiles (preview
// image, adjusted profile, base profile), the nine curve editors, the viewing-condition presets, the
// display controller and the flags that tie them together.
#pragma once

#include <QImage>
#include <QMainWindow>
#include <QString>

#include <memory>

#include "kro.h"

class ChannelModifier;
class IMonitorsController;
class QSettings;
class ViewingConditions;
namespace Ui {
class TessarineClass;
}

class Tessarine : public QMainWindow {
    Q_OBJECT
public:
    explicit Tessarine(QSettings* settings);
    ~Tessarine() override;

    // A critical box with the application's display name as title and one OK button.
    void error(const QString& text);
    void notTessarineProfile();
    // Asks whether to save an unsaved loaded profile: true to go ahead (saved, not wanted, or the save
    // succeeded), false to stay (Cancel, or the save did not happen).
    bool checkSaved();
    void setAppTitle();

public slots:
    void newProfile();
    void loadProfile();
    void saveProfile();
    void saveProfileAs();
    void loadImage();
    void pasteImage();
    void resetProfile();
    void origImage();
    void proofImage();
    void on_original_pressed();
    void on_original_released();
    void zoomIn();
    void zoomOut();
    void loadCUBE();
    void cancelCUBE();
    void loadImageFile(const QString& fileName);
    void loadCubeFile(const QString& fileName, bool complain);
    void resetCurves();
    void resetCorrelates();
    void resetVCGT();
    void editViewingConditionsDst();
    void enableViewingConditionsDst();
    void setSingleCurves();
    void drawSlidersSoftProof();
    void setSlidersCorrelates();
    void drawSlidersCorrelates();
    void setSlidersVCGT();
    void drawSlidersVCGT();
    void autoArrange();
    void changeBaseProfile();
    void changeImageProfile();
    void preferences();
    void about();
    void userManual();
    void updatePasteAction();
    void checkForUpdates();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TessarineClass> ui_;
    QSettings* settings_;
};
