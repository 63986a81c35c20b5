// The About screen, laid over the More page: the application's short version string.
//
// Threads: the main thread only.
#pragma once

#include "OverlayScreen.h"

class QLabel;
class QPushButton;

namespace Ui {
class AboutUsViewController;
}

class AboutUsViewController : public OverlayScreen {
    Q_OBJECT
  public:
    explicit AboutUsViewController(QWidget* parent = nullptr);
    ~AboutUsViewController() override;

    QLabel* _editVersion() const;
    QPushButton* _btnBack() const;

    // The application's short version string.
    static QString shortVersionString();

  private:
    std::unique_ptr<Ui::AboutUsViewController> ui;
};
