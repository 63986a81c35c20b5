#include "CustomTabView.h"

#include <QStackedWidget>
#include <QTabBar>

#include "CallLogViewController.h"
#include "DialViewController.h"
#include "MoreViewController.h"

CustomTabView::CustomTabView(QWidget* parent) : QWidget(parent) {
    theCustomTabView = this;
    setObjectName(QStringLiteral("CustomTabView"));
    setFixedSize(kWidth, kHeight);

    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("pages"));
    m_pages->setGeometry(0, 0, kWidth, kHeight);

    m_bar = new QTabBar(this);
    m_bar->setObjectName(QStringLiteral("tabBar"));
    m_bar->setAccessibleName(tr("页面"));
    m_bar->setExpanding(true);
    m_bar->setDrawBase(false);
    m_bar->setDocumentMode(true);
    m_bar->setGeometry(0, kHeight - kTabBarHeight, kWidth, kTabBarHeight);
    m_bar->setAttribute(Qt::WA_StyledBackground);

    auto addPage = [this](QWidget* page, const QString& label) {
        page->setGeometry(0, 0, kWidth, kHeight);
        m_pages->addWidget(page);
        m_bar->addTab(label);
    };
    m_dialViewController = new DialViewController();
    addPage(m_dialViewController, tr("拨打"));
    m_callLogViewController = new CallLogViewController();
    addPage(m_callLogViewController, tr("通话记录"));
    m_moreViewController = new MoreViewController();
    addPage(m_moreViewController, tr("更多"));

    m_bar->raise();
    connect(m_bar, &QTabBar::currentChanged, m_pages, &QStackedWidget::setCurrentIndex);
}

CustomTabView::~CustomTabView() = default;

void CustomTabView::setSelectItem(int32_t index) {
    if (index < 0 || index >= m_bar->count()) return;
    m_bar->setCurrentIndex(index);
    m_pages->setCurrentIndex(index);
}

int CustomTabView::count() const {
    return m_bar->count();
}

int CustomTabView::currentIndex() const {
    return m_pages->currentIndex();
}

QString CustomTabView::tabLabel(int index) const {
    return m_bar->tabText(index);
}
