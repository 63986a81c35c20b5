// The fixture of the tests that speak to a real netphone-service through the client's
// requests (the client's service tests, and those of the service as a program): a scratch
// home for every test, with a settings store made afresh in it, and helpers to start the
// real service. The cases also pass when they all run in one process.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "ServiceHarness.h"
#include "UserInfoManager.h"
#include "WebAPI.h"

class ServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_home = std::make_unique<ScratchHome>();
        // Settings store first touched here, inside the scratch home.
        settings();
    }

    void TearDown() override {
        m_service.reset();
        UserInfoManager::setDomainOverride(QString());
    }

    // Starts netphone-service with its own database in the scratch home and points
    // the client at it.
    ServiceProcess& startService(std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"--db", m_home->path() + "/data/accounts.sqlite"});
        m_service = std::make_unique<ServiceProcess>(args, m_home->path() + "/service.log");
        if (m_service->ready()) useDomain(m_service->baseUrl());
        return *m_service;
    }

    void useDomain(const QString& url) { UserInfoManager::setDomainOverride(url); }
    static UserInfoManager& settings() { return *UserInfoManager::sharedInstance(); }
    ServiceProcess& service() { return *m_service; }
    const std::string& home() const { return m_home->path(); }

    // Logs in through the client and remembers the account as the login screen does.
    void loginAs(const QString& name, const QString& pwd) {
        QString reply;
        ASSERT_TRUE(WebAPI::loginProcess(name, pwd, 1, 1, 1, reply)) << reply.toStdString();
        settings().saveName(name, pwd);
    }

    int loginRequests() const {
        return m_service ? m_service->countLogLines("http: POST /api/login.php") : 0;
    }

  private:
    std::unique_ptr<ScratchHome> m_home;
    std::unique_ptr<ServiceProcess> m_service;
};
