/*
 * Gives named, typed access to the account, display, update and sharing settings of the program on
 * top of a PreferencesStore, and keeps the password and the authorize token in a CredentialStore.
 * Both instance functions go through g_instance and makeInstance, which opens the two stores,
 * registers the defaults and moves older plain credentials over. After that nearly every accessor
 * is a fixed key passed to text, setText, int32 or setInt32. The service address is separate: its
 * override is a global of this file under g_domainLock, so it can be set without an instance and
 * is not saved.
 */
#include "UserInfoManager.h"

#include <QFileInfo>
#include <mutex>

#include "BuildConfig.h"
#include "CredentialStore.h"
#include "Log.h"
#include "PreferencesStore.h"
#include "SharedInstance.h"

UserInfoManager* theUserInfoManager = nullptr;

namespace {

// A reset deletes the instance (and with it the credentials remembered for the run) and
// drops the address override.
constinit SharedInstance<UserInfoManager> g_instance(&theUserInfoManager, "UserInfoManager", [] {
    // A null text clears the override, so getCurrentDomain falls back to the environment or the
    // built-in address.
    UserInfoManager::setDomainOverride(QString());
});

std::mutex g_domainLock;
// Guarded by g_domainLock. Held without trailing slashes; empty means that no override is set.
QString g_domainOverride;

// Accounts for which the "showhidden" and "payHot" switches are always off.
constexpr const char* kReservedAccounts[] = {"13455556666", "13755556666", "15455556666",
                                             "15755556666"};

// These two keys are also in the defaults table as empty text, and initUserInfo looks under them
// for credentials to move.
constexpr const char* kLegacyPasswordKey = "password";
constexpr const char* kLegacyTokenKey = "authorizeToken";

// Lets callers append "/path" without doubling the slash: "host/app//" becomes "host/app". A text
// of slashes alone becomes empty.
QString withoutTrailingSlash(QString url) {
    while (url.endsWith(u'/')) url.chop(1);
    return url;
}

}  // namespace

UserInfoManager* UserInfoManager::makeInstance() {
    auto* made = new UserInfoManager();
    // Runs before the pointer is handed out, so whoever receives the instance finds the defaults
    // in place.
    made->initUserInfo();
    return made;
}

UserInfoManager* UserInfoManager::create() {
    return g_instance.create(&makeInstance);
}

UserInfoManager* UserInfoManager::sharedInstance() {
    return g_instance.get(&makeInstance);
}

// The credential store lives in the folder of the preferences file, and its initialiser reads
// m_prefs. Members are initialised in the order of their declaration, so m_prefs must stay
// declared before m_credentials.
UserInfoManager::UserInfoManager()
    : m_prefs(std::make_unique<PreferencesStore>(PreferencesStore::defaultFilePath())),
      m_credentials(
          std::make_unique<CredentialStore>(QFileInfo(m_prefs->filePath()).absolutePath())) {}

// Defined here because the unique_ptr members need the complete store types to delete them.
UserInfoManager::~UserInfoManager() = default;

