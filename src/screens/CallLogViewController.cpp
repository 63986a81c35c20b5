#include "CallLogViewController.h"

#include "ui_CallLogViewController.h"

#include <QDate>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableWidgetItem>
#include <QTimer>
#include <algorithm>

#include "AccessibleValue.h"
#include "AccountSession.h"
#include "CallLogQueue.h"
#include "Log.h"
#include "ScreenReferences.h"
#include "ScreenTexts.h"
#include "ShellServices.h"
#include "Theme.h"

const QString CallLogViewController::kPhoneColumn = QStringLiteral("_phone");
const QString CallLogViewController::kTimeColumn = QStringLiteral("_time");

namespace {
constexpr int kRowHeight = 52;
constexpr int kTimeWidth = 124;

// Draws the focus ring around the current row while the list has the focus: 2 px of the
// primary blue, 1 px inside the row.
class RowFocusDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
        if (!view || !view->hasFocus() || view->currentIndex().row() != index.row()) return;
        const int last = index.model()->columnCount() - 1;
        // One ring over the row's cells: inset 1 px at the row's ends, none between cells.
        const QRect r = option.rect.adjusted(index.column() == 0 ? 1 : 0, 1,
                                             index.column() == last ? -1 : 0, -1);
        painter->save();
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(Theme::kFocus));
        painter->drawRect(r.left(), r.top(), r.width(), 2);
        painter->drawRect(r.left(), r.bottom() - 1, r.width(), 2);
        if (index.column() == 0) painter->drawRect(r.left(), r.top(), 2, r.height());
        if (index.column() == last) painter->drawRect(r.right() - 1, r.top(), 2, r.height());
        painter->restore();
    }
};

}  // namespace

CallLogViewController::CallLogViewController(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::CallLogViewController>()) {
    ui->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);

    QTableWidget* table = ui->_tableView;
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
    // The ring spans the row: both cells are repainted when the current row changes.
    table->setItemDelegate(new RowFocusDelegate(table));
    connect(table->selectionModel(), &QItemSelectionModel::currentRowChanged, table->viewport(),
            qOverload<>(&QWidget::update));
    table->viewport()->installEventFilter(this);
    table->installEventFilter(this);

    // loadView
    theCallLogViewController = this;
    updateCallLog();
}

void CallLogViewController::updateCallLog() {
    // Read on the call log's worker: the main loop never waits for a long file. A read
    // asked for later lands later (the worker keeps the order), so the last one wins.
    ++m_readsPending;
    Session::readCallLogLater(this, [this](QList<CallRecord> records) {
        --m_readsPending;
        m_dataList = std::move(records);
        reloadTable();
    });
}

bool CallLogViewController::isCallLogShown() const {
    return m_readsPending == 0 && (m_covered || m_nextRowToFill >= numberOfRowsInTableView());
}

