/*
 * Checks the lookups in Public that depend on the machine: hardware address, host name resolution,
 * device identifier and user agent text. Tests that need known interfaces or no route make the
 * call in a child process with its own network namespace and compare the text it sends back, and
 * they skip when no such namespace can be had. The others call Public directly.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "BuildConfig.h"
#include "Log.h"
#include "NetNamespace.h"
#include "Printable.h"
#include "Public.h"
#include "TestNames.h"

namespace {

using nettest::NamespaceRun;

QString q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Runs the body in a fresh network namespace; skips the test when the sandbox does not
// allow one or cannot make the links asked for.
#define RUN_IN_NAMESPACE_OR_SKIP(run, setup, body)                                   \
    const NamespaceRun run = nettest::runInFreshNetNamespace(setup, body);           \
    if (run.status == NamespaceRun::Status::NotPermitted) {                          \
        GTEST_SKIP() << "network namespaces are not permitted here (" << run.detail  \
                     << "); run as root, or where unshare(CLONE_NEWNET) is allowed"; \
    }                                                                                \
    if (run.status == NamespaceRun::Status::SetupFailed) {                           \
        GTEST_SKIP() << "could not set up the namespace: " << run.detail             \
                     << " failed (is ip(8) installed?)";                             \
    }                                                                                \
    ASSERT_EQ(run.status, NamespaceRun::Status::Ok) << run.detail

// Only text comes back from the child, so the optional is flattened: a present address gets a
// prefix, which keeps an empty one apart from none.
std::string macText() {
    diagLogSetStderr(false);
    const auto mac = Public::macAddress();
    return mac ? "value:" + mac->toStdString() : std::string("none");
}

TEST(MacAddress, ReadsInterfaceEn0AsUppercaseText) {
    RUN_IN_NAMESPACE_OR_SKIP(run, nettest::linkWithAddress("en0", "0a:1b:2c:3d:4e:5f"), macText);
    EXPECT_EQ(run.output, "value:0A:1B:2C:3D:4E:5F");
    EXPECT_EQ(run.output.size(), std::string("value:").size() + 17);
}

TEST(MacAddress, NoValueWhenThereIsNoEn0) {
    // Only the loopback, then a link of another name.
    RUN_IN_NAMESPACE_OR_SKIP(bare, {}, macText);
    EXPECT_EQ(bare.output, "none");
    // Each use declares a result variable, so a second one in the same test needs another name. It
    // also starts a new child, so no link carries over.
    RUN_IN_NAMESPACE_OR_SKIP(other, nettest::linkWithAddress("en1", "02:00:00:00:00:01"), macText);
    EXPECT_EQ(other.output, "none");
}

TEST(MacAddress, ResultIsEitherAbsentOrSeventeenUppercaseCharacters) {
    const auto mac = Public::macAddress();
    if (mac) {
        EXPECT_TRUE(QRegularExpression(q("^([0-9A-F]{2}:){5}[0-9A-F]{2}$")).match(*mac).hasMatch())
            << mac->toStdString();
    }
}

struct HostCase {
    const char* host;
    const char* expected;
};

// googletest prints a parameter with this and finds it by argument-dependent lookup, so it must
// stay in the namespace of HostCase.
std::ostream& operator<<(std::ostream& os, const HostCase& c) {
    return os << testtext::printable(c.host);
}

class GetHostAddressLiteral : public testing::TestWithParam<HostCase> {};

TEST_P(GetHostAddressLiteral, DigitsAndDotsComeBackUnchanged) {
    EXPECT_EQ(Public::GetHostAddress(GetParam().host), q(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Hosts, GetHostAddressLiteral,
                         testing::Values(HostCase{"10.0.0.1", "10.0.0.1"}, HostCase{"1.2", "1.2"},
                                         HostCase{"999.1.1.1", "999.1.1.1"},
                                         HostCase{"127.0.0.1", "127.0.0.1"}, HostCase{"", ""}),
                         testsupport::NamedBy<&HostCase::host>());

TEST(GetHostAddress, NullHostGivesEmptyText) {
    EXPECT_TRUE(Public::GetHostAddress(nullptr).isEmpty());
}

// Names are resolved inside a namespace without any route, so that no query leaves
// this machine: "localhost" comes from the hosts file, every other name fails.
TEST(GetHostAddress, ResolvesNamesToTheFirstIpv4Address) {
    // One child answers all three lookups, joined by bars. Braces do not shield commas from the
    // preprocessor, so a comma in this lambda outside parentheses would split the macro's
    // arguments.
    RUN_IN_NAMESPACE_OR_SKIP(run, {}, [] {
        return Public::GetHostAddress("localhost").toStdString() + "|" +
               Public::GetHostAddress("no-such-host.invalid").toStdString() + "|" +
               Public::GetHostAddress("::1").toStdString();
    });
    EXPECT_EQ(run.output, "127.0.0.1|0.0.0.0|0.0.0.0");
}

TEST(DeviceIdentifier, IsADigestOfTheMachineIdNotTheIdItself) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The QFile closes as the lambda returns, so the content is flushed before the path is read.
    auto write = [&](const QString& name, const QByteArray& content) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return dir.filePath(name);
    };
    const QByteArray id = "3d1219c7c4c5404aaa1f6d2a48adfda4";
    const auto a = Public::deviceIdentifierFromFile(write("a", id + "\n"));
    const auto b = Public::deviceIdentifierFromFile(write("b", id));
    const auto c =
        Public::deviceIdentifierFromFile(write("c", "0123456789abcdef0123456789abcdef\n"));
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(QRegularExpression(q("^[0-9a-f]{32}$")).match(*a).hasMatch());
    EXPECT_EQ(*a, *b);  // the line break does not count
    EXPECT_NE(*a, *c);
    // The id is itself 32 lowercase hex digits and would pass the pattern above, so it must be
    // ruled out separately.
    EXPECT_NE(*a, QString::fromLatin1(id));
    EXPECT_NE(*a, Public::MD5Str(QString::fromLatin1(id)));  // not a bare digest either

    EXPECT_FALSE(Public::deviceIdentifierFromFile(write("empty", "")));
    EXPECT_FALSE(Public::deviceIdentifierFromFile(write("blank", " \n")));
    EXPECT_FALSE(Public::deviceIdentifierFromFile(dir.filePath(q("missing"))));
}

TEST(DeviceIdentifier, MachineValueIsStable) {
    // The temporary QFile only probes whether the file is readable and closes at once; if it is
    // not, no identifier may be returned.
    if (!QFile(q("/etc/machine-id")).open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(Public::deviceIdentifier());
        return;
    }
    const auto first = Public::deviceIdentifier();
    ASSERT_TRUE(first);
    EXPECT_EQ(first, Public::deviceIdentifier());
    EXPECT_EQ(first, Public::deviceIdentifierFromFile(q("/etc/machine-id")));
}

TEST(UserAgentString, FillsTheFormat) {
    EXPECT_EQ(Public::UserAgentString(q("2.1")),
              q("Mozilla/5.0 (iPhone; OS/OSX; Version/2.1; Channels/0; Category/0; zh-cn; "
                "Brand/daroduzo; Branchs Mac; Ispb/UNPB;)"));
    // A null QString is still formatted, as the literal text (null), and does not empty the
    // result.
    EXPECT_TRUE(Public::UserAgentString(QString()).contains(q("Version/(null);")));
    EXPECT_EQ(Public::UserAgentString(), Public::UserAgentString(q(BuildConfig::kVersion)));
    EXPECT_TRUE(Public::UserAgentString().contains(q("Version/%1;").arg(q(BuildConfig::kVersion))));
}

}  // namespace
