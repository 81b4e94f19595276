// The modal dialog that edits the PointList family's x-to-y point map and normalise flag. It writes back
// into the caller's members only when Close is pressed; Escape and the window's close keep them.
#pragma once

#include <QDialog>
#include <QMap>

#include <memory>

namespace Ui {
class tabulatedCurveXYDialog;
}

class QAction;
class QTableWidgetItem;

class TabulatedCurveXYDlg : public QDialog {
    Q_OBJECT
public:
    // The most rows the table holds: the points the editor's state record carries.
    static constexpr int kMaxRows = 4096;

    TabulatedCurveXYDlg(QMap<float, float>& data, bool& normalize, QWidget* parent = nullptr);
    ~TabulatedCurveXYDlg() override;

    void addOne(float x, float y, bool edit);
    void checkEnables();

public slots:
    void add(bool checked = false);
    void remove(bool checked = false);
    void clear(bool checked = false);
    void close();
    void showContextMenu(const QPoint& pos);

private:
    // Appends a row of formatted, editable x and y cells and returns its x cell.
    QTableWidgetItem* appendRow(float x, float y);

    // The form's widgets; its generated header stays inside the widgets library.
    std::unique_ptr<Ui::tabulatedCurveXYDialog> ui_;
    QMap<float, float>& data_;
    bool& normalize_;
    QAction* addAction_;
    QAction* deleteAction_;
    QAction* clearAction_;
};
