// The main window's edit-to-preview road at default settings (23 grid points, 1024-point curves,
// version 4 output): one edit of an RGB curve or of a CAM16 correlate, the adjusted profile rebuilt, the
// soft-proof transform made and a 1280 x 800 preview converted through it, as the preview does after
// every edit. Also the rebuild alone. A real window on the offscreen platform, settings in a scratch INI
// file, the in-memory display controller.

#include "ChannelModifier.h"
#include "IMonitorsController.h"
#include "MonitorsControllerMemory.h"
#include "ProfileReferences.h"
#include "Tessarine.h"
#include "krosigmoid.h"

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

// The builder's private side, as the benchmarks reach it.
struct TessarineBuildProbe {
    static bool Regenerate(Tessarine& w) { return w.regenerateProfile(); }
    static kroHPROFILE Adjusted(const Tessarine& w) { return w.adjustedProfile_; }
};

namespace {

constexpr uint32_t kWidth = 1280, kHeight = 800;
constexpr uint32_t kPreviewFlags = kroFlagCopyAlpha | kroFlagNoWhiteFixup;

// One window for every benchmark, made after the QApplication.
struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<Tessarine> window;
    kroHPROFILE imageProfile = nullptr;
    std::vector<uint8_t> in, out;

    Fixture()
    {
        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("pravelle.ini")), QSettings::IniFormat);
        auto state = std::make_shared<MonitorsControllerMemory::State>();
        MonitorsControllerMemory::Display display;
        display.name = QStringLiteral("Memory display");
        display.rect = QRect(0, 0, 1920, 1080);
        state->displays.append(display);
        IMonitorsController::setInstanceFactory([state]() { return new MonitorsControllerMemory(state); });
        window = std::make_unique<Tessarine>(settings.get());
        imageProfile = openStockProfile(QStringLiteral("*srgb"));
        // A preview of smooth ramps in every channel, opaque.
        in.resize(size_t{kWidth} * kHeight * 4);
        out.resize(in.size());
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                uint8_t* p = &in[(size_t{y} * kWidth + x) * 4];
                p[0] = static_cast<uint8_t>(x * 255 / (kWidth - 1));
                p[1] = static_cast<uint8_t>(y * 255 / (kHeight - 1));
                p[2] = static_cast<uint8_t>((x + y) * 255 / (kWidth + kHeight - 2));
                p[3] = 255;
            }
    }
    ~Fixture()
    {
        window.reset();
        if (imageProfile != nullptr) kroCloseProfile(imageProfile);
        IMonitorsController::setInstanceFactory({});
    }

    ChannelModifier* editor(const char* name) const
    {
        return window->findChild<ChannelModifier*>(QString::fromLatin1(name));
    }

    // The soft proof the preview makes after a rebuild: the transform created, the image converted.
    bool repaint()
    {
        kroHPROFILE chain[2] = {imageProfile, TessarineBuildProbe::Adjusted(*window)};
        kroHTRANSFORM xf = kroCreateMultiprofileTransform(chain, 2, KRO_FORMAT_BGRA_8, KRO_FORMAT_BGRA_8, 0, kPreviewFlags);
        if (xf == nullptr) return false;
        kroDoTransform(xf, in.data(), out.data(), kWidth * kHeight);
        kroDeleteTransform(xf);
        benchmark::DoNotOptimize(out.data());
        return true;
    }
};

Fixture* fixture = nullptr;

// A new value for the edited row at each iteration, so that the link it feeds is rebuilt every time.
void Edit(ChannelModifier* row, int64_t i)
{
    row->setValue(0.8 + 0.01 * static_cast<double>(i % 40));
    row->takePendingChange();
}

void Prepare(ChannelModifier* row)
{
    row->setCurrentFunction(ChannelModifier::Gamma);
    row->setOffset(0.0);
    row->takePendingChange();
}

void BM_RgbCurveEditToRepaintedPreview(benchmark::State& state)
{
    ChannelModifier* row = fixture->editor("chan_1");
    Prepare(row);
    int64_t i = 0;
    for (auto _ : state) {
        Edit(row, i++);
        if (!TessarineBuildProbe::Regenerate(*fixture->window) || !fixture->repaint()) {
            state.SkipWithError("no adjusted profile or no preview transform");
            break;
        }
    }
}
BENCHMARK(BM_RgbCurveEditToRepaintedPreview)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RgbCurveEditRebuildOnly(benchmark::State& state)
{
    ChannelModifier* row = fixture->editor("chan_1");
    Prepare(row);
    int64_t i = 0;
    for (auto _ : state) {
        Edit(row, i++);
        if (!TessarineBuildProbe::Regenerate(*fixture->window)) {
            state.SkipWithError("no adjusted profile");
            break;
        }
    }
}
BENCHMARK(BM_RgbCurveEditRebuildOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Cam16EditToRepaintedPreview(benchmark::State& state)
{
    ChannelModifier* row = fixture->editor("corr_1");
    Prepare(row);
    int64_t i = 0;
    for (auto _ : state) {
        Edit(row, i++);
        if (!TessarineBuildProbe::Regenerate(*fixture->window) || !fixture->repaint()) {
            state.SkipWithError("no adjusted profile or no preview transform");
            break;
        }
    }
}
BENCHMARK(BM_Cam16EditToRepaintedPreview)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts of the road on their own: the rebuild with every link cached, and the repaint.
void BM_RebuildWithCachedLinks(benchmark::State& state)
{
    for (auto _ : state)
        if (!TessarineBuildProbe::Regenerate(*fixture->window)) {
            state.SkipWithError("no adjusted profile");
            break;
        }
}
BENCHMARK(BM_RebuildWithCachedLinks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RepaintOnly(benchmark::State& state)
{
    if (!TessarineBuildProbe::Regenerate(*fixture->window)) state.SkipWithError("no adjusted profile");
    for (auto _ : state)
        if (!fixture->repaint()) {
            state.SkipWithError("no preview transform");
            break;
        }
}
BENCHMARK(BM_RepaintOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    // The engine's plug-ins as the program registers them: threaded transforms, the sigmoidal curves.
    kroPlugin(kroThreadedExtensions(-1, 0));
    kroPlugin(kroSigmoidals());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    {
        Fixture f;
        fixture = &f;
        benchmark::RunSpecifiedBenchmarks();
        fixture = nullptr;
    }
    benchmark::Shutdown();
    kroUnregisterPlugins();
    return 0;
}
