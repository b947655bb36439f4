// Login with the console key pair, looked for in three places.
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "console_state.h"
#include "krel/k3_env.h"
#include "krel/k3_keys.h"
#include "plume/plume.h"

namespace {

const char kKeyName[] = "krel_console.key";
const char kCertName[] = "krel_console.cer";
constexpr size_t kPathSize = 512;

// The home of the password-database entry, not $HOME: a changed environment must not move
// the key pair the console trusts.
const char *homeDir() {
    struct passwd *pw = getpwuid(getuid());
    if (pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    return getenv("HOME");
}

std::string capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = char(text[0] - 'a' + 'A');
    return text;
}

}  // namespace

int checkLogin(_stAdmin *admin, char *installDir) {
    const char *home = homeDir();
    if (home == nullptr) home = "";
    if (strlen(home) + strlen("/.krel/") + sizeof kKeyName > kPathSize) {
        printf("The home directory is too long: %s\n", home);
        return -1;
    }
    snprintf(admin->consoleKeyFile, sizeof admin->consoleKeyFile, "%s", kKeyName);
    snprintf(admin->consoleCertFile, sizeof admin->consoleCertFile, "%s", kCertName);
    const std::string site = std::string(installDir) + "/key/krel_site.cer";
    const std::string homeKeys = std::string(home) + "/.krel/";
    const std::string installKeys = std::string(installDir) + "/key/";
    const std::string places[3][2] = {
        {kKeyName, kCertName},
        {homeKeys + kKeyName, homeKeys + kCertName},
        {installKeys + kKeyName, installKeys + kCertName},
    };
    char buffer[64] = {};
    bool found = false;
    int result = -1;
    for (const auto &place : places) {
        const char *key = place[0].c_str(), *cert = place[1].c_str();
        if (access(key, R_OK) != 0 || access(cert, R_OK) != 0) continue;
        found = true;
        char why[1024];
        const int opened =
            krelGetKeyPair("Console-key", nullptr, nullptr, key, cert, buffer, why, sizeof why);
        if (opened == 0) {
            if (checkCertChain(site.c_str(), cert) == 0) {
                result = 0;
                break;
            }
            printf("Invalid key chain (%s, %s).\n", site.c_str(), cert);
            auditRecord(PLK_LEVEL_ERROR, "Invalid key chain (%s, %s).", {site.c_str(), cert});
        } else if (opened == -3) {
            // Nothing more can come from the password source: no place can be opened then. Said
            // once, instead of a failed decryption per place.
            printf("No password for the console key: %s.\n", why);
            const std::string record =
                std::string("Login failed: no password for the console key (") + why + ").";
            auditRecord(PLK_LEVEL_ERROR, record.c_str());
            break;
        } else {
            printf("private key decryption Failed. %s.\n", capitalised(why).c_str());
            auditRecord(PLK_LEVEL_ERROR,
                        "Login failed for decoding Security Agent public key pair.");
        }
        if (g_signal != 0) break;
    }
    explicit_bzero(buffer, sizeof buffer);
    if (!found) {
        printf("Security Agent public key pair file does not exist.\n");
        auditRecord(PLK_LEVEL_ERROR, "Security Agent public key pair file does not exist.");
    }
    return result;
}
