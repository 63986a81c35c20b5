/*
 * Keeps the call records in memory and shows them as a two-column table, newest first, with a
 * month's line, a filter and a CSV export. m_dataList holds the records in file order, and m_shown
 * holds for each row a position in it; reloadTable() rebuilds m_shown and the rows from the
 * filter, the address book and the covered state. The rows are filled in slices, and
 * m_nextRowToFill marks how far the filling has come. Code that adds or removes rows must keep
 * m_shown, the table's row count and that mark in step. addRecord() and addCostToRecord() patch
 * the table in place while the filter is at its default, and otherwise reload it from memory.
 */
#include "CallLogViewController.h"

#include "ui_CallLogViewController.h"

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidgetItem>
#include <QTimer>
#include <algorithm>

#include "AccessibleValue.h"
#include "AccountSession.h"
#include "AtomicFile.h"
#include "CallLogFilterBar.h"
#include "CallLogQueue.h"
#include "ContactsBook.h"
#include "HistoryCsv.h"
#include "Log.h"
#include "ScreenReferences.h"
#include "ScreenTexts.h"
#include "ShellServices.h"
#include "Theme.h"

// Kept in the header items' user data and read back by fillRow(), so a cell's text follows its
// header item and not a fixed column number.
const QString CallLogViewController::kPhoneColumn = QStringLiteral("_phone");
const QString CallLogViewController::kTimeColumn = QStringLiteral("_time");

namespace {
constexpr int kRowHeight = 52;
constexpr int kTimeWidth = 124;
// A named number's cell keeps the name here; it is drawn on two lines, the name above the
// number.
constexpr int kNameRole = Qt::UserRole + 1;

// Draws the focus ring around the current row while the list has the focus: 2 px of the
// primary blue, 1 px inside the row.
class RowFocusDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // A cell with a name is drawn by hand on two lines, any other by the base class. The ring
    // comes last, so that no cell background covers it.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QString name = index.data(kNameRole).toString();
        if (name.isEmpty()) {
            QStyledItemDelegate::paint(painter, option, index);
        } else {
            QStyleOptionViewItem opt(option);
            // Fills in the text, font and palette of the index. The text is cleared below, so the
            // style draws the background and the selection, and the two lines are not painted over
            // a third.
            initStyleOption(&opt, index);
            // Takes all that follows the first separator: "张三 · 139 1234 5678" gives "139 1234
            // 5678".
            const QString number = opt.text.section(QStringLiteral(" · "), 1);
            opt.text.clear();
            const QWidget* widget = opt.widget;
            QStyle* style = widget ? widget->style() : QApplication::style();
            style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
            const QRect r = opt.rect.adjusted(19, 6, -8, -6);  // the text's place in a plain cell
            painter->save();
            QFont top = opt.font;
            painter->setFont(top);
            painter->setPen(opt.palette.color(QPalette::Text));
            // In a row of 52 px, r is 40 px high: the name gets 40 / 2 + 2 = 22 px and the number
            // the 18 px from there down.
            const QRect upper(r.left(), r.top(), r.width(), r.height() / 2 + 2);
            painter->drawText(upper, Qt::AlignLeft | Qt::AlignVCenter,
                              QFontMetrics(top).elidedText(name, Qt::ElideRight, r.width()));
            QFont bottom = opt.font;
            bottom.setPixelSize(13);
            painter->setFont(bottom);
            painter->setPen(QColor(Theme::kSecondary));
            const QRect lower(r.left(), upper.bottom(), r.width(), r.bottom() - upper.bottom());
            painter->drawText(lower, Qt::AlignLeft | Qt::AlignVCenter,
                              QFontMetrics(bottom).elidedText(number, Qt::ElideRight, r.width()));
            painter->restore();
        }
        // The ring follows the current row, which can differ from the selected one. Outside an
        // item view the cast gives null and no ring is drawn.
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
        // QRect::bottom() is the last line inside the rectangle, so a bar 2 px high that ends
        // there starts at bottom() - 1. The same holds for right() below.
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
        // The header is hidden further down, but its items must exist: fillRow() takes each
        // column's identifier from them.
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
    // qOverload<>() picks the update() without arguments; the two indexes the signal carries are
    // dropped.
    connect(table->selectionModel(), &QItemSelectionModel::currentRowChanged, table->viewport(),
            qOverload<>(&QWidget::update));
    // Mouse releases arrive at the viewport and key presses at the table itself, so both are
    // watched, and eventFilter() tells them apart by the object.
    table->viewport()->installEventFilter(this);
    table->installEventFilter(this);

