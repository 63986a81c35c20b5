/*
 * Keeps one in-memory index of the contacts file together with the path it was read from. Changes
 * are written to the file first and come back through a full reload.
 */
#include "ContactsBook.h"

#include "CallPlacement.h"
#include "ContactsStore.h"
#include "ShellServices.h"

ContactsBook* ContactsBook::sharedInstance() {
    static ContactsBook* book = new ContactsBook();
    return book;
}

QString ContactsBook::path() const {
    return ContactsStore::pathOf();
}

const Session::ContactIndex& ContactsBook::index() {
    // Another account's book is read afresh; the caller reads it at once, so no signal.
    if (m_loadedPath != path()) load();
    return m_index;
}

void ContactsBook::tellMovedAside(const QString& aside) {
    if (aside.isEmpty()) return;
    CustomAlertView::sharedInstance()->showAlertView(
        tr("联系人文件已损坏，已另存为 %1，联系人从空白开始。").arg(aside));
}

void ContactsBook::reload() {
    load();
    emit changed();
}

void ContactsBook::load() {
    // Set before reading, so index() does not retry an unreadable file, and repeat its alert, at
    // every call.
    m_loadedPath = path();
    const ContactsStore::Loaded loaded = ContactsStore::load(m_loadedPath);
    tellMovedAside(loaded.movedAside);
    if (loaded.failed) CustomAlertView::sharedInstance()->showAlertView(tr("联系人文件无法读取。"));
    m_index = Session::ContactIndex(loaded.contacts);
}

bool ContactsBook::change(const std::function<bool(QList<Contact>&)>& edit) {
    QString aside;
    const bool saved = ContactsStore::update(path(), edit, &aside);
    tellMovedAside(aside);
    if (!saved) CustomAlertView::sharedInstance()->showAlertView(tr("联系人未能保存。"));
    // Runs after a failed save too. It overwrites m_index in place, so a contact reached through
    // index() must be copied before calling change().
    reload();
    return saved;
}

QString ContactsBook::nameForDialled(const QString& number) {
    const std::optional<QString> cleaned = Session::numberToDial(number);
    return cleaned ? index().nameFor(*cleaned) : QString();
}
