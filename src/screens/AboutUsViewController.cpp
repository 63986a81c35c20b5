/*
 * Fills the form with the logo and the build's version text; the Back button leads to the
 * inherited goBack().
 */
#include "AboutUsViewController.h"

#include "ui_AboutUsViewController.h"

#include "BuildConfig.h"
#include "Theme.h"

AboutUsViewController::AboutUsViewController(QWidget* parent)
    : OverlayScreen(parent), ui(std::make_unique<Ui::AboutUsViewController>()) {
    ui->setupUi(this);
    // Focus given to the screen lands on the Back button, so the keyboard works at once.
    setFocusProxy(ui->_btnBack);
    ui->_imgLogo->setPixmap(Theme::pixmap(QStringLiteral("logo.png"), ui->_imgLogo->size()));
    connect(ui->_btnBack, &QPushButton::clicked, this, &AboutUsViewController::goBack);

    // loadView
    ui->_editVersion->setText(shortVersionString());
    ui->_editVersion->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

QString AboutUsViewController::shortVersionString() {
    return QString::fromUtf8(BuildConfig::kVersion);
}

// Defined here because deleting the form through unique_ptr needs its full type, which the header
// only declares.
AboutUsViewController::~AboutUsViewController() = default;

QLabel* AboutUsViewController::_editVersion() const {
    return ui->_editVersion;
}
QPushButton* AboutUsViewController::_btnBack() const {
    return ui->_btnBack;
}