    // The search and month filter under the month's line; the CSV export in the header.
    m_filterBar = new CallLogFilterBar(this);
    // The bar takes the table's top 42 px and the table's bottom edge stays where it was: a table
    // at y 100 with height 400 goes to y 142 with height 358. The bar is placed first because it
    // reads the table's old y.
    m_filterBar->setGeometry(0, table->y(), width(), 42);
    table->setGeometry(table->x(), table->y() + 42, table->width(), table->height() - 42);
    setTabOrder(m_filterBar->_textSearch(), m_filterBar->_comboPeriod());
    setTabOrder(m_filterBar->_comboPeriod(), table);
    connect(m_filterBar, &CallLogFilterBar::filterChanged, this,
            &CallLogViewController::reloadTable);
    m_exportCsv = new QPushButton(tr("导出"), ui->_viewHeader);
    m_exportCsv->setObjectName(QStringLiteral("_btnExportCsv"));
    m_exportCsv->setProperty("role", "secondary");
    m_exportCsv->setAccessibleName(tr("导出通话记录为 CSV"));
    m_exportCsv->setGeometry(236, 12, 56, 28);
    connect(m_exportCsv, &QPushButton::clicked, this, [this] {
        // An empty path means the dialog was cancelled, which is no failure and brings no alert.
        const QString path = QFileDialog::getSaveFileName(
            this, tr("导出通话记录"), QStringLiteral("calls.csv"), tr("CSV 文件 (*.csv)"));
        if (!path.isEmpty() && !exportCsv(path))
            CustomAlertView::sharedInstance()->showAlertView(tr("通话记录未能导出."));
    });
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    // rowAt() gives -1 below the last row, and showRowMenu() then opens nothing.
    connect(table, &QWidget::customContextMenuRequested, this,
            [this, table](const QPoint& at) { showRowMenu(table->rowAt(at.y()), at); });
    // Names follow the address book.
    connect(ContactsBook::sharedInstance(), &ContactsBook::changed, this,
            &CallLogViewController::reloadTable);

    // loadView
    theCallLogViewController = this;
    // Comes last: the read ends in reloadTable(), which uses the filter bar and the table set up
    // above.
    updateCallLog();
}

void CallLogViewController::updateCallLog() {
    // Read on the call log's worker: the main loop never waits for a long file. A read
    // asked for later lands later (the worker keeps the order), so the last one wins.
    ++m_readsPending;
    Session::readCallLogLater(this, [this](QList<CallRecord> records) {
        // Counted down before reloadTable(), which may announce callLogShown() only at zero. With
        // two reads asked for, the first to land leaves 1 and stays silent, and the second one
        // announces.
        --m_readsPending;
        m_dataList = std::move(records);
        reloadTable();
    });
}

// Covered, the table has no rows and the mark stays at 0 while m_shown may still count records, so
// comparing the two alone would never report the log as shown.
bool CallLogViewController::isCallLogShown() const {
    return m_readsPending == 0 && (m_covered || m_nextRowToFill >= numberOfRowsInTableView());
}

void CallLogViewController::setCovered(bool covered) {
    // A reload clears the selection and fills the rows anew, so a call that changes nothing must
    // not cause one.
    if (m_covered == covered) return;
    m_covered = covered;
    reloadTable();
}

// Counts the records the filter lets through, not the table's own rows: while the page is covered
// the table has none, though this may be above zero.
int CallLogViewController::numberOfRowsInTableView() const {
    return static_cast<int>(m_shown.size());
}

// Turns a row into a position in m_dataList, or -1 for a row outside the list, the -1 of "no row"
// included. With three records and no filter m_shown is 2, 1, 0, so row 0 gives 2.
int CallLogViewController::recordIndex(int row) const {
    return row >= 0 && row < m_shown.size() ? m_shown[row] : -1;
}

QString CallLogViewController::viewForTableColumn(const QString& identifier, int row) const {
    const int index = recordIndex(row);
    if (index < 0) return QString();
    const CallRecord& record = m_dataList.at(index);
    if (identifier == kPhoneColumn) {
        // "张三 · 139 1234 5678" for a number in the address book; the number alone else.
        const QString name = m_names.nameFor(record._phone());
        return name.isEmpty() ? record._phone() : m_names.numberWithName(record._phone());
    }
    if (identifier == kTimeColumn) return record._time();
    return QString();
}

