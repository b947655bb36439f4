// Runs commands for tests: output, error and exit status captured, standard input optional.
#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace krel_test {

struct RunResult {
    std::string out, err;
    int status = -1;  // exit code; 128 + signal when killed; -1 when it could not start
    bool ok() const { return status == 0; }
};

// Runs `/bin/sh -c cmd`. Its standard input is `input` when given, else /dev/null.
RunResult run_shell(const std::string &cmd, const std::optional<std::string> &input = std::nullopt);

// As run_shell; a status other than 0 fails the test (see failure.h), naming the command and its
// error output. Returns the standard output.
std::string run_ok(const std::string &cmd, const std::optional<std::string> &input = std::nullopt);

// The lines of text, line ends ("\n", "\r\n") removed; no empty last line for a final "\n".
std::vector<std::string> split_lines(const std::string &text);

// A command that runs beside the test (a peer it talks to): its standard output is read as it
// comes, its standard error goes where the test's goes. The destructor waits for it.
class Child {
public:
    explicit Child(const std::string &cmd);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    bool started() const { return pid_ > 0; }
    // The next line of output without its line end; false at the end of the output.
    bool read_line(std::string &line);
    // Reads the rest of the output and waits; everything it printed and its status.
    RunResult finish();

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string pending_;
    RunResult done_;
    bool finished_ = false;
};

}  // namespace krel_test
