#include "TabulatedCurveXYDlg.h"

#include "ui_TabulatedCurveXYDlg.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QTableWidgetItem>

#include <cmath>

namespace {

QTableWidgetItem* Cell(float v)
{
    auto* item = new QTableWidgetItem(QString::number(v, 'f', 3));
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    return item;
}

// A cell's number: a missing or empty cell, text that is not a number, and infinity or NaN count as 0.
float CellValue(const QTableWidgetItem* item)
{
    if (item == nullptr) return 0.0f;
    bool ok = false;
    const float v = item->text().toFloat(&ok);
    return (ok && std::isfinite(v)) ? v : 0.0f;
}

} // namespace

TabulatedCurveXYDlg::TabulatedCurveXYDlg(QMap<float, float>& data, bool& normalize, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::tabulatedCurveXYDialog>()), data_(data), normalize_(normalize),
      addAction_(nullptr), deleteAction_(nullptr), clearAction_(nullptr)
{
    ui_->setupUi(this);
    // A title bar with a close button only. The flags replace the window type too, so it is named.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    addAction_ = new QAction(tr("Add"), this);
    addAction_->setShortcut(QKeySequence(Qt::Key_Insert));
    addAction_->setIconText(QStringLiteral("+"));
    deleteAction_ = new QAction(tr("Delete"), this);
    deleteAction_->setShortcut(QKeySequence(Qt::Key_Delete));
    deleteAction_->setIconText(QStringLiteral("-"));
    clearAction_ = new QAction(tr("Clear all"), this);
    // On the dialog, so that their shortcuts work wherever the focus is inside it.
    addActions({addAction_, deleteAction_, clearAction_});
    ui_->btnPlus->setDefaultAction(addAction_);
    ui_->btnMinus->setDefaultAction(deleteAction_);

    connect(addAction_, &QAction::triggered, this, &TabulatedCurveXYDlg::add);
    connect(deleteAction_, &QAction::triggered, this, &TabulatedCurveXYDlg::remove);
    connect(clearAction_, &QAction::triggered, this, &TabulatedCurveXYDlg::clear);
    connect(ui_->btnClose, &QPushButton::clicked, this, &TabulatedCurveXYDlg::close);
    connect(ui_->listValuesXY, &QTableWidget::customContextMenuRequested, this,
            &TabulatedCurveXYDlg::showContextMenu);
    QAbstractItemModel* model = ui_->listValuesXY->model();
    connect(model, &QAbstractItemModel::rowsInserted, this, &TabulatedCurveXYDlg::checkEnables);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &TabulatedCurveXYDlg::checkEnables);
    connect(model, &QAbstractItemModel::modelReset, this, &TabulatedCurveXYDlg::checkEnables);

    // Ascending x, as the map keeps them; a map with more points than the table holds shows the first
    // kMaxRows.
    int shown = 0;
    for (auto it = data_.cbegin(); it != data_.cend() && shown < kMaxRows; ++it, ++shown)
        appendRow(it.key(), it.value());

    ui_->cbNormalize->setChecked(normalize_);
    checkEnables();
}

TabulatedCurveXYDlg::~TabulatedCurveXYDlg()
{
    // The rows go with the widgets after this object's own part is gone: nothing must re-check then.
    disconnect(ui_->listValuesXY->model(), nullptr, this, nullptr);
}

QTableWidgetItem* TabulatedCurveXYDlg::appendRow(float x, float y)
{
    QTableWidget* table = ui_->listValuesXY;
    const int row = table->rowCount();
    table->insertRow(row);
    QTableWidgetItem* xCell = Cell(x);
    table->setItem(row, 0, xCell);
    table->setItem(row, 1, Cell(y));
    return xCell;
}

void TabulatedCurveXYDlg::addOne(float x, float y, bool edit)
{
    QTableWidget* table = ui_->listValuesXY;
    QTableWidgetItem* current = table->currentItem();
    if (current != nullptr && table->isPersistentEditorOpen(current)) return;
    if (table->rowCount() >= kMaxRows) return;
    QTableWidgetItem* item = appendRow(x, y);
    table->setCurrentItem(item);
    if (edit) table->editItem(item);
}

void TabulatedCurveXYDlg::checkEnables()
{
    const int rows = ui_->listValuesXY->rowCount();
    addAction_->setEnabled(rows < kMaxRows);
    deleteAction_->setEnabled(rows > 0);
    clearAction_->setEnabled(rows > 0);
}

void TabulatedCurveXYDlg::add(bool)
{
    addOne(0.0f, 0.0f, true);
}

void TabulatedCurveXYDlg::remove(bool)
{
    QTableWidget* table = ui_->listValuesXY;
    int row = table->currentRow();
    if (row < 0) row = table->rowCount() - 1;
    if (row < 0) return;
    table->removeRow(row);
}

void TabulatedCurveXYDlg::clear(bool)
{
    // Everything goes, the header labels too: the columns then show their numbers.
    ui_->listValuesXY->clear();
    ui_->listValuesXY->setRowCount(0);
}

void TabulatedCurveXYDlg::close()
{
    // An edit still open counts, also where clicking Close leaves the focus in the editor (buttons
    // that take no focus on a click): moving the current cell away commits it.
    ui_->listValuesXY->setCurrentIndex(QModelIndex());

    data_.clear();
    const QTableWidget* table = ui_->listValuesXY;
    // Rows in order, so that of two equal x the lower row's y stays.
    for (int row = 0; row < table->rowCount(); ++row)
        data_.insert(CellValue(table->item(row, 0)), CellValue(table->item(row, 1)));
    normalize_ = ui_->cbNormalize->isChecked();
    accept();
}

void TabulatedCurveXYDlg::showContextMenu(const QPoint& pos)
{
    checkEnables();
    auto* menu = new QMenu(this);
    menu->addAction(addAction_);
    menu->addAction(deleteAction_);
    menu->addAction(clearAction_);
    // The menu goes once it has closed; a chosen action has run by the time the deferred delete comes.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(ui_->listValuesXY->viewport()->mapToGlobal(pos));
}
