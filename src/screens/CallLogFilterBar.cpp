/*
 * Builds the search field and the period list and reports a change in either through
 * filterChanged(). The signal carries no values, so a receiver calls filter() to read both.
 */
#include "CallLogFilterBar.h"

#include <QComboBox>
#include <QLineEdit>

CallLogFilterBar::CallLogFilterBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("_viewFilter"));
    setAttribute(Qt::WA_StyledBackground);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("_textSearch"));
    m_search->setGeometry(12, 4, 164, 34);
    m_search->setPlaceholderText(tr("搜索号码或姓名"));
    m_search->setAccessibleName(tr("搜索通话记录"));
    m_search->setClearButtonEnabled(true);
    m_period = new QComboBox(this);
    m_period->setObjectName(QStringLiteral("_comboPeriod"));
    m_period->setGeometry(182, 4, 106, 34);
    m_period->setAccessibleName(tr("通话月份"));
    // The period is kept as an int in the entry's data, which filter() casts back. All must stay
    // first, because isDefault() takes index 0 to mean no month filter.
    m_period->addItem(tr("全部"), int(Session::Period::All));
    m_period->addItem(tr("本月"), int(Session::Period::ThisMonth));
    m_period->addItem(tr("上月"), int(Session::Period::LastMonth));
    connect(m_search, &QLineEdit::textChanged, this, &CallLogFilterBar::filterChanged);
    connect(m_period, &QComboBox::currentIndexChanged, this, &CallLogFilterBar::filterChanged);
}

Session::CallLogFilter CallLogFilterBar::filter() const {
    return {m_search->text(), Session::Period(m_period->currentData().toInt())};
}

bool CallLogFilterBar::isDefault() const {
    // A search of spaces alone counts as none here, though filter() hands the text on untrimmed.
    return m_search->text().trimmed().isEmpty() && m_period->currentIndex() == 0;
}
