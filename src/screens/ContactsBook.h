// The address book of the account in force, as the screens share it: the contacts page,
// the call log's names, the number field's completion. Loaded from the contacts store on
// first use and again whenever the account has changed since; every change goes through
// `change`, which saves under the store's lock and tells every screen (`changed`). A
// damaged file is moved aside by the store and the user is told once, by an alert.
//
// Threads: the main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "AddressBook.h"

class ContactsBook : public QObject {
    Q_OBJECT
  public:
    // The one book, made on first use.
    static ContactsBook* sharedInstance();

    // The book of the account in force (read first, without `changed`, when the account
    // has changed since it was last read).
    const Session::ContactIndex& index();
    // Reads the file again (a change made by another program) and tells the screens.
    void reload();
    // Applies `edit` to the stored book under the store's lock and saves it; false, and
    // the user told, when it could not be saved. `changed` follows a save.
    bool change(const std::function<bool(QList<Contact>&)>& edit);
    // The file of the account in force.
    QString path() const;

    // The name of the contact whose number this is, the number taken as the dial pad takes
    // it ("+86 139-1234-5678" is 13912345678); the null text when none is. For the in-call
    // header and the desktop notifications.
    QString nameForDialled(const QString& number);

  signals:
    void changed();

  private:
    ContactsBook() = default;
    void load();
    void tellMovedAside(const QString& aside);

    Session::ContactIndex m_index;
    QString m_loadedPath;
};
