// The credential store without a Secret Service. The fixture points DBUS_SESSION_BUS_ADDRESS
// at a socket that does not exist; the frozen-daemon case replaces it, before the first
// libsecret call, with a socket that accepts connections and never answers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>

#include "CredentialStore.h"
#include "Log.h"
#include "StateTestEnv.h"
#include "UserInfoManager.h"

namespace {

using Clock = std::chrono::steady_clock;

// Far below libsecret's own 25-50 s stalls, with room for a slow machine.
constexpr auto kBound = std::chrono::seconds(10);

int countLines(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
        ++n;
    return n;
}

class NoSecretServiceTest : public StateTestEnv {
  protected:
    void SetUp() override {
        StateTestEnv::SetUp();
        setVar("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/netphone-test-bus");
    }
    void TearDown() override {
        if (m_frozenFd >= 0) ::close(m_frozenFd);
    }
    // Points the session bus at a socket that accepts connections (they queue up in the
    // backlog) and never answers, as a frozen daemon would.
    void useFrozenBus() {
        const QString socketPath = root() + "/frozen-bus";
        m_frozenFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(m_frozenFd, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(socketPath);
        ASSERT_LT(size_t(p.size()), sizeof addr.sun_path);
        memcpy(addr.sun_path, p.constData(), size_t(p.size()));
        ASSERT_EQ(::bind(m_frozenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(m_frozenFd, 16), 0);
        setVar("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socketPath);
    }
    int m_frozenFd = -1;

    template <typename F>
    static Clock::duration timed(F&& f) {
        auto start = Clock::now();
        f();
        return Clock::now() - start;
    }
    void checkFallback(bool frozen) {
        testing::internal::CaptureStderr();
        UserInfoManager* m = UserInfoManager::sharedInstance();
        EXPECT_LT(timed([&] { m->saveName("13700002222", "pw-in-memory"); }), kBound);
        EXPECT_LT(timed([&] { m->setAuthorizeToken("tok-in-memory"); }), kBound);
        Clock::duration later = timed([&] {
            EXPECT_EQ(m->getPassword(), "pw-in-memory");
            EXPECT_EQ(m->getAuthorizeToken(), "tok-in-memory");
        });
        // Once the store has given up, it does not wait again.
        EXPECT_LT(later, frozen ? std::chrono::seconds(1) : kBound);
        EXPECT_FALSE(m->canRememberCredentials());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(countLines(err, "credentials cannot be remembered"), 1) << err;
        EXPECT_EQ(err.find("pw-in-memory"), std::string::npos);
        const QByteArray file = readAll(prefsPath());
        EXPECT_TRUE(file.contains("13700002222"));
        EXPECT_FALSE(file.contains("pw-in-memory"));
        EXPECT_FALSE(file.contains("tok-in-memory"));
        m->saveName("13700002222", "");
        EXPECT_EQ(m->getPassword(), "");
    }
};

TEST_F(NoSecretServiceTest, MissingBusKeepsCredentialsInMemoryOnly) {
    checkFallback(false);
}

TEST_F(NoSecretServiceTest, FrozenDaemonIsGivenUpAfterTheTimeOut) {
    ASSERT_NO_FATAL_FAILURE(useFrozenBus());
    checkFallback(true);
}

TEST_F(NoSecretServiceTest, ShortTimeOutBoundsEachCall) {
    ASSERT_NO_FATAL_FAILURE(useFrozenBus());
    diagLogSetStderr(false);
    CredentialStore store("profile-x", std::chrono::milliseconds(300));
    EXPECT_LT(timed([&] { EXPECT_EQ(store.get(CredentialStore::Kind::Password), ""); }),
              std::chrono::seconds(5));
    EXPECT_FALSE(store.isPersistent());
    store.set(CredentialStore::Kind::Password, "x");
    EXPECT_EQ(store.get(CredentialStore::Kind::Password), "x");
}

// The keyring thread is still inside the call to the frozen daemon when the process
// ends: that must not hold up the exit.
TEST_F(NoSecretServiceTest, FrozenDaemonDoesNotHoldUpExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto start = Clock::now();
    EXPECT_EXIT(
        {
            useFrozenBus();
            diagLogSetStderr(false);
            CredentialStore store("profile-x", std::chrono::milliseconds(300));
            const bool gaveUp =
                store.get(CredentialStore::Kind::Password).isEmpty() && !store.isPersistent();
            std::exit(gaveUp ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_LT(Clock::now() - start, kBound);
}

TEST_F(NoSecretServiceTest, LegacyCredentialsStayWhereTheyWereAndServeThisRun) {
    const QByteArray legacy =
        "{\"username\":\"13800001111\",\"password\":\"old-pw\",\"authorizeToken\":\"old-tok\"}";
    ASSERT_TRUE(writeAll(prefsPath(), legacy));
    diagLogSetStderr(false);
    UserInfoManager* m = UserInfoManager::sharedInstance();
    EXPECT_EQ(m->getPassword(), "old-pw");
    EXPECT_EQ(m->getAuthorizeToken(), "old-tok");
    // Nothing was written: the values were not lost, and no new copy was made.
    EXPECT_EQ(readAll(prefsPath()), legacy);
}

}  // namespace
