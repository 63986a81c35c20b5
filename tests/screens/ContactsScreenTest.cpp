// The address book through the real widgets of the tab view: a contact added from a call
// log row by keyboard, names in the call log, the contacts page's search, delete and
// undo, and per-contact totals; the number field's completion by keyboard; the call log's
// search, month filter and CSV export, whose cost column adds up to the month's line; a
// contact's name in the in-call header.
#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "CallLogFilterBar.h"
#include "CallLogViewController.h"
#include "CallingViewController.h"
#include "ContactEditor.h"
#include "ContactsBook.h"
#include "ContactsStore.h"
#include "ContactsViewController.h"
#include "CustomTabView.h"
#include "KeypadViewController.h"
#include "MyDb.h"
#include "NumberCompleter.h"
#include "ScreenReferences.h"
#include "ScreenTestSupport.h"
#include "Theme.h"
#include "UserInfoManager.h"

namespace {

const QString kAccount = QStringLiteral("alice_book");

// Runs `act` on the first popup or modal widget to show (a menu's or a dialog's own event
// loop runs meanwhile), within a generous deadline.
void whenShown(std::function<void(QWidget*)> act) {
    auto* timer = new QTimer();
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(timer, &QTimer::timeout, [timer, act, started] {
        QWidget* w = QApplication::activePopupWidget();
        if (!w) w = QApplication::activeModalWidget();
        if (!w && started->elapsed() < 20000) return;
        timer->stop();
        timer->deleteLater();
        if (w) act(w);
    });
    timer->start(20);
}

// Chinese text as an input method commits it.
void commitText(QWidget* field, const QString& text) {
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(field, &commit);
}

}  // namespace

class ContactsScreenTest : public ScreenFixture {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void addFromTheCallLogByKeyboard();
    void searchAsYouType();
    void deleteThenUndo();
    void totalsThisMonth();
    void completionByKeyboard();
    void callLogSearchMonthAndCsv();
    void nameInTheInCallHeader();
    void importExportAndADamagedBook();
    void cleanupTestCase();

  private:
    CallLogViewController* callLog() const { return m_tabs->callLogViewController(); }
    ContactsViewController* contacts() const { return m_tabs->contactsViewController(); }
    QLineEdit* dialField() const { return KeypadViewController::sharedInstance()->_textTel(); }
    QStringList shownContacts() const {
        QStringList names;
        QListWidget* list = contacts()->_listContacts();
        for (int r = 0; r < list->count(); ++r)
            if (!list->item(r)->isHidden()) names << list->item(r)->text().section(u'\n', 0, 0);
        return names;
    }
    void setBook(const QList<Contact>& book) {
        QVERIFY(ContactsStore::save(ContactsStore::pathOf(), book));
        ContactsBook::sharedInstance()->reload();
    }
    void setLog(const QList<CallRecord>& records) {
        QVERIFY(MyDb::sharedInstance()->writeArrayToDisk(records));
        // The page reads the file on the call log's worker.
        callLog()->updateCallLog();
        QVERIFY(waitFor([this] { return callLog()->isCallLogShown(); }));
        contacts()->reloadList();
    }

    std::unique_ptr<CustomTabView> m_tabs;
};

void ContactsScreenTest::initTestCase() {
    makeHome();
    Theme::apply(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    UserInfoManager::sharedInstance()->saveName(kAccount, QStringLiteral("secret1"));
    m_tabs = std::make_unique<CustomTabView>();
    ScreenWiring::connectPages(m_tabs->pages());
    m_tabs->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_tabs.get()));
}

void ContactsScreenTest::init() {
    freshCase();
    dialField()->clear();
    callLog()->_viewFilter()->_textSearch()->clear();
    callLog()->_viewFilter()->_comboPeriod()->setCurrentIndex(0);
    contacts()->_textSearch()->clear();
    setBook({});
    setLog({});
}

