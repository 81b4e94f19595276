// The preview: the soft proof of the image through the adjusted profile, the comparison with the base
// profile, loading, dropping and pasting images with their embedded profiles, zoom and the O and Space keys.
#include "Tessarine.h"

#include "ui_Tessarine.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QStandardPaths>
#include <QStringList>

#include "ICCProfileSelector.h"
#include "ProfileReferences.h"
#include "QGraphicsViewMap.h"

namespace {

// Both preview transforms: perceptual, the alpha byte carried over, and no white fix-up, which would
// move the white of a display profile the user is adjusting.
constexpr int kPreviewIntent = 0;
constexpr uint32_t kPreviewFlags = kroFlagCopyAlpha | kroFlagNoWhiteFixup;
static_assert(kPreviewFlags == 0x4000004u);

// The transform from the image's colours to the display described by the profile; NULL when it cannot
// be built, which the view takes as "show the image unconverted". The view's pixels are 32-bit ARGB in
// host order (bytes B, G, R, A on a little-endian host) both ways.
kroHTRANSFORM PreviewTransform(kroHPROFILE image, kroHPROFILE display)
{
    kroHPROFILE profiles[2] = {image, display};
    const kroPixelFormat format = QGraphicsViewMap::argb32PixelFormat();
    return kroCreateMultiprofileTransform(profiles, 2, format, format, kPreviewIntent, kPreviewFlags);
}

bool IsComparisonKey(int key)
{
    return key == Qt::Key_O || key == Qt::Key_Space;
}

} // namespace

void Tessarine::rebuild()
{
    ++rebuildCount_;
    if (rebuildObserver_) rebuildObserver_();
    // Without an image there is nothing to proof, and the adjusted profile is built when it is saved.
    if (previewImage_.isNull()) return;
    // A profile that cannot be built leaves the last soft proof on the screen.
    if (!regenerateProfile()) return;
    if (imageProfile_ == nullptr) return;
    ui_->imageViewer->setColorTransform(PreviewTransform(imageProfile_, adjustedProfile_));
}

void Tessarine::proofImage()
{
    // The preview is converted through the adjusted profile, which the rebuild makes.
    requestRebuild();
}

void Tessarine::origImage()
{
    // Only the base profile: the image as the display shows it without the adjustments.
    if (previewImage_.isNull() || imageProfile_ == nullptr || baseProfile_ == nullptr) return;
    ui_->imageViewer->setColorTransform(PreviewTransform(imageProfile_, baseProfile_));
}

void Tessarine::loadImage()
{
    QFileDialog dialog(this, tr("Select image for monitor calibration"));
    if (!imageDialogShown_) {
        // Later dialogs open where the user last was.
        const QStringList pictures = QStandardPaths::standardLocations(QStandardPaths::PicturesLocation);
        dialog.setDirectory(pictures.isEmpty() ? QDir::currentPath() : pictures.last());
        imageDialogShown_ = true;
    }
    QStringList types = {QStringLiteral("image/jpeg"), QStringLiteral("image/bmp"), QStringLiteral("image/png")};
    types.sort(Qt::CaseSensitive);
    dialog.setMimeTypeFilters(types);
    dialog.selectMimeTypeFilter(QStringLiteral("image/jpeg"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::ReadOnly, true);
    if (dialog.exec() != QDialog::Accepted) return;
    const QStringList files = dialog.selectedFiles();
    if (!files.isEmpty()) loadImageFile(files.first());
}

void Tessarine::loadImageFile(const QString& fileName)
{
    if (!QFileInfo(fileName).isFile()) {
        error(tr("This is not an image file"));
        return;
    }

    // The image is read before anything else changes: a file that turns out unreadable leaves the
    // shown image, its profile, the chooser and the embedded-profile entry as they were.
    const QString shownPath = QDir::toNativeSeparators(fileName);
    QImageReader reader(fileName);
    if (!reader.canRead()) {
        error(tr("I cannot read from %1").arg(shownPath));
        return;
    }
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) {
        QMessageBox::information(this, QGuiApplication::applicationDisplayName(),
                                 tr("Cannot load %1: %2").arg(shownPath, reader.errorString()), QMessageBox::Ok);
        return;
    }

    // Then the image and its profile change together.
    kroHPROFILE embedded = openEmbeddedProfile(fileName);
    ui_->iccPreviewImage->setEnabled(true);
    if (embedded != nullptr) {
        setUserBuiltin(embedded);
        // The chooser's change opens its copy of "*user"; the window keeps the handle it read itself.
        ui_->iccPreviewImage->setCurrentProfile(QStringLiteral("*user"));
        closeProfile(imageProfile_);
        imageProfile_ = embedded;
    } else {
        // An image without a profile is taken as sRGB, and the last image's profile leaves the list.
        setUserBuiltin(nullptr);
        ui_->iccPreviewImage->refresh();
        ui_->iccPreviewImage->setCurrentProfile(QStringLiteral("*sRGB"));
    }

    ui_->action_zoom_in->setEnabled(true);
    ui_->action_zoom_out->setEnabled(true);
    ui_->original->setEnabled(true);
    previewImage_ = std::move(image);
    ui_->imageViewer->loadImage(&previewImage_);
    proofImage();
}

void Tessarine::pasteImage()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (data == nullptr || !data->hasImage()) return;
    // The clipboard usually holds a QImage; the QPixmap route covers the other forms, without loss on
    // the raster pixmaps Qt uses.
    const QVariant value = data->imageData();
    QImage image = value.typeId() == QMetaType::QImage ? value.value<QImage>() : qvariant_cast<QPixmap>(value).toImage();
    if (image.isNull()) return;

    previewImage_ = std::move(image);
    ui_->iccPreviewImage->setEnabled(true);
    ui_->action_zoom_in->setEnabled(true);
    ui_->action_zoom_out->setEnabled(true);
    ui_->original->setEnabled(true);
    ui_->imageViewer->loadImage(&previewImage_);
    // A pasted image has no profile of its own: it is taken in whatever the chooser shows.
    changeImageProfile();
}

void Tessarine::zoomIn()
{
    ui_->imageViewer->zoomIn();
}

void Tessarine::zoomOut()
{
    ui_->imageViewer->zoomOut();
}

void Tessarine::on_original_pressed()
{
    origImage();
}

void Tessarine::on_original_released()
{
    proofImage();
}

// O and Space hold the comparison view. Other keys are not handled here and not passed on either.
// A held key repeats as release and press pairs (on X11 both are marked as repeats): those neither
// end the comparison nor rebuild anything.
void Tessarine::keyPressEvent(QKeyEvent* event)
{
    if (!IsComparisonKey(event->key()) || event->isAutoRepeat()) return;
    ui_->original->setDown(true);
    origImage();
}

void Tessarine::keyReleaseEvent(QKeyEvent* event)
{
    if (!IsComparisonKey(event->key()) || event->isAutoRepeat()) return;
    ui_->original->setDown(false);
    proofImage();
}
