#include "Preferences.h"

// Placeholder while the dialog is being built.
namespace Ui {
class preferences {};
}
Preferences::Preferences(QSettings* settings, QWidget* parent) : QDialog(parent), settings_(settings) {}
Preferences::~Preferences() = default;
void Preferences::accept() { QDialog::accept(); }
void Preferences::drawCurves() {}
void Preferences::resizeEvent(QResizeEvent* event) { QDialog::resizeEvent(event); }
void Preferences::showEvent(QShowEvent* event) { QDialog::showEvent(event); }
