// The service's account store and form reader, which the VoIP side uses as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "AccountStore.h"
#include "BuildConfig.h"
#include "Crypto.h"
#include "FormBody.h"
#include "ServiceHarness.h"

namespace {

// Tests the account store on a database under a scratch home and, without a store, the static
// money helpers and the form reader. Each store test makes its own home and opens its own store
// there, so no balance, password or token is shared between tests. Within a test the steps work on
// one account and their order matters: later checks rely on what the earlier debits, tokens and
// upserts left behind.
class AccountStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_home = std::make_unique<ScratchHome>();
        std::string error;
        m_store = AccountStore::open(m_home->path() + "/data/a.sqlite", &error);
        // A fatal failure in SetUp keeps the test body from running, so the tests use m_store
        // without a null check.
        ASSERT_TRUE(m_store) << error;
    }
    // Declared before m_store because members are destroyed in reverse order: the store goes
    // first, while its home still exists.
    std::unique_ptr<ScratchHome> m_home;
    std::unique_ptr<AccountStore> m_store;
};

}  // namespace

TEST_F(AccountStoreTest, DebitsAreAtomicAndNeverGoBelowZero) {
    ASSERT_TRUE(m_store->upsertAccount("caller_1", "pw", 1000));
    std::atomic<int> granted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // 8 threads with 50 tries each ask for 400 * 3 = 1200 cents out of 1000, so the money
            // runs out first and exactly 67 tries must be refused.
            for (int i = 0; i < 50; ++i)
                if (m_store->debit("caller_1", 3)) ++granted;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(granted.load(), 333);  // 1000 / 3
    // 1000 - 333 * 3 = 1. Two debits that overwrote each other would leave more.
    EXPECT_EQ(m_store->findByName("caller_1")->balanceCents, 1);
    EXPECT_FALSE(m_store->debit("caller_1", 2));
    EXPECT_FALSE(m_store->debit("caller_1", -5));
    EXPECT_FALSE(m_store->debit("nobody", 1));
    // 1 + 99 = 100, which also shows that the three refused debits changed nothing.
    EXPECT_EQ(m_store->credit("caller_1", 99), 100);
}

TEST_F(AccountStoreTest, PasswordPinAndTokens) {
    // The quote and the semicolon must reach the database as data, not as SQL.
    ASSERT_TRUE(m_store->upsertAccount("caller_1", "pa'ss; DROP", 500));
    EXPECT_TRUE(m_store->checkPassword("caller_1", "pa'ss; DROP"));
    EXPECT_FALSE(m_store->checkPassword("caller_1", "pa'ss"));
    EXPECT_FALSE(m_store->checkPassword("' OR 1=1 --", "x"));
    // The PIN is the MD5 of the password between a fixed prefix and suffix; the hash of the bare
    // password is refused below.
    const std::string pin =
        svc::md5Hex(std::string(BuildConfig::kPinPrefix) + "pa'ss; DROP" + BuildConfig::kPinSuffix);
    EXPECT_TRUE(m_store->checkPin("caller_1", pin));
    EXPECT_FALSE(m_store->checkPin("caller_1", svc::md5Hex("pa'ss; DROP")));

    auto account = m_store->findByName("caller_1");
    ASSERT_TRUE(account);
    const std::string token = m_store->issueToken(account->userId, std::nullopt);
    EXPECT_TRUE(m_store->accountForToken(account->userId, token));
    EXPECT_FALSE(m_store->accountForToken(account->userId, token + "x"));
    EXPECT_FALSE(m_store->accountForToken("10999", token));
    EXPECT_FALSE(m_store->accountForToken(account->userId, ""));
    const std::string second = m_store->issueToken(account->userId, 3600);
    EXPECT_FALSE(m_store->accountForToken(account->userId, token));  // replaced
    EXPECT_TRUE(m_store->accountForToken(account->userId, second));
    // A lifetime of 0 is over at once, so even the newest token is refused.
    const std::string expired = m_store->issueToken(account->userId, 0);
    EXPECT_FALSE(m_store->accountForToken(account->userId, expired));

    // Updating the account resets the password and the balance.
    ASSERT_TRUE(m_store->upsertAccount("caller_1", "newpw", 250));
    EXPECT_TRUE(m_store->checkPassword("caller_1", "newpw"));
    EXPECT_EQ(m_store->findByName("caller_1")->balanceCents, 250);
    // Adding an account that exists changes nothing.
    EXPECT_TRUE(m_store->addAccountIfMissing("caller_1", "other", 1));
    // The true above means that the account exists, not that it was created.
    EXPECT_FALSE(m_store->checkPassword("caller_1", "other"));
    EXPECT_EQ(m_store->findByName("caller_1")->balanceCents, 250);
}

TEST(AccountMoney, FormatAndParse) {
    struct Case {
        std::int64_t cents;
        const char* text;
    } formats[] = {{0, "0.00"}, {5, "0.05"}, {1000, "10.00"}, {1234, "12.34"}, {-250, "-2.50"}};
    for (const Case& c : formats) EXPECT_EQ(AccountStore::formatMoney(c.cents), c.text);

    EXPECT_EQ(AccountStore::parseMoney("10"), 1000);
    // A single decimal digit counts tens of cents: 1050, not 1005.
    EXPECT_EQ(AccountStore::parseMoney("10.5"), 1050);
    EXPECT_EQ(AccountStore::parseMoney("0.07"), 7);
    // Parsing takes no sign, although formatMoney writes one, and wants digits on both sides of
    // the point, two decimals at most.
    for (const char* bad : {"", "-1", "1.", ".5", "1.234", "1e3", "abc", "1,00"})
        EXPECT_FALSE(AccountStore::parseMoney(bad)) << bad;
}

TEST(FormBodyReader, RawFieldsKeepPlusAndPercent) {
    FormBody form("upass=ab+c/d==&user=a%20b&empty=&flag&user=second&=novalue");
    // Only the first "=" separates name from value, so the trailing ones stay.
    EXPECT_EQ(form.value("upass"), "ab+c/d==");
    EXPECT_EQ(form.value("user"), "a%20b");  // first one wins, nothing decoded
    // A field with nothing after "=" and a bare name both give an empty value; only an absent
    // field gives none.
    EXPECT_EQ(form.value("empty"), "");
    EXPECT_EQ(form.value("flag"), "");
    EXPECT_FALSE(form.value("missing"));
    EXPECT_EQ(rawQuery("/p?a=1&b=2#frag"), "a=1&b=2");
    EXPECT_EQ(rawQuery("/p"), "");
}
