// What the VoIP side of netphone-service needs from the account store.
//
// Threads: called from the VoIP server's loop thread only; implementations must be
// safe against the HTTP side using the same store at the same time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class VoipAccounts {
  public:
    virtual ~VoipAccounts() = default;

    // True when the account exists and pin is its call digest (MD5 text of the
    // build's prefix, the password and the build's suffix).
    virtual bool checkPin(const std::string& name, const std::string& pin) = 0;
    // The balance in cents, or no value for an unknown account.
    virtual std::optional<std::int64_t> balanceCents(const std::string& name) = 0;
    // Takes up to `cents` off the balance in one step (never below zero) and answers
    // the amount actually taken, or no value when the account is unknown.
    virtual std::optional<std::int64_t> debit(const std::string& name, std::int64_t cents) = 0;
};
