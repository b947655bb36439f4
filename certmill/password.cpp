// Password prompts and the three forms of acceptance; see certmill.h.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "certmill.h"
#include "krel/k3_env.h"

namespace certmill {

namespace {

const char kNotCorrect[] = "Pin is not correct";
const char kDefaultNotCorrect[] = "Default Pin is not correct.";
const size_t kMaxWord = 255;  // a password line is read into 256 bytes with its terminator

// One line for each password rule, naming the rule a password breaks.
const char kShortLine[] = "Password must be longer than 8 characters.";
// A key password fits the 64-byte buffers of the programs that read the keys.
const char kTooLongLine[] = "Password must be at most 63 characters long.";
const char kOneWordLine[] =
    "Password must be one word of letters, digits and signs, without blanks.";
const char kLetterDigitLine[] = "Password must include at least one letter and one digit.";
const char kRunLine[] =
    "Password must not have three equal or consecutive characters in a row (such as aaa, abc "
    "or 321).";

enum class Word { Ok, TooLong, NotOneWord, End };

// Set while a prompt holds the echo off, for the signal handler.
volatile sig_atomic_t g_echoOff = 0;

// Reads one line from standard input as one password. The whole line is the password: a line
// cut at its first blank would keep a password other than the one typed. A line with a blank,
// a control byte or a byte beyond ASCII can hold no key password and is refused whole. Empty
// lines are passed over; a CR before the line end (a file from another system) is dropped.
Word readLine(std::string &word) {
    word.reserve(kMaxWord + 1);  // no reallocation leaves a copy of the password behind
    for (;;) {
        word.clear();
        size_t length = 0;  // the line's, beyond what is kept
        int c;
        for (c = getchar(); c != EOF && c != '\n'; c = getchar()) {
            // One byte past the limit is kept: it may be the CR that is dropped.
            if (length++ <= kMaxWord) word.push_back((char)c);
        }
        if (length == word.size() && length > 0 && word.back() == '\r') {
            word.pop_back();
            --length;
        }
        if (length == 0) {
            if (c == EOF) return Word::End;
            continue;
        }
        Word w = Word::Ok;
        if (length > kMaxWord)
            w = Word::TooLong;
        else
            for (unsigned char b : word)
                if (b < 0x21 || b > 0x7e) w = Word::NotOneWord;
        if (w != Word::Ok) wipe(word);
        return w;
    }
}

// Echo goes off before the prompt shows: a word typed as soon as the prompt appears must not
// be echoed. A refused line is named here, once for every form.
Word ask(const char *prompt, std::string &word) {
    g_echoOff = 1;
    EchoOff();
    std::cout << prompt << ": " << std::flush;
    Word w = readLine(word);
    EchoOn();
    g_echoOff = 0;
    std::cout << std::endl;
    if (w == Word::TooLong) std::cout << kTooLongLine << std::endl;
    if (w == Word::NotOneWord) std::cout << kOneWordLine << std::endl;
    return w;
}

// A signal at a prompt would leave the terminal without echo for the shell that follows:
// turn it back on, then end as the signal would have.
void onSignal(int sig) {
    if (g_echoOff) {
        EchoOn();
        ssize_t n = write(STDOUT_FILENO, "\n", 1);
        (void)n;
    }
    raise(sig);  // the handler was reset to the default on entry
}

// The line naming the first password rule pw breaks, or null when it keeps them all.
const char *brokenRule(const std::string &pw) {
    switch (checkPinSyntax(pw.c_str())) {
    case 0: break;
    case -2: return kTooLongLine;
    case -3: return kOneWordLine;
    case -4: return kLetterDigitLine;
    default: return kShortLine;
    }
    return checkPinRule(pw.c_str()) != 0 ? kRunLine : nullptr;
}

// The password rules; a word that breaks one is refused with the line that names it.
bool accepted(const std::string &pw) {
    const char *line = brokenRule(pw);
    if (line) std::cout << line << std::endl;
    return line == nullptr;
}

// Why the install's default password cannot be read, from krelGetDefaultPin's result.
std::string defaultPinProblem(int rc) {
    const char *home = K3_getEnv("KREL_INST_HOME");
    if (home == nullptr || home[0] == '\0') return "no default password: KREL_INST_HOME is not set";
    std::string file = std::string(home) + "/key/krel_default.pin";
    struct stat st;
    if (rc == -1 && lstat(file.c_str(), &st) != 0 && errno == ENOENT)
        return "the default password file " + file + " does not exist";
    if (rc == -2)
        return "the default password file " + file + " must be a regular file of mode 0600";
    if (rc == -3) return "the default password file " + file + " does not hold one password line";
    return "the default password file " + file + " cannot be read";
}

}  // namespace

void restoreEchoOnSignals() {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = onSignal;
    sa.sa_flags = SA_RESETHAND;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(s, &sa, nullptr);
}

std::string Main::getPassword(const std::string &given, const char *prompt) {
    if (!given.empty()) return given;
    std::string word;
    if (ask(prompt, word) != Word::Ok || !accepted(word)) {
        wipe(word);
        throw PasswordException(kNotCorrect);
    }
    return word;
}

std::string Main::getNewPassword(const std::string &given, const char *prompt,
                                 const char *confirm) {
    if (!given.empty()) {
        if (!accepted(given)) throw PasswordException(kNotCorrect);
        return given;
    }
    std::string first, second;
    for (;;) {
        Word w = ask(prompt, first);
        if (w == Word::End) break;
        if (w != Word::Ok || !accepted(first)) continue;
        w = ask(confirm, second);
        if (w == Word::End) break;
        if (w != Word::Ok || !accepted(second)) continue;
        if (first == second) {
            wipe(second);
            return first;
        }
        std::cout << "Password is not same. Reenter password please!" << std::endl;
    }
    // End of input: nothing more can be asked.
    wipe(first);
    wipe(second);
    throw PasswordException(kNotCorrect);
}

std::string Main::getDefaultOrNewPassword(bool useDefault, const char *prompt,
                                          const char *confirm) {
    if (!useDefault) return getNewPassword("", prompt, confirm);
    char buf[256];
    int rc = krelGetDefaultPin(buf, sizeof buf);
    std::string pw(rc == 0 ? buf : "");
    memset(buf, 0, sizeof buf);
    if (rc != 0) throw PasswordException(defaultPinProblem(rc));
    if (!accepted(pw)) {
        wipe(pw);
        throw PasswordException(kDefaultNotCorrect);
    }
    return pw;
}

}  // namespace certmill
