#include "Theme.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStringList>

namespace Theme {

namespace {

// Rules of the twelve keys drawn with their own art ("key_N.png", "key_N_pressed.png").
QString keyArtRules() {
    QString rules;
    for (int tag = 1; tag <= 12; ++tag) {
        rules += QStringLiteral(
                     "QPushButton#key%1[art=\"true\"] { border: none; background: transparent;"
                     " border-image: url(:/images/key_%1.png); }\n"
                     "QPushButton#key%1[art=\"true\"]:pressed,"
                     " QPushButton#key%1[art=\"true\"][lit=\"true\"] {"
                     " border-image: url(:/images/key_%1_pressed.png); }\n")
                     .arg(tag);
    }
    return rules;
}

}  // namespace

QString imagePath(const QString& name) {
    return QStringLiteral(":/images/") + name;
}

QPixmap pixmap(const QString& name, const QSize& size) {
    const QPixmap image(imagePath(name));
    if (image.isNull() || image.size() == size) return image;
    return image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QString styleSheet() {
    QString sheet = QStringLiteral(R"(
QWidget { color: %Text%; font-size: 13px; }
QWidget#LoginViewController, QWidget#DialViewController, QWidget#KeypadViewController,
QWidget#CallLogViewController, QWidget#MoreViewController, QStackedWidget#pages {
    background: %Page%;
}

/* Fields and buttons of the forms */
QLineEdit {
    background: %Card%; border: 1px solid %FieldBorder%; border-radius: 8px;
    padding: 0 12px; font-size: 16px; min-height: 42px;
}
QLineEdit:focus { border: 2px solid %Primary%; padding: 0 11px; }
QPushButton[role="primary"] {
    background: %Primary%; color: white; border: none; border-radius: 8px; font-size: 16px;
}
QPushButton[role="primary"]:pressed { background: #1565C0; }
QPushButton[role="primary"]:disabled { background: #90C2F2; }
QPushButton[role="link"] {
    background: transparent; border: none; color: %Primary%; font-size: 13px; padding: 0;
}
QPushButton[role="link"]:pressed { color: #1565C0; }
QPushButton#_btnFindPwd { text-align: right; }
QPushButton#_btnRegister { text-align: left; }
QPushButton[role="link"]:focus { outline: none; border: 2px solid %Focus%; border-radius: 4px; }
QPushButton[role="primary"]:focus { outline: none; border: 2px solid %FocusOnPrimary%; }
QPushButton[role="primary"]:focus { padding: 0; }
QCheckBox { font-size: 13px; spacing: 8px; }
QCheckBox { border: 2px solid transparent; border-radius: 4px; }
QCheckBox:focus { outline: none; border: 2px solid %Focus%; }

/* Login */
QLabel#_labTitle { font-size: 20px; font-weight: bold; }
QLabel#_imgBulletinBg {
    background: #EAF2FD; border-radius: 10px; color: #3B6FB6; font-size: 13px;
}

/* Dial page */
QWidget#_viewBalanceCard { background: %Card%; border-bottom: 1px solid %Border%; }
QLabel#_labBalanceTitle { color: %Secondary%; font-size: 13px; }
QLabel#_labBalance { font-size: 30px; font-weight: bold; }
QLabel#_labBalanceHint { color: %Secondary%; font-size: 13px; }
QLabel#_labLowBalance { color: %Warning%; font-size: 13px; }
QWidget#_viewLastCall {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #1E3A5F, stop:1 #2B5A8C);
}
QWidget#_viewLastCall QLabel { background: transparent; color: white; }
QLabel#_labLastCallTitle { font-size: 15px; color: #C7D7F2; }
QLabel#_labLastCallDuration { font-size: 22px; }
QLabel#_labLastCallCost { font-size: 17px; }
QWidget#_viewLastCall[notice="true"] QLabel#_labLastCallTitle {
    color: white; font-size: 17px; font-weight: bold;
}
QLabel#_labLastCallReason { color: #C7D7F2; font-size: 15px; }

/* Keypad */
QLineEdit#_textTel {
    background: transparent; border: none; font-size: 24px; padding: 0; min-height: 0;
    color: %Text%;
}
QLineEdit#_textTel[inCall="true"] { color: %Placeholder%; }
QPushButton[key="true"] {
    background: %Card%; border: 1px solid %Border%; border-radius: 8px; font-size: 20px;
    color: %Text%;
}
QPushButton[key="true"]:pressed, QPushButton[key="true"][lit="true"] {
    background: %KeyPressed%; border-color: %KeyPressedBorder%;
}
QPushButton[key="true"]:focus { outline: none; border: 2px solid %Focus%; }
QPushButton#_btnDelete { background: transparent; border: none; color: %Secondary%;
    font-size: 20px; }
QPushButton#_btnDelete:pressed { color: %Text%; }
QPushButton#_btnDelete:focus { border: 2px solid %Focus%; border-radius: 6px; }
QLineEdit#_textTel:focus { border: 2px solid %Focus%; border-radius: 6px; padding: 0 4px; }
QPushButton#_btnCall { background: %Call%; border: none; border-radius: 21px; color: white; }
QPushButton#_btnCall[image="d_num_hungup.png"] { background: %Hangup%; }
QPushButton#_btnCall:focus { border: 2px solid %Focus%; }

/* In-call screen */
QWidget#CallingViewController {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #1E3A5F, stop:1 #2B5A8C);
}
QWidget#CallingViewController QLabel { background: transparent; color: white; }
QLabel#_labCallNumber { font-size: 22px; }
QLabel#_labCallStatus { font-size: 15px; color: #C7D7F2; }
QPushButton#_btnMute {
    background: rgba(255, 255, 255, 40); color: white; border: none; border-radius: 13px;
    font-size: 13px; padding: 0 10px;
}
QPushButton#_btnMute:checked { background: white; color: #1E3A5F; }
QPushButton#_btnMute:focus { outline: none; border: 2px solid white; }
QLabel#_labQuality { font-size: 13px; }
QLabel#_labQuality[level="good"] { color: %QualityGood%; }
QLabel#_labQuality[level="fair"] { color: %QualityFair%; }
QLabel#_labQuality[level="poor"] { color: %QualityPoor%; }
QLabel[avatar="true"] { background: rgba(255, 255, 255, 40); border-radius: 24px; }

