// The message box of an alert, laid out for the client's small window: as wide as the
// main window's content (300 points, never narrower than its title needs), its text wrapped
// within that width, a long run without a break (a web address, a code) cut anywhere
// rather than widening the box. While it is up it stays the keyboard's target: a click on
// the main window (which it blocks) hands the activation back to it.
//
// Threads: the main thread only.
#pragma once

#include <QMessageBox>
#include <QPointer>

class AlertBox : public QMessageBox {
    Q_OBJECT
  public:
    // The box's width.
    static constexpr int kWidth = 300;

    explicit AlertBox(QWidget* parent);

    // The text as shown: the message with a break opportunity (U+200B) put into every run
    // of more than kLongRun characters without one.
    static QString wrappableText(const QString& message);
    static constexpr int kLongRun = 16;

  protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Sets the width and the height its text needs at that width.
    void fitToWidth();
    bool m_fitting = false;
    QPointer<QWidget> m_blocked;  // the window the box is modal to
};
