// Gives each test its own home, config, data and documents folders, and single-instance
// managers made afresh in them.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

#include "SingleInstances.h"

class StateTestEnv : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(m_dir->isValid());
        const QString root = m_dir->path();
        setVar("HOME", root + "/home");
        setVar("XDG_CONFIG_HOME", root + "/config");
        setVar("XDG_DATA_HOME", root + "/data");
        setVar("XDG_DOCUMENTS_DIR", root + "/home/Documents");
        QDir().mkpath(root + "/home/Documents");
        QDir().mkpath(root + "/config");
        QDir().mkpath(root + "/data");
        ::unsetenv("NETPHONE_SERVICE_URL");
        // The single instances of an earlier test in this process still point at its home.
        SingleInstances::resetForTests();
    }

    QString root() const { return m_dir->path(); }
    QString configDir() const { return root() + "/config/netphone"; }
    QString prefsPath() const { return configDir() + "/preferences.json"; }
    QString documents() const { return root() + "/home/Documents"; }

    static QByteArray readAll(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return f.readAll();
    }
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
    std::unique_ptr<QTemporaryDir> m_dir;
};
