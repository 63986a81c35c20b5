/*
 * Runs the SQL behind the accounts table: creating it, adding rows, looking them up, checking
 * secrets and moving money. Apart from the setup in open, statements go through Statement, which
 * turns a failed prepare into a failed step, so methods need to test just the step result. Methods
 * that take a user id first convert it to a row id and give up before touching the database when
 * it is malformed. The mutex is not recursive, so a method that ends with findByName or
 * findByUserId must leave its own locked block first.
 */
#include "AccountStore.h"

#include <cctype>
#include <ctime>
#include <memory>

#include "BuildConfig.h"
#include "Crypto.h"
#include "Log.h"

namespace {

// Offset between row ids and the user ids shown outside: row 7 is user id 10007. readAccount adds
// it and rowIdOfUserId subtracts it, so changing the value changes the user id of every stored
// account.
constexpr std::int64_t kFirstUserId = 10000;

// A prepared statement that finalises itself.
class Statement {
  public:
    // A failed prepare leaves m_stmt null instead of throwing. The binds then do nothing and step
    // returns SQLITE_ERROR, so callers see the failure at the step.
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) {
            diagLogf("accounts: cannot prepare statement: %s", sqlite3_errmsg(db));
            m_stmt = nullptr;
        }
    }
    // Finalising a null statement is a harmless no-op in SQLite. Methods declare the lock before
    // the Statement, so the statement is finalised while the mutex is still held.
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return m_stmt != nullptr; }
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. That is what lets callers bind
    // temporaries, such as the result of passwordHash, which are gone before step runs.
    Statement& bind(int index, const std::string& text) {
        if (m_stmt)
            sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int index, std::int64_t value) {
        if (m_stmt) sqlite3_bind_int64(m_stmt, index, value);
        return *this;
    }
    Statement& bindNull(int index) {
        if (m_stmt) sqlite3_bind_null(m_stmt, index);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return m_stmt ? sqlite3_step(m_stmt) : SQLITE_ERROR; }
    // Valid only after step returned SQLITE_ROW. The text is fetched before its byte count because
    // the count refers to the form the previous call produced. SQL NULL becomes an empty string,
    // so use isNull where the two differ.
    std::string text(int col) const {
        const unsigned char* p = sqlite3_column_text(m_stmt, col);
        return p ? std::string(reinterpret_cast<const char*>(p),
                               static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, col)))
                 : std::string();
    }
    std::int64_t integer(int col) const { return sqlite3_column_int64(m_stmt, col); }
    bool isNull(int col) const { return sqlite3_column_type(m_stmt, col) == SQLITE_NULL; }

  private:
    sqlite3_stmt* m_stmt = nullptr;
};

// readAccount picks these columns by position. A column added or moved here needs the matching
// index changed there.
const char* const kAccountColumns =
    "id, name, balance_cents, bind_phone, open_display, auth_method, money_modified";

Account readAccount(const Statement& st) {
    Account a;
    a.id = st.integer(0);
    a.name = st.text(1);
    a.userId = std::to_string(kFirstUserId + a.id);
    a.balanceCents = st.integer(2);
    a.bindPhone = st.text(3);
    a.openDisplay = st.integer(4) != 0;
    a.authMethod = st.text(5);
    a.moneyModified = st.integer(6);
    return a;
}

// Turns the outside user id back into a row id, or gives no value when it cannot belong to an
// account. The limit of 18 digits keeps stoll within 64 bits, so it cannot throw. "10007" gives 7,
// while "10000" gives 0 and is refused because row ids start at 1.
std::optional<std::int64_t> rowIdOfUserId(const std::string& userId) {
    if (userId.empty() || userId.size() > 18) return std::nullopt;
    for (char c : userId)
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    std::int64_t v = std::stoll(userId) - kFirstUserId;
    if (v <= 0) return std::nullopt;
    return v;
}