// A call log row's context menu, by keyboard: the menu key, "A", the form filled in and
// saved with Enter; the row then names the number and the menu offers no second add.
void ContactsScreenTest::addFromTheCallLogByKeyboard() {
    const QString day = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    setLog({CallRecord(QStringLiteral("13912345678"), day, QStringLiteral("0.10"))});
    m_tabs->setSelectItem(1);
    QTableWidget* table = callLog()->_tableView();
    table->setFocus();
    table->setCurrentCell(0, 0);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("13912345678"));
    bool formSeen = false;
    whenShown([&](QWidget* menu) {
        QVERIFY(qobject_cast<QMenu*>(menu));
        whenShown([&](QWidget* form) {
            auto* editor = qobject_cast<ContactEditor*>(form);
            QVERIFY(editor);
            formSeen = true;
            QCOMPARE(editor->_textNumber(0)->text(), QStringLiteral("13912345678"));
            editor->_textName()->setFocus();
            commitText(editor->_textName(), QStringLiteral("张三"));
            QTest::keyClick(editor->_textName(), Qt::Key_Return);
        });
        QTest::keyClick(menu, Qt::Key_A);
    });
    QTest::keyClick(table, Qt::Key_Menu);
    QVERIFY(waitFor([&] { return formSeen && !QApplication::activeModalWidget(); }));
    QCOMPARE(m_tabs->currentIndex(), 3);  // the contacts page, where the form was opened
    const QList<Contact> book = ContactsStore::load(ContactsStore::pathOf()).contacts;
    QCOMPARE(book.size(), 1);
    QCOMPARE(book[0].name, QStringLiteral("张三"));
    QCOMPARE(book[0].numbers[0].number, QStringLiteral("13912345678"));
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("张三 · 139 1234 5678"));
    // The file keeps the number only.
    QCOMPARE(MyDb::sharedInstance()->readArrayFromDisk()[0]._phone(),
             QStringLiteral("13912345678"));
    // Shift+F10 opens the same menu; its add is off now that the number has a contact.
    m_tabs->setSelectItem(1);
    table->setFocus();
    table->setCurrentCell(0, 0);
    bool addOff = false;
    whenShown([&](QWidget* menu) {
        addOff = !qobject_cast<QMenu*>(menu)->actions().first()->isEnabled();
        QTest::keyClick(menu, Qt::Key_Escape);
    });
    QTest::keyClick(table, Qt::Key_F10, Qt::ShiftModifier);
    QVERIFY(waitFor([] { return !QApplication::activePopupWidget(); }));
    QVERIFY(addOff);
    m_tabs->setSelectItem(0);
}

void ContactsScreenTest::searchAsYouType() {
    setBook({{"张三", {{"13912345678", "cell"}}, {}},
             {"李四", {{"13800001111", ""}}, {}},
             {"Ann Lee", {{"5007", ""}}, {}}});
    m_tabs->setSelectItem(3);
    QCOMPARE(shownContacts(), (QStringList{"李四", "张三", "Ann Lee"}));  // pinyin order
    QLineEdit* search = contacts()->_textSearch();
    search->setFocus();
    QTest::keyClicks(search, QStringLiteral("zs"));
    QCOMPARE(shownContacts(), QStringList{"张三"});
    // Down into the list, Enter calls the contact shown (the keypad is let go of first:
    // there is no service here to call).
    QObject::disconnect(contacts(), &ContactsViewController::callNumber,
                        KeypadViewController::sharedInstance(), nullptr);
    QSignalSpy call(contacts(), &ContactsViewController::callNumber);
    QTest::keyClick(search, Qt::Key_Down);
    QTest::keyClick(contacts()->_listContacts(), Qt::Key_Return);
    QCOMPARE(call.size(), 1);
    QCOMPARE(call.first().first().toString(), QStringLiteral("13912345678"));
    search->clear();
    QTest::keyClicks(search, QStringLiteral("1380"));
    QCOMPARE(shownContacts(), QStringList{"李四"});
    search->clear();
    QTest::keyClicks(search, QStringLiteral("lee"));
    QCOMPARE(shownContacts(), QStringList{"Ann Lee"});
    QTest::keyClicks(search, QStringLiteral("xyz"));
    QVERIFY(shownContacts().isEmpty());
    QVERIFY(contacts()->findChild<QLabel*>(QStringLiteral("_labEmpty"))->isVisible());
    search->clear();
    QCOMPARE(shownContacts().size(), 3);
    m_tabs->setSelectItem(0);
}

