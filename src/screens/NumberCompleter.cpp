#include "NumberCompleter.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>

#include "AddressBook.h"
#include "ContactEditor.h"
#include "ContactsBook.h"

namespace {
constexpr int kRowHeight = 40;
}

NumberCompleter::NumberCompleter(QLineEdit* field) : QObject(field), m_field(field) {
    makeList();
    connect(field, &QLineEdit::textChanged, this, &NumberCompleter::update);
    connect(ContactsBook::sharedInstance(), &ContactsBook::changed, this,
            [this] { update(m_field ? m_field->text() : QString()); });
    field->installEventFilter(this);
}

NumberCompleter::~NumberCompleter() {
    delete m_list;
}

void NumberCompleter::makeList() {
    // The list lies over the field's window. The field outlives the pages that hold it
    // (the keypad is one for the process): when its window has gone, the list went with
    // it, and a new one is made over the window the field is in now.
    QWidget* window = m_field->window();
    if (m_list && m_list->parentWidget() == window) return;
    delete m_list;
    m_list = new QListWidget(window);
    m_list->setObjectName(QStringLiteral("_listCompletion"));
    m_list->setAccessibleName(tr("联系人建议"));
    // The field keeps the focus: the list is only looked at and clicked.
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setUniformItemSizes(true);
    m_list->hide();
    connect(m_list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { pick(m_list->row(item)); });
}

bool NumberCompleter::isShown() const {
    return m_list && m_list->isVisible();
}

void NumberCompleter::place() {
    // Below the field, as wide as the field's row (the field and its back key).
    QWidget* window = m_list->parentWidget();
    QWidget* row = m_field->parentWidget() ? m_field->parentWidget() : m_field.data();
    const QPoint below = m_field->mapTo(window, QPoint(0, m_field->height()));
    const QPoint rowLeft = row->mapTo(window, QPoint(12, 0));
    m_list->setGeometry(rowLeft.x(), below.y() + 2, row->width() - 24,
                        kRowHeight * m_list->count() + 2);
    m_list->raise();
}

void NumberCompleter::update(const QString& text) {
    if (m_picking || !m_field) return;
    m_query.clear();  // the field changed: its digits are the search now
    show(text);
}

void NumberCompleter::show(const QString& search) {
    const Session::ContactIndex& index = ContactsBook::sharedInstance()->index();
    const QList<Session::ContactIndex::Match> matches = index.complete(search, kMaxShown);
    // The number typed in full is no suggestion.
    const bool exact =
        matches.size() == 1 &&
        index.contacts()[matches[0].contact].numbers[matches[0].number].number == search.trimmed();
    if (matches.isEmpty() || exact || !m_field->isVisible() || !m_field->isEnabled()) {
        close();
        return;
    }
    makeList();
    m_list->clear();
    if (!m_query.isEmpty()) {
        // The letters typed, which the field does not show.
        auto* head = new QListWidgetItem(QStringLiteral("“%1”").arg(m_query), m_list);
        head->setFlags(Qt::NoItemFlags);
        head->setSizeHint(QSize(0, kRowHeight));
    }
    for (const Session::ContactIndex::Match& m : matches) {
        const Contact& c = index.contacts()[m.contact];
        const ContactNumber& n = c.numbers[m.number];
        const QString label = ContactEditor::labelText(n.label);
        auto* item = new QListWidgetItem(
            c.name + QStringLiteral(" · ") + Session::groupedNumber(n.number) +
                (label.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(label)),
            m_list);
        item->setData(Qt::UserRole, n.number);
        item->setSizeHint(QSize(0, kRowHeight));
    }
    m_list->setCurrentRow(-1);
    place();
    m_list->show();
}

void NumberCompleter::pick(int row) {
    QListWidgetItem* item = m_list ? m_list->item(row) : nullptr;
    if (!item || !m_field || !(item->flags() & Qt::ItemIsEnabled)) return;
    m_picking = true;
    m_field->setText(item->data(Qt::UserRole).toString());
    m_picking = false;
    close();
    m_field->setFocus();
}

void NumberCompleter::close() {
    m_query.clear();
    if (!m_list) return;
    m_list->hide();
    m_list->clear();
}

bool NumberCompleter::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_field) return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::FocusOut || event->type() == QEvent::Hide) {
        // A click on the list takes no focus; anything else that does closes it.
        if (event->type() == QEvent::Hide) close();
        if (event->type() == QEvent::FocusOut &&
            static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
            close();
        return false;
    }
    if (event->type() != QEvent::KeyPress) return false;
    const auto* keyEvent = static_cast<QKeyEvent*>(event);
    const QString text = keyEvent->text();
    const bool plain = !(keyEvent->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    // Letters search the names; one that matches no contact is left to the field (which
    // refuses it).
    if (plain && text.size() == 1 && text[0].isLetter() && m_field->isEnabled()) {
        const QString search = m_query + text;
        if (ContactsBook::sharedInstance()->index().complete(search, 1).isEmpty())
            return !m_query.isEmpty();
        m_query = search;
        show(m_query);
        return true;
    }
    if (!m_query.isEmpty() && keyEvent->key() == Qt::Key_Backspace && plain) {
        m_query.chop(1);
        const QString search = m_query;
        if (search.isEmpty())
            close();
        else
            show(search);
        return true;
    }
    if (!isShown()) return false;
    const int key = keyEvent->key();
    const int rows = m_list->count();
    const int first = m_query.isEmpty() ? 0 : 1;  // the head row is not chosen
    switch (key) {
        case Qt::Key_Down:
            m_list->setCurrentRow(std::max(first, std::min(m_list->currentRow() + 1, rows - 1)));
            return true;
        case Qt::Key_Up:
            m_list->setCurrentRow(std::max(m_list->currentRow() - 1, first));
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // With a suggestion chosen Enter takes it; without one it is the call button.
            if (m_list->currentRow() < 0) {
                close();
                return false;
            }
            pick(m_list->currentRow());
            return true;
        case Qt::Key_Escape:
            close();
            return true;
        default:
            return false;
    }
}
