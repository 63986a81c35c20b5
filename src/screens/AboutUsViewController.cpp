#include "AboutUsViewController.h"

#include <QKeyEvent>

#include "BuildConfig.h"
#include "Theme.h"

AboutUsViewController::AboutUsViewController(QWidget* parent) : QWidget(parent) {
    ui.setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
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

void AboutUsViewController::keyPressEvent(QKeyEvent* event) {
    // Escape leaves, like the back button.
    if (event->key() == Qt::Key_Escape) {
        goBack();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AboutUsViewController::goBack() {
    hide();
    deleteLater();
}
