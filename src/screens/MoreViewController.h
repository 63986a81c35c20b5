// The More page: the account name and balance, the service-phone button, the links to
// the service's web pages, the copy of the download page's address, and the entries to
// the caller-ID display, About and audio settings screens, which it lays over itself.
// Records itself in theMoreViewController when its view loads.
//
// Keyboard: Tab, or Up and Down, move through the entries; Space or Enter opens the
// focused one.
//
// 退出登录, the last entry, logs out: a running call is hung up first, the token is
// forgotten, and loggedOut tells the shell to lay the login screen over the tabs again
// (the account filled in, the password only when it is to be remembered).
//
// Threads: the main thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

class AboutUsViewController;
class AudioSettingsViewController;
class DisplayViewController;
class QLabel;
class QPushButton;

namespace Ui {
class MoreViewController;
}

class MoreViewController : public QWidget {
    Q_OBJECT
  public:
    explicit MoreViewController(QWidget* parent = nullptr);
    ~MoreViewController() override;

    // Shows the stored account name and balance; an empty value leaves its label as it is.
    void updateNameAndMoney();

    // Actions of the controls.
    void onCallServicePhone();
    void jump2DisplayView();
    void jump2AboutUsView();
    void jump2AudioSettingsView();
    void onRecharge();
    void onPhoneClient();
    void onCopyUrlString();
    void onLogout();
    // Restores the copy label ("点击复制" in blue).
    void onRecover();

    QLabel* _editUserName() const;
    QLabel* _editUserMoney() const;
    QLabel* _editCopyTips() const;
    QPushButton* _btnServicePhone() const;
    QPushButton* _btnDisplay() const;
    QPushButton* _btnRecharge() const;
    QPushButton* _btnPhoneClient() const;
    QPushButton* _btnCopyUrl() const;
    QPushButton* _btnAboutUs() const;
    QPushButton* _btnAudioSettings() const;
    QPushButton* _btnLogout() const;

    // The screens opened over this page while they are shown (the display screen also
    // while, left, it still counts down).
    DisplayViewController* displayViewController() const;
    AboutUsViewController* aboutUsViewController() const;
    AudioSettingsViewController* audioSettingsViewController() const;

    // The service's customer-service number.
    static const QString kServicePhone;
    // How long "复制成功!" stays.
    static constexpr int kCopyTipsMs = 3000;

  signals:
    // The copy label has been restored.
    void copyTipsRecovered();
    // The login has been forgotten: the login screen is to come back.
    void loggedOut();
    // The service phone's row: the call button pressed for that number.
    void callPressed(const QString& number);
    // A log-out starts: a running call is hung up first.
    void hangUpRequested();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void setCopyTips(const QString& text, bool copied);
    // The entries, top to bottom.
    QList<QPushButton*> rows() const;
    bool m_loggingOut = false;

    std::unique_ptr<Ui::MoreViewController> ui;
    QPointer<DisplayViewController> m_display;
    QPointer<AboutUsViewController> m_aboutUs;
    QPointer<AudioSettingsViewController> m_audioSettings;
};
