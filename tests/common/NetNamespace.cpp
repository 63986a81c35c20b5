/*
 * Forks a child that enters a new network namespace, runs the setup steps, calls the body and
 * writes one answer to a pipe before it exits. The first byte of that answer gives the outcome: N
 * for a refused namespace, S for a failed step, O for the body's text. The parent reads until the
 * pipe closes or the deadline passes, reaps the child and turns that byte into a status; a run
 * without a usable answer keeps the default ChildFailed.
 */
#include "NetNamespace.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

namespace nettest {

namespace {

constexpr auto kDeadline = std::chrono::seconds(30);

void writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Runs ip(8) with the arguments, output discarded; true on exit status 0.
bool runIp(const std::vector<std::string>& args) {
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            ::dup2(devnull, STDOUT_FILENO);
            ::dup2(devnull, STDERR_FILENO);
        }
        std::vector<char*> argv;
        std::string prog = "ip";
        argv.push_back(prog.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        // Each exec call below returns only on failure, so the next path is tried; 127 then makes
        // the parent see a failed command.
        argv.push_back(nullptr);
        ::execvp("ip", argv.data());
        ::execv("/usr/sbin/ip", argv.data());
        ::execv("/sbin/ip", argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string joined(const std::vector<std::string>& args) {
    std::string s = "ip";
    for (const auto& a : args) s += " " + a;
    return s;
}

// Child side: first byte of the answer is the status.
[[noreturn]] void child(int fd, const std::vector<SetupStep>& setup,
                        const std::function<std::string()>& body) {
    // Must come before the setup, since the ip processes forked there inherit the namespace from
    // this one.
    if (::unshare(CLONE_NEWNET) != 0) {
        writeAll(fd, std::string("N") + std::strerror(errno));
        ::_exit(0);
    }
    for (const SetupStep& step : setup) {
        bool done = false;
        for (const auto& alternative : step) {
            if (runIp(alternative)) {
                done = true;
                break;
            }
        }
        if (!done) {
            // Only the last alternative is named: when dummy, bridge and veth all fail for en0,
            // the detail is ip link add en0 type veth peer name en0peer.
            writeAll(fd, "S" + (step.empty() ? std::string("empty step") : joined(step.back())));
            ::_exit(0);
        }
    }
    // A googletest assertion failing inside the body is recorded in this process only, so the body
    // must report through its text.
    writeAll(fd, "O" + body());
    ::_exit(0);
}

}  // namespace

NamespaceRun runInFreshNetNamespace(const std::vector<SetupStep>& setup,
                                    const std::function<std::string()>& body) {
    NamespaceRun run;
    int fds[2];
    if (::pipe(fds) != 0) {
        run.detail = "pipe failed";
        return run;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        run.detail = "fork failed";
        return run;
    }
    if (pid == 0) {
        ::close(fds[0]);
        child(fds[1], setup, body);
    }
    ::close(fds[1]);

    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    bool eof = false;
    while (!eof && std::chrono::steady_clock::now() < deadline) {
        // Waits at most 200 ms at a time, so the deadline is checked even while the child is
        // silent.
        pollfd p{fds[0], POLLIN, 0};
        int r = ::poll(&p, 1, 200);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        char buf[512];
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            eof = true;
        } else {
            answer.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fds[0]);
    // Without the kill, waitpid below could block for as long as a stuck child lives.
    if (!eof) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    if (!eof || answer.empty()) {
        run.detail = eof ? "child gave no answer" : "child did not answer in time";
        return run;
    }
    const char kind = answer[0];
    answer.erase(0, 1);
    switch (kind) {
        case 'O':
            run.status = NamespaceRun::Status::Ok;
            run.output = answer;
            break;
        case 'N':
            run.status = NamespaceRun::Status::NotPermitted;
            run.detail = answer;
            break;
        case 'S':
            run.status = NamespaceRun::Status::SetupFailed;
            run.detail = answer;
            break;
        default:
            run.detail = "unexpected answer";
    }
    return run;
}

std::vector<SetupStep> linkWithAddress(const std::string& name, const std::string& mac) {
    // The veth peer needs a name too, so en0 brings en0peer; the four added letters count against
    // the kernel's 15-character limit on names.
    return {
        {{"link", "add", name, "type", "dummy"},
         {"link", "add", name, "type", "bridge"},
         {"link", "add", name, "type", "veth", "peer", "name", name + "peer"}},
        {{"link", "set", name, "address", mac}},
    };
}

}  // namespace nettest