void ContactsScreenTest::deleteThenUndo() {
    setBook({{"张三", {{"13912345678", "cell"}}, {}}, {"李四", {{"13800001111", ""}}, {}}});
    m_tabs->setSelectItem(3);
    QListWidget* list = contacts()->_listContacts();
    list->setFocus();
    list->setCurrentRow(1);  // 张三
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(ContactsStore::load(ContactsStore::pathOf()).contacts.size(), 1);
    QCOMPARE(shownContacts(), QStringList{"李四"});
    QVERIFY(contacts()->_labUndo()->isVisible());
    QCOMPARE(contacts()->_labUndo()->text(), QStringLiteral("已删除 张三"));
    QTest::keyClick(list, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(shownContacts(), (QStringList{"李四", "张三"}));
    QCOMPARE(ContactsStore::load(ContactsStore::pathOf()).contacts.size(), 2);
    QVERIFY(!contacts()->_labUndo()->isVisible());
    // Once the notice has gone, the delete stays.
    list->setCurrentRow(0);
    QTest::mouseClick(contacts()->findChild<QPushButton*>(QStringLiteral("_btnDeleteContact")),
                      Qt::LeftButton);
    QVERIFY(waitFor([&] { return !contacts()->_labUndo()->isVisible(); },
                    ContactsViewController::kUndoMs + 20000));
    QTest::keyClick(list, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(shownContacts(), QStringList{"张三"});
    m_tabs->setSelectItem(0);
}

void ContactsScreenTest::totalsThisMonth() {
    const QDate today = QDate::currentDate();
    const QString day = today.toString(QStringLiteral("yyyy-MM-dd"));
    setBook({{"张三", {{"13912345678", "cell"}, {"01088886666", "work"}}, {}}});
    setLog({CallRecord(QStringLiteral("13912345678"), day, QStringLiteral("0.10")),
            CallRecord(QStringLiteral("01088886666"), day, QStringLiteral("0.30")),
            CallRecord(QStringLiteral("13912345678"), QStringLiteral("2001-01-01"),
                       QStringLiteral("9.00"))});
    const QString row = contacts()->_listContacts()->item(0)->text();
    QVERIFY2(row.endsWith(QStringLiteral("本月 2 次通话，共 0.40元")), qPrintable(row));
    QVERIFY2(row.contains(QStringLiteral("139 1234 5678 手机 · 01088886666 公司")),
             qPrintable(row));
}

// Digits and letters typed in the number field offer contacts; Down and Enter take one
// without a call; Escape closes the list; letters that match nobody are refused.
void ContactsScreenTest::completionByKeyboard() {
    setBook({{"张三", {{"13912345678", "cell"}}, {}},
             {"张三丰", {{"13912340000", ""}}, {}},
             {"李四", {{"13800001111", ""}}, {}}});
    m_tabs->setSelectItem(0);
    QLineEdit* field = dialField();
    field->setFocus();
    auto* completer = field->findChild<NumberCompleter*>();
    QVERIFY(completer);
    QListWidget* list = completer->_listCompletion();
    QTest::keyClicks(field, QStringLiteral("1391"));
    QVERIFY(completer->isShown());
    QCOMPARE(list->count(), 2);
    QCOMPARE(field->text(), QStringLiteral("1391"));  // typing goes on in the field
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(field->text(), QStringLiteral("13912340000"));
    QVERIFY(!completer->isShown());
    QVERIFY(!KeypadViewController::sharedInstance()->callOpen());  // nothing dialled
    QCOMPARE(m_tabs->focusWidget(), static_cast<QWidget*>(field));

    field->clear();
    QTest::keyClicks(field, QStringLiteral("zs"));
    QCOMPARE(completer->query(), QStringLiteral("zs"));
    QVERIFY(completer->isShown());
    QCOMPARE(list->count(), 3);  // the letters, then 张三 and 张三丰
    QTest::keyClicks(field, QStringLiteral("f"));
    QCOMPARE(list->count(), 2);
    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(!completer->isShown());
    QCOMPARE(field->text(), QString());
    // Letters that match nobody are refused by the field as before.
    QTest::keyClicks(field, QStringLiteral("qq"));
    QCOMPARE(field->text(), QString());
    QVERIFY(!completer->isShown());
    // Up to five.
    QList<Contact> many;
    for (int i = 0; i < 8; ++i)
        many << Contact{
            QStringLiteral("王%1").arg(i), {{QStringLiteral("1370000000%1").arg(i), ""}}, {}};
    setBook(many);
    QTest::keyClicks(field, QStringLiteral("137"));
    QCOMPARE(list->count(), NumberCompleter::kMaxShown);
    QTest::keyClick(field, Qt::Key_Escape);
    field->clear();
}

// The call log's filters: a name, digits, a month; the month's line follows, and the CSV of
// the rows shown adds up to it.
void ContactsScreenTest::callLogSearchMonthAndCsv() {
    const QDate today = QDate::currentDate();
    const QString thisMonth = today.toString(QStringLiteral("yyyy-MM-"));
    const QString lastMonth = today.addMonths(-1).toString(QStringLiteral("yyyy-MM-"));
    setBook({{"张三", {{"13912345678", "cell"}}, {}}});
    setLog({CallRecord(QStringLiteral("13912345678"), lastMonth + "03", QStringLiteral("1.25")),
            CallRecord(QStringLiteral("5007"), lastMonth + "04", QStringLiteral("0.50")),
            CallRecord(QStringLiteral("13912345678"), thisMonth + "01", QStringLiteral("0.10")),
            CallRecord(QStringLiteral("13800001111"), thisMonth + "01"),
            CallRecord(QStringLiteral("13912345678"), thisMonth + "01", QStringLiteral("0.35"))});
    m_tabs->setSelectItem(1);
    QLineEdit* search = callLog()->_viewFilter()->_textSearch();
    QComboBox* period = callLog()->_viewFilter()->_comboPeriod();
    QTableWidget* table = callLog()->_tableView();
    QCOMPARE(table->rowCount(), 5);
    search->setFocus();
    commitText(search, QStringLiteral("张三"));
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(callLog()->_labMonth()->text(), QStringLiteral("3 次通话，共 1.70元"));
    period->setCurrentIndex(period->findData(int(Session::Period::ThisMonth)));
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(callLog()->_labMonth()->text(), QStringLiteral("本月 2 次通话，共 0.45元"));
    search->clear();
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(callLog()->_labMonth()->text(),
             QStringLiteral("本月 3 次通话，共 0.45元（1 次费用未知）"));
    // The CSV of these rows: its cost column adds up to the line.
    const QString path = m_home->dir() + "/calls.csv";
    QVERIFY(callLog()->exportCsv(path));
    QFile csv(path);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(csv.readAll()).split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QStringLiteral("date,time,number,name,duration,cost"));
    QCOMPARE(lines[1], thisMonth + "01,,13912345678,张三,,0.35");
    qint64 hundredths = 0;
    for (const QString& line : lines.mid(1))
        hundredths += qRound64(line.section(u',', -1).toDouble() * 100);
    QCOMPARE(QString::number(hundredths / 100.0, 'f', 2) + QStringLiteral("元"),
             callLog()->_labMonth()->text().section(QStringLiteral("共 "), 1).section(u'（', 0, 0));
    // Digits search the record's own number; last month.
    period->setCurrentIndex(period->findData(int(Session::Period::LastMonth)));
    QTest::keyClicks(search, QStringLiteral("5007"));
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("5007"));
    QCOMPARE(callLog()->_labMonth()->text(), QStringLiteral("上月 1 次通话，共 0.50元"));
    // Back to the start: every row, and this month's line as before.
    search->clear();
    period->setCurrentIndex(0);
    QCOMPARE(table->rowCount(), 5);
    QVERIFY(callLog()->_labMonth()->text().startsWith(QStringLiteral("本月 3 次通话")));
    m_tabs->setSelectItem(0);
}

