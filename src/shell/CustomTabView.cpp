/*
 * Builds a stack of four pages with a tab bar laid over it, and keeps the two on the same index. A
 * click on a tab arrives through the bar's currentChanged signal, a shortcut through
 * setSelectItem; both paths switch the stack first and then call focusPage, which reads the new
 * index from the stack. Pages and tabs are added in pairs, so an index means the same in both. An
 * event filter on the bar mirrors its keyboard focus into a property for the style sheet.
 */
#include "CustomTabView.h"

#include <QApplication>
#include <QLineEdit>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>

#include "CallLogViewController.h"
#include "ContactsViewController.h"
#include "DialViewController.h"
#include "KeypadViewController.h"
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
    m_bar->setProperty("focused", false);
    m_bar->installEventFilter(this);

    auto addPage = [this](QWidget* page, const QString& label) {
        page->setGeometry(0, 0, kWidth, kHeight);
        m_pages->addWidget(page);
        m_bar->addTab(label);
    };
    // The order of these calls fixes the indices. The dial page has to stay at 0, because
    // focusPage tests for that index.
    m_dialViewController = new DialViewController();
    addPage(m_dialViewController, tr("拨打"));
    m_callLogViewController = new CallLogViewController();
    addPage(m_callLogViewController, tr("通话记录"));
    m_moreViewController = new MoreViewController();
    addPage(m_moreViewController, tr("更多"));
    m_contactsViewController = new ContactsViewController();
    addPage(m_contactsViewController, tr("联系人"));

    m_bar->raise();
    // Connected only after the tabs exist: adding the first tab to an empty bar already emits
    // currentChanged, which would run focusPage in the middle of construction.
    connect(m_bar, &QTabBar::currentChanged, this, [this](int index) {
        m_pages->setCurrentIndex(index);
        focusPage();
    });

    // Ctrl+1 to Ctrl+4 show the pages; Ctrl+Tab and Ctrl+Shift+Tab the next and the
    // previous one. Only while the focus is in the tabs (not under the login screen).
    auto addShortcut = [this](const QKeySequence& keys, auto pick) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, pick] { setSelectItem(pick()); });
    };
    for (int i = 0; i < 4; ++i)
        addShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + i)), [i] { return i; });
    // The modulo wraps at the end: from index 3 of 4, (3 + 1) % 4 gives 0.
    addShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab),
                [this] { return (currentIndex() + 1) % count(); });
    // Adding count() before subtracting keeps the left side from going negative: from index 0, (0
    // + 4 - 1) % 4 gives 3. Qt reports Shift+Tab as Key_Backtab, which is bound here with the
    // Shift modifier and below without it.
    addShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
                [this] { return (currentIndex() + count() - 1) % count(); });
    addShortcut(QKeySequence(Qt::CTRL | Qt::Key_Backtab),
                [this] { return (currentIndex() + count() - 1) % count(); });
}

void CustomTabView::focusPage() {
    // The focus never stays on a page that is no longer shown; on the tab bar it stays.
    QWidget* focused = QApplication::focusWidget();
    if (focused == m_bar) return;
    if (focused && isAncestorOf(focused) && focused->isVisible()) return;
    if (focused && !isAncestorOf(focused)) return;  // elsewhere: the login screen, an alert
    // Reached when nothing has the focus or when its holder sits on a hidden page.
    QWidget* page = m_pages->currentWidget();
    if (currentIndex() == 0) {
        KeypadViewController::sharedInstance()->_textTel()->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The focus chain is a ring through the whole window, so widgets outside the page are skipped
    // and the walk ends when it returns to the page. isVisibleTo(page) also accepts widgets while
    // the window itself is not shown yet. If nothing qualifies, the focus stays as it was.
    for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain()) {
        if (page->isAncestorOf(w) && w->isVisibleTo(page) && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

bool CustomTabView::eventFilter(QObject* watched, QEvent* event) {
    // The style sheet's tab rules see the bar's focus only through a property.
    if (watched == m_bar &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        m_bar->setProperty("focused", event->type() == QEvent::FocusIn);
        // Qt does not re-evaluate property selectors when a property changes; unpolish and polish
        // make the style apply its rules again.
        m_bar->style()->unpolish(m_bar);
        m_bar->style()->polish(m_bar);
        m_bar->update();
    }
    return QWidget::eventFilter(watched, event);
}

CustomTabView::~CustomTabView() = default;

// An index out of range is ignored. The bar emits currentChanged only when its index changes, so
// the direct calls below also let a repeated choice of the current tab put the focus right.
void CustomTabView::setSelectItem(int32_t index) {
    if (index < 0 || index >= m_bar->count()) return;
    m_bar->setCurrentIndex(index);
    m_pages->setCurrentIndex(index);
    focusPage();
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
