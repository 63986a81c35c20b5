/*
 * Builds a modal form from a contact and turns its fields back into one when the user saves. The
 * constructor fills the rows and keeps the original in m_contact. accept() starts from that
 * original, so whatever the form does not show survives, and replaces it only after the checks
 * pass. A failed check shows a message, moves the focus to a number field and leaves the dialog
 * open.
 */
#include "ContactEditor.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "AddressBook.h"
#include "CallPlacement.h"
#include "ContactsStore.h"

namespace {

// Stored label keys, in the order the combo box offers them. The empty key is the "无" choice.
const char* const kLabels[] = {"", "cell", "home", "work"};

}  // namespace

QString ContactEditor::labelText(const QString& label) {
    if (label == QLatin1String("cell")) return tr("手机");
    if (label == QLatin1String("home")) return tr("家");
    if (label == QLatin1String("work")) return tr("公司");
    return label;
}

ContactEditor::ContactEditor(const Contact& contact, QWidget* parent)
    : QDialog(parent), m_contact(contact) {
    setObjectName(QStringLiteral("ContactEditor"));
    setWindowTitle(contact.name.isEmpty() ? tr("添加联系人") : tr("编辑联系人"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    m_name = new QLineEdit(contact.name, this);
    m_name->setObjectName(QStringLiteral("_textName"));
    m_name->setMaxLength(ContactsStore::kMaxNameLength);
    m_name->setAccessibleName(tr("姓名"));
    form->addRow(tr("姓名"), m_name);
    for (int row = 0; row < kNumberRows; ++row) {
        auto* line = new QHBoxLayout();
        auto* number = new QLineEdit(this);
        number->setObjectName(QStringLiteral("_textNumber%1").arg(row));
        number->setMaxLength(ContactsStore::kMaxNumberLength);
        number->setAccessibleName(tr("号码 %1").arg(row + 1));
        number->setInputMethodHints(Qt::ImhDialableCharactersOnly);
        auto* label = new QComboBox(this);
        label->setObjectName(QStringLiteral("_comboLabel%1").arg(row));
        label->setAccessibleName(tr("号码 %1 的类别").arg(row + 1));
        // The visible text is translated but the item data keeps the raw key, so what accept()
        // stores does not depend on the language.
        for (const char* key : kLabels)
            label->addItem(*key ? labelText(QString::fromLatin1(key)) : tr("无"),
                           QString::fromLatin1(key));
        if (row < contact.numbers.size()) {
            number->setText(contact.numbers[row].number);
            const QString kept = contact.numbers[row].label;
            // A label outside kLabels, "fax" for instance, gets an item of its own. Without it
            // findData() would give -1 and saving would drop the label.
            if (label->findData(kept) < 0) label->addItem(labelText(kept), kept);
            label->setCurrentIndex(label->findData(kept));
        }
        line->addWidget(number, 1);
        line->addWidget(label);
        form->addRow(tr("号码"), line);
        m_numbers << number;
        m_labels << label;
    }
    layout->addLayout(form);
    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("_labProblem"));
    m_problem->setWordWrap(true);
    m_problem->setStyleSheet(QStringLiteral("color: #E5483B"));
    m_problem->hide();
    layout->addWidget(m_problem);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Save)->setText(tr("保存"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &ContactEditor::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ContactEditor::reject);
    layout->addWidget(buttons);
}

void ContactEditor::accept() {
    Contact entered = m_contact;
    entered.name = m_name->text();
    entered.numbers.clear();
    for (int row = 0; row < kNumberRows; ++row) {
        // Blank rows are skipped, so the numbers close up: rows 1 and 3 filled give a list of two.
        const QString text = m_numbers[row]->text().trimmed();
        if (text.isEmpty()) continue;
        // The result serves only as a test; the text goes on as typed, without its outer spaces.
        if (!Session::numberToDial(text)) {
            m_problem->setText(tr("号码 %1 输入错误.").arg(row + 1));
            m_problem->show();
            m_numbers[row]->setFocus();
            return;
        }
        entered.numbers.append({text, m_labels[row]->currentData().toString()});
    }
    // Numbers of the contact beyond the form's rows stay.
    for (qsizetype i = kNumberRows; i < m_contact.numbers.size(); ++i)
        entered.numbers.append(m_contact.numbers[i]);
    // A new name makes a structured name brought by an import stale.
    if (entered.name.simplified() != m_contact.name)
        entered.extra.removeIf([](const QString& line) {
            // A vCard name line starts with "N:", or with "N;" when it has parameters. An "FN:"
            // line matches neither and stays.
            return line.startsWith(QLatin1String("N:"), Qt::CaseInsensitive) ||
                   line.startsWith(QLatin1String("N;"), Qt::CaseInsensitive);
        });
    QString problem;
    const std::optional<Contact> checked = Session::checkedContact(entered, &problem);
    if (!checked) {
        m_problem->setText(tr("请至少输入一个号码."));
        m_problem->show();
        m_numbers[0]->setFocus();
        return;
    }
    // Assigned before the dialog closes, so contact() holds the checked version once exec()
    // returns Accepted.
    m_contact = *checked;
    QDialog::accept();
}
