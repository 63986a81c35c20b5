// The VoIP side's view of the service's SQLite account store.
//
// Threads: any; the store serialises its statements.
#pragma once

#include <algorithm>

#include "AccountStore.h"
#include "VoipAccounts.h"

class StoreVoipAccounts : public VoipAccounts {
  public:
    explicit StoreVoipAccounts(AccountStore& store) : m_store(store) {}

    bool checkPin(const std::string& name, const std::string& pin) override {
        return m_store.checkPin(name, pin).has_value();
    }
    std::optional<std::int64_t> balanceCents(const std::string& name) override {
        auto account = m_store.findByName(name);
        if (!account) return std::nullopt;
        return account->balanceCents;
    }
    std::optional<std::int64_t> debit(const std::string& name, std::int64_t cents) override {
        // The store's debit is one conditional UPDATE; when the balance no longer covers
        // the whole amount, take what is left.
        for (int attempt = 0; attempt < 4 && cents > 0; ++attempt) {
            if (m_store.debit(name, cents)) return cents;
            auto balance = balanceCents(name);
            if (!balance) return std::nullopt;
            cents = std::min(cents, *balance);
        }
        return std::int64_t{0};
    }

  private:
    AccountStore& m_store;
};
