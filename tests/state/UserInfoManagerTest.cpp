// Runs against the real Secret Service of the test session (gnome-keyring).
#include <gtest/gtest.h>
// clang-format off
#include <libsecret/secret.h>
// clang-format on

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "BuildConfig.h"
#include "CredentialStore.h"
#include "MyDb.h"
#include "PreferencesStore.h"
#include "StateTestEnv.h"
#include "UserInfoManager.h"

namespace {

// The keyring items' schema as other Secret Service clients see it, written out here rather
// than taken from the store: a change to it would orphan every saved password.
const SecretSchema kSchema = {"org.netphone.Credentials",
                              SECRET_SCHEMA_NONE,
                              {
                                  {"profile", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                              },
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

// Counts the Secret Service method calls this process sends on the session bus connection,
// which libsecret shares. The filter runs on GDBus's own thread and may still run after it
// is removed, hence the counter that outlives it.
std::atomic<int> g_keyringCalls{0};

// Hooks a message filter into the process's shared session bus connection for as long as the
// object lives. The count is process-wide and isn't reset between objects, so a test has to
// compare calls() before and after instead of expecting an absolute number.
class KeyringCallCounter {
  public:
    // g_bus_get_sync hands out one connection per process and bus type, the same one libsecret
    // uses, so the filter sees libsecret's traffic too. On failure it returns null, no filter is
    // added and ok() says false.
    KeyringCallCounter() : m_bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        if (m_bus) m_filter = g_dbus_connection_add_filter(m_bus, &count, nullptr, nullptr);
    }
    // The filter goes first, while this object still holds its reference to the connection.
    // Without a connection there is neither a filter nor a reference to give back.
    ~KeyringCallCounter() {
        if (!m_bus) return;
        g_dbus_connection_remove_filter(m_bus, m_filter);
        g_object_unref(m_bus);
    }
    // To be checked before calls() is relied on: without a bus the count would stand still, and a
    // test that expects no calls would pass without having looked.
    bool ok() const { return m_bus != nullptr; }
    int calls() const { return g_keyringCalls.load(); }

  private:
    static GDBusMessage* count(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                               gpointer) {
        // Null for a message that carries no interface, hence the null test before the prefix
        // comparison below.
        const char* interface = g_dbus_message_get_interface(message);
        // Outgoing method calls alone are counted, so the answers and signals that come back don't
        // inflate the number. The prefix ends in a dot and matches all interfaces below it,
        // whichever object the call goes to.
        if (!incoming &&
            g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
            interface && g_str_has_prefix(interface, "org.freedesktop.Secret."))
            ++g_keyringCalls;
        // The message must be handed back, since GDBus drops one for which a filter returns null,
        // and the keyring call would then never leave the process.
        return message;
    }
    // Holds one reference, released in the destructor.
    GDBusConnection* m_bus;
    guint m_filter = 0;
};

// Looks at the manager's results from the outside: the keyring through libsecret, the preferences
// file as plain JSON, and the process's threads through /proc. A value the manager merely
// remembers therefore can't pass for one that was stored.
class UserInfoManagerTest : public StateTestEnv {
  protected:
    // What the keyring itself holds for this test's profile, read without the store.
    QString keyringValue(const char* kind) {
        GError* error = nullptr;
        // The configuration directory's path, in file name encoding, is what tells one profile's
        // items from another's. It is kept in a local because constData() must stay valid
        // throughout the lookup.
        const QByteArray profile = QFile::encodeName(configDir());
        // Attributes are passed as name and value pairs closed by nullptr. An item that doesn't
        // exist gives a null secret without setting error, so the error branch is for real
        // failures of the service.
        gchar* secret = secret_password_lookup_sync(&kSchema, nullptr, &error, "profile",
                                                    profile.constData(), "kind", kind, nullptr);
        if (error) {
            ADD_FAILURE() << "keyring lookup failed: " << error->message;
            g_error_free(error);
            return QString();
        }
        // A missing item becomes a null string and a stored empty secret an empty one. Tests use
        // isNull() on the result to show that an item was deleted and not just blanked.
        QString out = secret ? QString::fromUtf8(secret) : QString();
        // Secrets from libsecret need this function instead of g_free, as it wipes the memory as
        // well. It accepts null.
        secret_password_free(secret);
        return out;
    }
    // A missing or unparsable file gives an empty object, so a contains() that is false doesn't by
    // itself prove that the file is there.
    QJsonObject prefsFile() { return QJsonDocument::fromJson(readAll(prefsPath())).object(); }
    // The ids of the threads the process has now.
    static std::set<QString> threadIds() {
        // Linux lists one directory per thread here, named by the thread id.
        const QStringList ids =
            QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        // As a set, two snapshots compare equal whatever order the directory was listed in.
        return {ids.begin(), ids.end()};
    }
    // The ids of the threads named `name`.
    static std::set<QString> threadsNamed(const QByteArray& name) {
        std::set<QString> out;
        // The kernel ends comm with a newline, hence trimmed(). It also cuts names to 15
        // characters, so a longer name would never match here.
        for (const QString& id : threadIds())
            if (readAll("/proc/self/task/" + id + "/comm").trimmed() == name) out.insert(id);
        return out;
    }
};

// Eight threads race for the first call, and all must get the same pointer. Once the instance
// exists create() refuses with null, while sharedInstance() goes on returning it.
TEST_F(UserInfoManagerTest, SharedInstanceIsTheOnlyInstance) {
    UserInfoManager* first = nullptr;
    std::vector<std::thread> threads;
    // Sized up front so that each thread writes a slot of its own without a lock. Growing the
    // vector while the threads run would move the slots under them.
    std::vector<UserInfoManager*> seen(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&seen, i] { seen[i] = UserInfoManager::sharedInstance(); });
    // The joins make the threads' writes visible here, so seen must not be read earlier.
    for (auto& t : threads) t.join();
    first = seen[0];
    ASSERT_NE(first, nullptr);
    for (auto* p : seen) EXPECT_EQ(p, first);
    EXPECT_EQ(theUserInfoManager, first);
    EXPECT_EQ(UserInfoManager::create(), nullptr);
    EXPECT_EQ(UserInfoManager::sharedInstance(), first);
}

// The other order: an instance made by create() is adopted as the shared one, and a second
// create() gives null.
TEST_F(UserInfoManagerTest, CreateBeforeSharedInstanceGivesTheSharedOne) {
    UserInfoManager* made = UserInfoManager::create();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(UserInfoManager::sharedInstance(), made);
    EXPECT_EQ(UserInfoManager::create(), nullptr);
}

// Checks the defaults twice, through the typed getters and as raw values in the store, where the
// kind of the value counts as well.
TEST_F(UserInfoManagerTest, DefaultsOnAFreshStore) {
    UserInfoManager* m = UserInfoManager::sharedInstance();
    // Comes before any setter runs, because a setter would write the file and take the defaults
    // along.
    EXPECT_FALSE(QFileInfo::exists(prefsPath()));  // defaults are not flushed
    EXPECT_EQ(m->getUserName(), "");
    // Comparing with "" doesn't tell null from empty in Qt, so that the default is a real empty
    // string needs its own check.
    EXPECT_FALSE(m->getUserName().isNull());
    EXPECT_EQ(m->getPassword(), "");
    EXPECT_EQ(m->getAuthorizeToken(), "");
    EXPECT_EQ(m->getRememberPwd(), 1);
    EXPECT_EQ(m->getAuthmethod(), "sms");
    EXPECT_EQ(m->getWantDisplay(), 1);
    EXPECT_EQ(m->getContinueDisplay(), 1);
    EXPECT_EQ(m->getShowDomain(), 1);
    EXPECT_EQ(m->getPayHot(), 1);
    EXPECT_EQ(m->getDisplay(), 0);
    EXPECT_EQ(m->getAdNewIcon(), 3);
    EXPECT_EQ(m->getExceedTipsCount(), 0);
    // This key has no stored default. The 0 above is what the getter gives for an absent key.
    EXPECT_FALSE(m->contains("exceedTipsCount"));
    EXPECT_EQ(m->getLastInfoTipsTick(), 0);
    EXPECT_EQ(m->preferences().value("setting1"), PreferencesStore::Value(true));

    const char* texts[] = {"username",
                           "password",
                           "authorizeToken",
                           "authorizeUserId",
                           "pushToken",
                           "userMoney",
                           "bindPhone",
                           "displayPrice",
                           "dialTips",
                           "callRecordNumber",
                           "areaCode",
                           "lastVersion",
                           "updateUrl",
                           "updateVersion",
                           "aliPayKey",
                           "umDomainName",
                           "smsSharedDate",
                           "smsSharedMsg",
                           "smsSharedUrl",
                           "smsSharedContent",
                           "weiXinSharedMsg",
                           "WeiXinShareTitle",
                           "WeiXinShareFriendQuanTitle",
                           "weiXinSharedUrl"};
    // password and authorizeToken are among these keys: the store holds empty text for them even
    // though the real credentials are kept in the keyring.
    for (const char* key : texts)
        EXPECT_EQ(m->preferences().value(key), PreferencesStore::Value(QString(""))) << key;
    const std::pair<const char*, int64_t> ints[] = {
        {"rememberPwd", 1},     {"openDisplay", 0},      {"wantDisplay", 1},
        {"continueDisplay", 1}, {"showhidden", 0},       {"showDomain", 1},
        {"giveAppraise", 0},    {"payHot", 1},           {"callRecordGroupID", 0},
        {"adNewIconShow", 3},   {"loginCount", 0},       {"dialType", 0},
        {"infotipsID", 0},      {"lastInfoTipsTick", 0}, {"updateState", 0}};
    for (const auto& [key, value] : ints)
        EXPECT_EQ(m->preferences().value(key), PreferencesStore::Value(value)) << key;
    EXPECT_EQ(m->getLowBalanceThreshold(), "1.00");
    // Adds up the defaults checked in this test: 24 texts, authmethod, 15 integers, setting1 and
    // lowBalanceThreshold make 42. A row added to or taken from a table must change the total too.
    EXPECT_EQ(std::size(texts) + 1 /*authmethod*/ + std::size(ints) + 1 /*setting1*/ +
                  1 /*lowBalanceThreshold*/,
              42u);
}

// Values already in the file keep the kind they were written with, and the getters convert on
// reading: the text "0" reads as the integer 0, a number as text and true as 1.
TEST_F(UserInfoManagerTest, StoredValuesOfAnotherKindSurviveInitialisation) {
    // Must be written before the first sharedInstance(), which opens the file. The bindPhone
    // number doesn't fit in 32 bits, so it also shows that the conversion to text goes through a
    // wider type.
    ASSERT_TRUE(writeAll(prefsPath(),
                         "{\"rememberPwd\":\"0\",\"adNewIconShow\":\"7\","
                         "\"bindPhone\":13800000000,\"openDisplay\":true}"));
    UserInfoManager* m = UserInfoManager::sharedInstance();
    EXPECT_EQ(m->preferences().value("rememberPwd"), PreferencesStore::Value(QString("0")));
    EXPECT_EQ(m->getRememberPwd(), 0);
    EXPECT_EQ(m->getAdNewIcon(), 7);
    EXPECT_EQ(m->getBindPhone(), "13800000000");
    EXPECT_EQ(m->getDisplay(), 1);
    EXPECT_EQ(m->getAuthmethod(), "sms");  // missing keys still get their defaults
}

// The JSON breaks off after a colon. Nothing is salvaged from it, not even the complete username,
// but the original bytes survive unchanged under movedAsidePath().
TEST_F(UserInfoManagerTest, DamagedPreferencesFileIsKeptAsideAndDefaultsApply) {
    ASSERT_TRUE(writeAll(prefsPath(), "{\"username\":\"13900000000\",\"rememberPwd\":"));
    UserInfoManager* m = UserInfoManager::sharedInstance();
    const QString aside = m->preferences().movedAsidePath();
    ASSERT_FALSE(aside.isEmpty());
    EXPECT_EQ(readAll(aside), QByteArray("{\"username\":\"13900000000\",\"rememberPwd\":"));
    EXPECT_EQ(m->getUserName(), "");
    EXPECT_EQ(m->getRememberPwd(), 1);
}

// A null string means different things to different setters: setBindPhone removes the key, while
// setAuthorizeUserId and setAuthorizeToken ignore it and keep the old value.
TEST_F(UserInfoManagerTest, TextSettersWithAbsentValues) {
    UserInfoManager* m = UserInfoManager::sharedInstance();
    m->setBindPhone("13812345678");
    m->setBindPhone(QString());
    // After the removal the getter gives null and not the default "", so defaults aren't filled in
    // again while the store is running.
    EXPECT_TRUE(m->getBindPhone().isNull());
    EXPECT_FALSE(prefsFile().contains("bindPhone"));
    m->setAuthorizeUserId("u7");
    m->setAuthorizeUserId(QString());
    EXPECT_EQ(m->getAuthorizeUserId(), "u7");
    m->setAuthorizeToken("tok-1");
    m->setAuthorizeToken(QString());
    EXPECT_EQ(m->getAuthorizeToken(), "tok-1");
}

// Unlike bindPhone, this getter supplies its default itself: with the key gone from the file it
// still answers "1.00".
TEST_F(UserInfoManagerTest, LowBalanceThresholdIsKeptAndFallsBackToItsDefault) {
    UserInfoManager* m = UserInfoManager::sharedInstance();
    EXPECT_EQ(m->getLowBalanceThreshold(), "1.00");
    m->setLowBalanceThreshold("2.50");
    EXPECT_EQ(m->getLowBalanceThreshold(), "2.50");
    EXPECT_EQ(prefsFile().value("lowBalanceThreshold").toString(), "2.50");
    m->setLowBalanceThreshold(QString());
    EXPECT_FALSE(prefsFile().contains("lowBalanceThreshold"));
    EXPECT_EQ(m->getLowBalanceThreshold(), "1.00");
}

// The name is normalised on both sides. The setter writes "standard" for whatever isn't
// "low-delay", and the getter does the same with what it finds, comparing case-sensitively.
TEST_F(UserInfoManagerTest, PlayoutModeIsKeptAndAnythingElseIsStandard) {
    UserInfoManager* m = UserInfoManager::sharedInstance();
    EXPECT_EQ(m->getPlayoutMode(), "standard");
    m->setPlayoutMode("low-delay");
    EXPECT_EQ(m->getPlayoutMode(), "low-delay");
    EXPECT_EQ(prefsFile().value("playoutMode").toString(), "low-delay");
    for (const char* other : {"standard", "fast", ""}) {
        m->setPlayoutMode(other);
        EXPECT_EQ(m->getPlayoutMode(), "standard") << other;
        EXPECT_EQ(prefsFile().value("playoutMode").toString(), "standard") << other;
    }
    // A value written by hand that is neither name reads as standard.
    m->setString("playoutMode", "LOW-DELAY");
    EXPECT_EQ(m->getPlayoutMode(), "standard");
}

TEST_F(UserInfoManagerTest, IntegerSettersKeepSignAndWidth) {
    UserInfoManager* m = UserInfoManager::sharedInstance();
    m->saveDialType(-5);
    EXPECT_EQ(m->getDialType(), -5);
    // 2 to the power of 42 needs more than 32 bits, so a narrowing on the way in or out would show
    // up as another value.
    m->setLastInfoTipsTick(int64_t(1) << 42);
    EXPECT_EQ(m->getLastInfoTipsTick(), int64_t(1) << 42);
    // 4294967296 + 9 keeps just its low 32 bits in the getter, which leaves 9.
    m->setInt64("loginCount", (int64_t(1) << 32) + 9);  // truncated to 32 bits by the getter
    EXPECT_EQ(m->getLoginCount(), 9);
    EXPECT_EQ(prefsFile().value("dialType").toInteger(), -5);
}

// Calls in a row with the same number share an id, and a change of number takes the next one. An
// empty or null number gives 0 and leaves the stored pair alone.
TEST_F(UserInfoManagerTest, CallRecordGroupIds) {
    UserInfoManager* m = UserInfoManager::sharedInstance();
    EXPECT_EQ(m->getCallRecordGroupID(""), 0);
    EXPECT_EQ(m->getCallRecordGroupID(QString()), 0);
    EXPECT_FALSE(QFileInfo::exists(prefsPath()));  // nothing written
    // Just the latest number is remembered, so A coming back after B starts a new group: A 1, A 1,
    // B 2, A 3.
    const std::pair<const char*, int32_t> steps[] = {{"A", 1}, {"A", 1}, {"B", 2}, {"A", 3}};
    for (const auto& [number, id] : steps) EXPECT_EQ(m->getCallRecordGroupID(number), id);
    EXPECT_EQ(m->getString("callRecordNumber"), "A");
    EXPECT_EQ(m->getInt64("callRecordGroupID"), 3);
    EXPECT_EQ(m->getCallRecordGroupID(""), 0);
    EXPECT_EQ(m->getInt64("callRecordGroupID"), 3);
}

// Number and id belong together and go out in a single write, so the file can't be left with a new
// number beside the old id. A repeated number causes no write.
TEST_F(UserInfoManagerTest, ANewCallRecordGroupIsOneWrite) {
    UserInfoManager* m = UserInfoManager::sharedInstance();
    PreferencesStore& prefs = m->preferences();
    uint64_t writes = prefs.writeCount();
    EXPECT_EQ(m->getCallRecordGroupID("5001"), 1);
    EXPECT_EQ(prefs.writeCount(), writes + 1);
    EXPECT_EQ(m->getCallRecordGroupID("5001"), 1);
    EXPECT_EQ(prefs.writeCount(), writes + 1);  // nothing written
    EXPECT_EQ(m->getCallRecordGroupID("5002"), 2);
    EXPECT_EQ(prefs.writeCount(), writes + 2);
    // A second store on the same path starts from what is on disk, which shows that the pair was
    // really saved.
    PreferencesStore reopened(prefsPath());
    EXPECT_EQ(reopened.getString("callRecordNumber"), "5002");
    EXPECT_EQ(reopened.getInt64("callRecordGroupID"), 2);
}

// Despite its name, saveAdNewIconAdd lowers the value by one. It starts from the default 3 and
// passes through 0 to -1 without stopping.
TEST_F(UserInfoManagerTest, AdNewIconCountsDownWithoutBound) {
    UserInfoManager* m = UserInfoManager::sharedInstance();
    for (int32_t expected : {2, 1, 0, -1}) {
        m->saveAdNewIconAdd();
        EXPECT_EQ(m->getAdNewIcon(), expected);
    }
    EXPECT_EQ(prefsFile().value("adNewIconShow").toInteger(), -1);
}

// Both flags are stored as 1 once, before the loop. The four reserved names make them read 0, and
// the next ordinary name makes them read 1 again without a new save.
TEST_F(UserInfoManagerTest, ReservedAccountsTurnShowMeAndPayHotOff) {
    UserInfoManager* m = UserInfoManager::sharedInstance();
    m->savePayHot(1);
    m->saveShowMe(1);
    // The whole name has to match: 13755556667 differs in its last digit and 137555566660 has one
    // digit more, so neither counts as reserved. The ordinary names come last to show the flags
    // recover.
    const std::pair<const char*, int32_t> cases[] = {{"13455556666", 0},
                                                     {"13755556666", 0},
                                                     {"15455556666", 0},
                                                     {"15755556666", 0},
                                                     {"13755556667", 1},
                                                     {"137555566660", 1},
                                                     {"", 1}};
    for (const auto& [name, expected] : cases) {
        m->saveName(name, "");
        EXPECT_EQ(m->getPayHot(), expected) << name;
        EXPECT_EQ(m->getShowMe(), expected) << name;
    }
}

// The address is looked up in order: the override, then the environment variable, then the
// built-in value. An empty override clears it and lets the variable show through again.
TEST_F(UserInfoManagerTest, CurrentDomainOverrides) {
    UserInfoManager* m = UserInfoManager::sharedInstance();
    EXPECT_EQ(m->getCurrentDomain(), QString(BuildConfig::kServiceUrl));
    // The slash at the end is there to be cut off, as the next check shows.
    setVar("NETPHONE_SERVICE_URL", "http://127.0.0.1:9999/");
    EXPECT_EQ(m->getCurrentDomain(), "http://127.0.0.1:9999");
    UserInfoManager::setDomainOverride("http://127.0.0.2:7000");
    EXPECT_EQ(m->getCurrentDomain(), "http://127.0.0.2:7000");
    UserInfoManager::setDomainOverride("");
    EXPECT_EQ(m->getCurrentDomain(), "http://127.0.0.1:9999");
    // Setting a value forces the file to be written. Without it the check below could pass simply
    // because there was no file.
    m->setUserMoney("1.00");  // flush
    EXPECT_FALSE(readAll(prefsPath()).contains("127.0.0"));
}

// Follows password and token through setting, replacing and clearing, comparing the manager's
// answer with the keyring and the file after the steps.
TEST_F(UserInfoManagerTest, CredentialsLiveInTheKeyringNotInTheFile) {
    UserInfoManager* m = UserInfoManager::sharedInstance();
    // Without a usable keyring the checks below would have nothing to look at, so the test stops
    // here.
    ASSERT_TRUE(m->canRememberCredentials());
    m->saveName("13912345678", "s3cret-pw");
    m->setAuthorizeToken("tok-ABC");
    EXPECT_EQ(m->getUserName(), "13912345678");
    EXPECT_EQ(m->getPassword(), "s3cret-pw");
    EXPECT_EQ(m->getAuthorizeToken(), "tok-ABC");
    EXPECT_EQ(keyringValue("password"), "s3cret-pw");
    EXPECT_EQ(keyringValue("authorizeToken"), "tok-ABC");
    const QByteArray file = readAll(prefsPath());
    EXPECT_TRUE(file.contains("13912345678"));
    EXPECT_FALSE(file.contains("s3cret-pw"));
    EXPECT_FALSE(file.contains("tok-ABC"));

    // Replacing and clearing.
    m->saveName("13912345678", "second");
    EXPECT_EQ(keyringValue("password"), "second");
    // An empty value deletes the keyring item. The manager then answers "" while the direct lookup
    // gives null.
    m->saveName("13912345678", "");
    m->setAuthorizeToken("");
    EXPECT_EQ(m->getPassword(), "");
    EXPECT_EQ(m->getAuthorizeToken(), "");
    EXPECT_TRUE(keyringValue("password").isNull());
    EXPECT_TRUE(keyringValue("authorizeToken").isNull());
}

// Every keyring call runs on one long-lived thread: reading and writing the credentials
// again and again neither adds threads nor starts one per call (each new thread used to
// leave GLib state behind).
TEST_F(UserInfoManagerTest, CredentialCallsShareOneLongLivedThread) {
    UserInfoManager* m = UserInfoManager::sharedInstance();
    ASSERT_TRUE(m->canRememberCredentials());
    m->saveName("13912345678", "pw-0");  // starts the keyring thread and the bus connection
    ASSERT_EQ(m->getPassword(), "pw-0");
    // Taken after the first save and read, so that the worker and the threads behind the bus
    // connection already count as normal. An earlier snapshot would make them look like newcomers.
    const std::set<QString> before = threadIds();
    const std::set<QString> worker = threadsNamed("np-keyring");
    ASSERT_EQ(worker.size(), 1u);

    // Gathers the thread ids met at all the looks, so a thread that was there at one look and gone
    // by the end still shows up as a difference.
    std::set<QString> seen = before;
    const auto look = [&] {
        const std::set<QString> now = threadIds();
        seen.insert(now.begin(), now.end());
    };
    // Each round uses new values, so the setters have something to change every time and can't be
    // satisfied by what is already stored.
    for (int i = 1; i <= 40; ++i) {
        const QString n = QString::number(i);
        m->saveName("13912345678", "pw-" + n);
        look();
        EXPECT_EQ(m->getPassword(), "pw-" + n);
        look();
        m->setAuthorizeToken("tok-" + n);
        look();
        EXPECT_EQ(m->getAuthorizeToken(), "tok-" + n);
        look();
    }
    m->saveName("13912345678", "");
    EXPECT_EQ(m->getPassword(), "");
    EXPECT_TRUE(keyringValue("password").isNull());
    // Clearing the password leaves the other item alone: the token is still that of round 40.
    EXPECT_EQ(keyringValue("authorizeToken"), "tok-40");
    EXPECT_TRUE(m->canRememberCredentials());

    EXPECT_EQ(threadIds(), before);
    EXPECT_EQ(seen, before) << "threads came and went during the calls";
    // The same id as before means that the worker lived on and wasn't replaced by another thread
    // of the same name.
    EXPECT_EQ(threadsNamed("np-keyring"), worker);
}

// Reading the credentials again and again asks the keyring only the first time; the
// setters keep the remembered values in step with the keyring.
TEST_F(UserInfoManagerTest, RepeatedCredentialReadsMakeNoKeyringCalls) {
    // Created before the manager, so that its first keyring calls pass through the filter too.
    KeyringCallCounter counter;
    ASSERT_TRUE(counter.ok());
    UserInfoManager* m = UserInfoManager::sharedInstance();
    const int atStart = counter.calls();
    m->saveName("13912345678", "pw-1");
    m->setAuthorizeToken("tok-1");
    const int afterSetting = counter.calls();
    // Guards the comparison after the loop: if the filter saw nothing, equal counts would prove
    // nothing.
    ASSERT_GT(afterSetting, atStart);  // the counter sees the store's calls
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(m->getPassword(), "pw-1");
        ASSERT_EQ(m->getAuthorizeToken(), "tok-1");
    }
    EXPECT_EQ(counter.calls(), afterSetting);