void CallLogViewController::setCovered(bool covered) {
    if (m_covered == covered) return;
    m_covered = covered;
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
    QTableWidget* table = ui->_tableView;
    for (int column = 0; column < table->columnCount(); ++column) {
        const QString id = table->horizontalHeaderItem(column)->data(Qt::UserRole).toString();
        auto* cell = new QTableWidgetItem(viewForTableColumn(id, row));
        cell->setData(Qt::UserRole, id);
        const QString detail = detailText(m_dataList.at(numberOfRowsInTableView() - 1 - row));
        cell->setToolTip(detail);
        cell->setData(Qt::AccessibleDescriptionRole,
                      QString(detail).replace(QLatin1Char('\n'), tr("，")));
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
    QTableWidget* table = ui->_tableView;
    table->clearSelection();
    const int rows = m_covered ? 0 : numberOfRowsInTableView();
    table->setRowCount(rows);
    // The newest rows first, a screenful and more at once; the rest a slice per turn of the
    // main loop, so that a long log never holds the loop.
    m_nextRowToFill = 0;
    fillSomeRows();
    showEmptyState(rows == 0);
    showValue(ui->_labMonth, monthText(m_dataList, QDate::currentDate()));
}

void CallLogViewController::fillSomeRows() {
    const int rows = ui->_tableView->rowCount();
    const int end = std::min(rows, m_nextRowToFill + kRowsPerTurn);
    for (; m_nextRowToFill < end; ++m_nextRowToFill) fillRow(m_nextRowToFill);
    if (m_nextRowToFill < rows && !m_fillAsked) {
        m_fillAsked = true;
        QTimer::singleShot(0, this, [this] {
            m_fillAsked = false;
            fillSomeRows();
        });
    }
    if (m_nextRowToFill >= rows && m_readsPending == 0) emit callLogShown();
}

void CallLogViewController::showEmptyState(bool empty) {
    QTableWidget* table = ui->_tableView;
    ui->_labEmpty->setVisible(empty);
    // An empty list has no row to ring: it takes no focus (Tab goes past it) until a record
    // comes.
    if (empty && table->hasFocus()) focusNextChild();
    table->setFocusPolicy(empty ? Qt::NoFocus : Qt::StrongFocus);
}

QString CallLogViewController::monthText(const QList<CallRecord>& records, const QDate& today) {
    const Session::MonthCosts month = Session::monthCosts(records, today);
    if (month.calls == 0) return tr("本月暂无通话");
    QString text = month.calls == 1
                       ? tr("本月 1 次通话，共 %1元").arg(month.total)
                       : tr("本月 %1 次通话，共 %2元").arg(month.calls).arg(month.total);
    if (month.unknown == month.calls)
        text = month.calls == 1 ? tr("本月 1 次通话，费用未知")
                                : tr("本月 %1 次通话，费用未知").arg(month.calls);
    else if (month.unknown > 0)
        text += month.unknown == 1 ? tr("（1 次费用未知）")
                                   : tr("（%1 次费用未知）").arg(month.unknown);
    return text;
}

QString CallLogViewController::detailText(const CallRecord& record) {
    QStringList lines;
    lines << (record._clock().isEmpty() ? record._time()
                                        : record._time() + QLatin1Char(' ') + record._clock());
    bool secondsRead = false;
    const int seconds = record._seconds().toInt(&secondsRead);
    if (secondsRead && seconds >= 0)
        lines << tr("通话时长 %1").arg(ScreenTexts::durationText(seconds));
    if (!record._cost().isEmpty()) lines << tr("花费 %1元").arg(record._cost());
    return lines.join(QLatin1Char('\n'));
}

void CallLogViewController::addRecord(const CallRecord& record) {
    m_dataList.append(record);
    if (m_covered) return;
    ui->_tableView->clearSelection();
    ui->_tableView->insertRow(0);
    fillRow(0);
    // Rows still to be filled moved down by one.
    if (m_nextRowToFill < numberOfRowsInTableView()) ++m_nextRowToFill;
    showEmptyState(false);
    showValue(ui->_labMonth, monthText(m_dataList, QDate::currentDate()));
}

void CallLogViewController::addCostToNewest(const QString& number, const QString& cost) {
    if (m_dataList.isEmpty()) return;
    CallRecord& newest = m_dataList.last();
    if (newest._phone() != number || !newest._cost().isNull()) return;
    newest.set_cost(cost);
    if (!m_covered) fillRow(0);
    showValue(ui->_labMonth, monthText(m_dataList, QDate::currentDate()));
}

void CallLogViewController::columnChangeSelected() {
    const QModelIndexList selected = ui->_tableView->selectionModel()->selectedRows();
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
    emit numberTaken(number);
}

bool CallLogViewController::eventFilter(QObject* watched, QEvent* event) {
    QTableWidget* table = ui->_tableView;
    if (watched == table->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            // A click below the last row selects nothing.
            if (!table->indexAt(mouse->position().toPoint()).isValid()) table->clearSelection();
            columnChangeSelected();
        }
    } else if (watched == table && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Enter (the keypad's too) and Space take the current row, the one the ring shows,
        // selected or not (a new record clears the selection, not the current row).
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            const QModelIndex current = table->currentIndex();
            if (current.isValid()) table->selectRow(current.row());
            columnChangeSelected();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

CallLogViewController::~CallLogViewController() = default;

QTableWidget* CallLogViewController::_tableView() const {
    return ui->_tableView;
}
QLabel* CallLogViewController::_labMonth() const {
    return ui->_labMonth;
}
