// Displays as Qt's screens. The profile assignment is the program's own record, keyed by the maker and
// model Qt reports (from the EDID where the platform gives one), else by the screen's name.

#include "MonitorsControllerScreens.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

namespace {

QScreen* ScreenAt(int index)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (index < 0 || index >= screens.size()) return nullptr;
    return screens[index];
}

// "<maker> <model>" with whichever of the two Qt knows, else the screen's name.
QString DisplayName(const QScreen* s)
{
    const QString maker = s->manufacturer().trimmed();
    const QString model = s->model().trimmed();
    QString text = maker;
    if (!model.isEmpty()) text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + model;
    return text.isEmpty() ? s->name() : text;
}

QString KeyOf(const QScreen* s)
{
    return DisplayProfileStore::keyFor(QString(), s->manufacturer().trimmed(), s->model().trimmed(), s->name());
}

} // namespace

MonitorsControllerScreens::MonitorsControllerScreens(const QString& storeFile) : store_(storeFile) {}

int MonitorsControllerScreens::count()
{
    return static_cast<int>(QGuiApplication::screens().size());
}

std::u32string MonitorsControllerScreens::name(int index)
{
    const QScreen* s = ScreenAt(index);
    return s ? DisplayName(s).toStdU32String() : std::u32string();
}

std::u32string MonitorsControllerScreens::adapterName(int index)
{
    const QScreen* s = ScreenAt(index);
    if (s == nullptr || s->name() == DisplayName(s)) return {};
    return s->name().toStdU32String();
}

// A relative path is taken against the current folder and recorded absolute.
bool MonitorsControllerScreens::setProfile(int index, const std::u32string& path)
{
    const QScreen* s = ScreenAt(index);
    if (s == nullptr || path.empty()) return false;
    const QString p = QString::fromUcs4(path.data(), static_cast<qsizetype>(path.size()));
    if (!DisplayProfileStore::isRgbDisplayProfileFile(p)) return false;
    return store_.setPath(KeyOf(s), QFileInfo(p).absoluteFilePath());
}

std::u32string MonitorsControllerScreens::profile(int index)
{
    const QScreen* s = ScreenAt(index);
    return s ? store_.path(KeyOf(s)).toStdU32String() : std::u32string();
}

int MonitorsControllerScreens::indexAt(int x, int y)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (qsizetype i = 0; i < screens.size(); ++i)
        if (screens[i]->geometry().contains(x, y)) return static_cast<int>(i);
    return -1;
}

void MonitorsControllerScreens::geometry(int index, int& x0, int& y0, int& x1, int& y1)
{
    const QScreen* s = ScreenAt(index);
    if (s == nullptr) return;
    const QRect r = s->geometry();
    x0 = r.x();
    y0 = r.y();
    x1 = r.x() + r.width();
    y1 = r.y() + r.height();
}

// The platform gives the program no gamma table here; a ramp that could not be set is never reported
// as read back.
bool MonitorsControllerScreens::setGammaRamp(int, const GammaRamp&)
{
    return false;
}

bool MonitorsControllerScreens::gammaRamp(int, GammaRamp&)
{
    return false;
}
