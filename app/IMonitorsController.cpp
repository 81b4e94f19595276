#include "IMonitorsController.h"

// Placeholder while the backends are being built.
IMonitorsController::~IMonitorsController() = default;
int IMonitorsController::reserved1() { return 0; }
int IMonitorsController::reserved2() { return -1; }
void IMonitorsController::reserved3() {}
IMonitorsController* IMonitorsController::instance() { return nullptr; }
void IMonitorsController::setInstanceFactory(std::function<IMonitorsController*()>) {}
