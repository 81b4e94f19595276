#include "TabulatedCurveDlg.h"

#include "SpinnedSlider.h"

// Placeholder while the dialog is being built: the form only.
TabulatedCurveDlg::TabulatedCurveDlg(QList<float>& data, bool& normalize, double& smoothing, QWidget* parent)
    : QDialog(parent), smooth_(nullptr), data_(data), normalize_(normalize), smoothing_(smoothing),
      addAction_(nullptr), deleteAction_(nullptr), clearAction_(nullptr)
{
    ui_.setupUi(this);
}
void TabulatedCurveDlg::addOne(float, bool) {}
void TabulatedCurveDlg::checkEnables() {}
void TabulatedCurveDlg::add(bool) {}
void TabulatedCurveDlg::remove(bool) {}
void TabulatedCurveDlg::clear(bool) {}
void TabulatedCurveDlg::close() { QDialog::close(); }
void TabulatedCurveDlg::paste() {}
void TabulatedCurveDlg::showContextMenu(const QPoint&) {}
void TabulatedCurveDlg::dragEnterEvent(QDragEnterEvent*) {}
void TabulatedCurveDlg::dropEvent(QDropEvent*) {}
void TabulatedCurveDlg::replaceWithText(const QString&) {}
