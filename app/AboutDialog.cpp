#include "AboutDialog.h"

// Placeholder while the dialog is being built.
namespace Ui {
class about {};
}
AboutDialog::AboutDialog(const QString&, bool, QWidget* parent) : QDialog(parent) {}
AboutDialog::~AboutDialog() = default;
