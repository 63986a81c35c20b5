// The About screen, laid over the More page: the application's short version string.
//
// Threads: the main thread only.
#pragma once

#include "OverlayScreen.h"
#include "ui_AboutUsViewController.h"

class AboutUsViewController : public OverlayScreen {
    Q_OBJECT
  public:
    explicit AboutUsViewController(QWidget* parent = nullptr);

    QLabel* _editVersion() const { return ui._editVersion; }
    QPushButton* _btnBack() const { return ui._btnBack; }

    // The application's short version string.
    static QString shortVersionString();

  private:
    Ui::AboutUsViewController ui;
};
