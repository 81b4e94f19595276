// The modal dialog that edits the Tabulated family's value list, normalise flag and smoothing. It writes
// back into the caller's members only when Close is pressed; Escape and the window's close keep them.
// Text pasted or dropped on it replaces the list with its numbers.
#pragma once

#include <QDialog>
#include <QList>

#include <memory>

namespace Ui {
class tabulatedCurveDialog;
}

class QAction;
class QListWidgetItem;
class SpinnedSlider;

class TabulatedCurveDlg : public QDialog {
    Q_OBJECT
public:
    // The most rows the list holds: the largest 16-bit table the engine builds.
    static constexpr int kMaxRows = 65530;

    TabulatedCurveDlg(QList<float>& data, bool& normalize, double& smoothing, QWidget* parent = nullptr);
    ~TabulatedCurveDlg() override;

    void addOne(float value, bool edit);
    void checkEnables();

public slots:
    void add(bool checked = false);
    void remove(bool checked = false);
    void clear(bool checked = false);
    void close();
    void paste();
    void showContextMenu(const QPoint& pos);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Appends a formatted, editable row and returns it.
    QListWidgetItem* appendRow(float value);
    // Replaces the rows with the text's parts between commas, tabs and line ends, as written.
    void replaceWithText(const QString& text);

    // The form's widgets; its generated header stays inside the widgets library.
    std::unique_ptr<Ui::tabulatedCurveDialog> ui_;
    SpinnedSlider* smooth_;
    QList<float>& data_;
    bool& normalize_;
    double& smoothing_;
    QAction* addAction_;
    QAction* deleteAction_;
    QAction* clearAction_;
};