    // Another store of the same profile knows nothing yet: it asks once per item.
    CredentialStore other(configDir());
    EXPECT_EQ(other.get(CredentialStore::Kind::Password), "pw-1");
    const int afterFirstRead = counter.calls();
    // Tests for more calls and not for exactly one more, because a single lookup may take several
    // D-Bus calls.
    EXPECT_GT(afterFirstRead, afterSetting);
    EXPECT_EQ(other.get(CredentialStore::Kind::Password), "pw-1");
    EXPECT_EQ(counter.calls(), afterFirstRead);

    // Set, clear and set again, so that remembered values are also checked after a deletion. Calls
    // are no longer counted from here on, as keyringValue() makes some of its own.
    const std::pair<QString, QString> changes[] = {{"pw-2", "tok-2"}, {"", ""}, {"pw-3", "tok-3"}};
    for (const auto& [pw, tok] : changes) {
        m->saveName("13912345678", pw);
        m->setAuthorizeToken(tok);
        EXPECT_EQ(m->getPassword(), pw);
        EXPECT_EQ(m->getAuthorizeToken(), tok);
        EXPECT_EQ(keyringValue("password"), pw.isEmpty() ? QString() : pw);
        EXPECT_EQ(keyringValue("authorizeToken"), tok.isEmpty() ? QString() : tok);
    }
    EXPECT_TRUE(m->canRememberCredentials());
}

