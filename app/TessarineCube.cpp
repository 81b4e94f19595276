// The .cube tab: a .cube look as the last link of the adjusted profile, its title and the picture of its table.
#include "Tessarine.h"

#include "ui_Tessarine.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QStandardPaths>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "QGraphicsViewMap.h"

namespace {

// The title buffer: the link's description is read into this many bytes.
constexpr uint32_t kTitleBytes = 4096;

// The file dialog starts in the documents folder the first time it opens in a run; afterwards it starts
// where the user last looked.
bool cubeDialogShown = false;

struct LinkCloser {
    void operator()(void* link) const { kroCloseProfile(link); }
};
using LinkHolder = std::unique_ptr<void, LinkCloser>;

// What a walk over a CLUT collects: the values of every node in table order, and the grid points of its
// first input (the number of distinct values that input takes; it varies slowest).
struct TableWalk {
    std::vector<float> values;
    uint32_t outputs = 0;
    uint32_t firstInputPoints = 0;
    float lastFirstInput = 0.0f;
};

kroBool collectNode(const float In[], float Out[], void* cargo)
{
    auto* walk = static_cast<TableWalk*>(cargo);
    if (walk->firstInputPoints == 0 || In[0] != walk->lastFirstInput) {
        ++walk->firstInputPoints;
        walk->lastFirstInput = In[0];
    }
    walk->values.insert(walk->values.end(), Out, Out + walk->outputs);
    return TRUE;
}

// A table value in [0, 1] as a byte: below 0 (and NaN) gives 0, above 1 gives 255, otherwise the
// truncated product with 255.
uchar toByte(float v)
{
    if (!(v >= 0.0f)) return 0;
    if (v > 1.0f) return 255;
    return static_cast<uchar>(static_cast<int>(v * 255.0f));
}

// The smallest w with w * w >= n.
uint64_t ceilSqrt(uint64_t n)
{
    uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(n)));
    while (r * r < n) ++r;
    while (r > 0 && (r - 1) * (r - 1) >= n) --r;
    return r;
}

// The picture of a .cube link's 3-D table, or a null image when its 'A2B0' is not a CLUT (optionally after
// a curve set) of d x d x d nodes of three values. The nodes fill the picture in the file's order (red
// fastest, then green, then blue), row by row, in rows a multiple of d long, close to square; each node's
// red, green and blue values become the pixel's red, green and blue bytes. Pixels past the last node
// stay black.
//
// The link maps (R, G, B) as the file defines it, and its CLUT holds its nodes with the last input
// varying fastest: the file's node of red index r, green g and blue b is the CLUT's node
// (r * d + g) * d + b, and its three values are red, green and blue in that order.
QImage tablePicture(kroHPROFILE link)
{
    const auto* a2b0 = static_cast<const kroPipeline*>(kroReadTag(link, kroTagAToB0));
    if (a2b0 == nullptr) return {};
    kroStage* clut = nullptr;
    if (!kroPipelineCheckAndRetreiveStages(a2b0, 1, kroStageTypeCLut, &clut) &&
        !kroPipelineCheckAndRetreiveStages(a2b0, 2, kroStageTypeCurveSet, kroStageTypeCLut, nullptr, &clut))
        return {};
    if (clut == nullptr) return {};

    // The walk only reads the stage; it copies the table once, no larger than the stage's own.
    TableWalk walk;
    walk.outputs = kroStageOutputChannels(clut);
    if (kroStageInputChannels(clut) != 3 || walk.outputs != 3) return {};
    if (!kroStageSampleCLutFloat(clut, collectNode, &walk, KRO_SAMPLER_INSPECT)) return {};

    const uint64_t d = walk.firstInputPoints;
    const uint64_t n = d * d * d;
    if (d == 0 || walk.values.size() != 3 * n) return {};

    uint64_t w = ceilSqrt(n);
    w -= w % d;
    if (w == 0) return {};
    const uint64_t h = (n + w - 1) / w;
    // A table of up to 255 points a side gives at most about 4000 x 4000 pixels; refuse anything larger.
    if (w > 0x7FFF || h > 0x7FFF) return {};

    QImage picture(static_cast<int>(w), static_cast<int>(h), QImage::Format_RGB888);
    if (picture.isNull()) return {};
    picture.fill(Qt::black);
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t r = i % d, g = (i / d) % d, b = i / (d * d);
        const float* node = walk.values.data() + 3 * ((r * d + g) * d + b);
        uchar* pixel = picture.scanLine(static_cast<int>(i / w)) + 3 * (i % w);
        pixel[0] = toByte(node[0]);
        pixel[1] = toByte(node[1]);
        pixel[2] = toByte(node[2]);
    }
    return picture;
}

// The link's title: its description as UTF-8, "No title" when it has none or an empty one.
QString linkTitle(kroHPROFILE link)
{
    std::vector<char> buffer(kTitleBytes, 0);
    const uint32_t length =
        kroGetProfileInfoUTF8(link, kroInfoDescription, "en", "US", buffer.data(), kTitleBytes);
    if (length == 0) return {};
    return QString::fromUtf8(buffer.data(), static_cast<qsizetype>(qstrnlen(buffer.data(), kTitleBytes)));
}

} // namespace

void Tessarine::loadCUBE()
{
    QFileDialog dialog(this, tr("Select CUBE file to import"));
    if (!cubeDialogShown) {
        const QStringList documents = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);
        dialog.setDirectory(documents.isEmpty() ? QDir::currentPath() : documents.last());
        cubeDialogShown = true;
    }
    dialog.setNameFilters({tr("CUBE files (*.cube)"), tr("LUT files (*.lut)"), tr("Any files (*.*)")});
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::ReadOnly, true);
    if (dialog.exec() != QDialog::Accepted) return;
    const QStringList chosen = dialog.selectedFiles();
    if (!chosen.isEmpty()) loadCubeFile(chosen.first(), true);
}

void Tessarine::cancelCUBE()
{
    loadCubeFile(QString(), true);
}

void Tessarine::loadCubeFile(const QString& fileName, bool complain)
{
    if (fileName.isEmpty()) {
        cubePath_.clear();
        ui_->imageViewerLUT->loadImage(nullptr);
        ui_->titleLUT->setText(tr("Select the file to use"));
        proofImage();
        autoArrange();
        return;
    }

    // A file that cannot be used changes nothing: the table in use, its path, title and picture stay, so
    // the tab always shows the table that the adjusted profile holds. Only regular files are opened, so a
    // FIFO or a device never blocks the window.
    if (!QFileInfo(fileName).isFile()) return;

    const LinkHolder link(kroCreateDeviceLinkFromCubeFile(fileName.toUtf8().constData()));
    if (link == nullptr) {
        if (complain) error(tr("This is not a .CUBE file"));
        return;
    }

    const QString title = linkTitle(link.get());
    ui_->titleLUT->setText(title.isEmpty() ? tr("No title") : title);

    QImage picture = tablePicture(link.get());
    ui_->imageViewerLUT->loadImage(picture.isNull() ? nullptr : &picture);

    cubePath_ = fileName;
    proofImage();
    autoArrange();
}
