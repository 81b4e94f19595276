// The interface's own parts: the slots the program never calls, and the choice of backend.

#include "IMonitorsController.h"

#include "MonitorsControllerScreens.h"
#include "MonitorsControllerX11.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

std::function<IMonitorsController*()>& Factory()
{
    static std::function<IMonitorsController*()> factory;
    return factory;
}

// Xwayland names its outputs XWAYLAND0, XWAYLAND1 ...: it takes gamma tables and _ICC_PROFILE
// properties that no compositor applies, so the program treats it as the Wayland session it is.
bool OnXwayland()
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (const QScreen* s : screens)
        if (s->name().startsWith(QLatin1String("XWAYLAND"), Qt::CaseInsensitive)) return true;
    return false;
}

} // namespace

IMonitorsController::~IMonitorsController() = default;

int IMonitorsController::reserved1()
{
    return 0;
}

int IMonitorsController::reserved2()
{
    return -1;
}

void IMonitorsController::reserved3() {}

IMonitorsController* IMonitorsController::instance()
{
    if (Factory()) return Factory()();
    if (QGuiApplication::platformName() == QLatin1String("xcb") && MonitorsControllerX11::available() &&
        !OnXwayland())
        return new MonitorsControllerX11();
    return new MonitorsControllerScreens();
}

void IMonitorsController::setInstanceFactory(std::function<IMonitorsController*()> factory)
{
    Factory() = std::move(factory);
}
