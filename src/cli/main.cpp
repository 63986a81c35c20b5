// netphone-cli: the headless client. It runs the same settings store, service client,
// server list and call manager as the desktop client on a QCoreApplication main loop.
// The options, commands, environment variables and exit statuses are those of the table
// in CliOptions.cpp (`netphone-cli --help` prints it).
//
// Requests that block (the keyring's first read, standard input, every HTTP request) run
// on a worker thread while the main loop waits, so that SIGINT and SIGTERM are handled at
// once; a call is hung up and recorded before the program ends with 130 or 143.
#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "AccountSession.h"
#include "AtomicFile.h"
#include "BuildConfig.h"
#include "CallManager.h"
#include "CallPlacement.h"
#include "CallRecord.h"
#include "CallSession.h"
#include "CliOptions.h"
#include "CliOutput.h"
#include "ContactsCommands.h"
#include "DtmfKeys.h"
#include "FileNotices.h"
#include "FormText.h"
#include "HttpClient.h"
#include "InertText.h"
#include "Log.h"
#include "MyDb.h"
#include "Public.h"
#include "SignalCatcher.h"
#include "SoundDevices.h"
#include "TerminalKeys.h"
#include "ThreadWakeups.h"
#include "Translation.h"
#include "UserInfoManager.h"
#include "WebAPI.h"

