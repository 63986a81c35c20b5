// netphone-cli: the headless client. It runs the same settings store, service client,
// server list and call manager as the desktop client on a QCoreApplication main loop.
//
//   netphone-cli [--service URL] [--user NAME] [--password-stdin] [--audio-in FILE.wav]
//                [--audio-out FILE.wav] [--stats] COMMAND [ARGS]
//
// Exit status: 0 success (a call established and ended), 1 login or request failed,
// 2 usage, 3 call refused, 4 call never connected or never established.
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "AccountSession.h"
#include "CallManager.h"
#include "CallPlacement.h"
#include "CallRecord.h"
#include "CallSession.h"
#include "Log.h"
#include "MyDb.h"
#include "Public.h"
#include "ThreadWakeups.h"
#include "UserInfoManager.h"
#include "WebAPI.h"

namespace {

enum Exit { kOk = 0, kFailed = 1, kUsage = 2, kRefused = 3, kNotEstablished = 4 };

const char* const kUsageText =
    "usage: netphone-cli [--service URL] [--user NAME] [--password-stdin]\n"
    "                    [--audio-in FILE.wav] [--audio-out FILE.wav] [--stats] COMMAND [ARGS]\n"
    "  login                      log in with the given or saved account and save it\n"
    "  balance                    log in, print the balance text\n"
    "  call NUMBER [--seconds N]  log in, place a call, hang up N s (default 10) after\n"
    "                             it is established, or end when the server ends it\n"
    "  register NAME              register (password from stdin or NETPHONE_PASSWORD)\n"
    "  recover NAME               ask for a forgotten password, print the service's text\n"
    "  history                    print the account's call log, newest first\n";

struct Options {
    QString service, user, audioIn, audioOut;
    bool passwordStdin = false, stats = false;
    int seconds = 10;
    QStringList words;  // the command and its arguments
};

// Standard output carries only this program's lines; the C-level messages the media
// engine prints to standard output are sent to standard error instead (see main).
FILE* g_out = stdout;

void out(const QString& line) {
    std::fputs(line.toUtf8().constData(), g_out);
    std::fputc('\n', g_out);
    std::fflush(g_out);
}

void keepStdoutForOurLines() {
    std::fflush(stdout);
    const int fd = dup(STDOUT_FILENO);
    if (fd < 0) return;
    FILE* f = fdopen(fd, "w");
    if (!f) {
        close(fd);
        return;
    }
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::fclose(f);
        return;
    }
    g_out = f;
}

void err(const QString& line) {
    std::fputs(line.toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
}

int usage(const char* problem) {
    if (problem) std::fprintf(stderr, "netphone-cli: %s\n", problem);
    std::fputs(kUsageText, stderr);
    return kUsage;
}

std::optional<Options> parse(const QStringList& args, const char** problem) {
    Options o;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&](QString& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        if (a == "--service") {
            if (!value(o.service)) return *problem = "--service needs a URL", std::nullopt;
        } else if (a == "--user") {
            if (!value(o.user)) return *problem = "--user needs a name", std::nullopt;
        } else if (a == "--audio-in") {
            if (!value(o.audioIn)) return *problem = "--audio-in needs a file", std::nullopt;
        } else if (a == "--audio-out") {
            if (!value(o.audioOut)) return *problem = "--audio-out needs a file", std::nullopt;
        } else if (a == "--password-stdin") {
            o.passwordStdin = true;
        } else if (a == "--stats") {
            o.stats = true;
        } else if (a == "--seconds") {
            QString n;
            bool ok = value(n);
            o.seconds = ok ? n.toInt(&ok) : 0;
            if (!ok || o.seconds < 0 || o.seconds > 86400)
                return *problem = "--seconds needs a number of seconds", std::nullopt;
        } else if (a == "--password") {
            return *problem = "the password is read from stdin or NETPHONE_PASSWORD", std::nullopt;
        } else if (a.startsWith("--")) {
            return *problem = "unknown option", std::nullopt;
        } else {
            o.words.append(a);
        }
    }
    if (o.words.isEmpty()) return *problem = "no command", std::nullopt;
    return o;
}

// The password: stdin with --password-stdin, else NETPHONE_PASSWORD, else `fallback`.
QString readPassword(const Options& o, const QString& fallback) {
    if (o.passwordStdin) {
        std::string line;
        std::getline(std::cin, line);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        return QString::fromStdString(line);
    }
    if (const char* env = std::getenv("NETPHONE_PASSWORD")) return QString::fromUtf8(env);
    return fallback;
}

using Session::contentOf;

