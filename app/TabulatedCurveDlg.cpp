#include "TabulatedCurveDlg.h"

#include "ui_TabulatedCurveDlg.h"

#include "SpinnedSlider.h"

#include <QAction>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QListWidgetItem>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

QString CellText(float v)
{
    return QString::number(v, 'f', 3);
}

// A row's number: text that is not a number, or that reads as infinity or NaN, counts as 0 (the values
// end up in a 16-bit table, where neither has a place).
float RowValue(const QString& text)
{
    bool ok = false;
    const float v = text.toFloat(&ok);
    return (ok && std::isfinite(v)) ? v : 0.0f;
}

} // namespace

TabulatedCurveDlg::TabulatedCurveDlg(QList<float>& data, bool& normalize, double& smoothing, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::tabulatedCurveDialog>()), smooth_(nullptr), data_(data),
      normalize_(normalize), smoothing_(smoothing), addAction_(nullptr), deleteAction_(nullptr),
      clearAction_(nullptr)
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

    connect(addAction_, &QAction::triggered, this, &TabulatedCurveDlg::add);
    connect(deleteAction_, &QAction::triggered, this, &TabulatedCurveDlg::remove);
    connect(clearAction_, &QAction::triggered, this, &TabulatedCurveDlg::clear);
    connect(ui_->btnClose, &QPushButton::clicked, this, &TabulatedCurveDlg::close);
    connect(ui_->listValues, &QListWidget::customContextMenuRequested, this, &TabulatedCurveDlg::showContextMenu);
    QAbstractItemModel* model = ui_->listValues->model();
    connect(model, &QAbstractItemModel::rowsInserted, this, &TabulatedCurveDlg::checkEnables);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &TabulatedCurveDlg::checkEnables);
    connect(model, &QAbstractItemModel::modelReset, this, &TabulatedCurveDlg::checkEnables);

    // A caller's list longer than the list holds shows its first kMaxRows values only.
    const qsizetype shown = std::min<qsizetype>(data_.size(), kMaxRows);
    for (qsizetype i = 0; i < shown; ++i) appendRow(data_.at(i));

    smooth_ = new SpinnedSlider(ui_->spinSmooth, ui_->sliderSmooth, this);
    smooth_->setScale(SpinnedSlider::LinearTen, 0.0);
    smooth_->reset();
    smooth_->setValue(smoothing_);
    ui_->cbNormalize->setChecked(normalize_);
    checkEnables();
}

TabulatedCurveDlg::~TabulatedCurveDlg()
{
    // The rows go with the widgets after this object's own part is gone: nothing must re-check then.
    disconnect(ui_->listValues->model(), nullptr, this, nullptr);
}

QListWidgetItem* TabulatedCurveDlg::appendRow(float value)
{
    auto* item = new QListWidgetItem(CellText(value));
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    ui_->listValues->addItem(item);
    return item;
}

void TabulatedCurveDlg::addOne(float value, bool edit)
{
    QListWidget* list = ui_->listValues;
    QListWidgetItem* current = list->currentItem();
    if (current != nullptr && list->isPersistentEditorOpen(current)) return;
    if (list->count() >= kMaxRows) return;
    QListWidgetItem* item = appendRow(value);
    list->setCurrentItem(item);
    if (edit) list->editItem(item);
}

void TabulatedCurveDlg::checkEnables()
{
    const int rows = ui_->listValues->count();
    addAction_->setEnabled(rows < kMaxRows);
    deleteAction_->setEnabled(rows > 0);
    clearAction_->setEnabled(rows > 0);
}

void TabulatedCurveDlg::add(bool)
{
    addOne(0.0f, true);
}

void TabulatedCurveDlg::remove(bool)
{
    QListWidget* list = ui_->listValues;
    int row = list->currentRow();
    if (row < 0) row = list->count() - 1;
    if (row < 0) return;
    delete list->takeItem(row);
}

void TabulatedCurveDlg::clear(bool)
{
    ui_->listValues->clear();
}

void TabulatedCurveDlg::close()
{
    // An edit still open counts, also where clicking Close leaves the focus in the editor (buttons
    // that take no focus on a click): moving the current row away commits it.
    ui_->listValues->setCurrentIndex(QModelIndex());

    data_.clear();
    const int rows = ui_->listValues->count();
    data_.reserve(rows);
    for (int i = 0; i < rows; ++i) data_.append(RowValue(ui_->listValues->item(i)->text()));
    normalize_ = ui_->cbNormalize->isChecked();
    smoothing_ = smooth_->value();
    accept();
}

void TabulatedCurveDlg::paste()
{
    replaceWithText(QGuiApplication::clipboard()->text());
}

void TabulatedCurveDlg::showContextMenu(const QPoint& pos)
{
    checkEnables();
    auto* menu = new QMenu(this);
    menu->addAction(addAction_);
    menu->addAction(deleteAction_);
    menu->addAction(clearAction_);
    menu->addSeparator();
    menu->addAction(tr("Paste"), this, &TabulatedCurveDlg::paste);
    // The menu goes once it has closed; a chosen action has run by the time the deferred delete comes.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(ui_->listValues->viewport()->mapToGlobal(pos));
}

void TabulatedCurveDlg::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData() != nullptr && event->mimeData()->hasText()) {
        event->setDropAction(Qt::LinkAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void TabulatedCurveDlg::dropEvent(QDropEvent* event)
{
    if (event->mimeData() == nullptr || !event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    replaceWithText(event->mimeData()->text());
    event->setDropAction(Qt::LinkAction);
    event->accept();
}

void TabulatedCurveDlg::replaceWithText(const QString& text)
{
    if (text.isEmpty()) return;
    static const QRegularExpression separators(QStringLiteral("[,\t\n\r]"));
    QStringList parts = text.split(separators, Qt::SkipEmptyParts);
    // Text with more numbers than the list holds keeps its first kMaxRows.
    if (parts.size() > kMaxRows) parts.resize(kMaxRows);
    QListWidget* list = ui_->listValues;
    list->clear();
    // The parts stay as they were written and are not edited in place (the new items' flags leave
    // editing out); they can still be moved, deleted or cleared.
    list->addItems(parts);
}