// Credentials found as plain text in the preferences file are moved to the keyring when the
// manager starts, and the user name stays where it was.
TEST_F(UserInfoManagerTest, LegacyCredentialsMoveIntoTheKeyring) {
    ASSERT_TRUE(writeAll(prefsPath(),
                         "{\"username\":\"13800001111\",\"password\":\"old-pw\","
                         "\"authorizeToken\":\"old-tok\",\"rememberPwd\":1}"));
    UserInfoManager* m = UserInfoManager::sharedInstance();
    EXPECT_EQ(m->getPassword(), "old-pw");
    EXPECT_EQ(m->getAuthorizeToken(), "old-tok");
    EXPECT_EQ(keyringValue("password"), "old-pw");
    EXPECT_EQ(keyringValue("authorizeToken"), "old-tok");
    const QJsonObject file = prefsFile();
    // The default "missing" tells a blanked field from a removed one: the key must still be there
    // and hold empty text.
    EXPECT_EQ(file.value("password").toString("missing"), "");
    EXPECT_EQ(file.value("authorizeToken").toString("missing"), "");
    EXPECT_EQ(file.value("username").toString(), "13800001111");
    EXPECT_FALSE(readAll(prefsPath()).contains("old-pw"));
}

// The single instances start afresh on request: the new settings store opens the file of
// the home of that moment, remembers no credential of the old one, and drops the address
// override; the call log store is made anew. Each class still refuses a second instance.
TEST_F(UserInfoManagerTest, ResetForTestsStartsAfresh) {
    UserInfoManager* first = UserInfoManager::sharedInstance();
    first->saveName("13911112222", "pw-a");
    UserInfoManager::setDomainOverride("http://127.0.0.1:9");
    MyDb* firstDb = MyDb::sharedInstance();
    ASSERT_NE(firstDb, nullptr);
    // Another process changes the keyring item; the running store keeps what it remembered.
    CredentialStore other(configDir());
    // Written through a store of its own, this stands in for another process: the item changes
    // without the manager's store hearing of it.
    other.set(CredentialStore::Kind::Password, "pw-b");
    EXPECT_EQ(first->getPassword(), "pw-a");

    // From here on first and firstDb belong to the old round and aren't touched again. The global
    // pointers are null until the next create() or sharedInstance().
    SingleInstances::resetForTests();
    EXPECT_EQ(theUserInfoManager, nullptr);
    EXPECT_EQ(theMyDb, nullptr);
    UserInfoManager* second = UserInfoManager::create();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(UserInfoManager::create(), nullptr);
    EXPECT_EQ(UserInfoManager::sharedInstance(), second);
    EXPECT_EQ(second->getPassword(), "pw-b");  // read from the keyring again
    EXPECT_EQ(second->getUserName(), "13911112222");
    EXPECT_EQ(second->getCurrentDomain(), QString::fromUtf8(BuildConfig::kServiceUrl));
    EXPECT_NE(MyDb::create(), nullptr);
    EXPECT_EQ(MyDb::create(), nullptr);

    // Another home: the next store lives there.
    setVar("XDG_CONFIG_HOME", root() + "/config-b");
    SingleInstances::resetForTests();
    UserInfoManager* third = UserInfoManager::sharedInstance();
    EXPECT_EQ(third->preferences().filePath(), root() + "/config-b/netphone/preferences.json");
    EXPECT_EQ(third->getUserName(), "");
    // The directory is part of an item's attributes, so the password saved under the first home
    // isn't found from the second.
    EXPECT_EQ(third->getPassword(), "");
    third->saveName("13933334444", "pw-c");
    EXPECT_TRUE(QFileInfo::exists(root() + "/config-b/netphone/preferences.json"));
    // prefsPath() still names the first home's file, which must have kept its user name while the
    // third manager wrote to its own.
    EXPECT_EQ(PreferencesStore(prefsPath()).getString("username"), "13911112222");
}

// Callers may keep keys of their own beside the settings, and slashes and colons in a key survive
// the trip through the file.
TEST_F(UserInfoManagerTest, GenericAccessSharesTheStore) {
    UserInfoManager* m = UserInfoManager::sharedInstance();
    m->setString("cache:/api/x", "{\"cmd\":0}");
    // Too large for 32 bits, so the reopened store must read the number back at full width.
    m->setInt64("cache:/api/x:time", 1700000000123);
    m->setBool("cache:on", true);
    PreferencesStore reopened(prefsPath());
    EXPECT_EQ(reopened.getString("cache:/api/x"), "{\"cmd\":0}");
    EXPECT_EQ(reopened.getInt64("cache:/api/x:time"), 1700000000123);
    EXPECT_TRUE(reopened.getBool("cache:on"));
    m->removeKey("cache:on");
    EXPECT_FALSE(m->contains("cache:on"));
}

}  // namespace
