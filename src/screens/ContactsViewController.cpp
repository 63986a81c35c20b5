/*
 * Shows the address book as a searchable list and lets the user call, add, edit, delete, import
 * and export contacts. A row holds its contact's index in the shared ContactsBook, not a copy, and
 * the handlers read the contact back through contactAt(). Edits go through ContactsBook::change(),
 * whose changed signal runs reloadList(); that rebuilds the rows and then applies the search text.
 * A deletion leaves a copy in m_deleted, which undoDelete() can put back until m_undoTimer runs
 * out. A call leaves the page as the callNumber signal.
 */
#include "ContactsViewController.h"

#include <QDate>
#include <QFileDialog>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

#include "AddressBook.h"
#include "CallLogViewController.h"
#include "ContactEditor.h"
#include "ContactsBook.h"
#include "ScreenReferences.h"
#include "ShellServices.h"

namespace {

constexpr int kWidth = 300;

// The fixed y of 12 and height of 28 centre the button in the 52-pixel header (12 + 28 + 12).
QPushButton* headerButton(QWidget* parent, const char* name, const QString& text, int x, int w) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setProperty("role", "secondary");
    b->setGeometry(x, 12, w, 28);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace

ContactsViewController::ContactsViewController(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ContactsViewController"));
    // A QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setFixedSize(kWidth, 500);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("_viewHeader"));
    header->setGeometry(0, 0, kWidth, 52);
    auto* title = new QLabel(tr("联系人"), header);
    title->setObjectName(QStringLiteral("_labTitle"));
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    title->setGeometry(16, 10, 96, 32);
    m_import = headerButton(header, "_btnImport", tr("导入"), 116, 56);
    m_export = headerButton(header, "_btnExport", tr("导出"), 176, 56);
    m_add = headerButton(header, "_btnAdd", tr("添加"), 236, 56);
    m_import->setAccessibleName(tr("导入 vCard 文件"));
    m_export->setAccessibleName(tr("导出为 vCard 文件"));
    m_add->setAccessibleName(tr("添加联系人"));

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("_textSearch"));
    m_search->setGeometry(12, 60, kWidth - 24, 36);
    m_search->setPlaceholderText(tr("搜索姓名或号码"));
    m_search->setAccessibleName(tr("搜索联系人"));
    m_search->setClearButtonEnabled(true);
    // The search field and the list share eventFilter(), which tells them apart by the watched
    // object.
    m_search->installEventFilter(this);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("_listContacts"));
    m_list->setGeometry(0, 104, kWidth, 300);
    m_list->setAccessibleName(tr("联系人列表"));
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->installEventFilter(this);
    connect(m_list, &QListWidget::customContextMenuRequested, this,
            &ContactsViewController::showContextMenu);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &ContactsViewController::callSelected);

    m_empty = new QLabel(tr("还没有联系人：添加一个，或导入 vCard 文件。"), this);
    m_empty->setObjectName(QStringLiteral("_labEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setGeometry(24, 200, kWidth - 48, 60);

    // Three buttons of 84 pixels at x = 12, 108 and 204 leave gaps and side margins of 12 in the
    // 300-pixel page.
    auto actionButton = [this](const char* name, const QString& text, int x) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setProperty("role", "secondary");
        b->setGeometry(x, 412, 84, 34);
        return b;
    };
    m_call = actionButton("_btnCallContact", tr("呼叫"), 12);
    m_edit = actionButton("_btnEditContact", tr("编辑"), 108);
    m_delete = actionButton("_btnDeleteContact", tr("删除"), 204);

    m_undoBar = new QWidget(this);
    m_undoBar->setObjectName(QStringLiteral("_viewUndo"));
    m_undoBar->setAttribute(Qt::WA_StyledBackground);
    // The bar spans y = 404 to 454 and so covers the action buttons at 412 to 446 while it is
    // shown.
    m_undoBar->setGeometry(0, 404, kWidth, 50);
    m_undoText = new QLabel(m_undoBar);
    m_undoText->setObjectName(QStringLiteral("_labUndo"));
    m_undoText->setGeometry(16, 8, 190, 34);
    m_undo = new QPushButton(tr("撤销"), m_undoBar);
    m_undo->setObjectName(QStringLiteral("_btnUndo"));
    m_undo->setProperty("role", "secondary");
    m_undo->setGeometry(212, 8, 76, 34);
    m_undoBar->hide();
    m_undoTimer = new QTimer(this);
    m_undoTimer->setSingleShot(true);
    // When the time runs out the copy goes together with the bar, so a later Ctrl+Z finds nothing
    // to restore.
    connect(m_undoTimer, &QTimer::timeout, this, [this] {
        m_undoBar->hide();
        m_deleted.clear();
    });
    connect(m_undo, &QPushButton::clicked, this, &ContactsViewController::undoDelete);
    auto* undoKey = new QShortcut(QKeySequence::Undo, this);
    // Limits the shortcut to moments when the focus is on this page or one of its children,
    // leaving Ctrl+Z elsewhere in the window alone.
    undoKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(undoKey, &QShortcut::activated, this, &ContactsViewController::undoDelete);

    connect(m_search, &QLineEdit::textChanged, this, &ContactsViewController::applySearch);
    // The lambda drops the checked flag of clicked(), which does not convert to the QString that
    // addContact() takes.
    connect(m_add, &QPushButton::clicked, this, [this] { addContact(); });
    connect(m_call, &QPushButton::clicked, this, &ContactsViewController::callSelected);
    connect(m_edit, &QPushButton::clicked, this, &ContactsViewController::editSelected);
    connect(m_delete, &QPushButton::clicked, this, &ContactsViewController::deleteSelected);
    connect(m_import, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(
            this, tr("导入联系人"), QString(), tr("vCard 文件 (*.vcf *.vcard);;所有文件 (*)"));
        // The path is empty when the user cancels the file dialog.
        if (!path.isEmpty()) importFile(path);
    });
    connect(m_export, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(
            this, tr("导出联系人"), QStringLiteral("contacts.vcf"), tr("vCard 文件 (*.vcf)"));
        if (!path.isEmpty()) exportFile(path);
    });
    connect(ContactsBook::sharedInstance(), &ContactsBook::changed, this,
            &ContactsViewController::reloadList);
    setTabOrder(m_search, m_list);
    // The first fill has to be asked for: index() loads the book without emitting changed.
    reloadList();
}

