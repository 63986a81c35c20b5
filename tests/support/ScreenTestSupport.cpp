#include "ScreenTestSupport.h"

#include <QDesktopServices>

#include "UserInfoManager.h"

ScreenFixture::~ScreenFixture() {
    releaseUrls();
}

void ScreenFixture::makeHome(int recorders) {
    m_home = std::make_unique<ScratchHome>();
    if (recorders & AlertsRecorded) AlertRecorder::instance();
    if (recorders & TonesRecorded) ToneRecorder::instance();
}

std::unique_ptr<ServiceProcess> ScreenFixture::launchService(std::vector<std::string> args) const {
    auto service = std::make_unique<ServiceProcess>(*m_home, std::move(args));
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
}

void ScreenFixture::closeScreens() {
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
