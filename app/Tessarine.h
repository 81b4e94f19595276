// The program's main window and the owner of the editing state: the three engine profiles (preview
// image, adjusted profile, base profile), the nine curve editors, the viewing-condition presets, the
// display controller and the flags that tie them together.
#pragma once

#include <QImage>
#include <QMainWindow>
#include <QPoint>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>

#include "kro.h"

class ChannelModifier;
class IMonitorsController;
class QSettings;
class ViewingConditions;
struct ViewingConditionsEntry;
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

    // The saved flag: cleared by loading a profile, set by New and by a successful save.
    void setSaved(bool saved);
    bool isSaved() const { return saved_; }

    // Asks for a rebuild of the adjusted profile and the preview. Any burst of requests coalesces into
    // one rebuild on the next pass of the event loop; a request made while a rebuild runs (from a nested
    // event loop) runs once after it, never inside it.
    void requestRebuild();
    // How many rebuilds have run; the observer runs inside each one. Used by the tests.
    int rebuildCount() const { return rebuildCount_; }
    void setRebuildObserver(std::function<void()> observer);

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
    // Closes the profile if one is open and clears the handle.
    static void closeProfile(kroHPROFILE& profile);

    // The adjusted-profile builder (TessarineBuild.cpp): rebuilds the adjusted profile from the base
    // profile and the adjustments; true when one was built (the handle is NULL otherwise).
    bool regenerateProfile();
    // The cache keys of the three cached links, and the links (borrowed: valid until the next call of
    // the same getter; NULL when they cannot be built).
    QString curves_signature() const;
    QString viewing_conditions_signature() const;
    QString cube_file_signature() const;
    kroHPROFILE get_curves_devicelink();
    kroHPROFILE get_viewing_conditions_devicelink();
    kroHPROFILE get_cube_file_devicelink();
    // The destination viewing-condition preset.
    const ViewingConditionsEntry* getViewingConditions() const;

    // The save behind saveProfile(): true only when the profile was written.
    bool saveCurrentProfile();
    // Finds the display under the point, shows its name and selects its base profile.
    bool set_monitor_info(const QPoint& point);
    // Runs one rebuild from the coalescing timer, with the re-entry guard.
    void runRebuild();
    void rebuild();

    std::unique_ptr<Ui::TessarineClass> ui_;
    kroHPROFILE imageProfile_ = nullptr;
    kroHPROFILE adjustedProfile_ = nullptr;
    kroHPROFILE baseProfile_ = nullptr;
    QString profilePath_;
    bool saved_ = true;
    QImage previewImage_;
    QString cubePath_;
    QSettings* settings_;
    ViewingConditions* viewingConditions_ = nullptr;
    bool updating_ = false;
    std::array<ChannelModifier*, 9> editors_{};
    // Made once by the constructor; it lives as long as the window.
    std::unique_ptr<IMonitorsController> monitors_;
    int displayIndex_ = -1;
    QString displayName_;
    QString adapterName_;
    QString displayLabel_;
    QString baseProfileRef_;

    // The adjusted-profile builder's own state (TessarineBuild.cpp). How many times each cached link
    // was built in this process, in the order curves, CAM16, .cube (read by the tests and benchmarks
    // through the builder probe they define).
    static std::array<int, 3> linkBuildCounts();
    friend struct TessarineBuildProbe;
    // The base profile the matrix-shaper mode last refused (a digest of its bytes), so that the
    // refusal is said once for each base and not at every edit.
    QByteArray refusedBase_;

    // The .cube tab (TessarineCube.cpp). The tests read the cube path, the cached .cube link and the
    // rebuild through the probe they define.
    friend struct TessarineCubeProbe;

    QTimer rebuildTimer_;
    bool rebuildPending_ = false;
    bool rebuilding_ = false;
    int rebuildCount_ = 0;
    std::function<void()> rebuildObserver_;

    // The preview (TessarinePreview.cpp): whether the image dialog has been shown, so that only the
    // first one starts in the pictures folder.
    bool imageDialogShown_ = false;
    // The preview's and curve views' tests read the three profiles and put the window on a display.
    friend struct PreviewTestPeer;
    // Following the display (TessarineNew.cpp). set_monitor_info runs on every move event, many per
    // drag: what the last look at the display's profile found is kept, so that a move over the same
    // display with the same, unchanged profile file neither reopens nor reparses it, and a reference the
    // chooser already shows is not selected again.
    struct DisplayLook {
        bool valid = false;
        int index = -1;
        QString path;          // the display's profile as the controller gave it
        QString file;          // the file opened: the path, or the path in the chooser's folder
        bool regular = false;  // the file's state when it was read
        qint64 size = -1;
        qint64 modifiedMs = 0;
        qint64 changedMs = 0;
        bool opened = false;   // it opened as a profile
        QString recordedBase;  // the BASE_ICC of its adjustment record; empty when there is none
    };
    struct BaseSelection {
        bool valid = false;
        QString reference;     // the reference last selected
        QString shown;         // the chooser's fileName() right after that
        bool result = false;   // what the selection returned
    };
    // The base profile reference of the display's profile path, read again only when the file changed.
    QString baseReferenceFor(int index, const QString& path);
    // The folder a relative display profile path is taken in: the base chooser's.
    QString baseChooserFolder() const;
    // The editors of a batch: reset with updating set, their pending changes taken before one redraw.
    void resetBatch(size_t first);
    DisplayLook displayLook_;
    BaseSelection baseSelection_;
    int displayProfileReads_ = 0; // how often a display profile was opened for a look
    friend class NewProfileTest;

    // Loading a saved profile (TessarineLoad.cpp): the steps after the open dialog, for the chosen file.
    void loadProfileFile(const QString& fileName);
    // The loader's tests read the .cube path and the base-profile reference through the probe they define.
    friend struct TessarineLoadProbe;
    // Saving (TessarineSave.cpp). The profile is built and serialised in memory, then written through a
    // temporary file that replaces the target only when all of it was written.
    // Asks for a file name and saves there: true only when the file was written.
    bool saveProfileAsAndReport();
    // Saves to the file: true only when it was written; the profile path and the title follow it then.
    bool saveProfileTo(const QString& path);
    // Rebuilds the adjusted profile, adds the saved tags and serialises it; false (why says what, when
    // it can) when the profile cannot be made whole.
    bool buildProfileToSave(QByteArray& bytes, QString& why);
    // The canonical path of the base profile's file; empty for a built-in base.
    QString baseProfileFile() const;
    // After a save, makes the file the display's profile as the association setting says.
    void assignSavedProfile();
    friend class SaveTest;
};