// Makes new cells for a row, filled before or not: setItem() takes ownership and deletes the cell
// it replaces. The row must lie within m_shown, since recordIndex() is used here without a test
// for -1.
void CallLogViewController::fillRow(int row) {
    QTableWidget* table = ui->_tableView;
    for (int column = 0; column < table->columnCount(); ++column) {
        const QString id = table->horizontalHeaderItem(column)->data(Qt::UserRole).toString();
        auto* cell = new QTableWidgetItem(viewForTableColumn(id, row));
        cell->setData(Qt::UserRole, id);
        // For a number without a contact the name is empty, which sends the delegate to its plain
        // drawing. The cell's own text still holds name and number together.
        if (id == kPhoneColumn)
            cell->setData(kNameRole, m_names.nameFor(m_dataList.at(recordIndex(row))._phone()));
        // The tooltip keeps the line breaks, while the accessible description gets the same text
        // as one line with commas.
        const QString detail = detailText(m_dataList.at(recordIndex(row)));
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
    // The selection is kept by row, and after the reload a row may stand for another record. Left
    // in place, it would let columnChangeSelected() take the wrong number.
    table->clearSelection();
    const QDate today = QDate::currentDate();
    // Taken before the filtering, which matches contacts' names as well as digits, and before the
    // rows are filled, which reads the names from this copy.
    m_names = ContactsBook::sharedInstance()->index();
    m_shown = Session::filterCallLog(m_dataList, m_filterBar->filter(), today, m_names);
    // Covered by the login screen, the table holds no rows: nothing of the last account is
    // there to be read.
    const int rows = m_covered ? 0 : numberOfRowsInTableView();
    table->setRowCount(rows);
    // The newest rows first, a screenful and more at once; the rest a slice per turn of the
    // main loop, so that a long log never holds the loop.
    m_nextRowToFill = 0;
    // A slice still waiting from an earlier reload is not cancelled. It goes on from the mark just
    // reset, and m_fillAsked keeps a second one from being queued beside it.
    fillSomeRows();
    showEmptyState(rows == 0);
    // As it starts, the line gives this month's figures; with a filter, those of the rows.
    if (m_filterBar->isDefault()) {
        showValue(ui->_labMonth, monthText(m_dataList, today));
        return;
    }
    const Session::MonthCosts shown = Session::totalCosts(shownRecords());
    QString text = tr("%1 次通话，共 %2元").arg(shown.calls).arg(shown.total);
    // The order of the cases matters: when every cost is unknown, the count of unknown ones is
    // above zero too. Five calls with five unknown lose the total; five with two unknown keep it
    // and gain "（2 次费用未知）".
    if (shown.calls == 0)
        text = tr("没有相符的通话");
    else if (shown.unknown == shown.calls)
        text = tr("%1 次通话，费用未知").arg(shown.calls);
    else if (shown.unknown > 0)
        text += tr("（%1 次费用未知）").arg(shown.unknown);
    const Session::Period period = m_filterBar->filter().period;
    // The month is named only before real figures: the "no match" text and the period All go
    // without it. Any period other than All and ThisMonth is worded as last month.
    if (shown.calls > 0 && period != Session::Period::All)
        text = (period == Session::Period::ThisMonth ? tr("本月 ") : tr("上月 ")) + text;
    showValue(ui->_labMonth, text);
}

QList<CallRecord> CallLogViewController::shownRecords() const {
    return Session::recordsAt(m_dataList, m_shown);
}

bool CallLogViewController::exportCsv(const QString& path) const {
    // The rows come from m_shown and not from the table's cells, so rows still waiting to be
    // filled are written too. The mode 0600 lets only the file's owner read and write it.
    return AtomicFile::write(path, Session::historyCsv(shownRecords(), m_names), 0600);
}

void CallLogViewController::showRowMenu(int row, const QPoint& at) {
    const int index = recordIndex(row);
    if (index < 0) return;
    // A copy, because exec() below runs an event loop in which the records can be reloaded. The
    // add action then still gives the number the menu was opened on.
    const QString number = m_dataList.at(index)._phone();
    if (number.isEmpty()) return;
    // The dial action calls columnChangeSelected(), which reads the selection, so the row has to
    // be selected before the menu opens.
    ui->_tableView->selectRow(row);
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("_menuRow"));
    QAction* add = menu.addAction(tr("添加到联系人(&A)"), this,
                                  [this, number] { emit addToContacts(number); });
    // A result below zero is taken as "no contact has this number"; for a number already in the
    // book the entry is shown but disabled.
    add->setEnabled(m_names.contactOf(number) < 0);
    menu.addAction(tr("拨打(&D)"), this, &CallLogViewController::columnChangeSelected);
    menu.exec(ui->_tableView->viewport()->mapToGlobal(at));
}

