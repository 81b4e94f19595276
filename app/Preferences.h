// The preferences dialog: nine settings keys (ICC version, grid points, curve points, the a*/b*
// prelinearisation slope, drawing resolution, plain look, matrix-shaper options, display association),
// read when it opens and written only by OK.
#pragma once

#include <QDialog>

#include <memory>

class QSettings;
namespace Ui {
class preferences;
}

class Preferences : public QDialog {
    Q_OBJECT
public:
    Preferences(QSettings* settings, QWidget* parent = nullptr);
    ~Preferences() override;

public slots:
    void accept() override;
    void drawCurves();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QSettings* settings_;
    std::unique_ptr<Ui::preferences> ui_;
};
