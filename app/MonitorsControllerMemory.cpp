// The in-memory displays. Failures are the real backends' failures: an index outside the list, an
// operation named in `failing`, a file that is no RGB display profile, a display without gamma.

#include "MonitorsControllerMemory.h"

#include "DisplayProfileStore.h"

namespace {

QString FromWide(const std::u32string& text)
{
    return QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

MonitorsControllerMemory::MonitorsControllerMemory(std::shared_ptr<State> state)
    : state_(state ? std::move(state) : std::make_shared<State>())
{
}

// A failing count reports no displays, as a platform that cannot list its screens would.
int MonitorsControllerMemory::count()
{
    state_->log << QStringLiteral("count");
    if (state_->failing.contains(QStringLiteral("count"))) return 0;
    return static_cast<int>(state_->displays.size());
}

std::u32string MonitorsControllerMemory::name(int index)
{
    state_->log << QStringLiteral("name %1").arg(index);
    if (state_->failing.contains(QStringLiteral("name")) || index < 0 || index >= state_->displays.size())
        return {};
    return state_->displays[index].name.toStdU32String();
}

std::u32string MonitorsControllerMemory::adapterName(int index)
{
    state_->log << QStringLiteral("adapterName %1").arg(index);
    if (state_->failing.contains(QStringLiteral("adapterName")) || index < 0 ||
        index >= state_->displays.size())
        return {};
    return state_->displays[index].adapter.toStdU32String();
}

bool MonitorsControllerMemory::setProfile(int index, const std::u32string& path)
{
    const QString p = FromWide(path);
    state_->log << QStringLiteral("setProfile %1 %2").arg(index).arg(p);
    if (state_->failing.contains(QStringLiteral("setProfile")) || index < 0 || index >= state_->displays.size())
        return false;
    if (!DisplayProfileStore::isRgbDisplayProfileFile(p)) return false;
    state_->displays[index].profile = p;
    return true;
}

std::u32string MonitorsControllerMemory::profile(int index)
{
    state_->log << QStringLiteral("profile %1").arg(index);
    if (state_->failing.contains(QStringLiteral("profile")) || index < 0 || index >= state_->displays.size())
        return {};
    return state_->displays[index].profile.toStdU32String();
}

int MonitorsControllerMemory::indexAt(int x, int y)
{
    state_->log << QStringLiteral("indexAt %1 %2").arg(x).arg(y);
    if (state_->failing.contains(QStringLiteral("indexAt"))) return -1;
    for (qsizetype i = 0; i < state_->displays.size(); ++i)
        if (state_->displays[i].rect.contains(x, y)) return static_cast<int>(i);
    return -1;
}

void MonitorsControllerMemory::geometry(int index, int& x0, int& y0, int& x1, int& y1)
{
    state_->log << QStringLiteral("geometry %1").arg(index);
    if (state_->failing.contains(QStringLiteral("geometry")) || index < 0 || index >= state_->displays.size())
        return;
    const QRect& r = state_->displays[index].rect;
    x0 = r.x();
    y0 = r.y();
    x1 = r.x() + r.width();
    y1 = r.y() + r.height();
}

// A display whose ramp does not read back keeps every entry with its lowest bit flipped: whatever the
// ramp, what reads back differs from what was set.
bool MonitorsControllerMemory::setGammaRamp(int index, const GammaRamp& ramp)
{
    state_->log << QStringLiteral("setGammaRamp %1").arg(index);
    if (state_->failing.contains(QStringLiteral("setGammaRamp")) || index < 0 ||
        index >= state_->displays.size())
        return false;
    Display& d = state_->displays[index];
    if (!d.hasGamma) return false;
    d.ramp = ramp;
    if (!d.gammaReadsBack)
        for (uint16_t& v : d.ramp) v ^= 1u;
    return d.ramp == ramp;
}

bool MonitorsControllerMemory::gammaRamp(int index, GammaRamp& ramp)
{
    state_->log << QStringLiteral("gammaRamp %1").arg(index);
    if (state_->failing.contains(QStringLiteral("gammaRamp")) || index < 0 || index >= state_->displays.size())
        return false;
    const Display& d = state_->displays[index];
    if (!d.hasGamma) return false;
    ramp = d.ramp;
    return true;
}