void CallLogViewController::fillSomeRows() {
    const int rows = ui->_tableView->rowCount();
    // With 450 rows the slices end at 200, at 400 and then at 450, the smaller of 450 and 600.
    const int end = std::min(rows, m_nextRowToFill + kRowsPerTurn);
    for (; m_nextRowToFill < end; ++m_nextRowToFill) fillRow(m_nextRowToFill);
    // At most one slice waits at a time. Without the flag, a reload during the filling would start
    // a second chain of slices.
    if (m_nextRowToFill < rows && !m_fillAsked) {
        m_fillAsked = true;
        QTimer::singleShot(0, this, [this] {
            // Cleared before the next slice is filled, or that slice could not ask for the one
            // after it.
            m_fillAsked = false;
            fillSomeRows();
        });
    }
    // With no rows at all the first test is 0 >= 0, so an empty log is announced as well. The
    // signal also follows a reload caused by the filter or the address book.
    if (m_nextRowToFill >= rows && m_readsPending == 0) emit callLogShown();
}

void CallLogViewController::showEmptyState(bool empty) {
    QTableWidget* table = ui->_tableView;
    ui->_labEmpty->setVisible(empty);
    // An empty list has no row to ring: it takes no focus (Tab goes past it) until a record
    // comes.
    if (empty && table->hasFocus()) focusNextChild();
    // Set after the focus has moved on: a NoFocus policy does not take away a focus the table
    // already has.
    table->setFocusPolicy(empty ? Qt::NoFocus : Qt::StrongFocus);
}

QString CallLogViewController::monthText(const QList<CallRecord>& records, const QDate& today) {
    const Session::MonthCosts month = Session::monthCosts(records, today);
    // Attempts that were never established are named apart: they cost nothing.
    const QString attempts = month.attempts == 0   ? QString()
                             : month.attempts == 1 ? tr("；1 次未接通")
                                                   : tr("；%1 次未接通").arg(month.attempts);
    // Attempts are told even in a month without calls: two of them give "本月暂无通话；2 次未接通".
    if (month.calls == 0) return tr("本月暂无通话") + attempts;
    QString text = month.calls == 1
                       ? tr("本月 1 次通话，共 %1元").arg(month.total)
                       : tr("本月 %1 次通话，共 %2元").arg(month.calls).arg(month.total);
    // Tested before the partial case, which would match too. Three calls, all unknown, and two
    // attempts give "本月 3 次通话，费用未知；2 次未接通".
    if (month.unknown == month.calls)
        text = month.calls == 1 ? tr("本月 1 次通话，费用未知")
                                : tr("本月 %1 次通话，费用未知").arg(month.calls);
    else if (month.unknown > 0)
        text += month.unknown == 1 ? tr("（1 次费用未知）")
                                   : tr("（%1 次费用未知）").arg(month.unknown);
    return text + attempts;
}

QString CallLogViewController::detailText(const CallRecord& record) {
    QStringList lines;
    lines << (record._clock().isEmpty() ? record._time()
                                        : record._time() + QLatin1Char(' ') + record._clock());
    bool secondsRead = false;
    // An empty or non-numeric text leaves secondsRead false, and the duration line is left out, as
    // it is for a negative number.
    const int seconds = record._seconds().toInt(&secondsRead);
    if (secondsRead && seconds >= 0)
        lines << tr("通话时长 %1").arg(ScreenTexts::durationText(seconds));
    if (!record._cost().isEmpty()) lines << tr("花费 %1元").arg(record._cost());
    if (Session::isUnconnectedAttempt(record)) lines << tr("未接通");
    return lines.join(QLatin1Char('\n'));
}

