// The alert presenter of the application: a window-modal message box on the main window
// (AlertBox.h: sized for the window, the keyboard's target while it is up), opened with
// open() so that it never blocks, with the message, the one button "确定" and the icon
// "p_tips_icon.png", or "p_error_icon.png" for a failure. Alerts queue: one asked for while another
// is shown comes up when the user has dismissed that one, so that each can be read in turn. Once
// the last alert in turn has been dismissed, the control the user was in before the first one gets
// the focus back.
//
// Threads: the main thread only, `sharedInstance` and `create` included (they take no
// lock). The screens reach the presenter through CustomAlertView::sharedInstance, which
// any thread may call.
#pragma once

#include <QList>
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
    // The same with the error icon "p_error_icon.png".
    void showErrorAlert(const QString& message) override;
    // The user has dismissed the alert: the next one waiting comes up, or the focus goes
    // back.
    void alertDidEnd(int returnCode);

    // The window alerts attach to (the main window); without one, the active window.
    void setWindow(QWidget* window) { m_window = window; }
    // The alert on screen, if any.
    QMessageBox* currentAlert() const;
    // The messages waiting behind it, oldest first.
    QStringList pendingAlerts() const;

  private:
    struct Alert {
        QString message;
        bool error = false;
    };
    CustomAlertSheet() = default;
    static CustomAlertSheet* makeInstance();
    void show(const Alert& alert);
    void present(const Alert& alert);
    QPointer<QWidget> m_window;
    QPointer<QMessageBox> m_current;
    QList<Alert> m_pending;
    // The control that had the focus when the first alert in turn came up.
    QPointer<QWidget> m_returnFocus;
};
