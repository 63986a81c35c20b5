// One entry of the call log: the number that was called, the day of the call and, when it
// is known, what the call cost.
//
// Threads: a plain value; use one object from one thread at a time.
#pragma once

#include <QString>

class CallRecord {
  public:
    CallRecord() = default;
    CallRecord(const QString& phone, const QString& time) : m_phone(phone), m_time(time) {}
    CallRecord(const QString& phone, const QString& time, const QString& cost)
        : m_phone(phone), m_time(time), m_cost(cost) {}

    // The fields are absent (null QString) until set.
    const QString& _phone() const { return m_phone; }
    void set_phone(const QString& phone) { m_phone = phone; }
    const QString& _time() const { return m_time; }  // "yyyy-MM-dd"
    void set_time(const QString& time) { m_time = time; }
    // The amount the balance went down by, as "0.10"; absent when not known (records
    // written before the cost was kept, or when a balance could not be read).
    const QString& _cost() const { return m_cost; }
    void set_cost(const QString& cost) { m_cost = cost; }
    // The time of day the call ended, "HH:mm"; absent in records written before it was
    // kept.
    const QString& _clock() const { return m_clock; }
    void set_clock(const QString& clock) { m_clock = clock; }
    // How long the established call lasted, in whole seconds as a decimal text; absent
    // when the call was never established or for older records.
    const QString& _seconds() const { return m_seconds; }
    void set_seconds(const QString& seconds) { m_seconds = seconds; }

    bool operator==(const CallRecord& other) const {
        return m_phone.isNull() == other.m_phone.isNull() && m_phone == other.m_phone &&
               m_time.isNull() == other.m_time.isNull() && m_time == other.m_time &&
               m_cost.isNull() == other.m_cost.isNull() && m_cost == other.m_cost &&
               m_clock.isNull() == other.m_clock.isNull() && m_clock == other.m_clock &&
               m_seconds.isNull() == other.m_seconds.isNull() && m_seconds == other.m_seconds;
    }

  private:
    QString m_phone;
    QString m_time;
    QString m_cost;
    QString m_clock;
    QString m_seconds;
};