// Defaults fill only the keys that the loaded file lacks, and registering them writes nothing.
// With no old credentials to move, the batch below also ends without a write, so a first start
// leaves no file behind.
void UserInfoManager::initUserInfo() {
    using V = PreferencesStore::Value;
    // Empty but not null, so these settings read as empty text while a key that holds nothing
    // reads as null.
    const QString empty("");
    // The C++ type of each value picks the kind stored, and so whether the file shows a text, a
    // number or a boolean. Keys missing from this table, such as "audioInputDevice" or
    // "exceedTipsCount", hold nothing until they are first set.
    const std::pair<const char*, V> defaults[] = {
        {"username", empty},
        {"password", empty},
        {"rememberPwd", int64_t(1)},
        {"authorizeToken", empty},
        {"authorizeUserId", empty},
        {"pushToken", empty},
        {"userMoney", empty},
        {"bindPhone", empty},
        {"openDisplay", int64_t(0)},
        {"wantDisplay", int64_t(1)},
        {"continueDisplay", int64_t(1)},
        {"displayPrice", empty},
        {"authmethod", QString("sms")},
        {"showhidden", int64_t(0)},
        {"showDomain", int64_t(1)},
        {"dialTips", empty},
        {"giveAppraise", int64_t(0)},
        {"payHot", int64_t(1)},
        {"callRecordNumber", empty},
        {"callRecordGroupID", int64_t(0)},
        {"adNewIconShow", int64_t(3)},
        {"loginCount", int64_t(0)},
        {"dialType", int64_t(0)},
        {"areaCode", empty},
        {"infotipsID", int64_t(0)},
        {"lastInfoTipsTick", int64_t(0)},
        {"updateState", int64_t(0)},
        {"lastVersion", empty},
        {"updateUrl", empty},
        {"updateVersion", empty},
        {"aliPayKey", empty},
        {"umDomainName", empty},
        {"smsSharedDate", empty},
        {"smsSharedMsg", empty},
        {"smsSharedUrl", empty},
        {"smsSharedContent", empty},
        {"weiXinSharedMsg", empty},
        {"WeiXinShareTitle", empty},
        {"WeiXinShareFriendQuanTitle", empty},
        {"weiXinSharedUrl", empty},
        {"setting1", true},
        {"lowBalanceThreshold", QString("1.00")},
    };
    // Adding or dropping a row means changing this number too, which catches a row lost by
    // accident.
    static_assert(std::size(defaults) == 42);
    for (const auto& [key, value] : defaults) m_prefs->registerDefault(key, value);

    // Credentials that an older installation kept as plain preferences move into the
    // secure store. The preference is cleared only once the secure store holds the value;
    // without one the value stays where it was and serves this run from memory.
    const PreferencesStore::Batch batch(*m_prefs);
    const std::pair<const char*, CredentialStore::Kind> legacy[] = {
        {kLegacyPasswordKey, CredentialStore::Kind::Password},
        {kLegacyTokenKey, CredentialStore::Kind::AuthorizeToken},
    };
    for (const auto& [key, kind] : legacy) {
        const QString old = m_prefs->getString(key);
        // Skips the registered empty default and keys cleared at an earlier start, so an empty
        // text never replaces a credential already in the secure store.
        if (old.isEmpty()) continue;
        m_credentials->set(kind, old);
        if (m_credentials->isPersistent()) {
            // Emptied rather than removed: the key stays present, and the next start skips it at
            // the isEmpty test above.
            m_prefs->setString(key, QString(""));
            diagLogf("settings: moved the stored %s into the secure store",
                     CredentialStore::kindName(kind));
        }
    }
}

// The first non-empty source wins: the override, then the environment variable, then the built-in
// address. The lock covers only the override, which is copied out before it is released.
QString UserInfoManager::getCurrentDomain() const {
    {
        std::lock_guard lock(g_domainLock);
        // Returned as it is, since setDomainOverride has already stripped the slashes.
        if (!g_domainOverride.isEmpty()) return g_domainOverride;
    }
    const QString env = qEnvironmentVariable("NETPHONE_SERVICE_URL");
    // A variable that is set but empty counts as unset.
    if (!env.isEmpty()) return withoutTrailingSlash(env);
    return withoutTrailingSlash(QString::fromUtf8(BuildConfig::kServiceUrl));
}

QString UserInfoManager::getWebSite() const {
    const QString env = qEnvironmentVariable("NETPHONE_WEB_SITE");
    if (!env.isEmpty()) return withoutTrailingSlash(env);
    // A build that names a site of its own keeps it; the default site lies below the
    // service, wherever this run's service is.
    const QString built = withoutTrailingSlash(QString::fromUtf8(BuildConfig::kWebSite));
    const QString builtService = withoutTrailingSlash(QString::fromUtf8(BuildConfig::kServiceUrl));
    // The slash in the prefix keeps a service "svc" from matching a site "svc2/web". A site equal
    // to the service itself does not match either and is returned as built.
    if (!built.startsWith(builtService + QLatin1Char('/'))) return built;
    // Swaps the service part and keeps the rest with its slash: service "svc", site "svc/web" and
    // current domain "other" give "other/web".
    return getCurrentDomain() + built.mid(builtService.size());
}

