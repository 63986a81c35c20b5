// The call log page's search and month filter: a search field (a number's digits, or a
// contact's name or initials) and a choice of this month, last month or all calls.
// Changes are reported as one typed (`filterChanged`), at once.
//
// Threads: the main thread only.
#pragma once

#include <QWidget>

#include "CallLogFilter.h"

class QComboBox;
class QLineEdit;

class CallLogFilterBar : public QWidget {
    Q_OBJECT
  public:
    explicit CallLogFilterBar(QWidget* parent = nullptr);

    Session::CallLogFilter filter() const;
    // Whether the filter is as it starts: all calls, no search.
    bool isDefault() const;

    QLineEdit* _textSearch() const { return m_search; }
    QComboBox* _comboPeriod() const { return m_period; }

  signals:
    void filterChanged();

  private:
    QLineEdit* m_search = nullptr;
    QComboBox* m_period = nullptr;
};