// The stored digest depends on the prefix and suffix from BuildConfig. If either changes, digests
// already in the database no longer match what callers send until the passwords are set again.
std::string pinOf(const std::string& password) {
    return svc::md5Hex(std::string(BuildConfig::kPinPrefix) + password + BuildConfig::kPinSuffix);
}

std::int64_t now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

}  // namespace

AccountStore::~AccountStore() {
    sqlite3_close(m_db);
}

// Once the store object exists it owns the handle, so a failure in the setup statements closes the
// database through the destructor. Before that point the handle has to be closed by hand.
std::unique_ptr<AccountStore> AccountStore::open(const std::string& path, std::string* error) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    // SQLite usually hands back a handle even when opening fails, so that the message can be read
    // from it. It must still be closed, and the message copied before that.
    if (rc != SQLITE_OK) {
        if (error) *error = db ? sqlite3_errmsg(db) : "cannot open database";
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 5000);
    // The constructor is private, so make_unique cannot be used here.
    std::unique_ptr<AccountStore> store(new AccountStore(db));
    // The statements run in order and stop at the first failure. IF NOT EXISTS leaves an existing
    // table as it is, so a column added to this text does not reach older databases. AUTOINCREMENT
    // keeps the id of a removed row from being handed out again, and the CHECK makes any write of
    // a negative balance fail.
    const bool ok = store->exec("PRAGMA journal_mode=WAL") &&
                    store->exec("PRAGMA synchronous=NORMAL") &&
                    store->exec(
                        "CREATE TABLE IF NOT EXISTS accounts ("
                        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                        " name TEXT NOT NULL UNIQUE,"
                        " pwd_salt TEXT NOT NULL,"
                        " pwd_hash TEXT NOT NULL,"
                        " pin_digest TEXT NOT NULL,"
                        " token_hash TEXT,"
                        " token_expiry INTEGER,"
                        " balance_cents INTEGER NOT NULL DEFAULT 0 CHECK (balance_cents >= 0),"
                        " bind_phone TEXT NOT NULL DEFAULT '',"
                        " open_display INTEGER NOT NULL DEFAULT 0,"
                        " auth_method TEXT NOT NULL DEFAULT 'sms',"
                        " money_modified INTEGER NOT NULL DEFAULT 0)");
    if (!ok) {
        // The message is copied while the store still holds the connection; the return below
        // destroys the store and closes it.
        if (error) *error = sqlite3_errmsg(db);
        return nullptr;
    }
    return store;
}

bool AccountStore::exec(const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        diagLogf("accounts: %s", msg ? msg : "statement failed");
        // SQLite allocates the message, so it has to be released with sqlite3_free, which accepts
        // null.
        sqlite3_free(msg);
        return false;
    }
    return true;
}

// Shared body of upsertAccount and addAccountIfMissing. The result says that the statement ran,
// not that a row was written: with replaceSecrets false, an existing name is left untouched and
// the result is still true.
bool AccountStore::insertAccount(const std::string& name, const std::string& password,
                                 std::int64_t balanceCents, bool replaceSecrets) {
    const std::string salt = svc::randomHex(16);
    // Replacing the secrets also clears the login token, so a token issued under the old password
    // stops working. money_modified takes the clock or the old value plus one, whichever is
    // larger, so it rises with every update: with 500 stored and a clock of 500 it becomes 501.
    const char* sql =
        replaceSecrets
            ? "INSERT INTO accounts (name, pwd_salt, pwd_hash, pin_digest, balance_cents,"
              " money_modified) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"
              " ON CONFLICT(name) DO UPDATE SET pwd_salt = ?2, pwd_hash = ?3, pin_digest = ?4,"
              " balance_cents = ?5, money_modified = MAX(?6, money_modified + 1), token_hash = "
              "NULL, token_expiry = NULL"
            : "INSERT INTO accounts (name, pwd_salt, pwd_hash, pin_digest, balance_cents,"
              " money_modified) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(name) DO NOTHING";
    std::lock_guard lock(m_mutex);
    Statement st(m_db, sql);
    st.bind(1, name)
        .bind(2, salt)
        .bind(3, svc::passwordHash(password, salt))
        .bind(4, pinOf(password))
        .bind(5, balanceCents)
        .bind(6, now());
    return st.step() == SQLITE_DONE;
}