ContactsViewController::~ContactsViewController() = default;

// Rebuilds all rows from the book and the call log. It runs synchronously inside
// ContactsBook::reload(), so when change() returns to a handler of this page the list is already
// the new one.
void ContactsViewController::reloadList() {
    const Session::ContactIndex& index = ContactsBook::sharedInstance()->index();
    // Without a call log page there are no records, and the rows simply show no monthly totals.
    const QList<CallRecord> records =
        theCallLogViewController ? theCallLogViewController->_dataList() : QList<CallRecord>();
    // Read before clear() removes the rows. With no selection it is -1, which skips the restoring
    // loop at the end.
    const int keep = m_list->currentRow() >= 0 ? contactAt(m_list->currentRow()) : -1;
    m_list->clear();
    // This month's calls by number, gathered once for all the rows.
    const QString month = QDate::currentDate().toString(QStringLiteral("yyyy-MM-"));
    QHash<QString, QList<CallRecord>> monthCalls;
    // The month is compared as text: "2024-05-" takes in a record of "2024-05-17" and leaves out
    // one of "2024-06-01". This relies on _time() starting with the date in that form.
    for (const CallRecord& r : records)
        if (r._time().startsWith(month)) monthCalls[r._phone()].append(r);
    for (int c = 0; c < index.contacts().size(); ++c) {
        const Contact& contact = index.contacts()[c];
        QStringList numbers;
        for (const ContactNumber& n : contact.numbers) {
            const QString label = ContactEditor::labelText(n.label);
            numbers << (label.isEmpty() ? Session::groupedNumber(n.number)
                                        : Session::groupedNumber(n.number) + u' ' + label);
        }
        QString second = numbers.join(QStringLiteral(" · "));
        QList<CallRecord> calls;
        // The lookup is by exact text, so a call counts for a contact only when _phone() is
        // written just like the stored number. The calls of all the contact's numbers are added up
        // together.
        for (const ContactNumber& n : contact.numbers) calls += monthCalls.value(n.number);
        const Session::MonthCosts figures = Session::totalCosts(calls);
        QString totals;
        // The sum is left out when no call has a known cost. With 3 calls and 3 unknown the row
        // says "本月 3 次通话"; with 1 unknown it also gives the total. With no calls the text stays
        // empty and the row has two lines.
        if (figures.calls > 0)
            totals = figures.unknown == figures.calls
                         ? tr("本月 %1 次通话").arg(figures.calls)
                         : tr("本月 %1 次通话，共 %2元").arg(figures.calls).arg(figures.total);
        auto* item = new QListWidgetItem(
            contact.name + u'\n' + (totals.isEmpty() ? second : second + u'\n' + totals), m_list);
        // This index is what contactAt() returns. It is valid for the book as read above, so the
        // rows must be rebuilt whenever the book changes.
        item->setData(Qt::UserRole, c);
        // Allows 17 pixels a line plus 14 of padding: 48 for two lines, 65 when the totals add a
        // third.
        item->setSizeHint(QSize(0, (totals.isEmpty() ? 2 : 3) * 17 + 14));
        item->setToolTip(contact.name + u'\n' + numbers.join(u'\n') +
                         (totals.isEmpty() ? QString() : u'\n' + totals));
        // Gives screen readers the name and the details separately instead of the multi-line row
        // text.
        item->setData(Qt::AccessibleTextRole, contact.name);
        item->setData(Qt::AccessibleDescriptionRole,
                      numbers.join(tr("，")) + (totals.isEmpty() ? QString() : tr("，") + totals));
    }
    // Must come before the selection is restored: with nothing selected after clear(), it selects
    // the first visible row, which would otherwise replace the kept one.
    applySearch();
    for (int row = 0; keep >= 0 && row < m_list->count(); ++row)
        if (contactAt(row) == keep) m_list->setCurrentRow(row);
}

