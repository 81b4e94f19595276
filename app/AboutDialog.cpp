#include "AboutDialog.h"

#include "ui_AboutDialog.h"

#include <QPushButton>

AboutDialog::AboutDialog(const QString& status, bool themed, QWidget* parent)
    : QDialog(parent, Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::about>())
{
    ui_->setupUi(this);
    ui_->label->setText(status);
    // The plain look has no program style sheet, so the page gets a dark pane of its own here.
    if (!themed)
        ui_->textBrowser->setStyleSheet(
            QStringLiteral("background-color: #4f4f4f;color: white;border: 0px none transparent; "));
    connect(ui_->pushButton, &QPushButton::clicked, this, &QDialog::accept);
}

AboutDialog::~AboutDialog() = default;
