// The alert presenter of the application: a window-modal QMessageBox on the main window,
// opened with open() so that it never blocks, with the message, the one button "确定" and
// the icon "p_tips_icon.png". Alerts queue: one asked for while another is shown comes up
// when the user has dismissed that one, so that each can be read in turn. Once the last
// alert in turn has been dismissed, the control the user was in before the first one
// gets the focus back.
//
// Threads: the main thread only, `sharedInstance` and `create` included (they take no
// lock). The screens reach the presenter through CustomAlertView::sharedInstance, which
// any thread may call.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>

#include "ShellServices.h"

class QMessageBox;
class QWidget;

class CustomAlertSheet final : public CustomAlertView {
  public:
    // The one presenter, created on first use and installed as theCustomAlertView.
    static CustomAlertSheet* sharedInstance();
    // Creates and installs the presenter if none exists yet; nullptr once one exists.
    static CustomAlertSheet* create();

    void showAlertView(const QString& message) override;
    // The user has dismissed the alert: the next one waiting comes up, or the focus goes
    // back.
    void alertDidEnd(int returnCode);

    // The window alerts attach to (the main window); without one, the active window.
    void setWindow(QWidget* window) { m_window = window; }
    // The alert on screen, if any.
    QMessageBox* currentAlert() const;
    // The messages waiting behind it, oldest first.
    const QStringList& pendingAlerts() const { return m_pending; }

  private:
    CustomAlertSheet() = default;
    static CustomAlertSheet* makeInstance();
    void present(const QString& message);
    QPointer<QWidget> m_window;
    QPointer<QMessageBox> m_current;
    QStringList m_pending;
    // The control that had the focus when the first alert in turn came up.
    QPointer<QWidget> m_returnFocus;
};
