/*
 * Sets up and takes down what a screen test needs, each piece on request. makeHome() comes first,
 * since launching a service reads the scratch home; a service that is ready then becomes the
 * address the client speaks to. Pages have to exist before a login screen is made if a login is to
 * refresh them. closeScreens() undoes the rest but leaves the home.
 */
#include "ScreenTestSupport.h"

#include <QDesktopServices>
#include <QLabel>

#include "CallManager.h"
#include "UserInfoManager.h"

ScreenFixture::~ScreenFixture() {
    // Does nothing when closeScreens() has already released the handler.
    releaseUrls();
}

void ScreenFixture::makeHome(int flags) {
    m_home = std::make_unique<ScratchHome>();
    m_homeFlags = flags;
    if (flags & DevicesFromPreferences) {
        qunsetenv("NETPHONE_AUDIO_INPUT");
        qunsetenv("NETPHONE_AUDIO_OUTPUT");
    }
    // Called for its side effect: the first use creates the recorder and installs it.
    if (flags & AlertsRecorded) AlertRecorder::instance();
    if (flags & TonesRecorded) ToneRecorder::instance();
}

std::unique_ptr<ServiceProcess> ScreenFixture::launchService(std::vector<std::string> args) const {
    auto service = std::make_unique<ServiceProcess>(*m_home, std::move(args));
    // A service that failed to start leaves the client's address as it was.
    if (service->ready()) UserInfoManager::setDomainOverride(service->baseUrl());
    return service;
}

bool ScreenFixture::startService(std::vector<std::string> args) {
    m_service = launchService(std::move(args));
    return m_service->ready();
}

void ScreenFixture::captureUrls() {
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
    m_capturingUrls = true;
}

void ScreenFixture::makePages() {
    m_dial = std::make_unique<DialViewController>();
    m_callLog = std::make_unique<CallLogViewController>();
    m_more = std::make_unique<MoreViewController>();
    ScreenWiring::connectPages(pages());
}

void ScreenFixture::freshCase() {
    // The flag is checked first because instance() would otherwise install a recorder the test did
    // not ask for.
    if (m_homeFlags & AlertsRecorded) AlertRecorder::instance().texts.clear();
    m_opened.clear();
    if (m_service) UserInfoManager::setDomainOverride(m_service->baseUrl());
}

void ScreenFixture::forgetAccount() {
    UserInfoManager::sharedInstance()->saveName(QStringLiteral(""), QStringLiteral(""));
    UserInfoManager::sharedInstance()->setRememberPwd(1);
}

std::unique_ptr<LoginViewController> ScreenFixture::makeLoginScreen() const {
    auto screen = std::make_unique<LoginViewController>();
    ScreenWiring::connectLogin(screen.get(), pages());
    QSignalSpy shown(screen.get(), &LoginViewController::accountShown);
    screen->show();
    // A time-out only logs a warning; the screen is still returned.
    if (!shown.wait(10000)) qWarning("the saved account was not shown");
    return screen;
}

KeypadViewController* ScreenFixture::keypad() {
    return KeypadViewController::sharedInstance();
}

CallingViewController* ScreenFixture::calling() {
    return CallingViewController::sharedInstance();
}

QString ScreenFixture::status() {
    return calling()->_labCallStatus()->text();
}

SoundChannelStats ScreenFixture::callStats() {
    CallManager* call = keypad()->callManager();
    return call ? call->mediaStatistics() : SoundChannelStats{};
}

void ScreenFixture::closeScreens() {
    // Runs first, so no address is captured any more while the pages go.
    releaseUrls();
    m_more.reset();
    m_callLog.reset();
    m_dial.reset();
    m_canned.reset();
    m_service.reset();
}

void ScreenFixture::releaseUrls() {
    if (!m_capturingUrls) return;
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    m_capturingUrls = false;
}
