// The about box: the about page, a status line and the "About Qt" button (which accepts the dialog;
// the caller then shows Qt's own box).
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class about;
}

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    // themed false gives the text pane its own dark style (the plain look has no program style sheet).
    AboutDialog(const QString& status, bool themed, QWidget* parent = nullptr);
    ~AboutDialog() override;

private:
    std::unique_ptr<Ui::about> ui_;
};