// Takes effect from the next getCurrentDomain call and lasts until it is replaced or the process
// ends. An empty text, or one of slashes alone, clears the override.
void UserInfoManager::setDomainOverride(const QString& url) {
    std::lock_guard lock(g_domainLock);
    g_domainOverride = withoutTrailingSlash(url);
}

// Null when the key holds nothing, empty when an empty text is stored; getLowBalanceThreshold
// depends on the difference.
QString UserInfoManager::text(const char* key) const {
    return m_prefs->getString(key);
}

// A null value removes the key instead of storing it, so the default from initUserInfo is gone too
// until the next start.
void UserInfoManager::setText(const char* key, const QString& value) {
    m_prefs->setString(key, value);
}

// Keeps the kind of the value: an integer 12 is stored as a number, and getString still gives
// "12". Without a value the key is removed.
void UserInfoManager::setReplyValue(const char* key, const ReplyValue& value) {
    if (value)
        m_prefs->setValue(key, *value);
    else
        m_prefs->remove(key);
}

int32_t UserInfoManager::int32(const char* key) const {
    // Keeps the low 32 bits, so a stored 4294967297 reads as 1. A key that holds nothing reads as
    // 0, even where initUserInfo has another default.
    return static_cast<int32_t>(m_prefs->getInt64(key));
}

void UserInfoManager::setInt32(const char* key, int32_t value) {
    m_prefs->setInt64(key, value);
}

// Reads the name on each call, so the answer follows saveName at once. The comparison is exact; a
// name with an added blank does not match.
bool UserInfoManager::isReservedAccount() const {
    const QString name = getUserName();
    for (const char* reserved : kReservedAccounts)
        if (name == QLatin1String(reserved)) return true;
    return false;
}

// Account and credentials.
void UserInfoManager::saveName(const QString& name, const QString& pwd) {
    diagLogf("settings: saving account %s", name.toUtf8().constData());
    m_prefs->setString("username", name);
    // Goes to the credential store alone; only the name is put into the preferences.
    m_credentials->set(CredentialStore::Kind::Password, pwd);
}
QString UserInfoManager::getUserName() const {
    return text("username");
}
QString UserInfoManager::getPassword() const {
    // Without an account there is no password of it to look up: the keyring (and its
    // libraries) stay untouched until the first login.
    if (getUserName().isEmpty()) return QString("");
    return m_credentials->get(CredentialStore::Kind::Password);
}
bool UserInfoManager::canRememberCredentials() const {
    // The same answer decides in initUserInfo whether an old plain credential may be cleared.
    return m_credentials->isPersistent();
}