// Hides the rows that do not match instead of removing them, so row numbers and stored indexes
// stay the same while the user types.
void ContactsViewController::applySearch() {
    const Session::ContactIndex& index = ContactsBook::sharedInstance()->index();
    const QString text = m_search->text();
    int shown = 0;
    for (int row = 0; row < m_list->count(); ++row) {
        const bool match = index.matches(contactAt(row), text);
        m_list->item(row)->setHidden(!match);
        shown += match ? 1 : 0;
    }
    // An empty list has two causes: a book without contacts gets the hint to add or import, a
    // search without a match gets its own message.
    m_empty->setText(index.contacts().isEmpty() ? tr("还没有联系人：添加一个，或导入 vCard 文件。")
                                                : tr("没有找到联系人"));
    m_empty->setVisible(shown == 0);
    const bool any = m_list->currentItem() && !m_list->currentItem()->isHidden();
    // Moves the selection off a hidden row to the first visible one, so the keys act on something
    // the user can see. When no row matches, the selection stays at -1.
    if (!any) {
        m_list->setCurrentRow(-1);
        for (int row = 0; row < m_list->count(); ++row)
            if (!m_list->item(row)->isHidden()) {
                m_list->setCurrentRow(row);
                break;
            }
    }
}

// Gives -1 for a row that does not exist, including the -1 that currentRow() returns without a
// selection.
int ContactsViewController::contactAt(int row) const {
    const QListWidgetItem* item = m_list->item(row);
    return item ? item->data(Qt::UserRole).toInt() : -1;
}

void ContactsViewController::callSelected() {
    const int c = contactAt(m_list->currentRow());
    const Session::ContactIndex& index = ContactsBook::sharedInstance()->index();
    // The order matters: c is negative when there is no current item, so currentItem() is not
    // dereferenced then. The upper bound is needed because index() may just have loaded another
    // account's shorter book.
    if (c < 0 || c >= index.contacts().size() || m_list->currentItem()->isHidden()) return;
    // Dials the first of the contact's numbers. first() needs a non-empty list, so a contact
    // without numbers must not get into the book.
    emit callNumber(index.contacts()[c].numbers.first().number);
}

void ContactsViewController::addContact(const QString& number) {
    Contact blank;
    // A number passed in fills the editor's first row, without a label.
    if (!number.isEmpty()) blank.numbers.append({number, QString()});
    ContactEditor editor(blank, this);
    if (editor.exec() != QDialog::Accepted) return;
    const Contact added = editor.contact();
    ContactsBook::sharedInstance()->change([&](QList<Contact>& book) {
        book.append(added);
        return true;
    });
}

void ContactsViewController::editSelected() {
    const int c = contactAt(m_list->currentRow());
    const Session::ContactIndex& index = ContactsBook::sharedInstance()->index();
    if (c < 0 || c >= index.contacts().size()) return;
    // A copy, because the dialog runs its own event loop and the book may be reloaded before it
    // closes, which would change what the index reference shows.
    const Contact before = index.contacts()[c];
    ContactEditor editor(before, this);
    if (editor.exec() != QDialog::Accepted) return;
    const Contact after = editor.contact();
    ContactsBook::sharedInstance()->change([&](QList<Contact>& book) {
        // Looks the contact up by value, since its position in the stored list may differ from the
        // row's index.
        const qsizetype at = book.indexOf(before);
        if (at < 0)
            book.append(after);  // changed meanwhile elsewhere: nothing of it is lost
        else
            book[at] = after;
        return true;
    });
}

