// The state tests' fixture: each test gets its own scratch home (tests/support) with
// single-instance managers made afresh in it, and file helpers.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <cstdlib>
#include <memory>

#include "ServiceHarness.h"
#include "SingleInstances.h"

class StateTestEnv : public ::testing::Test {
  protected:
    // An override has to call this first: the path helpers go through m_home, which is null until
    // here. A service address inherited from the caller's environment is cleared, as it would
    // change the current domain.
    void SetUp() override {
        m_home = std::make_unique<ScratchHome>();
        ::unsetenv("NETPHONE_SERVICE_URL");
    }

    QString root() const { return m_home->dir(); }
    QString configDir() const { return root() + "/config/netphone"; }
    QString prefsPath() const { return configDir() + "/preferences.json"; }
    QString documents() const { return root() + "/home/Documents"; }

    // Gives empty bytes both for a file that cannot be opened and for an empty one; check
    // existence separately where that matters.
    static QByteArray readAll(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return f.readAll();
    }
    // Makes missing parent folders and replaces the old content.
    static bool writeAll(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
        return f.write(bytes) == bytes.size();
    }
    static void setVar(const char* name, const QString& value) {
        ::setenv(name, QFile::encodeName(value).constData(), 1);
    }

  private:
    std::unique_ptr<ScratchHome> m_home;
};