/* Tab bar of the main window */
QTabBar#tabBar { background: %Card%; border-top: 1px solid %Border%; }
QTabBar#tabBar::tab {
    width: 100px; height: 44px; background: %Card%; border: none;
    border-top: 2px solid transparent; color: %Secondary%; font-size: 13px;
}
QTabBar#tabBar::tab:selected { color: %Primary%; border-top: 2px solid %Primary%; }
QTabBar#tabBar:focus { outline: none; }
QTabBar#tabBar:focus::tab:selected {
    border: 2px solid %Focus%; border-top: 2px solid %Primary%;
}

/* Registration, password recovery, caller-ID display, call log, More, About */
QWidget#RegisterViewController, QWidget#FindPwdViewController, QWidget#DisplayViewController,
QWidget#AboutUsViewController, QWidget#AudioSettingsViewController { background: %Page%; }
QPushButton#_btnBack { text-align: left; padding-left: 8px; font-size: 15px; }
QWidget#RegisterViewController QPushButton#_btnRegister { text-align: center; }
QLabel#_labHint, QWidget#DisplayViewController QLabel#_editTips {
    color: %Secondary%; font-size: 13px;
}
QPushButton[role="secondary"] {
    background: %Card%; color: %Primary%; border: 1px solid %Primary%; border-radius: 8px;
    font-size: 13px; padding: 0 4px;
}
QPushButton[role="secondary"]:pressed { background: %KeyPressed%; }
QPushButton[role="secondary"]:disabled { color: %Secondary%; border-color: %FieldBorder%; }
QPushButton[role="secondary"]:focus { outline: none; border: 2px solid %Focus%; }
QWidget#_viewHeader { background: %Card%; border-bottom: 1px solid %Border%; }
QWidget#CallLogViewController QLabel#_labTitle, QWidget#AboutUsViewController QLabel#_labTitle,
QWidget#RegisterViewController QLabel#_labTitle, QWidget#FindPwdViewController QLabel#_labTitle,
QWidget#DisplayViewController QLabel#_labTitle,
QWidget#AudioSettingsViewController QLabel#_labTitle { font-size: 17px; }
QComboBox {
    background: %Card%; border: 1px solid %FieldBorder%; border-radius: 8px;
    padding: 0 12px; font-size: 13px; min-height: 34px;
}
QComboBox:focus { border: 2px solid %Primary%; padding: 0 11px; }
QComboBox::drop-down { border: none; width: 28px; }
QComboBox QLabel#_labArrow { background: transparent; color: %Secondary%; font-size: 13px; }
QProgressBar#_progressLevel {
    background: %Border%; border: none; border-radius: 4px; max-height: 8px;
}
QProgressBar#_progressLevel::chunk { background: %Call%; border-radius: 4px; }
QWidget#AudioSettingsViewController QLabel[role="caption"] {
    color: %Secondary%; font-size: 13px;
}
QTableWidget#_tableView {
    background: %Card%; border: none; font-size: 16px; outline: none;
    selection-background-color: %KeyPressed%; selection-color: %Text%;
}
QTableWidget#_tableView::item { border-bottom: 1px solid %Border%; padding: 0 16px; }
QTableWidget#_tableView::item:selected { background: %KeyPressed%; color: %Text%; }
QLabel#_labMonth {
    background: %Page%; color: %Secondary%; font-size: 13px; padding: 0 16px;
    border-bottom: 1px solid %Border%;
}
QLabel#_labEmpty { color: %Placeholder%; font-size: 13px; }
QWidget#_viewAccountCard { background: %Card%; border-bottom: 1px solid %Border%; }
QLabel#_labUserTitle, QLabel#_labMoneyTitle, QLabel#_labVersionTitle, QLabel#_labAbout {
    color: %Secondary%; font-size: 13px;
}
QLabel#_editUserName { font-size: 16px; font-weight: bold; }
QLabel#_editUserMoney { font-size: 24px; font-weight: bold; }
QPushButton[role="row"] {
    background: %Card%; border: none; border-bottom: 1px solid %Border%; text-align: left;
    padding-left: 20px; font-size: 15px; color: %Text%;
}
QPushButton[role="row"]:pressed { background: %KeyPressed%; }
QPushButton[role="row"]:focus {
    background: #F1F6FE; outline: none; border: 2px solid %Focus%; padding-left: 18px;
}
QPushButton[role="row"][danger="true"] {
    color: %Danger%; border-top: 1px solid %Border%; text-align: center; padding-left: 0;
}
QPushButton[role="row"][danger="true"]:focus { padding-left: 0; }
QPushButton[role="row"] QLabel { background: transparent; color: %Secondary%; font-size: 15px; }
QPushButton[role="row"] QLabel#_editCopyTips { color: %CopyTips%; font-size: 13px; }
QPushButton[role="row"] QLabel#_editCopyTips[copied="true"] { color: %Copied%; }
QLabel#_labName { font-size: 20px; font-weight: bold; }
QLabel#_editVersion { font-size: 16px; }

