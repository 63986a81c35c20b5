// The contacts page, the fourth page of the main tab view ("联系人"): the address book of
// the account in force sorted by name in pinyin order, a search field that filters by
// name, initials or digits as one types, and for the selected contact call, edit and
// delete (the delete can be undone for a few seconds). The header adds a contact and
// imports or exports a vCard file. Each row shows the contact's numbers and, when there
// were any, its calls this month and what they cost.
//
// Keyboard: typing in the search field filters; Down moves into the list; in the list
// Enter calls the selected contact, F2 edits it, Delete deletes it; Ctrl+Z undoes a delete
// while the notice shows.
//
// Threads: the main thread only.
#pragma once

#include <QList>
#include <QWidget>

#include "Contact.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;

class ContactsViewController : public QWidget {
    Q_OBJECT
  public:
    explicit ContactsViewController(QWidget* parent = nullptr);
    ~ContactsViewController() override;

    // Redraws the list from the shared book (and the call log's records, for the totals).
    void reloadList();

    // The actions, on the selected row.
    void callSelected();
    void editSelected();
    void deleteSelected();
    void undoDelete();
    // Opens the form for a new contact, with `number` filled in when given.
    void addContact(const QString& number = QString());
    // Imports a vCard file / exports the book to one; the result is shown in an alert.
    void importFile(const QString& path);
    void exportFile(const QString& path);

    QLineEdit* _textSearch() const { return m_search; }
    QListWidget* _listContacts() const { return m_list; }
    QLabel* _labUndo() const { return m_undoText; }
    QPushButton* _btnUndo() const { return m_undo; }
    QPushButton* _btnAdd() const { return m_add; }
    // The contact shown in a row (the index into the shared book's sorted contacts).
    int contactAt(int row) const;

    // How long a delete can be undone.
    static constexpr int kUndoMs = 6000;

  signals:
    // A contact's number to call: the Dial page shows it and the call starts.
    void callNumber(const QString& number);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void applySearch();
    void showContextMenu(const QPoint& at);

    QLineEdit* m_search = nullptr;
    QListWidget* m_list = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_import = nullptr;
    QPushButton* m_export = nullptr;
    QPushButton* m_call = nullptr;
    QPushButton* m_edit = nullptr;
    QPushButton* m_delete = nullptr;
    QLabel* m_empty = nullptr;
    QWidget* m_undoBar = nullptr;
    QLabel* m_undoText = nullptr;
    QPushButton* m_undo = nullptr;
    QTimer* m_undoTimer = nullptr;
    QList<Contact> m_deleted;  // the contact the undo would bring back
};
