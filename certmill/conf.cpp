// The option table, the command-line parse and the help text; see certmill.h.
#include <stdio.h>
#include <string.h>

#include <boost/program_options.hpp>
#include <iostream>

#include "certmill.h"

namespace po = boost::program_options;

namespace certmill {

namespace {

// Every example runs as printed on an install made by krel_setup, in this order (5 on an install
// of its own); the others name what they need first.
const char kHelpHead[] =
    "Corvane Certificate/Key Management Program\n"
    "\n"
    "Usage:  \n"
    " 1.Site Key Creation\n"
    "   certmill -i [OPTION] -N [Department Name]\n"
    "   ex) # certmill -i -N Corvane\n"
    "\n"
    " 2.Console Key Creation (after 1)\n"
    "   certmill -c [OPTION] -N [Department Name]\n"
    "                  -S [Site Key Password] [-D [Site Key Directory Path]]\n"
    "   ex) # certmill -c -N Corvane\n"
    "\n"
    " 3.DB Key Creation (after 1)\n"
    "   certmill -d [OPTION] -B [DB SID] -N [Department Name] [-D [Site Key Directory Path]]\n"
    "   ex) # certmill -d -B ZOZ5EVOV -N Corvane\n"
    "\n"
    " 4.Password Change\n"
    "   certmill -e -I [Site Key File(.key) Full Path]\n"
    "   ex) # certmill -e -I \"$KREL_INST_HOME/key/krel_site.key\"\n"
    " 5.All Key Creation (instead of 1 to 3)\n"
    "   certmill -a [OPTION] -B [DB SID] -N [Department Name]\n"
    "   ex) # certmill -a -B ZOZ5EVOV -N Corvane \n"
    "\n\n\n";

// Options whose values are passwords: kept for scripts, but hidden from ps once parsed.
const char *const kSecretOptions[] = {"sitekey-password", "old-password", "new-password"};

po::typed_value<bool> *flag(bool *field) { return po::bool_switch(field)->default_value(false); }

// Overwrites in argv the values of the password options. Each parsed option keeps the tokens
// it came from, in command-line order; the value is at the end of the option's last token
// ("-S", "pw" / "-Spw" / "--sitekey-password=pw").
bool hidePasswords(const po::parsed_options &parsed, int argc, char **argv) {
    bool hidden = false;
    int next = 1;
    for (const po::option &opt : parsed.options) {
        for (size_t t = 0; t < opt.original_tokens.size(); ++t) {
            const std::string &token = opt.original_tokens[t];
            int at = next;
            while (at < argc && token != argv[at]) ++at;
            if (at == argc) break;  // not found: leave the cursor where it was
            next = at + 1;
            bool secret = false;
            for (const char *name : kSecretOptions) secret |= opt.string_key == name;
            if (!secret || t + 1 != opt.original_tokens.size() || opt.value.empty()) continue;
            const std::string &value = opt.value.back();
            size_t len = strlen(argv[at]);
            if (value.size() <= len && value.size() > 0) {
                memset(argv[at] + len - value.size(), '*', value.size());
                hidden = true;
            }
        }
    }
    return hidden;
}

}  // namespace

Conf::Conf(K3KeyForge &gen)
    : generator(gen),
      loadingAutomation(false),
      siteKeyMode(false),
      dbKeyMode(false),
      consoleKeyMode(false),
      allKeyMode(false),
      changePinMode(false),
      useDefaultPassword(false),
      silent(false),
      validity(0) {}

Conf::~Conf() {
    wipe(pin);
    wipe(sitekeyPassword);
    wipe(oldPassword);
    wipe(newPassword);
}

bool Conf::parse(int argc, char **argv) {
    po::options_description desc("Allowed options", 80, 40);
    // Registration order is the order of the help's option list.
    // clang-format off
    desc.add_options()
        ("help,h", "Option Help")
        ("path,p", po::value<std::string>(&path)->default_value(generator.defaultKeyDirectory),
         "Select Directory Path to save Key Pair")
        ("country-name,n",
         po::value<std::string>(&countryName)->default_value(generator.defaultCountryName),
         "Specify Country Name of Certificate DN ")
        ("silent,s", flag(&silent), "Message Slient Mode")
        ("validity,t", po::value<uint32_t>(&validity)->default_value(generator.defaultValidity),
         "Specify a Term of Validity\n(Unit:Year from today, ending by the year 9999 at the latest)")
        ("chnage-pin-mode,e", flag(&changePinMode), "Changing Password Mode")
        ("create-sitekey-mode,i", flag(&siteKeyMode), "Site Key Pair Generation Mode")
        ("create-consolekey-mode,c", flag(&consoleKeyMode), "Console Key Pair Generation Mode")
        ("create-dbkey-mode,d", flag(&dbKeyMode), "DB Key Pair Generation Mode")
        ("create-all,a", flag(&allKeyMode), "All Key Pair Generation Mode")
        ("password,P", flag(&useDefaultPassword), "Default Password Applied for create-all")
        ("department-name,N", po::value<std::string>(&departmentName)->default_value(""),
         "Sepcify Department Name of Certificate DN")
        ("sitekey-directory,D",
         po::value<std::string>(&sitekeyDirectory)->default_value(generator.defaultKeyDirectory),
         "Site Key Directory Path[DBKey mode, ConsoleKey mode]")
        ("sitekey-password,S", po::value<std::string>(&sitekeyPassword),
         "Site Password[DBKey mode, ConsoleKey mode]")
        ("old-password,O", po::value<std::string>(&oldPassword),
         "Old Password[Change Password mode]")
        ("new-password,A", po::value<std::string>(&newPassword),
         "New Password[Change Password mode]")
        ("key-filepath,I", po::value<std::string>(&keyFilePath),
         "Key File(.key) Full Path[Change Password mode]")
        ("dbsid,B", po::value<std::string>(&dbSid), "Database name[DBKey mode]")
        ("loading-automation,L", flag(&loadingAutomation),
         "Automatic Load DB Key[DBKey mode, All mode]");
    // clang-format on

    po::parsed_options parsed = po::parse_command_line(argc, argv, desc);
    if (hidePasswords(parsed, argc, argv))
        fprintf(stderr,
                "Warning: passwords given on the command line can be seen by other users; "
                "leave them out to be asked for them.\n");
    po::variables_map vm;
    po::store(parsed, vm);
    po::notify(vm);

    if (vm.count("help")) {
        std::cout << kHelpHead << desc << std::flush;
        throw HelpShown();
    }
    return !(siteKeyMode || dbKeyMode || consoleKeyMode || allKeyMode || changePinMode);
}

void printBanner() {
    const std::string rule(69, '=');
    std::cout << rule << "\n"
              << " Warning:\n"
              << " Incorrect handling of certmill may lead to a malfunction of Corvane.\n"
              << " Please check the manual before attempting to make any changes.\n"
              << rule << "\n\n"
              << std::flush;
}

void wipe(std::string &s) {
    volatile char *p = s.empty() ? nullptr : &s[0];
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

}  // namespace certmill