bool AccountStore::upsertAccount(const std::string& name, const std::string& password,
                                 std::int64_t balanceCents) {
    return insertAccount(name, password, balanceCents, true);
}

bool AccountStore::addAccountIfMissing(const std::string& name, const std::string& password,
                                       std::int64_t balanceCents) {
    return insertAccount(name, password, balanceCents, false);
}

AccountStore::CreateResult AccountStore::createAccount(const std::string& name,
                                                       const std::string& password,
                                                       Account* created) {
    // A fresh salt per call gives equal passwords different hashes. The salt is stored beside the
    // hash because checkPassword needs it to repeat the calculation.
    const std::string salt = svc::randomHex(16);
    {
        // The lock covers the insert and the sqlite3_changes call together. The change count
        // belongs to the connection, so another thread's statement in between would replace it.
        std::lock_guard lock(m_mutex);
        Statement st(m_db,
                     "INSERT INTO accounts (name, pwd_salt, pwd_hash, pin_digest, balance_cents,"
                     " money_modified) VALUES (?1, ?2, ?3, ?4, 0, ?5)"
                     " ON CONFLICT(name) DO NOTHING");
        st.bind(1, name)
            .bind(2, salt)
            .bind(3, svc::passwordHash(password, salt))
            .bind(4, pinOf(password))
            .bind(5, now());
        if (st.step() != SQLITE_DONE) return CreateResult::Failed;
        // ON CONFLICT DO NOTHING ends with SQLITE_DONE as well, so a change count of 0 is the sign
        // that the name already exists.
        if (sqlite3_changes(m_db) == 0) return CreateResult::NameTaken;
    }
    // Reads the row back for the id and the column defaults that the database filled in. This must
    // stay outside the block above, since findByName takes the same mutex.
    auto account = findByName(name);
    if (!account) return CreateResult::Failed;
    if (created) *created = *account;
    return CreateResult::Created;
}

// The column name is pasted into the SQL text because SQLite cannot bind identifiers. Pass just
// fixed names from this code, and put outside input into value, which is bound.
std::optional<Account> AccountStore::findWhere(const char* column, const std::string& value) {
    std::string sql =
        std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE " + column + " = ?1";
    std::lock_guard lock(m_mutex);
    Statement st(m_db, sql.c_str());
    st.bind(1, value);
    if (st.step() != SQLITE_ROW) return std::nullopt;
    return readAccount(st);
}

std::optional<Account> AccountStore::findByName(const std::string& name) {
    return findWhere("name", name);
}

std::optional<Account> AccountStore::findByUserId(const std::string& userId) {
    auto rowId = rowIdOfUserId(userId);
    if (!rowId) return std::nullopt;
    // The id is bound as text. SQLite converts it to a number for the comparison because the id
    // column has integer affinity, so "7" finds row 7.
    return findWhere("id", std::to_string(*rowId));
}

std::optional<Account> AccountStore::checkPassword(const std::string& name,
                                                   const std::string& password) {
    std::string salt, hash;
    {
        std::lock_guard lock(m_mutex);
        Statement st(m_db, "SELECT pwd_salt, pwd_hash FROM accounts WHERE name = ?1");
        st.bind(1, name);
        if (st.step() != SQLITE_ROW) return std::nullopt;
        salt = st.text(0);
        hash = st.text(1);
    }
    // The slow key derivation runs after the lock is released, so other threads can use the
    // database in the meantime.
    if (!svc::sameText(svc::passwordHash(password, salt), hash)) return std::nullopt;
    return findByName(name);
}