void CallLogViewController::addRecord(const CallRecord& record) {
    // Appended at the end, so the positions already held in m_shown stay right.
    m_dataList.append(record);
    if (!m_filterBar->isDefault()) {
        reloadTable();  // whether the filter keeps it
        return;
    }
    // With three records before, the new one is at position 3 and m_shown becomes 3, 2, 1, 0.
    m_shown.prepend(int(m_dataList.size() - 1));
    // m_shown is up to date and the table stays empty; setCovered(false) rebuilds the rows and the
    // month's line.
    if (m_covered) return;
    ui->_tableView->clearSelection();
    // All rows move down, so the fill mark must follow: with rows 0 to 199 filled and the mark at
    // 200, it goes to 201, where the first unfilled row now is.
    ui->_tableView->insertRow(0);
    fillRow(0);
    // Rows still to be filled moved down by one.
    if (m_nextRowToFill < numberOfRowsInTableView()) ++m_nextRowToFill;
    showEmptyState(false);
    showValue(ui->_labMonth, monthText(m_dataList, QDate::currentDate()));
}

void CallLogViewController::addCostToRecord(const CallRecord& record, const QString& cost) {
    // An empty but non-null cost counts as one already kept; only a null one is still open.
    if (!record._cost().isNull()) return;
    // Searched from the newest end and left at the first match, so of several equal records just
    // the newest gets the cost. Without a match nothing changes.
    for (qsizetype i = m_dataList.size() - 1; i >= 0; --i) {
        if (!(m_dataList[i] == record)) continue;
        m_dataList[i].set_cost(cost);
        if (!m_filterBar->isDefault()) {
            reloadTable();
            return;
        }
        // Holds only at the default filter, where m_shown is the whole list reversed: of 5
        // records, the one at position 3 is in row 5 - 1 - 3 = 1.
        const int row = int(m_dataList.size() - 1 - i);  // row 0 is the newest
        // A row at or past the mark is not filled yet and picks the cost up when its slice comes.
        if (!m_covered && row < m_nextRowToFill) fillRow(row);
        showValue(ui->_labMonth, monthText(m_dataList, QDate::currentDate()));
        return;
    }
}

void CallLogViewController::columnChangeSelected() {
    const QModelIndexList selected = ui->_tableView->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        diagLog("Do something with selectedRow!");
        return;
    }
    const int index = recordIndex(selected.first().row());
    if (index < 0) return;
    const QString number = m_dataList.at(index)._phone();
    if (number.isEmpty()) return;
    // The page is changed before the number is given out; without a tab view the number still goes
    // out.
    if (theCustomTabView) theCustomTabView->setSelectItem(0);
    emit numberTaken(number);
}

bool CallLogViewController::eventFilter(QObject* watched, QEvent* event) {
    QTableWidget* table = ui->_tableView;
    // By the release the table has already handled the press, so its selection is the clicked row.
    // The event is not consumed and goes on to the table.
    if (watched == table->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            // A click below the last row selects nothing.
            if (!table->indexAt(mouse->position().toPoint()).isValid()) table->clearSelection();
            columnChangeSelected();
        }
    } else if (watched == table && event->type() == QEvent::KeyPress) {
        const auto* keyEvent = static_cast<QKeyEvent*>(event);
        const int key = keyEvent->key();
        // Enter (the keypad's too) and Space take the current row, the one the ring shows,
        // selected or not (a new record clears the selection, not the current row).
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            const QModelIndex current = table->currentIndex();
            if (current.isValid()) table->selectRow(current.row());
            columnChangeSelected();
            // Consumed, so the table does not also apply its own handling of these keys.
            return true;
        }
        // Compared with ==, so Shift must be the only modifier; Ctrl+Shift+F10 goes on to the
        // table.
        if (key == Qt::Key_Menu ||
            (key == Qt::Key_F10 && keyEvent->modifiers() == Qt::ShiftModifier)) {
            const int row = table->currentRow();
            // The middle of the row's first cell, in viewport coordinates as showRowMenu() needs
            // them. Without a current row the row is -1, and showRowMenu() returns before using
            // the point.
            showRowMenu(row, table->visualRect(table->model()->index(row, 0)).center());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Defined here because the unique_ptr needs the complete Ui class to delete it, and the header
// only declares that class.
CallLogViewController::~CallLogViewController() = default;

QTableWidget* CallLogViewController::_tableView() const {
    return ui->_tableView;
}
QLabel* CallLogViewController::_labMonth() const {
    return ui->_labMonth;
}
