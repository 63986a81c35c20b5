#include "AboutUsViewController.h"

#include "BuildConfig.h"
#include "Theme.h"

AboutUsViewController::AboutUsViewController(QWidget* parent) : OverlayScreen(parent) {
    ui.setupUi(this);
    setFocusProxy(ui._btnBack);
    ui._imgLogo->setPixmap(Theme::pixmap(QStringLiteral("logo.png"), ui._imgLogo->size()));
    connect(ui._btnBack, &QPushButton::clicked, this, &AboutUsViewController::goBack);

    // loadView
    ui._editVersion->setText(shortVersionString());
    ui._editVersion->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

QString AboutUsViewController::shortVersionString() {
    return QString::fromUtf8(BuildConfig::kVersion);
}
