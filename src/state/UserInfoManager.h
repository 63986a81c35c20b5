// The settings store: every persisted setting of the client, read and written through
// named accessors, on top of the typed preferences store (PreferencesStore) and the
// secure credential store (CredentialStore) for the password and the authorization token.
//
// Threads: any. `sharedInstance` creates the one instance under a lock; every single read
// or write is atomic. `getCallRecordGroupID` and `saveAdNewIconAdd` are read-then-write
// sequences that assume one caller at a time. Calls that reach the credential store
// (`saveName`, `getPassword`, `getAuthorizeToken`, `setAuthorizeToken`) may block up to
// the credential store's time-out (5 s) once per run when no Secret Service answers.
//
// Texts: a null QString (QString()) is the absent value, QString("") the empty text.
// Text getters return a null QString when the key holds nothing; a text setter given a
// null QString removes its key (except `setAuthorizeToken` / `setAuthorizeUserId`, which
// then keep what is stored).
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "PreferencesStore.h"

class CredentialStore;

class UserInfoManager {
  public:
    // The one instance, created on first use (defaults put in place, legacy credentials
    // moved into the secure store). Never null.
    static UserInfoManager* sharedInstance();
    // Creates the instance if none exists yet and returns it; once the instance exists
    // every further attempt yields nullptr.
    static UserInfoManager* create();
    // Tests start afresh through SingleInstances::resetForTests(), which deletes the
    // instance (and with it the credentials remembered for the run) and drops the
    // address override.

    UserInfoManager(const UserInfoManager&) = delete;
    UserInfoManager& operator=(const UserInfoManager&) = delete;
    ~UserInfoManager();

    // Puts the defaults in place without flushing, then moves legacy credentials.
    // Runs once when the instance is created.
    void initUserInfo();

    // The HTTP server's base address ("http://host[:port]", no trailing slash): the
    // override of this run if any, else NETPHONE_SERVICE_URL from the environment, else
    // BuildConfig::kServiceUrl. Never stored.
    QString getCurrentDomain() const;
    // The service's web site (home, top-up, mobile and download pages below it):
    // NETPHONE_WEB_SITE when set; otherwise the built-in site, which, when it lies below
    // the built-in service address (as by default), follows this run's service address.
    QString getWebSite() const;
    // Replaces the base address for this run (the --service option). An empty text
    // drops the override.
    static void setDomainOverride(const QString& url);

    // Account and credentials.
    void saveName(const QString& name, const QString& pwd);
    QString getUserName() const;
    QString getPassword() const;
    // False when no Secret Service answers: credentials then live only for this run.
    bool canRememberCredentials() const;

    void setRememberPwd(int32_t value);
    int32_t getRememberPwd() const;
    void setAuthorizeToken(const QString& token);
    QString getAuthorizeToken() const;
    void setAuthorizeUserId(const QString& userId);
    QString getAuthorizeUserId() const;
    void setPushToken(const QString& token);
    QString getPushToken() const;
    void setUserMoney(const QString& money);
    QString getUserMoney() const;
    // The account whose balance getUserMoney holds (absent for a balance stored before
    // the account was kept with it).
    void setUserMoneyAccount(const QString& account);
    QString getUserMoneyAccount() const;
    // The balance below which the Dial page warns, as an amount text: "1.00" by default and
    // when the key has been removed; a text that is no amount turns the warning off.
    void setLowBalanceThreshold(const QString& threshold);
    QString getLowBalanceThreshold() const;
    void setBindPhone(const QString& phone);
    QString getBindPhone() const;
    void saveDisplay(int32_t value);
    int32_t getDisplay() const;
    void saveWantDisplay(int32_t value);
    int32_t getWantDisplay() const;
    void saveContinueDisplay(int32_t value);
    int32_t getContinueDisplay() const;
    void setDisplayPrice(const QString& price);
    QString getDisplayPrice() const;
    void setAuthmethod(const QString& method);
    QString getAuthmethod() const;
    void saveShowMe(int32_t value);
    int32_t getShowMe() const;
    void saveShowDomain(int32_t value);
    int32_t getShowDomain() const;
    void setDialTips(const QString& tips);
    QString getDialTips() const;
    void setGiveAppraise(int32_t value);
    int32_t getGiveAppraise() const;

