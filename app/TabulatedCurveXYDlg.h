// The modal dialog that edits the PointList family's x-to-y point map and normalise flag. It writes back
// into the caller's members only when Close is pressed; Escape and the window's close keep them.
#pragma once

#include <QDialog>
#include <QMap>

#include "ui_TabulatedCurveXYDlg.h"

class QAction;

class TabulatedCurveXYDlg : public QDialog {
    Q_OBJECT
public:
    // The most rows the table holds: the points the editor's state record carries.
    static constexpr int kMaxRows = 4096;

    TabulatedCurveXYDlg(QMap<float, float>& data, bool& normalize, QWidget* parent = nullptr);

    void addOne(float x, float y, bool edit);
    void checkEnables();

public slots:
    void add(bool checked = false);
    void remove(bool checked = false);
    void clear(bool checked = false);
    void close();
    void showContextMenu(const QPoint& pos);

private:
    Ui::tabulatedCurveXYDialog ui_;
    QMap<float, float>& data_;
    bool& normalize_;
    QAction* addAction_;
    QAction* deleteAction_;
    QAction* clearAction_;
};
