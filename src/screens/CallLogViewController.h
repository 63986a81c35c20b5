// The call log page: the records of the account, newest first. Records itself in
// theCallLogViewController when its view loads.
//
// Threads: the main thread only.
#pragma once

#include <QWidget>

#include "ui_CallLogViewController.h"

class CallLogViewController : public QWidget {
    Q_OBJECT
  public:
    explicit CallLogViewController(QWidget* parent = nullptr);

    // Reloads the records from the call log of the account in force.
    void updateCallLog();

  private:
    Ui::CallLogViewController ui;
};
