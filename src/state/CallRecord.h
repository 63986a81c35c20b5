// One entry of the call log: the number that was called and the day of the call.
//
// Threads: a plain value; use one object from one thread at a time.
#pragma once

#include <QString>

class CallRecord {
  public:
    CallRecord() = default;
    CallRecord(const QString& phone, const QString& time) : m_phone(phone), m_time(time) {}

    // Both fields are absent (null QString) until set.
    const QString& _phone() const { return m_phone; }
    void set_phone(const QString& phone) { m_phone = phone; }
    const QString& _time() const { return m_time; }  // "yyyy-MM-dd"
    void set_time(const QString& time) { m_time = time; }

    bool operator==(const CallRecord& other) const {
        return m_phone.isNull() == other.m_phone.isNull() && m_phone == other.m_phone &&
               m_time.isNull() == other.m_time.isNull() && m_time == other.m_time;
    }

  private:
    QString m_phone;
    QString m_time;
};
