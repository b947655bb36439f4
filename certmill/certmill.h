/*
 * certmill: creates the site, console and DB key pairs and certificates, and changes the
 * password of a key file. All key and file work is done by K3KeyForge (krel/k3_keys.h); this
 * tool parses the command line, asks for the passwords and runs one mode.
 *
 * Exit status: 0 when a mode completed or help was shown, 1 for every failure.
 */
#ifndef CERTMILL_CERTMILL_H
#define CERTMILL_CERTMILL_H

#include <stdint.h>

#include <stdexcept>
#include <string>

#include "krel/k3_keys.h"

namespace certmill {

// Every value of one run, bound to the option table.
class Conf {
public:
    K3KeyForge &generator;  // source of the defaults
    std::string pin;        // bound to no option: a new key's password is always asked for
    std::string sitekeyPassword;
    std::string sitekeyDirectory;
    std::string countryName;
    std::string path;
    std::string departmentName;
    std::string oldPassword;
    std::string newPassword;
    std::string keyFilePath;
    std::string organizationName;  // bound to no option: always empty
    std::string dbSid;
    bool loadingAutomation;
    bool siteKeyMode;
    bool dbKeyMode;
    bool consoleKeyMode;
    bool allKeyMode;
    bool changePinMode;
    bool useDefaultPassword;
    bool silent;
    uint32_t validity;  // years

    explicit Conf(K3KeyForge &gen);
    ~Conf();
    Conf(const Conf &) = delete;
    Conf &operator=(const Conf &) = delete;

    // Parses the command line into the fields (defaults included). Returns true when no mode
    // was chosen. Throws HelpShown after printing the help, a std::exception for a parser
    // error. The values of the password options are overwritten in argv once parsed.
    bool parse(int argc, char **argv);
};

// Thrown once the help is printed; its text is empty.
class HelpShown : public std::runtime_error {
public:
    HelpShown() : std::runtime_error("") {}
};

class Main {
public:
    class PasswordException : public std::runtime_error {
    public:
        explicit PasswordException(const std::string &what) : std::runtime_error(what) {}
    };

    explicit Main(K3KeyForge &gen) : generator(gen) {}

    // Brings the crypto core into service; false when it cannot be.
    static bool initialize();
    // Runs the first chosen mode; true when it completed.
    bool run(Conf &conf);

private:
    K3KeyForge &generator;

    // The three forms of password acceptance; each throws PasswordException when the password
    // is rejected or input ends.
    // An existing key's password: a given value untested, else one prompt.
    std::string getPassword(const std::string &given, const char *prompt);
    // A new password: a given value tested, else asked twice until both words agree.
    std::string getNewPassword(const std::string &given, const char *prompt, const char *confirm);
    // The install's default password (tested), or a new password asked twice.
    std::string getDefaultOrNewPassword(bool useDefault, const char *prompt, const char *confirm);
};

// Settles what the chosen mode needs before the first prompt: the DB SID the install names
// when -B is absent, the file a key-file link names; throws a std::exception for a value the
// mode would refuse once the passwords are typed.
void prepare(Conf &conf);
// At SIGINT, SIGTERM, SIGHUP and SIGQUIT the echo a prompt turned off is turned back on, then
// the signal ends the run as it would have.
void restoreEchoOnSignals();
// Prints the warning banner shown at every run.
void printBanner();
// Overwrites a string's bytes before it is released.
void wipe(std::string &s);

}  // namespace certmill

#endif
