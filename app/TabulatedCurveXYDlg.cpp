#include "TabulatedCurveXYDlg.h"

// Placeholder while the dialog is being built: the form only.
TabulatedCurveXYDlg::TabulatedCurveXYDlg(QMap<float, float>& data, bool& normalize, QWidget* parent)
    : QDialog(parent), data_(data), normalize_(normalize), addAction_(nullptr), deleteAction_(nullptr),
      clearAction_(nullptr)
{
    ui_.setupUi(this);
}
void TabulatedCurveXYDlg::addOne(float, float, bool) {}
void TabulatedCurveXYDlg::checkEnables() {}
void TabulatedCurveXYDlg::add(bool) {}
void TabulatedCurveXYDlg::remove(bool) {}
void TabulatedCurveXYDlg::clear(bool) {}
void TabulatedCurveXYDlg::close() { QDialog::close(); }
void TabulatedCurveXYDlg::showContextMenu(const QPoint&) {}