std::optional<Account> AccountStore::checkPin(const std::string& name, const std::string& pin) {
    std::string stored;
    {
        std::lock_guard lock(m_mutex);
        Statement st(m_db, "SELECT pin_digest FROM accounts WHERE name = ?1");
        st.bind(1, name);
        if (st.step() != SQLITE_ROW) return std::nullopt;
        stored = st.text(0);
    }
    // The pin is already digest text, so it is compared directly with the stored value. The
    // comparison is exact, and md5Hex writes lower-case digits, so upper-case hex does not match.
    if (!svc::sameText(stored, pin)) return std::nullopt;
    return findByName(name);
}

// Returns an empty string when the user id is malformed, unknown or cannot be updated. The
// database receives just the SHA-256 of the token, so the plain text exists in the return value
// alone and cannot be read back later.
std::string AccountStore::issueToken(const std::string& userId,
                                     std::optional<std::int64_t> ttlSeconds) {
    auto rowId = rowIdOfUserId(userId);
    if (!rowId) return std::string();
    const std::string token = svc::randomHex(16);
    std::lock_guard lock(m_mutex);
    Statement st(m_db, "UPDATE accounts SET token_hash = ?1, token_expiry = ?2 WHERE id = ?3");
    st.bind(1, svc::sha256Hex(token));
    // The clock counts whole seconds: a token is good through the second in which its
    // life ends, so that it lives at least ttlSeconds whenever in a second it was
    // issued. A life of 0 is over at once.
    if (ttlSeconds)
        st.bind(2, *ttlSeconds > 0 ? now() + *ttlSeconds : now() - 1);
    else
        st.bindNull(2);
    st.bind(3, *rowId);
    // An UPDATE that matches no row still ends with SQLITE_DONE; the change count is what reveals
    // an unknown account.
    if (st.step() != SQLITE_DONE || sqlite3_changes(m_db) != 1) return std::string();
    return token;
}

std::optional<Account> AccountStore::accountForToken(const std::string& userId,
                                                     const std::string& token) {
    auto rowId = rowIdOfUserId(userId);
    if (!rowId || token.empty()) return std::nullopt;
    {
        std::lock_guard lock(m_mutex);
        Statement st(m_db, "SELECT token_hash, token_expiry FROM accounts WHERE id = ?1");
        st.bind(1, *rowId);
        // A NULL hash means no token is in force: none was issued yet, or upsertAccount cleared
        // it.
        if (st.step() != SQLITE_ROW || st.isNull(0)) return std::nullopt;
        if (!svc::sameText(st.text(0), svc::sha256Hex(token))) return std::nullopt;
        // A NULL expiry means no limit. A token issued at second 1000 with a ttl of 60 stores 1060
        // and is accepted through second 1060, then refused from 1061. With a ttl of 0 it stores
        // 999 and is refused right away.
        if (!st.isNull(1) && now() > st.integer(1)) return std::nullopt;
    }
    return findByUserId(userId);
}

bool AccountStore::setBindPhone(const std::string& userId, const std::string& phone) {
    auto rowId = rowIdOfUserId(userId);
    if (!rowId) return false;
    std::lock_guard lock(m_mutex);
    Statement st(m_db, "UPDATE accounts SET bind_phone = ?1 WHERE id = ?2");
    st.bind(1, phone).bind(2, *rowId);
    // SQLite counts a matched row as changed even when the new value equals the old, so setting
    // the same number again still succeeds.
    return st.step() == SQLITE_DONE && sqlite3_changes(m_db) == 1;
}

bool AccountStore::setOpenDisplay(const std::string& userId, bool open) {
    auto rowId = rowIdOfUserId(userId);
    if (!rowId) return false;
    std::lock_guard lock(m_mutex);
    Statement st(m_db, "UPDATE accounts SET open_display = ?1 WHERE id = ?2");
    st.bind(1, static_cast<std::int64_t>(open ? 1 : 0)).bind(2, *rowId);
    return st.step() == SQLITE_DONE && sqlite3_changes(m_db) == 1;
}