void ContactsViewController::deleteSelected() {
    const int c = contactAt(m_list->currentRow());
    const Session::ContactIndex& index = ContactsBook::sharedInstance()->index();
    if (c < 0 || c >= index.contacts().size()) return;
    // Copied before the change, because change() reloads the index this contact is read from.
    const Contact gone = index.contacts()[c];
    // Taken now, because the list is rebuilt before change() returns.
    const int row = m_list->currentRow();
    if (!ContactsBook::sharedInstance()->change(
            [&](QList<Contact>& book) { return book.removeOne(gone); }))
        return;
    // Replaces any earlier deletion, so only the latest one can be undone, and starting the timer
    // again gives it the full time.
    m_deleted = {gone};
    m_undoText->setText(tr("已删除 %1").arg(gone.name));
    m_undoBar->show();
    m_undoBar->raise();
    m_undoTimer->start(kUndoMs);
    // Keeps the selection at the same place. Deleting the last of 5 rows gives min(4, 3) = 3;
    // deleting the only row gives -1, no selection.
    m_list->setCurrentRow(std::min(row, m_list->count() - 1));
}

void ContactsViewController::undoDelete() {
    if (m_deleted.isEmpty()) return;
    const QList<Contact> back = m_deleted;
    // Emptied before the book is changed, so a repeated undo returns at the first check.
    m_deleted.clear();
    m_undoTimer->stop();
    m_undoBar->hide();
    ContactsBook::sharedInstance()->change([&](QList<Contact>& book) {
        // A contact that is already back in the book is not added twice.
        for (const Contact& c : back)
            if (!book.contains(c)) book.append(c);
        return true;
    });
    // The undo button may have had the focus and is now hidden, so the keyboard goes back to the
    // list.
    m_list->setFocus();
}

void ContactsViewController::importFile(const QString& path) {
    ContactsBook* book = ContactsBook::sharedInstance();
    const Session::ImportReport r = Session::importVCardFile(path, book->path());
    // The import writes to the file itself and not through change(), so the shared index must be
    // read again and the screens told. This happens before the problem check, so they follow the
    // file after a failed import too.
    book->reload();
    if (!r.movedAside.isEmpty())
        CustomAlertView::sharedInstance()->showAlertView(
            tr("联系人文件已损坏，已另存为 %1，联系人从空白开始。").arg(r.movedAside));
    if (!r.problem.isEmpty()) {
        CustomAlertView::sharedInstance()->showAlertView(tr("导入失败：%1").arg(r.problem));
        return;
    }
    QString text = tr("导入完成：新增 %1 个，合并 %2 个，跳过 %3 个。")
                       .arg(r.added)
                       .arg(r.merged)
                       .arg(r.skipped.size());
    // Lists at most five skipped entries to keep the alert short; the count above covers them all,
    // so 12 skipped gives "跳过 12 个" and five lines.
    if (!r.skipped.isEmpty()) text += u'\n' + r.skipped.mid(0, 5).join(u'\n');
    CustomAlertView::sharedInstance()->showAlertView(text);
}

void ContactsViewController::exportFile(const QString& path) {
    QString problem;
    const std::optional<int> count =
        Session::exportVCardFile(path, ContactsBook::sharedInstance()->path(), &problem);
    // The test is whether count has a value, so an export of 0 contacts is reported as a success.
    CustomAlertView::sharedInstance()->showAlertView(count ? tr("已导出 %1 个联系人。").arg(*count)
                                                           : tr("导出失败：%1").arg(problem));
}

void ContactsViewController::showContextMenu(const QPoint& at) {
    // A click on the empty area still opens the menu for the current contact; with no current
    // contact either, there is nothing to act on.
    if (!m_list->itemAt(at) && !m_list->currentItem()) return;
    // The menu's actions work on the current row, so the row under the pointer must become current
    // first.
    if (QListWidgetItem* item = m_list->itemAt(at)) m_list->setCurrentItem(item);
    QMenu menu(this);
    menu.addAction(tr("呼叫"), this, &ContactsViewController::callSelected);
    menu.addAction(tr("编辑"), this, &ContactsViewController::editSelected);
    menu.addAction(tr("删除"), this, &ContactsViewController::deleteSelected);
    menu.exec(m_list->viewport()->mapToGlobal(at));
}

bool ContactsViewController::eventFilter(QObject* watched, QEvent* event) {
    // The cast below is valid only for key events, so the other types leave here.
    if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // Together with the row applySearch() selects, this lets the user type a name, press Down and
    // then Enter to call the first match.
    if (watched == m_search && key->key() == Qt::Key_Down) {
        m_list->setFocus(Qt::TabFocusReason);
        return true;
    }
    if (watched == m_list) {
        if (key->matches(QKeySequence::Undo)) {
            undoDelete();
            return true;
        }
        switch (key->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                callSelected();
                return true;
            case Qt::Key_F2:
                editSelected();
                return true;
            case Qt::Key_Delete:
                deleteSelected();
                return true;
            case Qt::Key_Menu:
                // Passes the middle of the current row in viewport coordinates, the form a right
                // click delivers, so itemAt() finds that same row.
                showContextMenu(m_list->visualItemRect(m_list->currentItem()).center());
                return true;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
