// The call log page: the records of the account in force, newest first, one row each
// with the number (column "_phone") and the day (column "_time"). Clicking a row puts its
// number into the dial pad and shows the Dial page, without starting a call. Records
// itself in theCallLogViewController when its view loads.
//
// Above the rows, one line for the current month: how many calls and what they cost, from
// the costs the records keep (calls without a known cost are counted and said). Each row's
// tooltip and accessible description add the time of day, the duration and the cost when
// the record knows them.
//
// Above them, a search field (digits, or a contact's name or initials) and a month filter
// (all, this month, last month); with a filter chosen the month's line gives the figures
// of the rows shown, which the header's CSV export writes. A number in the address book
// shows as "张三 · 139 1234 5678"; the file keeps only the number. A row's context menu
// adds its number to the contacts ("添加到联系人").
//
// Keyboard: the arrow keys move through the rows; Enter and Space take the current row
// like a click; the menu key or Shift+F10 opens the selected row's context menu. An empty
// list takes no focus.
//
// Threads: the main thread only; the file is read on the call log's worker.
#pragma once

#include <QList>
#include <QWidget>
#include <memory>

#include "AddressBook.h"
#include "CallRecord.h"

class CallLogFilterBar;
class QLabel;
class QPushButton;
class QTableWidget;

namespace Ui {
class CallLogViewController;
}

class CallLogViewController : public QWidget {
    Q_OBJECT
  public:
    explicit CallLogViewController(QWidget* parent = nullptr);
    ~CallLogViewController() override;

    // Reloads the records from the call log of the account in force and redraws. The file
    // is read on the call log's worker; the rows come when it has been read, the newest
    // first (callLogShown() once every row is there).
    void updateCallLog();
    // True when no read is under way and every row of the records is filled in (or the
    // page is covered).
    bool isCallLogShown() const;
    // While the login screen covers the pages, the list holds no rows: a list's cells tell
    // a screen reader they are showing whenever they lie inside its rectangle, hidden page
    // or not. The records stay; uncovered, the rows come back (newest first).
    void setCovered(bool covered);
    // Shows a record just added to the call log at the top, without reading the file.
    void addRecord(const CallRecord& record);
    // Shows the cost kept in the newest record equal to `record` (without a cost so far),
    // as Session::addCostToRecordLater keeps it in the file, without reading the file.
    void addCostToRecord(const CallRecord& record, const QString& cost);

    // The table's data: the number of rows, and the text of the column with that
    // identifier in a row (row 0 is the newest record); the empty text for any other
    // column.
    int numberOfRowsInTableView() const;
    QString viewForTableColumn(const QString& identifier, int row) const;
    // The table's action: takes the selected row's number to the dial pad.
    void columnChangeSelected();

    QTableWidget* _tableView() const;
    QLabel* _labMonth() const;
    CallLogFilterBar* _viewFilter() const { return m_filterBar; }
    QPushButton* _btnExportCsv() const { return m_exportCsv; }
    // The records the rows show, newest first (all of them unless filtered).
    QList<CallRecord> shownRecords() const;
    // Writes the rows shown as CSV (Session::historyCsv); false when it could not.
    bool exportCsv(const QString& path) const;
    // The context menu of a row, at a point of the table's viewport.
    void showRowMenu(int row, const QPoint& at);

    // The month's line for the records, as of `today`.
    static QString monthText(const QList<CallRecord>& records, const QDate& today);
    // A row's tooltip: day and time, duration, cost (each line only when known).
    static QString detailText(const CallRecord& record);
    const QList<CallRecord>& _dataList() const { return m_dataList; }

    // The column identifiers, in column order.
    static const QString kPhoneColumn;
    static const QString kTimeColumn;

  signals:
    // A row's number was picked: it goes into the dial pad (the Dial page is selected).
    void numberTaken(const QString& number);
    // "添加到联系人" on a row: a new contact with this number.
    void addToContacts(const QString& number);
    // The records read last are all on the page.
    void callLogShown();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void reloadTable();
    void fillRow(int row);
    // The empty state: the "no calls" line, and no focus on the list.
    void showEmptyState(bool empty);

    // Fills the next slice of rows, and asks the main loop for the next slice.
    void fillSomeRows();
    // Rows filled per turn of the main loop.
    static constexpr int kRowsPerTurn = 200;

    int recordIndex(int row) const;

    std::unique_ptr<Ui::CallLogViewController> ui;
    QList<CallRecord> m_dataList;   // oldest first, as the call log store gives them
    QList<int> m_shown;             // the rows: positions in m_dataList, newest first
    Session::ContactIndex m_names;  // the address book as of the last reload (a shared copy)
    CallLogFilterBar* m_filterBar = nullptr;
    QPushButton* m_exportCsv = nullptr;
    int m_readsPending = 0;   // reads asked of the worker and not landed yet
    int m_nextRowToFill = 0;  // the rows above it are filled in
    bool m_fillAsked = false;
    bool m_covered = false;
};