void UserInfoManager::setRememberPwd(int32_t v) {
    setInt32("rememberPwd", v);
}
int32_t UserInfoManager::getRememberPwd() const {
    return int32("rememberPwd");
}
void UserInfoManager::setAuthorizeToken(const QString& token) {
    // A null token is ignored and the old one stays; an empty, non-null token is passed on.
    if (token.isNull()) return;
    m_credentials->set(CredentialStore::Kind::AuthorizeToken, token);
}
QString UserInfoManager::getAuthorizeToken() const {
    // Asks the credential store even when no account name is stored, unlike getPassword.
    return m_credentials->get(CredentialStore::Kind::AuthorizeToken);
}
void UserInfoManager::setAuthorizeUserId(const QString& userId) {
    // Needed because setText would remove the key for a null text; here the known id is kept
    // instead.
    if (userId.isNull()) return;
    setText("authorizeUserId", userId);
}
QString UserInfoManager::getAuthorizeUserId() const {
    return text("authorizeUserId");
}
void UserInfoManager::setPushToken(const QString& v) {
    setText("pushToken", v);
}
QString UserInfoManager::getPushToken() const {
    return text("pushToken");
}
void UserInfoManager::setUserMoney(const QString& v) {
    setText("userMoney", v);
}
QString UserInfoManager::getUserMoney() const {
    return text("userMoney");
}
void UserInfoManager::setUserMoneyAccount(const QString& v) {
    setText("userMoneyAccount", v);
}
QString UserInfoManager::getUserMoneyAccount() const {
    // This key has no registered default, so the result is null until the first
    // setUserMoneyAccount.
    return text("userMoneyAccount");
}
void UserInfoManager::setBindPhone(const QString& v) {
    setText("bindPhone", v);
}
QString UserInfoManager::getBindPhone() const {
    return text("bindPhone");
}
void UserInfoManager::saveDisplay(int32_t v) {
    setInt32("openDisplay", v);
}
int32_t UserInfoManager::getDisplay() const {
    return int32("openDisplay");
}
void UserInfoManager::saveWantDisplay(int32_t v) {
    setInt32("wantDisplay", v);
}
int32_t UserInfoManager::getWantDisplay() const {
    return int32("wantDisplay");
}
void UserInfoManager::saveContinueDisplay(int32_t v) {
    setInt32("continueDisplay", v);
}
int32_t UserInfoManager::getContinueDisplay() const {
    return int32("continueDisplay");
}
void UserInfoManager::setLowBalanceThreshold(const QString& v) {
    setText("lowBalanceThreshold", v);
}
QString UserInfoManager::getLowBalanceThreshold() const {
    // A removed key gives the default again.
    const QString threshold = text("lowBalanceThreshold");
    // Tests for null and not for empty, so an empty threshold that was stored on purpose is
    // returned as it is.
    return threshold.isNull() ? QStringLiteral("1.00") : threshold;
}
void UserInfoManager::setDisplayPrice(const QString& v) {
    setText("displayPrice", v);
}
QString UserInfoManager::getDisplayPrice() const {
    return text("displayPrice");
}
void UserInfoManager::setAuthmethod(const QString& v) {
    setText("authmethod", v);
}
QString UserInfoManager::getAuthmethod() const {
    return text("authmethod");
}
void UserInfoManager::saveShowMe(int32_t v) {
    setInt32("showhidden", v);
}
int32_t UserInfoManager::getShowMe() const {
    const int32_t stored = int32("showhidden");
    // The switch is masked on reading only. saveShowMe still stores the value, and it shows again
    // once another account name is saved.
    return isReservedAccount() ? 0 : stored;
}
void UserInfoManager::saveShowDomain(int32_t v) {
    setInt32("showDomain", v);
}
int32_t UserInfoManager::getShowDomain() const {
    return int32("showDomain");
}
void UserInfoManager::setDialTips(const QString& v) {
    setText("dialTips", v);
}
QString UserInfoManager::getDialTips() const {
    return text("dialTips");
}
void UserInfoManager::setGiveAppraise(int32_t v) {
    setInt32("giveAppraise", v);
}
int32_t UserInfoManager::getGiveAppraise() const {
    return int32("giveAppraise");
}

// A reply without the field leaves the stored id alone. The check is needed because setReplyValue
// would otherwise remove the key.
void UserInfoManager::setAuthorizeUserIdValue(const ReplyValue& value) {
    if (value) setReplyValue("authorizeUserId", value);
}
void UserInfoManager::setAuthorizeTokenValue(const ReplyValue& value) {
    // The credential store takes text, so an integer 12 becomes "12" and a boolean true becomes
    // "1".
    if (value) setAuthorizeToken(PreferencesStore::textOf(*value));
}
// Unlike the authorize fields, a missing value removes the stored tips, and getDialTips then gives
// null.
void UserInfoManager::setDialTipsValue(const ReplyValue& value) {
    setReplyValue("dialTips", value);
}
void UserInfoManager::setBindPhoneValue(const ReplyValue& value) {
    // A missing value likewise removes the stored number.
    setReplyValue("bindPhone", value);
}

void UserInfoManager::savePayHot(int32_t v) {
    setInt32("payHot", v);
}
int32_t UserInfoManager::getPayHot() const {
    const int32_t stored = int32("payHot");
    // Masked on reading like getShowMe: the default is 1, yet a reserved account gets 0 and the
    // stored value stays unchanged.
    return isReservedAccount() ? 0 : stored;
}

