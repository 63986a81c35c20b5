#include "CallLogViewController.h"

#include "ScreenReferences.h"

CallLogViewController::CallLogViewController(QWidget* parent) : QWidget(parent) {
    ui.setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    theCallLogViewController = this;
}

void CallLogViewController::updateCallLog() {}