// Logs in as the login screen does: on success the account is saved and the server list
// is replaced from the reply.
bool login(const Options& o) {
    UserInfoManager* settings = UserInfoManager::sharedInstance();
    const QString name = o.user.isEmpty() ? settings->getUserName() : o.user;
    const bool savedAccount = o.user.isEmpty() || o.user == settings->getUserName();
    const QString password = readPassword(o, savedAccount ? settings->getPassword() : QString());
    if (name.isEmpty() || password.isEmpty()) {
        err(QStringLiteral("netphone-cli: no account: give --user and a password"));
        return false;
    }
    const Session::LoginResult result = Session::login(name, password);
    if (!result.ok) {
        err(Session::loginFailureText(result.reply));
        return false;
    }
    Session::keepLogin(name, password, result.reply);
    return true;
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

int runCall(QCoreApplication& app, const Options& o, const QString& entered) {
    const QString number = Public::TrimPhoneNumber(entered);
    if (number.size() < 3 || !Public::IsNumber(number)) {
        out(QStringLiteral("号码输入错误."));
        return kUsage;
    }
    if (!login(o)) return kFailed;
    if (!o.audioIn.isEmpty() || !o.audioOut.isEmpty())
        CallManager::setAudioSettings(
            AudioSettings::files(o.audioIn.toStdString(), o.audioOut.toStdString()));
    else
        CallManager::setAudioSettings(AudioSettings::portAudio());

    // Wake-ups of the process from "established" until the media channel has stopped.
    WakeupMeter wakeups;
    ScopedObserver wakeupsFrom(nf::kVoipEsta, [&](const Notification&) { wakeups.begin(); });
    ScopedObserver wakeupsTo(nf::kSoundStop, [&](const Notification&) { wakeups.end(); });
    CallSession session(number, o.seconds, out);
    QObject::connect(&session, &CallSession::finished, &app, &QCoreApplication::quit);
    QMetaObject::invokeMethod(
        &session, [&session] { session.start(); }, Qt::QueuedConnection);
    app.exec();

    // The finished call goes into the call log, as the dial pad records it.
    if (!Session::recordCall(number))
        err(QStringLiteral("netphone-cli: the call could not be written to the call log"));

    if (o.stats) {
        const SoundChannelStats& s = session.statistics();
        QJsonObject j;
        j["packets_sent"] = static_cast<qint64>(s.packetsSent);
        j["packets_received"] = static_cast<qint64>(s.packetsReceived);
        j["packets_rebuilt"] = static_cast<qint64>(s.packetsRebuilt);
        j["frames_concealed"] = static_cast<qint64>(s.concealedReads);
        j["jitter_max_depth"] = s.maxJitterDepth;
        j["setup_ms"] = session.setupMs();
        j["cpu_seconds"] = cpuSeconds();
        j["wakeups_per_second"] = wakeups.perSecond();
        out(QString::fromUtf8(QJsonDocument(j).toJson(QJsonDocument::Compact)));
    }
    switch (session.outcome()) {
        case CallSession::Outcome::Ended:
            return kOk;
        case CallSession::Outcome::Refused:
            return kRefused;
        case CallSession::Outcome::NotEstablished:
            return kNotEstablished;
    }
    return kNotEstablished;
}

}  // namespace

int main(int argc, char** argv) {
    keepStdoutForOurLines();
    QCoreApplication app(argc, argv);
    diagLogSetStderr(std::getenv("NETPHONE_CLI_VERBOSE") != nullptr);
    if (app.arguments().contains(QStringLiteral("--help")) ||
        app.arguments().contains(QStringLiteral("-h"))) {
        std::fputs(kUsageText, g_out);
        std::fflush(g_out);
        return 0;
    }
    const char* problem = nullptr;
    auto parsed = parse(app.arguments(), &problem);
    if (!parsed) return usage(problem);
    const Options& o = *parsed;
    if (!o.service.isEmpty()) UserInfoManager::setDomainOverride(o.service);

    const QString command = o.words.first();
    const QStringList args = o.words.mid(1);
    if (command == "login" && args.isEmpty()) {
        if (!login(o)) return kFailed;
        out(QStringLiteral("logged in as %1")
                .arg(UserInfoManager::sharedInstance()->getUserName()));
        return kOk;
    }
    if (command == "balance" && args.isEmpty()) {
        if (!login(o)) return kFailed;
        const Session::BalanceResult balance = Session::fetchBalance();
        if (!balance.ok) {
            const QString content = contentOf(balance.reply);
            err(content.isEmpty() ? QStringLiteral("网络错误,请重试") : content);
            return kFailed;
        }
        if (!balance.balance) {
            err(QStringLiteral("netphone-cli: the reply carries no balance"));
            return kFailed;
        }
        Session::keepBalance(*balance.balance);
        out(*balance.balance);
        return kOk;
    }
    if (command == "call" && args.size() == 1) return runCall(app, o, args[0]);
    if ((command == "register" || command == "recover") && args.size() == 1) {
        QString reply;
        bool ok;
        if (command == "register") {
            const QString password = readPassword(o, QString());
            if (password.isEmpty())
                return usage("register needs a password on stdin or in NETPHONE_PASSWORD");
            ok = WebAPI::registerProcess(args[0], password, reply);
        } else {
            ok = WebAPI::getPwdProcess(args[0], reply);
        }
        const QString content = contentOf(reply);
        if (!content.isEmpty()) (ok ? out : err)(content);
        return ok ? kOk : kFailed;
    }
    if (command == "history" && args.isEmpty()) {
        const QList<CallRecord> records = MyDb::sharedInstance()->readArrayFromDisk();
        for (auto it = records.crbegin(); it != records.crend(); ++it)
            out(QStringLiteral("%1 %2").arg(it->_time(), it->_phone()));
        return kOk;
    }
    return usage("unknown command or wrong arguments");
}
