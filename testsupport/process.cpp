// See process.h. fork and exec rather than popen: popen gives one direction only and no way to
// keep stderr apart; poll drains both outputs while the input is written, so no side blocks.
#include "process.h"

#include "failure.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace krel_test {

namespace {

// Follows the shell's convention, so a command killed by signal 9 gives 137 and cannot be mistaken
// for a success.
int status_of(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

int wait_for(pid_t pid) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status_of(st);
}

// Setting fd to -1 makes a second call harmless and makes poll skip the entry.
void close_fd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Reads what is there; false at the end of the stream or on error.
bool drain(int fd, std::string &to) {
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) to.append(buf, (size_t)n);
    // An interrupted or not yet ready read returns true with nothing added, so callers simply try
    // again.
    return n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN));
}

}  // namespace

RunResult run_shell(const std::string &cmd, const std::optional<std::string> &input) {
    RunResult r;
    // Starting from -1 lets the error path close all six ends, whichever pipe failed.
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other commands, where a stray copy would delay end of
    // file. dup2 clears the flag on descriptors 0 to 2.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
        (input && pipe2(in, O_CLOEXEC) != 0)) {
        for (int *p : {in, out, err})
            for (int i = 0; i < 2; ++i) close_fd(p[i]);
        return r;
    }
    pid_t pid = fork();
    if (pid == 0) {
        int fd0 = input ? in[0] : open("/dev/null", O_RDONLY);
        // _exit skips the exit handlers and stdio buffers inherited from the test, which would
        // otherwise run or be written twice.
        if (fd0 < 0 || dup2(fd0, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(127);
        execl("/bin/sh", "sh", "-c", cmd.c_str(), (char *)nullptr);
        _exit(127);
    }
    // The parent must drop the child's ends, or its own copies would keep the output pipes from
    // ever reaching end of file.
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(err[1]);
    if (pid < 0) {
        for (int fd : {in[1], out[0], err[0]})
            if (fd >= 0) close(fd);
        return r;
    }
    // A child that stops reading early must not kill the test with SIGPIPE.
    struct sigaction ign = {}, old = {};
    // Installed after the fork because an ignored signal stays ignored across exec, and the
    // command should keep normal SIGPIPE behaviour. The setting affects the whole process until it
    // is restored below.
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old);
    size_t sent = 0;
    if (in[1] >= 0) {
        // A blocking write to a full pipe could wait on a child that is itself blocked on its
        // output.
        fcntl(in[1], F_SETFL, O_NONBLOCK);
        // Empty input is closed at once so that the command sees end of file.
        if (input->empty()) close_fd(in[1]);
    }
    // The loop ends when both outputs close, not when the shell exits, so a background process
    // holding them keeps it running.
    while (out[0] >= 0 || err[0] >= 0) {
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents && !drain(out[0], r.out)) close_fd(out[0]);
        if (fds[1].revents && !drain(err[0], r.err)) close_fd(err[0]);
        if (fds[2].revents) {
            // A write may take part of the data: if 65536 of 100000 bytes go, sent marks where the
            // remaining 34464 begin.
            ssize_t n = write(in[1], input->data() + sent, input->size() - sent);
            if (n > 0) sent += (size_t)n;
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || sent == input->size())
                close_fd(in[1]);
        }
    }
    close_fd(in[1]);
    close_fd(out[0]);
    close_fd(err[0]);
    sigaction(SIGPIPE, &old, nullptr);
    r.status = wait_for(pid);
    return r;
}

std::string run_ok(const std::string &cmd, const std::optional<std::string> &input) {
    RunResult r = run_shell(cmd, input);
    if (!r.ok())
        KREL_TEST_FAILURE("command failed (status " << r.status << "): " << cmd << "\n" << r.err);
    // The output is returned even after a failure.
    return r.out;
}

// A final newline adds no empty line, but blank lines inside are kept: "a\r\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t e = text.find('\n', pos);
        if (e == std::string::npos) e = text.size();
        std::string line = text.substr(pos, e - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        pos = e + 1;
    }
    return lines;
}

Child::Child(const std::string &cmd) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        int fd0 = open("/dev/null", O_RDONLY);
        if (fd0 < 0 || dup2(fd0, 0) < 0 || dup2(out[1], 1) < 0) _exit(127);
        execl("/bin/sh", "sh", "-c", cmd.c_str(), (char *)nullptr);
        _exit(127);
    }
    close(out[1]);
    if (pid_ < 0) {
        close(out[0]);
        return;
    }
    fd_ = out[0];
}

// Blocks until the command has ended, since finish() reads to the end of its output and waits.
Child::~Child() { finish(); }

bool Child::read_line(std::string &line) {
    for (;;) {
        size_t e = pending_.find('\n');
        if (e != std::string::npos) {
            line = pending_.substr(0, e);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // The raw text, with its line ending, goes to done_.out, so finish() can return the
            // complete output in order.
            done_.out += pending_.substr(0, e + 1);
            pending_.erase(0, e + 1);
            return true;
        }
        // A last line without a newline is not returned; it stays in pending_ until finish() adds
        // it to the output.
        if (fd_ < 0 || !drain(fd_, pending_)) {
            close_fd(fd_);
            return false;
        }
    }
}

RunResult Child::finish() {
    if (finished_) return done_;
    finished_ = true;
    // Reading comes before waiting, because a child blocked on a full pipe would not exit.
    while (fd_ >= 0 && drain(fd_, pending_)) {}
    close_fd(fd_);
    done_.out += pending_;
    pending_.clear();
    if (pid_ > 0) done_.status = wait_for(pid_);
    return done_;
}

}  // namespace krel_test
