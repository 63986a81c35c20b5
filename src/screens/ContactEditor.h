// The form that adds or edits one contact: a name and up to three numbers, each with a
// label (none, mobile, home, work; a label an import brought is kept). A number is taken
// only when the dial pad would dial it (Session::checkedContact); the form says which one
// it refuses and stays open.
//
// Keyboard: Tab walks the fields, Enter saves, Escape cancels.
//
// Threads: the main thread only.
#pragma once

#include <QDialog>
#include <QList>
#include <optional>

#include "Contact.h"

class QComboBox;
class QLabel;
class QLineEdit;

class ContactEditor : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kNumberRows = 3;

    explicit ContactEditor(const Contact& contact, QWidget* parent = nullptr);

    // The contact as entered and checked, once accepted.
    const Contact& contact() const { return m_contact; }

    QLineEdit* _textName() const { return m_name; }
    QLineEdit* _textNumber(int row) const { return m_numbers[row]; }
    QComboBox* _comboLabel(int row) const { return m_labels[row]; }
    QLabel* _labProblem() const { return m_problem; }

    // A label as the screens show it ("cell" 手机, "home" 家, "work" 公司; others as they are).
    static QString labelText(const QString& label);

    void accept() override;

  private:
    Contact m_contact;
    QLineEdit* m_name = nullptr;
    QList<QLineEdit*> m_numbers;
    QList<QComboBox*> m_labels;
    QLabel* m_problem = nullptr;
};