// Despite being a getter, this updates the store when the number differs from the last one. Only
// that last number is remembered: from a fresh store the calls A, A, B, A give 1, 1, 2, 3, so the
// second run of A gets a group of its own.
int32_t UserInfoManager::getCallRecordGroupID(const QString& number) {
    // An empty number gets group 0 and leaves the remembered number and group untouched.
    if (number.isEmpty()) return 0;
    const int32_t current = int32("callRecordGroupID");
    const PreferencesStore::Batch batch(*m_prefs);  // both keys in one write
    // Zero is the registered default and means that no group has been given out yet, so the count
    // starts at 1.
    if (current == 0) {
        m_prefs->setString("callRecordNumber", number);
        m_prefs->setInt64("callRecordGroupID", 1);
        return 1;
    }
    if (number == text("callRecordNumber")) return current;
    // Added as unsigned because signed overflow is undefined; 2147483647 is followed by
    // -2147483648.
    const int32_t next = static_cast<int32_t>(static_cast<uint32_t>(current) + 1u);
    m_prefs->setString("callRecordNumber", number);
    m_prefs->setInt64("callRecordGroupID", next);
    return next;
}

// Lowers the stored count by one: from the default 3 it goes to 2, 1, 0 and then on to -1, as
// nothing stops it at zero. The unsigned arithmetic makes the lowest value wrap instead of
// overflowing.
void UserInfoManager::saveAdNewIconAdd() {
    const int32_t next = static_cast<int32_t>(static_cast<uint32_t>(getAdNewIcon()) - 1u);
    setInt32("adNewIconShow", next);
}
int32_t UserInfoManager::getAdNewIcon() const {
    return int32("adNewIconShow");
}
void UserInfoManager::saveLoginCount(int32_t v) {
    setInt32("loginCount", v);
}
int32_t UserInfoManager::getLoginCount() const {
    return int32("loginCount");
}
void UserInfoManager::saveDialType(int32_t v) {
    setInt32("dialType", v);
}
int32_t UserInfoManager::getDialType() const {
    return int32("dialType");
}
void UserInfoManager::saveAreaCode(const QString& v) {
    setText("areaCode", v);
}
QString UserInfoManager::getAreaCode() const {
    return text("areaCode");
}
void UserInfoManager::setInfoTipsID(int32_t v) {
    setInt32("infotipsID", v);
}
int32_t UserInfoManager::getInfoTipsID() const {
    return int32("infotipsID");
}
void UserInfoManager::setLastInfoTipsTick(int64_t tick) {
    // Goes to the store directly, because the int32 helpers would cut the tick to 32 bits.
    m_prefs->setInt64("lastInfoTipsTick", tick);
}
int64_t UserInfoManager::getLastInfoTipsTick() const {
    return m_prefs->getInt64("lastInfoTipsTick");
}
void UserInfoManager::setExceedTipsCount(int32_t v) {
    setInt32("exceedTipsCount", v);
}
int32_t UserInfoManager::getExceedTipsCount() const {
    // Has no registered default, so it reads 0 until it is first set.
    return int32("exceedTipsCount");
}
void UserInfoManager::setUpdateState(int32_t v) {
    setInt32("updateState", v);
}
int32_t UserInfoManager::getUpdateState() const {
    return int32("updateState");
}
void UserInfoManager::saveLastVersion(const QString& v) {
    setText("lastVersion", v);
}
QString UserInfoManager::getLastVersion() const {
    return text("lastVersion");
}
void UserInfoManager::setUpdateUrl(const QString& v) {
    setText("updateUrl", v);
}
QString UserInfoManager::getUpdateUrl() const {
    return text("updateUrl");
}
void UserInfoManager::setUpdateVersion(const QString& v) {
    setText("updateVersion", v);
}
QString UserInfoManager::getUpdateVersion() const {
    return text("updateVersion");
}
void UserInfoManager::setAliPayKey(const QString& v) {
    setText("aliPayKey", v);
}
QString UserInfoManager::getAliPayKey() const {
    return text("aliPayKey");
}
void UserInfoManager::setUmDomainName(const QString& v) {
    setText("umDomainName", v);
}
QString UserInfoManager::getUmDomainName() const {
    return text("umDomainName");
}
void UserInfoManager::setSmsSharedDate(const QString& v) {
    setText("smsSharedDate", v);
}
QString UserInfoManager::getSmsSharedDate() const {
    return text("smsSharedDate");
}
void UserInfoManager::setSmsSharedMsg(const QString& v) {
    setText("smsSharedMsg", v);
}
QString UserInfoManager::getSmsSharedMsg() const {
    return text("smsSharedMsg");
}
void UserInfoManager::setSmsSharedUrl(const QString& v) {
    setText("smsSharedUrl", v);
}
QString UserInfoManager::getSmsSharedUrl() const {
    return text("smsSharedUrl");
}
void UserInfoManager::setSmsSharedContent(const QString& v) {
    setText("smsSharedContent", v);
}
QString UserInfoManager::getSmsSharedContent() const {
    return text("smsSharedContent");
}
void UserInfoManager::setWeiXinShareMsg(const QString& v) {
    setText("weiXinSharedMsg", v);
}
QString UserInfoManager::getWeiXinShareMsg() const {
    return text("weiXinSharedMsg");
}
void UserInfoManager::setWeiXinShareFriendTitle(const QString& v) {
    // The key is spelled differently from the method and starts with a capital. Keys are compared
    // exactly, so changing the spelling here would lose the value saved under it.
    setText("WeiXinShareTitle", v);
}
QString UserInfoManager::getWeiXinShareFriendTitle() const {
    return text("WeiXinShareTitle");
}
void UserInfoManager::setWeiXinShareFriendQuanTitle(const QString& v) {
    setText("WeiXinShareFriendQuanTitle", v);
}
QString UserInfoManager::getWeiXinShareFriendQuanTitle() const {
    return text("WeiXinShareFriendQuanTitle");
}
void UserInfoManager::setWeiXinSharedUrl(const QString& v) {
    setText("weiXinSharedUrl", v);
}
QString UserInfoManager::getWeiXinSharedUrl() const {
    return text("weiXinSharedUrl");
}
void UserInfoManager::setAudioInputDevice(const QString& v) {
    // An empty name is turned into null, which removes the key; the getter then gives null and no
    // empty text is stored.
    setText("audioInputDevice", v.isEmpty() ? QString() : v);
}
QString UserInfoManager::getAudioInputDevice() const {
    return text("audioInputDevice");
}
void UserInfoManager::setAudioOutputDevice(const QString& v) {
    // Same rule as for the input device: an empty name removes the key.
    setText("audioOutputDevice", v.isEmpty() ? QString() : v);
}
QString UserInfoManager::getAudioOutputDevice() const {
    return text("audioOutputDevice");
}
void UserInfoManager::setPlayoutMode(const QString& v) {
    // Only "low-delay" is kept as given; any other text, "fast" for example, is stored as
    // "standard".
    setText("playoutMode", v == QLatin1String("low-delay") ? v : QStringLiteral("standard"));
}
QString UserInfoManager::getPlayoutMode() const {
    const QString v = text("playoutMode");
    // Checked again on reading, since the key may be absent, or hold another text from setString
    // or an edited file.
    return v == QLatin1String("low-delay") ? v : QStringLiteral("standard");
}

// Generic typed access.
QString UserInfoManager::getString(const QString& key) const {
    // Goes straight to the preferences, past the rules of the named accessors. "payHot" is not
    // masked for reserved accounts here, and "password" gives the preference of that name, not the
    // stored credential.
    return m_prefs->getString(key);
}
void UserInfoManager::setString(const QString& key, const QString& value) {
    m_prefs->setString(key, value);
}
int64_t UserInfoManager::getInt64(const QString& key) const {
    // Gives all 64 bits, where int32 would keep only the lower half.
    return m_prefs->getInt64(key);
}
void UserInfoManager::setInt64(const QString& key, int64_t value) {
    m_prefs->setInt64(key, value);
}
bool UserInfoManager::getBool(const QString& key) const {
    return m_prefs->getBool(key);
}
void UserInfoManager::setBool(const QString& key, bool value) {
    m_prefs->setBool(key, value);
}
bool UserInfoManager::contains(const QString& key) const {
    // True for registered defaults as well, so it does not tell whether the user ever set the key.
    return m_prefs->contains(key);
}
void UserInfoManager::removeKey(const QString& key) {
    // Takes a default away with the value until the next start registers it again: after removing
    // "payHot", getPayHot gives 0 and not 1.
    m_prefs->remove(key);
}