/* Alerts */
QMessageBox QLabel { font-size: 13px; }
QMessageBox QPushButton {
    background: %Primary%; color: white; border: none; border-radius: 6px;
    min-width: 72px; min-height: 30px; font-size: 13px;
}
)");
    const std::pair<const char*, const char*> colours[] = {
        {"%Page%", kPage},
        {"%Card%", kCard},
        {"%Border%", kBorder},
        {"%FieldBorder%", kFieldBorder},
        {"%Primary%", kPrimary},
        {"%Focus%", kFocus},
        {"%FocusOnPrimary%", kFocusOnPrimary},
        {"%KeyPressed%", kKeyPressed},
        {"%KeyPressedBorder%", kKeyPressedBorder},
        {"%Call%", kCall},
        {"%Hangup%", kHangup},
        {"%Danger%", kDanger},
        {"%Text%", kText},
        {"%Secondary%", kSecondary},
        {"%Placeholder%", kPlaceholder},
        {"%CopyTips%", kCopyTips},
        {"%Copied%", kCopied},
        {"%Warning%", kWarning},
        {"%QualityGood%", kQualityGood},
        {"%QualityFair%", kQualityFair},
        {"%QualityPoor%", kQualityPoor},
    };
    for (const auto& [name, value] : colours) sheet.replace(QLatin1String(name), value);
    return sheet + keyArtRules();
}

void apply(QApplication& app) {
    QFont font = app.font();
    font.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("sans-serif")});
    font.setPixelSize(13);
    app.setFont(font);
    QPalette palette = app.palette();
    palette.setColor(QPalette::PlaceholderText, QColor(kPlaceholder));
    palette.setColor(QPalette::WindowText, QColor(kText));
    palette.setColor(QPalette::Window, QColor(kPage));
    app.setPalette(palette);
    app.setStyleSheet(styleSheet());
}

}  // namespace Theme
