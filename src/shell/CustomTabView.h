// The main tab view: the pages "拨打", "通话记录", "更多" and "联系人" in that order, each a
// 300 x 500 page under a tab bar laid over its bottom 46 points. Records itself in
// theCustomTabView when it is created and owns the page controllers. The contacts page
// comes last so that the first three keep their places and indices.
//
// Keyboard: Ctrl+1 to Ctrl+4 show the pages, Ctrl+Tab the next one and Ctrl+Shift+Tab the
// one before; the focus follows into the page shown. While the tab bar has the focus it
// carries the property focused="true", by which the style sheet rings its current tab.
//
// Threads: the main thread only.
#pragma once

#include <QWidget>
#include <cstdint>

#include "ScreenWiring.h"
#include "ShellServices.h"

class QStackedWidget;
class QTabBar;
class DialViewController;
class CallLogViewController;
class ContactsViewController;
class MoreViewController;

class CustomTabView : public QWidget, public TabSelection {
    Q_OBJECT
  public:
    // `init`: builds the three pages, whose controllers load at once.
    explicit CustomTabView(QWidget* parent = nullptr);
    ~CustomTabView() override;

    void setSelectItem(int32_t index) override;

    int count() const;
    int currentIndex() const;
    QString tabLabel(int index) const;
    QTabBar* tabBar() const { return m_bar; }

    DialViewController* dialViewController() const { return m_dialViewController; }
    CallLogViewController* callLogViewController() const { return m_callLogViewController; }
    MoreViewController* moreViewController() const { return m_moreViewController; }
    ContactsViewController* contactsViewController() const { return m_contactsViewController; }
    ScreenWiring::Pages pages() const {
        return {m_dialViewController, m_callLogViewController, m_moreViewController,
                m_contactsViewController};
    }

    static constexpr int kWidth = 300, kHeight = 500, kTabBarHeight = 46;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Moves the focus into the page shown when it was on a page now hidden.
    void focusPage();

    QStackedWidget* m_pages = nullptr;
    QTabBar* m_bar = nullptr;
    DialViewController* m_dialViewController = nullptr;
    CallLogViewController* m_callLogViewController = nullptr;
    MoreViewController* m_moreViewController = nullptr;
    ContactsViewController* m_contactsViewController = nullptr;
};
