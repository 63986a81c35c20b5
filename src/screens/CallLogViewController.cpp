#include "CallLogViewController.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTableWidgetItem>

#include "KeypadViewController.h"
#include "Log.h"
#include "MyDb.h"
#include "ScreenReferences.h"
#include "ShellServices.h"
#include "Theme.h"

const QString CallLogViewController::kPhoneColumn = QStringLiteral("_phone");
const QString CallLogViewController::kTimeColumn = QStringLiteral("_time");

namespace {
constexpr int kRowHeight = 52;
constexpr int kTimeWidth = 124;
}  // namespace

CallLogViewController::CallLogViewController(QWidget* parent) : QWidget(parent) {
    ui.setupUi(this);
    setAttribute(Qt::WA_StyledBackground);

    QTableWidget* table = ui._tableView;
    table->setColumnCount(2);
    const QString labels[] = {tr("号码"), tr("日期")};
    const QString ids[] = {kPhoneColumn, kTimeColumn};
    for (int c = 0; c < 2; ++c) {
        auto* header = new QTableWidgetItem(labels[c]);
        header->setData(Qt::UserRole, ids[c]);
        table->setHorizontalHeaderItem(c, header);
    }
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    table->setColumnWidth(1, kTimeWidth);
    table->verticalHeader()->setDefaultSectionSize(kRowHeight);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setShowGrid(false);
    table->setWordWrap(false);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->viewport()->installEventFilter(this);
    table->installEventFilter(this);

    // loadView
    theCallLogViewController = this;
    m_dataList = MyDb::sharedInstance()->readArrayFromDisk();
    reloadTable();
}

void CallLogViewController::updateCallLog() {
    m_dataList = MyDb::sharedInstance()->readArrayFromDisk();
    reloadTable();
}

int CallLogViewController::numberOfRowsInTableView() const {
    return static_cast<int>(m_dataList.size());
}

QString CallLogViewController::viewForTableColumn(const QString& identifier, int row) const {
    const int index = numberOfRowsInTableView() - 1 - row;
    if (index < 0 || index >= numberOfRowsInTableView()) return QString();
    const CallRecord& record = m_dataList.at(index);
    if (identifier == kPhoneColumn) return record._phone();
    if (identifier == kTimeColumn) return record._time();
    return QString();
}

void CallLogViewController::fillRow(int row) {
    QTableWidget* table = ui._tableView;
    for (int column = 0; column < table->columnCount(); ++column) {
        const QString id = table->horizontalHeaderItem(column)->data(Qt::UserRole).toString();
        auto* cell = new QTableWidgetItem(viewForTableColumn(id, row));
        cell->setData(Qt::UserRole, id);
        if (id == kTimeColumn) {
            cell->setTextAlignment(Qt::AlignVCenter | Qt::AlignRight);
            cell->setForeground(QColor(Theme::kSecondary));
        } else {
            cell->setTextAlignment(Qt::AlignVCenter | Qt::AlignLeft);
        }
        table->setItem(row, column, cell);
    }
}

void CallLogViewController::reloadTable() {
    QTableWidget* table = ui._tableView;
    table->clearSelection();
    const int rows = numberOfRowsInTableView();
    table->setRowCount(rows);
    for (int row = 0; row < rows; ++row) fillRow(row);
    ui._labEmpty->setVisible(rows == 0);
}

void CallLogViewController::addRecord(const CallRecord& record) {
    m_dataList.append(record);
    ui._tableView->clearSelection();
    ui._tableView->insertRow(0);
    fillRow(0);
    ui._labEmpty->setVisible(false);
}

void CallLogViewController::columnChangeSelected() {
    const QModelIndexList selected = ui._tableView->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        diagLog("Do something with selectedRow!");
        return;
    }
    const int row = selected.first().row();
    const int index = numberOfRowsInTableView() - 1 - row;
    if (index < 0 || index >= numberOfRowsInTableView()) return;
    const QString number = m_dataList.at(index)._phone();
    if (number.isEmpty()) return;
    if (theCustomTabView) theCustomTabView->setSelectItem(0);
    KeypadViewController* keypad = KeypadViewController::sharedInstance();
    keypad->_textTel()->setText(number);
    keypad->_textTel()->setFocus();
    emit numberTaken(number);
}

bool CallLogViewController::eventFilter(QObject* watched, QEvent* event) {
    QTableWidget* table = ui._tableView;
    if (watched == table->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            // A click below the last row selects nothing.
            if (!table->indexAt(mouse->position().toPoint()).isValid()) table->clearSelection();
            columnChangeSelected();
        }
    } else if (watched == table && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            columnChangeSelected();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
