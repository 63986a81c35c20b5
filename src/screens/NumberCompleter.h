// The completion under the dial pad's number field: as digits or letters are typed (part
// of a number, a name, its pinyin initials), up to five contacts' numbers are offered in a
// list below the field. The field itself takes only what a number is written with: letters
// typed into it are kept here as the search (shown at the list's head) while they match a
// contact, and Backspace takes them back first; with no contact matching, a letter is
// refused as before. Up and Down move through the list and Enter puts the chosen number
// into the field; Escape closes the list; the field keeps the focus throughout. Nothing is
// dialled: the call button (or Enter with no suggestion chosen) does that.
//
// Threads: the main thread only.
#pragma once

#include <QObject>
#include <QPointer>

class QLineEdit;
#include <QListWidget>

class NumberCompleter : public QObject {
    Q_OBJECT
  public:
    static constexpr int kMaxShown = 5;

    // Watches `field`; the list is a child of the field's window, laid over what is below
    // the field.
    explicit NumberCompleter(QLineEdit* field);
    ~NumberCompleter() override;

    QListWidget* _listCompletion() const { return m_list; }
    bool isShown() const;
    // The letters typed as a search, or empty.
    const QString& query() const { return m_query; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void update(const QString& text);
    void makeList();
    void show(const QString& search);
    void pick(int row);
    void close();
    void place();

    QPointer<QLineEdit> m_field;
    QPointer<QListWidget> m_list;
    bool m_picking = false;  // the field's text is being set from a pick
    QString m_query;         // letters typed, which the field does not take
};