    // Reply fields stored as the reply gave them: a text, an integer or a boolean, no
    // value for an absent field. An integer or a boolean keeps its kind in the store, so
    // the text getters give its decimal text, or "1" / "0". Absent: the user id and the
    // token keep what is stored, dial tips and bind phone lose their key. The token lives
    // in the secure store, which holds texts: it keeps the text its getter would give.
    using ReplyValue = std::optional<PreferencesStore::Value>;
    void setAuthorizeUserIdValue(const ReplyValue& value);
    void setAuthorizeTokenValue(const ReplyValue& value);
    void setDialTipsValue(const ReplyValue& value);
    void setBindPhoneValue(const ReplyValue& value);

    void savePayHot(int32_t value);
    int32_t getPayHot() const;
    int32_t getCallRecordGroupID(const QString& number);
    void saveAdNewIconAdd();
    int32_t getAdNewIcon() const;
    void saveLoginCount(int32_t value);
    int32_t getLoginCount() const;
    void saveDialType(int32_t value);
    int32_t getDialType() const;
    void saveAreaCode(const QString& code);
    QString getAreaCode() const;
    void setInfoTipsID(int32_t value);
    int32_t getInfoTipsID() const;
    void setLastInfoTipsTick(int64_t tick);
    int64_t getLastInfoTipsTick() const;
    void setExceedTipsCount(int32_t value);
    int32_t getExceedTipsCount() const;
    void setUpdateState(int32_t value);
    int32_t getUpdateState() const;
    void saveLastVersion(const QString& version);
    QString getLastVersion() const;
    void setUpdateUrl(const QString& url);
    QString getUpdateUrl() const;
    void setUpdateVersion(const QString& version);
    QString getUpdateVersion() const;
    void setAliPayKey(const QString& key);
    QString getAliPayKey() const;
    void setUmDomainName(const QString& name);
    QString getUmDomainName() const;
    void setSmsSharedDate(const QString& date);
    QString getSmsSharedDate() const;
    void setSmsSharedMsg(const QString& msg);
    QString getSmsSharedMsg() const;
    void setSmsSharedUrl(const QString& url);
    QString getSmsSharedUrl() const;
    void setSmsSharedContent(const QString& content);
    QString getSmsSharedContent() const;
    void setWeiXinShareMsg(const QString& msg);
    QString getWeiXinShareMsg() const;
    void setWeiXinShareFriendTitle(const QString& title);
    QString getWeiXinShareFriendTitle() const;
    void setWeiXinShareFriendQuanTitle(const QString& title);
    QString getWeiXinShareFriendQuanTitle() const;
    void setWeiXinSharedUrl(const QString& url);
    QString getWeiXinSharedUrl() const;
    // The audio devices chosen on the audio settings screen, by name; empty (or null): the
    // default device. NETPHONE_AUDIO_INPUT / NETPHONE_AUDIO_OUTPUT win over these.
    void setAudioInputDevice(const QString& name);
    QString getAudioInputDevice() const;
    void setAudioOutputDevice(const QString& name);
    QString getAudioOutputDevice() const;
    // How calls play what they receive ("playoutMode"): "standard" (the default, also for
    // an empty or unknown value) or "low-delay". Read when a call starts.
    void setPlayoutMode(const QString& mode);
    QString getPlayoutMode() const;

    // Generic typed access to the same preferences store, for keys of other modules
    // (the HTTP reply cache). Setters flush; getters coerce like the named getters.
    QString getString(const QString& key) const;
    void setString(const QString& key, const QString& value);  // null value removes
    int64_t getInt64(const QString& key) const;
    void setInt64(const QString& key, int64_t value);
    bool getBool(const QString& key) const;
    void setBool(const QString& key, bool value);
    bool contains(const QString& key) const;
    void removeKey(const QString& key);

    // Values set while the returned batch lives on this thread go to the file in one
    // write when it ends (see PreferencesStore::Batch): for operations that set several
    // values together.
    [[nodiscard]] PreferencesStore::Batch batch() { return PreferencesStore::Batch(*m_prefs); }

    // Writes whatever values are still waiting for the file (at quit).
    bool flushPending() { return m_prefs->flushPending(); }

    // The underlying store (tests and diagnostics).
    PreferencesStore& preferences() const { return *m_prefs; }

  private:
    UserInfoManager();
    static UserInfoManager* makeInstance();

    QString text(const char* key) const;
    void setText(const char* key, const QString& value);
    void setReplyValue(const char* key, const ReplyValue& value);
    int32_t int32(const char* key) const;
    void setInt32(const char* key, int32_t value);
    bool isReservedAccount() const;

    std::unique_ptr<PreferencesStore> m_prefs;
    std::unique_ptr<CredentialStore> m_credentials;
};

// The single instance once created (set by `sharedInstance` / `create`).
extern UserInfoManager* theUserInfoManager;
