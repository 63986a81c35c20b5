// The More page: the account name and balance, and the service's links. Records
// itself in theMoreViewController when its view loads.
//
// Threads: the main thread only.
#pragma once

#include <QWidget>

#include "ui_MoreViewController.h"

class MoreViewController : public QWidget {
    Q_OBJECT
  public:
    explicit MoreViewController(QWidget* parent = nullptr);

    // Shows the account name and the stored balance again.
    void updateNameAndMoney();

  private:
    Ui::MoreViewController ui;
};