bool AccountStore::setAuthMethod(const std::string& userId, const std::string& method) {
    auto rowId = rowIdOfUserId(userId);
    // These two spellings are the accepted values, and the table has no check of its own, so a new
    // method must be added here.
    if (!rowId || (method != "sms" && method != "voice")) return false;
    std::lock_guard lock(m_mutex);
    Statement st(m_db, "UPDATE accounts SET auth_method = ?1 WHERE id = ?2");
    st.bind(1, method).bind(2, *rowId);
    return st.step() == SQLITE_DONE && sqlite3_changes(m_db) == 1;
}

// The balance test sits in the WHERE clause of the UPDATE, so no other debit can slip in between
// test and subtraction. With 1000 cents stored, a debit of 250 returns 750, while one of 1001
// matches no row and gives no value. Negative amounts are refused because they would raise the
// balance.
std::optional<std::int64_t> AccountStore::debit(const std::string& name, std::int64_t cents) {
    if (cents < 0) return std::nullopt;
    std::lock_guard lock(m_mutex);
    Statement st(m_db,
                 "UPDATE accounts SET balance_cents = balance_cents - ?1,"
                 " money_modified = MAX(?3, money_modified + 1)"
                 " WHERE name = ?2 AND balance_cents >= ?1 RETURNING balance_cents");
    st.bind(1, cents).bind(2, name).bind(3, now());
    // With RETURNING, SQLite makes the change during the first step and then yields the new
    // balance as a row. SQLITE_DONE here means that nothing matched.
    if (st.step() != SQLITE_ROW) return std::nullopt;
    return st.integer(0);
}

std::optional<std::int64_t> AccountStore::credit(const std::string& name, std::int64_t cents) {
    if (cents < 0) return std::nullopt;
    std::lock_guard lock(m_mutex);
    Statement st(m_db,
                 "UPDATE accounts SET balance_cents = balance_cents + ?1,"
                 " money_modified = MAX(?3, money_modified + 1)"
                 " WHERE name = ?2 RETURNING balance_cents");
    st.bind(1, cents).bind(2, name).bind(3, now());
    if (st.step() != SQLITE_ROW) return std::nullopt;
    return st.integer(0);
}

std::string AccountStore::formatMoney(std::int64_t cents) {
    const bool negative = cents < 0;
    // Adding 1 before negating avoids overflow for the smallest 64-bit value, whose positive
    // counterpart does not fit in int64. For -5 it computes 4 + 1 = 5, which is printed as
    // "-0.05".
    std::uint64_t v =
        negative ? static_cast<std::uint64_t>(-(cents + 1)) + 1 : static_cast<std::uint64_t>(cents);
    std::string frac = std::to_string(v % 100);
    if (frac.size() < 2) frac.insert(0, "0");
    return (negative ? "-" : "") + std::to_string(v / 100) + "." + frac;
}

std::optional<std::int64_t> AccountStore::parseMoney(const std::string& text) {
    std::size_t dot = text.find('.');
    std::string whole = text.substr(0, dot);
    std::string frac = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    // At most 12 whole digits keep the multiplication by 100 far inside 64 bits. Both ".5" and
    // "10." are refused, the latter by the next check.
    if (whole.empty() || whole.size() > 12 || frac.size() > 2) return std::nullopt;
    if (dot != std::string::npos && frac.empty()) return std::nullopt;
    for (char c : whole + frac)
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    while (frac.size() < 2) frac.push_back('0');
    // The fraction has been padded on the right to two digits, so "10.5" becomes 10 * 100 + 50 =
    // 1050 rather than 1005.
    return std::stoll(whole) * 100 + std::stoll(frac);
}
