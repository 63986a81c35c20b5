#include "MoreViewController.h"

#include "ScreenReferences.h"

MoreViewController::MoreViewController(QWidget* parent) : QWidget(parent) {
    ui.setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    theMoreViewController = this;
}

void MoreViewController::updateNameAndMoney() {}