namespace {

using namespace Cli;

int usage(const QString& problem) {
    err(QStringLiteral("netphone-cli: %1").arg(problem));
    err(QStringLiteral("Try 'netphone-cli --help' for the options, commands and exit statuses."));
    return kUsage;
}

// Ends the process now, for when a worker thread is still inside a request that cannot be
// called back: nothing is left to save at the places this is used.
[[noreturn]] void quitNow(int code) {
    flushOutput();
    _exit(code);
}

[[noreturn]] void quitInterrupted(const SignalCatcher& catcher) {
    err(QStringLiteral("netphone-cli: interrupted"));
    quitNow(128 + catcher.caughtSignal());
}

// Runs `work` on a worker thread while the main loop runs, and returns its result. With
// `stopOnSignal`, a signal that comes first ends the process (130/143) without waiting
// for the work; without, the work is waited for (a second signal ends the process).
// The worker reports its end through an eventfd that the main loop watches, so that no
// object is handed from one thread to the other.
template <typename T>
T offMainThread(SignalCatcher& catcher, std::function<T()> work, bool stopOnSignal = true) {
    if (stopOnSignal && catcher.caughtSignal()) quitInterrupted(catcher);
    const int doneFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (doneFd < 0) return work();  // no way to wait alongside: run it here
    T result{};
    std::thread worker([&result, &work, doneFd] {
        result = work();
        const std::uint64_t one = 1;
        ssize_t ignored = write(doneFd, &one, sizeof one);
        (void)ignored;
    });
    QEventLoop loop;
    QSocketNotifier notifier(doneFd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    if (stopOnSignal) QObject::connect(&catcher, &SignalCatcher::caught, &loop, &QEventLoop::quit);
    std::uint64_t count = 0;
    while (read(doneFd, &count, sizeof count) != sizeof count) {
        if (stopOnSignal && catcher.caughtSignal()) {
            // The worker still refers to this frame: the process ends before it is left.
            worker.detach();
            quitInterrupted(catcher);
        }
        loop.exec();
    }
    worker.join();
    close(doneFd);
    return result;
}

struct Password {
    QString text;
    // The line read from standard input holds a NUL, which would cut the password short
    // on its way to the service: it is refused instead.
    bool hasNul = false;
};

// The password: stdin with --password-stdin, else NETPHONE_PASSWORD, else `fallback()`.
Password readPassword(const Options& o, const std::function<QString()>& fallback) {
    if (o.passwordStdin) {
        std::string line;
        std::getline(std::cin, line);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.find('\0') != std::string::npos) return {QString(), true};
        return {QString::fromStdString(line)};
    }
    const QString env = environmentValue("NETPHONE_PASSWORD");
    if (!env.isNull()) return {env};
    return {fallback ? fallback() : QString()};
}

int passwordWithNul() {
    return usage(
        QStringLiteral("the password read from standard input holds a NUL character, which "
                       "no password may hold"));
}

// A failed request's message, and on the next line the transport's cause when it had one.
void reportFailure(const QString& message, const QString& cause) {
    err(message);
    if (!cause.isEmpty()) err(QStringLiteral("netphone-cli: %1").arg(cause));
}

struct LoginAttempt {
    QString name, password;
    bool passwordHasNul = false;
    Session::LoginResult result;
};

// Logs in as the login screen does: on success the account is saved and the server list
// is replaced from the reply. kOk or kFailed; a signal while it waits ends the process.
int login(const Options& o, SignalCatcher& catcher) {
    const LoginAttempt attempt = offMainThread<LoginAttempt>(catcher, [o]() -> LoginAttempt {
        UserInfoManager* settings = UserInfoManager::sharedInstance();
        LoginAttempt a;
        a.name = o.user.isEmpty() ? settings->getUserName() : o.user;
        const bool savedAccount = o.user.isEmpty() || o.user == settings->getUserName();
        const Password password =
            readPassword(o, [&] { return savedAccount ? settings->getPassword() : QString(); });
        a.password = password.text;
        a.passwordHasNul = password.hasNul;
        if (!a.name.isEmpty() && !a.password.isEmpty())
            a.result = Session::login(a.name, a.password);
        return a;
    });
    if (attempt.passwordHasNul) return passwordWithNul();
    if (attempt.name.isEmpty()) {
        err(
            QStringLiteral("netphone-cli: no account: give --user and a password "
                           "(--password-stdin or NETPHONE_PASSWORD), or log in once to save "
                           "one"));
        return kFailed;
    }
    if (attempt.password.isEmpty()) {
        err(QStringLiteral("netphone-cli: no password for %1: give it with --password-stdin or "
                           "NETPHONE_PASSWORD (a login saves it in the keyring)")
                .arg(attempt.name));
        return kFailed;
    }
    if (!attempt.result.ok) {
        reportFailure(Session::loginFailureText(attempt.result.reply), attempt.result.cause);
        return kFailed;
    }
    Session::keepLogin(attempt.name, attempt.password, attempt.result.reply);
    return kOk;
}

// The balance request off the main thread.
Session::BalanceResult fetchBalance(SignalCatcher& catcher, bool stopOnSignal = true) {
    return offMainThread<Session::BalanceResult>(
        catcher, [] { return Session::fetchBalance(); }, stopOnSignal);
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

void printStats(const CallSession& session, const WakeupMeter& wakeups) {
    const SoundChannelStats& s = session.statistics();
    QJsonObject j;
    j["packets_sent"] = static_cast<qint64>(s.packetsSent);
    if (session.firstSecondSent() >= 0) j["packets_sent_first_second"] = session.firstSecondSent();
    j["packets_received"] = static_cast<qint64>(s.packetsReceived);
    j["packets_dropped"] = static_cast<qint64>(s.packetsDropped);
    j["packets_late"] = static_cast<qint64>(s.packetsLate);
    j["resynchronised"] = static_cast<qint64>(s.resynchronised);
    j["packets_rebuilt"] = static_cast<qint64>(s.packetsRebuilt);
    j["frames_concealed"] = static_cast<qint64>(s.concealedReads);
    // What the jitter buffer discarded, by kind, and the gaps it played over.
    j["frames_dropped_full"] = static_cast<qint64>(s.overflowFrames);
    j["frames_dropped_lowered"] = static_cast<qint64>(s.trimmedFrames);
    j["frames_dropped_stale"] = static_cast<qint64>(s.staleFrames);
    j["gaps_skipped"] = static_cast<qint64>(s.skippedGaps);
    j["jitter_max_depth"] = s.maxJitterDepth;
    // The playout: its mode, and how long the played frames waited between their arrival
    // and playback.
    j["playout"] = QString::fromUtf8(playoutModeName(s.playoutMode).data(),
                                     qsizetype(playoutModeName(s.playoutMode).size()));
    j["playout_delay_mean_ms"] = std::round(s.playoutDelay.meanMs * 10) / 10;
    j["playout_delay_p95_ms"] = s.playoutDelay.p95Ms;
    if (s.playoutMode == PlayoutMode::LowDelay) j["playout_target_ms"] = s.playoutTargetMs;
    j["playout_reads"] = static_cast<qint64>(s.playoutReads);
    // Slots whose frame never came in time (lost, or later than the playout could wait).
    j["frames_missing"] = static_cast<qint64>(s.missingReads);
    // Time without sound (the sound server went away and the streams were reopened).
    j["audio_gap_seconds"] = std::round(double(s.audioGapMs) / 100.0) / 10.0;
    // Only for a call that was established: the set-up time of a refused call is no figure.
    if (session.setupMs() >= 0) j["setup_ms"] = session.setupMs();
    j["cpu_seconds"] = cpuSeconds();
    j["wakeups_per_second"] = wakeups.perSecond();
    out(QString::fromUtf8(QJsonDocument(j).toJson(QJsonDocument::Compact)));
}

// " (4.0 KiB free on the disk of FOLDER)" for the call log's folder (or the nearest folder
// above it that exists), or nothing when the free space cannot be told.
QString freeSpaceOfCallLog() {
    QString folder = QDir::cleanPath(MyDb::workDir());
    while (!QFileInfo::exists(folder) && folder != QFileInfo(folder).absolutePath())
        folder = QFileInfo(folder).absolutePath();
    const std::optional<qint64> free = AtomicFile::freeBytes(folder);
    if (!free) return {};
    return QStringLiteral(" (%1 free on the disk of %2)")
        .arg(QLocale::c().formattedDataSize(*free, 1), folder);
}

// How long the balance after a call may take before the wait is named on standard error.
constexpr int kBalanceNoticeMs = 2000;

// The end of a call: what it cost, from the balance before and after it (the balance after
// it is stored), and its record in the call log with that cost, as the dial pad records it.
// A balance that went up (a top-up during the call) leaves the cost unknown. An interrupted
// call is reported in full too; a second signal would end the process at once.
void settleCall(SignalCatcher& catcher, const Session::BalanceResult& before,
                CallSession& session) {
    std::optional<QString> after, cost;
    if (before.balance) {
        // A service that stopped answering keeps this request until the transport gives up:
        // the wait is named when it lasts.
        QTimer notice;
        notice.setSingleShot(true);
        QObject::connect(&notice, &QTimer::timeout, [] {
            err(QStringLiteral(
                "netphone-cli: the call has ended; waiting for the service's balance, to tell "
                "the call's cost…"));
        });
        notice.start(kBalanceNoticeMs);
        const Session::BalanceResult reading = fetchBalance(catcher, false);
        const bool noticed = !notice.isActive();
        notice.stop();
        if (reading.balance) {
            after = reading.balance;
            cost = Session::costBetween(*before.balance, *after);
            Session::keepBalance(*after);
        } else if (noticed) {
            err(QStringLiteral(
                "netphone-cli: the service gave no balance after the call; its cost is not known"));
        }
    }

    // With its cost and, when it was established, its duration.
    if (!session.call().recordNow(cost.value_or(QString())))
        err(QStringLiteral("netphone-cli: the call could not be written to the call log%1")
                .arg(freeSpaceOfCallLog()));
    if (after && cost) out(QStringLiteral("balance %1 (this call %2)").arg(*after, *cost));
}

int runCall(QCoreApplication& app, SignalCatcher& catcher, const Options& o,
            const QString& number) {
    if (const int status = login(o, catcher); status != kOk) return status;
    const Session::BalanceResult before = fetchBalance(catcher);
    if (catcher.caughtSignal()) quitInterrupted(catcher);

    // The microphone file starts playing when the call is established: until then the
    // callee is not listening.
    auto playing = std::make_shared<std::atomic<bool>>(false);
    if (!o.audioIn.isEmpty() || !o.audioOut.isEmpty()) {
        AudioSettings files =
            AudioSettings::files(o.audioIn.toStdString(), o.audioOut.toStdString());
        files.inputGate = playing;
        files.playout = o.playout;
        CallManager::setAudioSettings(files);
    }

    // Wake-ups of the process from "established" until the media channel has stopped.
    WakeupMeter wakeups;
    ScopedObserver wakeupsFrom(nf::kVoipEsta, [&](const Notification&) { wakeups.begin(); });
    ScopedObserver wakeupsTo(nf::kSoundStop, [&](const Notification&) { wakeups.end(); });
    CallSession session(number, o.seconds, out);
    if (o.dtmf) session.sendKeysOnceEstablished(dtmfSchedule(*o.dtmf));
    // --dtmf-keys: the terminal takes single keys for the call only, and has its mode back
    // before anything else is printed or read.
    std::unique_ptr<TerminalKeys> keyboard;
    if (o.dtmfKeys) {
        keyboard = std::make_unique<TerminalKeys>();
        if (keyboard->reading())
            QObject::connect(keyboard.get(), &TerminalKeys::typed, &session,
                             &CallSession::pressKey);
        else
            err(isatty(STDIN_FILENO)
                    ? QStringLiteral("netphone-cli: --dtmf-keys: this program is not in the "
                                     "foreground of its terminal; no keys are read from it")
                    : QStringLiteral("netphone-cli: --dtmf-keys: standard input is not a "
                                     "terminal; no keys are read from it"));
    }
    QObject::connect(&session, &CallSession::finished, &app, &QCoreApplication::quit);
    QObject::connect(&session, &CallSession::established, &session,
                     [playing] { playing->store(true, std::memory_order_release); });
    // A signal hangs up as the call button does; the call then ends as usual.
    QObject::connect(&catcher, &SignalCatcher::caught, &session, &CallSession::interrupt);
    QMetaObject::invokeMethod(
        &session, [&session] { session.start(); }, Qt::QueuedConnection);
    app.exec();
    keyboard.reset();
    QObject::disconnect(&catcher, nullptr, &session, nullptr);
    // A signal that came before the call was placed ends the run here: nothing to record.
    if (!session.placed()) quitInterrupted(catcher);

    settleCall(catcher, before, session);
    if (o.stats) printStats(session, wakeups);

    int status = kNotEstablished;
    switch (session.outcome()) {
        case CallSession::Outcome::Ended:
            status = kOk;
            break;
        case CallSession::Outcome::Refused:
            status = kRefused;
            break;
        case CallSession::Outcome::NotEstablished:
            status = kNotEstablished;
            break;
        case CallSession::Outcome::Lost:
            status = kLost;
            break;
    }
    if (catcher.caughtSignal()) status = 128 + catcher.caughtSignal();
    return status;
}

int runBalance(SignalCatcher& catcher, const Options& o) {
    if (const int status = login(o, catcher); status != kOk) return status;
    const Session::BalanceResult balance = fetchBalance(catcher);
    if (!balance.ok) {
        const QString content = inertText(Session::contentOf(balance.reply));
        reportFailure(content.isEmpty()
                          ? QCoreApplication::translate("netphone-cli", "网络错误,请重试")
                          : content,
                      balance.cause);
        return kFailed;
    }
    if (!balance.balance) {
        err(QStringLiteral("netphone-cli: the reply carries no balance"));
        return kFailed;
    }
    if (!Session::isAmount(*balance.balance)) {
        err(QStringLiteral("netphone-cli: the reply's balance is not an amount: \"%1\"")
                .arg(balance.balance->left(80)));
        return kFailed;
    }
    Session::keepBalance(*balance.balance);
    out(*balance.balance);
    return kOk;
}

int runLogin(SignalCatcher& catcher, const Options& o) {
    if (const int status = login(o, catcher); status != kOk) return status;
    UserInfoManager* settings = UserInfoManager::sharedInstance();
    out(QStringLiteral("logged in as %1").arg(settings->getUserName()));
    if (!settings->canRememberCredentials())
        err(
            QStringLiteral("netphone-cli: the password could not be saved (no Secret Service "
                           "keyring answered); it is kept for this run only, so give it again "
                           "next time"));
    return kOk;
}

struct AccountReply {
    bool ok = false;
    bool noPassword = false;
    bool passwordHasNul = false;
    QString reply, cause;
};

int runAccountRequest(SignalCatcher& catcher, const Options& o, const QString& command,
                      const QString& name) {
    const AccountReply r =
        offMainThread<AccountReply>(catcher, [o, command, name]() -> AccountReply {
            AccountReply a;
            if (command == QLatin1String("register")) {
                const Password password = readPassword(o, nullptr);
                a.passwordHasNul = password.hasNul;
                if (password.text.isEmpty()) {
                    a.noPassword = !password.hasNul;
                    return a;
                }
                a.ok = WebAPI::registerProcess(name, password.text, a.reply);
            } else {
                a.ok = WebAPI::getPwdProcess(name, a.reply);
            }
            if (!a.ok && a.reply.isEmpty()) a.cause = QString::fromStdString(WebAPI::lastFailure());
            return a;
        });
    if (r.passwordHasNul) return passwordWithNul();
    if (r.noPassword)
        return usage(
            QStringLiteral("register needs a password: the first line of standard "
                           "input with --password-stdin, or NETPHONE_PASSWORD"));
    const QString content = inertText(Session::contentOf(r.reply));
    if (r.ok) {
        if (!content.isEmpty()) out(content);
        return kOk;
    }
    reportFailure(content.isEmpty() ? QCoreApplication::translate("netphone-cli", "网络错误,请重试")
                                    : content,
                  r.cause);
    return kFailed;
}

// A name given for an account: empty when it has a length an account name may have and
// no character that would change the form it goes into.
QString checkAccountName(const QString& what, const QString& name) {
    if (const std::optional<char32_t> c = Session::formBreakingCharacter(name))
        return QStringLiteral("%1: an account name cannot contain %2")
            .arg(what, Session::characterName(*c));
    if (Session::isAccountNameLength(name)) return {};
    return QStringLiteral("%1: an account name has %2 to %3 characters, this one has %4")
        .arg(what)
        .arg(Session::kAccountNameMin)
        .arg(Session::kAccountNameMax)
        .arg(name.size());
}

int run(QCoreApplication& app, const bool loud) {
    const QStringList args = app.arguments().mid(1);
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        outText(helpText());
        return kOk;
    }
    if (args.contains(QStringLiteral("--version"))) {
        out(QStringLiteral("netphone-cli %1").arg(QString::fromLatin1(BuildConfig::kVersion)));
        return kOk;
    }
    QString problem;
    const std::optional<Options> parsed = parse(args, &problem);
    if (!parsed) return usage(problem);
    const Options& o = *parsed;

    // What the options name is checked before any request, so that nothing is placed or
    // billed for a call that could not work.
    const QString envService = environmentValue("NETPHONE_SERVICE_URL");
    if (!o.service.isEmpty()) {
        if (const QString bad = checkServiceUrl(o.service); !bad.isEmpty())
            return usage(QStringLiteral("--service %1").arg(bad));
    } else if (!envService.isEmpty()) {
        if (const QString bad = checkServiceUrl(envService); !bad.isEmpty())
            return usage(QStringLiteral("NETPHONE_SERVICE_URL %1").arg(bad));
    }
    if (!o.audioIn.isEmpty())
        if (const QString bad = checkAudioIn(o.audioIn); !bad.isEmpty()) return usage(bad);
    if (!o.audioOut.isEmpty())
        if (const QString bad = checkAudioOut(o.audioOut); !bad.isEmpty()) return usage(bad);
    if (!o.user.isEmpty())
        if (const QString bad = checkAccountName(QStringLiteral("--user"), o.user); !bad.isEmpty())
            return usage(bad);
    if (!o.service.isEmpty()) UserInfoManager::setDomainOverride(o.service);
    if (!o.caFile.isEmpty()) WebAPI::setCaFile(o.caFile.toStdString());

    SignalCatcher catcher;
    const QString command = o.words.first();
    const QStringList words = o.words.mid(1);
    if (command == "login" && words.isEmpty()) return runLogin(catcher, o);
    if (command == "balance" && words.isEmpty()) return runBalance(catcher, o);
    if (command == "call" && words.size() == 1) {
        // The number as the dial pad takes it.
        const std::optional<QString> number = Session::numberToDial(words[0]);
        if (!number) {
            const QString text = QCoreApplication::translate("netphone-cli", "号码输入错误.");
            return usage(Public::TrimPhoneNumber(words[0]).size() > Session::kMaxNumberLength
                             ? QStringLiteral("%1 (a number has at most %2 characters)")
                                   .arg(text)
                                   .arg(Session::kMaxNumberLength)
                             : text);
        }
        // The sound devices, unless files stand in for them.
        SoundCheck sound;
        if (o.audioIn.isEmpty() && o.audioOut.isEmpty()) {
            AudioSettings devices = AudioSettings::portAudio();
            devices.playout = o.playout;
            CallManager::setAudioSettings(devices);
            sound = checkSoundDevices(CallManager::nextAudioSettings(), loud);
            if (!sound.problem.isEmpty()) {
                err(sound.problem);
                return kUsage;
            }
        }
        return runCall(app, catcher, o, *number);
    }
    if ((command == "register" || command == "recover") && words.size() == 1) {
        if (const QString bad = checkAccountName(command + QStringLiteral(" NAME"), words[0]);
            !bad.isEmpty())
            return usage(bad);
        return runAccountRequest(catcher, o, command, words[0]);
    }
    if (command == "history" && words.isEmpty()) return runHistory(o);
    if (command == "contacts") return runContacts(o, words);
    return usage(QStringLiteral("unknown command or wrong arguments: %1").arg(o.words.join(u' ')));
}

}  // namespace

int main(int argc, char** argv) {
    // A reader of standard output that goes away (`| head -1`) must not end a call without
    // its Bye and its record: the write fails instead, the call goes on to its end, and
    // the failed write is reported in the status.
    signal(SIGPIPE, SIG_IGN);
    const bool loud = verbose();
    keepStdoutForOurLines(loud);
    QCoreApplication app(argc, argv);
    Translation::install(app);
    diagLogSetStderr(loud);
    const int status = run(app, loud);
    // What the stores did to the user's files (a damaged call log moved aside, a full one).
    for (const QString& notice : FileNotices::take())
        err(QStringLiteral("netphone-cli: ") + notice);
    // A line that standard output did not take fails the run, whatever it did besides.
    if (const QString failure = outputFailure(); !failure.isNull()) {
        err(QStringLiteral("netphone-cli: standard output could not be written (%1)").arg(failure));
        return kFailed;
    }
    return status;
}