// The in-call header names a contact's number however it was typed; a long name gives way
// to the number.
void ContactsScreenTest::nameInTheInCallHeader() {
    setBook({{"张三", {{"13912345678", "cell"}}, {}},
             {QString(60, QChar(0x540D)), {{"13800001111", ""}}, {}}});
    CallingViewController* calling = theCallingViewController;
    QVERIFY(calling);
    calling->startCall(QStringLiteral("+8613912345678"));
    QCOMPARE(calling->_labCallNumber()->text(), QStringLiteral("张三 · +86 139 1234 5678"));
    calling->stopCall();
    calling->startCall(QStringLiteral("13800001111"));
    const QString shown = calling->_labCallNumber()->text();
    QVERIFY2(shown.endsWith(QStringLiteral("… · 138 0000 1111")), qPrintable(shown));
    calling->stopCall();
    calling->startCall(QStringLiteral("5007"));
    QCOMPARE(calling->_labCallNumber()->text(), QStringLiteral("5007"));
    calling->stopCall();
}

// The page's import and export (what its file dialogs hand over), told in an alert; a
// damaged book is moved aside and the user told.
void ContactsScreenTest::importExportAndADamagedBook() {
    const QString in = m_home->dir() + "/in.vcf";
    {
        QFile f(in);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(
            "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:张三\r\nTEL;TYPE=CELL:13912345678\r\nEND:VCARD\r\n"
            "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Nobody\r\nEND:VCARD\r\n");
    }
    AlertRecorder::instance().texts.clear();
    contacts()->importFile(in);
    QCOMPARE(AlertRecorder::instance().texts,
             QStringList{
                 QStringLiteral("导入完成：新增 1 个，合并 0 个，跳过 1 个。\nNobody: no number")});
    QCOMPARE(shownContacts(), QStringList{"张三"});
    const QString out = m_home->dir() + "/out.vcf";
    contacts()->exportFile(out);
    QCOMPARE(AlertRecorder::instance().texts.last(), QStringLiteral("已导出 1 个联系人。"));
    QVERIFY(QFile::exists(out));
    // A damaged file: moved aside when next read, the user told, the page empty.
    QFile damaged(ContactsStore::pathOf());
    QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("{not a book");
    damaged.close();
    ContactsBook::sharedInstance()->reload();
    QVERIFY2(AlertRecorder::instance().texts.last().startsWith(
                 QStringLiteral("联系人文件已损坏，已另存为 ") + ContactsStore::pathOf() +
                 QStringLiteral(".corrupt-")),
             qPrintable(AlertRecorder::instance().texts.last()));
    QVERIFY(shownContacts().isEmpty());
    QVERIFY(!QFile::exists(ContactsStore::pathOf()));
}

void ContactsScreenTest::cleanupTestCase() {
    m_tabs.reset();
    closeScreens();
}

QTEST_MAIN(ContactsScreenTest)
#include "ContactsScreenTest.moc"
