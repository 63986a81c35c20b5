// The service's accounts, kept in one SQLite file: name, password hash, call pin
// digest, user id, login token (hashed) and its expiry, balance in cents, bound
// number, display flag and code delivery method.
//
// Threads: any. One connection, serialised by an internal mutex; every statement
// binds its values as parameters. Balance changes are single conditional UPDATE
// statements, so a debit never drives a balance below zero.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

struct Account {
    std::int64_t id = 0;
    std::string name;
    std::string userId;  // decimal text, as the login reply carries it
    std::int64_t balanceCents = 0;
    std::string bindPhone;
    bool openDisplay = false;
    std::string authMethod;      // "sms" or "voice"
    std::int64_t moneyModified;  // seconds since 1970 of the last balance change
};

class AccountStore {
  public:
    ~AccountStore();
    AccountStore(const AccountStore&) = delete;
    AccountStore& operator=(const AccountStore&) = delete;

    // Opens (creating if needed) the database file; null with *error set on failure.
    static std::unique_ptr<AccountStore> open(const std::string& path, std::string* error);

    // Adds the account, or sets password and balance of an existing one.
    bool upsertAccount(const std::string& name, const std::string& password,
                       std::int64_t balanceCents);
    // Adds the account only when no account of that name exists.
    bool addAccountIfMissing(const std::string& name, const std::string& password,
                             std::int64_t balanceCents);

    enum class CreateResult { Created, NameTaken, Failed };
    // Registration: a new account with balance 0.
    CreateResult createAccount(const std::string& name, const std::string& password,
                               Account* created);

    std::optional<Account> findByName(const std::string& name);
    std::optional<Account> findByUserId(const std::string& userId);

    // The account when the password is right.
    std::optional<Account> checkPassword(const std::string& name, const std::string& password);
    // The account when pin is MD5 text of prefix + password + suffix (call requests).
    std::optional<Account> checkPin(const std::string& name, const std::string& pin);

    // A fresh token for the account, replacing the previous one. No ttl: it never
    // expires; ttl 0: it is expired at once.
    std::string issueToken(const std::string& userId, std::optional<std::int64_t> ttlSeconds);
    // The account when token and user id match and the token has not expired.
    std::optional<Account> accountForToken(const std::string& userId, const std::string& token);

    bool setBindPhone(const std::string& userId, const std::string& phone);
    bool setOpenDisplay(const std::string& userId, bool open);
    bool setAuthMethod(const std::string& userId, const std::string& method);

    // Takes cents off the balance when it holds at least that much; the new balance,
    // or no value when the balance is too small or the account unknown.
    std::optional<std::int64_t> debit(const std::string& name, std::int64_t cents);
    std::optional<std::int64_t> credit(const std::string& name, std::int64_t cents);

    // "10.00" for 1000 cents.
    static std::string formatMoney(std::int64_t cents);
    // "10", "10.5", "10.00" -> cents; no value for anything else (negative included).
    static std::optional<std::int64_t> parseMoney(const std::string& text);

  private:
    explicit AccountStore(sqlite3* db) : m_db(db) {}
    bool exec(const char* sql);
    std::optional<Account> findWhere(const char* column, const std::string& value);
    bool insertAccount(const std::string& name, const std::string& password,
                       std::int64_t balanceCents, bool replaceSecrets);

    sqlite3* m_db;
    std::mutex m_mutex;
};
