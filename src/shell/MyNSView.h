// A plain view whose drawing is exactly its base class's. Interface descriptions may name
// it for a container; no code creates it.
//
// Threads: the main thread.
#pragma once

#include <QWidget>

class MyNSView : public QWidget {
    Q_OBJECT
  public:
    using QWidget::QWidget;
};
