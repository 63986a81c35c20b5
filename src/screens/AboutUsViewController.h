// The About screen, laid over the More page: the application's short version string.
//
// Threads: the main thread only.
#pragma once

#include <QWidget>

#include "ui_AboutUsViewController.h"

class AboutUsViewController : public QWidget {
    Q_OBJECT
  public:
    explicit AboutUsViewController(QWidget* parent = nullptr);

    // Takes the screen off the More page and lets it go.
    void goBack();

    QLabel* _editVersion() const { return ui._editVersion; }
    QPushButton* _btnBack() const { return ui._btnBack; }

    // The application's short version string.
    static QString shortVersionString();

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    Ui::AboutUsViewController ui;
};
