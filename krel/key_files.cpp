// Key files and certificates: opening a key pair, password input, checkCertChain, getKeyPair,
// getSaKey; see k3_keys.h.
#include "key_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "file_trust.h"
#include "internal.h"
#include "krel/k3_keys.h"
#include "oxu_ce-3.2/oid_registry.h"
#include "oxu_ce-3.2/pkcs8.h"
#include "oxu_ce-3.2/x509_ext.h"
#include "oxu_ce-3.2/x509_exttypes.h"

namespace krel {

namespace {

const int kTtyTries = 3;

enum class Line { ok, end, empty, tooLong, error };

// One line from fd, byte by byte so a second caller reads the next line. Anything but ok leaves
// out wiped; a line that does not fit is consumed whole. *err: errno of a failed read.
Line readLine(int fd, char out[kPasswordRoom], int *err) {
    size_t n = 0;
    bool fits = true, any = false;
    char c;
    for (;;) {
        ssize_t r = read(fd, &c, 1);
        if (r < 0) {
            *err = errno;
            wipe(out, kPasswordRoom);
            return Line::error;
        }
        if (r == 0) break;
        any = true;
        if (c == '\n') break;
        if (n + 1 < kPasswordRoom)
            out[n++] = c;
        else
            fits = false;
    }
    if (n > 0 && out[n - 1] == '\r') --n;
    out[n] = '\0';
    Line got = !any ? Line::end : !fits ? Line::tooLong : n == 0 ? Line::empty : Line::ok;
    if (got != Line::ok) wipe(out, kPasswordRoom);
    return got;
}

// A line from the descriptor named by KREL_PASSWORD_FD: 0, or -3 (nothing more can come from it).
int readFromDescriptor(const char *fdText, char out[kPasswordRoom], std::string &why) {
    char *end = nullptr;
    errno = 0;
    long fd = strtol(fdText, &end, 10);
    if (errno != 0 || *end != '\0' || fd < 0 || fd >= 1 << 20) {
        why = std::string("KREL_PASSWORD_FD [") + fdText + "] names no file descriptor";
        return -3;
    }
    const std::string source = "descriptor " + std::to_string(fd) + " (KREL_PASSWORD_FD)";
    // A descriptor the program was given has no close-on-exec flag: one that has it, or that
    // is not open, is none the caller handed over, and may be a file of the program's own (a
    // closed 3 is the next file it opens).
    int flags = fcntl((int)fd, F_GETFD);
    if (flags < 0 || (flags & FD_CLOEXEC) != 0) {
        why = source + " cannot be read: it was not open when the program started";
        return -3;
    }
    int err = 0;
    switch (readLine((int)fd, out, &err)) {
    case Line::ok: return 0;
    case Line::error: why = source + " cannot be read (" + strerror(err) + ")"; break;
    case Line::end: why = source + " has no password line left"; break;
    case Line::empty: why = source + " gave an empty line"; break;
    case Line::tooLong:
        why = "a line of " + source + " is longer than " + std::to_string(kPasswordRoom - 1) +
              " characters";
        break;
    }
    return -3;
}

// The fault of a key pair that openKeyPair could not read (-1), for a message.
std::string fileFault(const std::string &keyPath, const std::string &certPath) {
    for (const std::string &path : {keyPath, certPath}) {
        std::string real, reason;
        Trust t = checkFile(path, real, reason);
        if (t == Trust::missing) return path + " is missing";
        if (t != Trust::usable) return path + " cannot be used: " + reason;
    }
    return certPath + " holds no certificate";
}

}  // namespace

bool trustedFile(const std::string &path, std::string &real, std::string *why) {
    std::string reason;
    Trust t = checkFile(path, real, reason);
    if (t == Trust::usable) return true;
    if (why)
        *why = reason;
    else if (t == Trust::refused)
        reportRefusal(path + " cannot be used: " + reason);
    return false;
}

int openKeyPair(const std::string &keyPath, const std::string &certPath, const char *password,
                AsnPtr<PrivateKeyInfo> &key, AsnPtr<Certificate> &cert, std::string *why) {
    std::string keyReal, certReal;
    if (!trustedFile(keyPath, keyReal, why) || !trustedFile(certPath, certReal, why)) return -1;
    AsnPtr<Certificate> c(CERT_NewFromFile(certReal.c_str()));
    if (!c) return -1;
    // An empty password would read the file as an unencrypted key: never what a key file is.
    if (!password || !password[0]) return -2;
    AsnPtr<PrivateKeyInfo> k(PIEX_GetPKInfoFromFile(keyReal.c_str(), password));
    if (!k) return -2;
    if (CERT_CheckKeyPair(c.get(), k.get(), nullptr) != 0) return kNotTheCertificatesKey;
    key = std::move(k);
    cert = std::move(c);
    return 0;
}

int readPassword(const char *label, char out[kPasswordRoom], std::string &why) {
    const char *fdText = getenv("KREL_PASSWORD_FD");
    if (fdText && fdText[0]) return readFromDescriptor(fdText, out, why);
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        why = "there is no terminal and KREL_PASSWORD_FD is not set";
        return -3;
    }
    char prompt[160];
    int pl = snprintf(prompt, sizeof prompt, "Password of the %s key: ", label ? label : "");
    if (pl > 0 && write(tty, prompt, (size_t)pl) < 0) {}
    struct termios saved, quiet;
    bool restore = tcgetattr(tty, &saved) == 0;
    if (restore) {
        quiet = saved;
        quiet.c_lflag &= ~(tcflag_t)ECHO;
        tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    int err = 0;
    Line got = readLine(tty, out, &err);
    if (restore) tcsetattr(tty, TCSAFLUSH, &saved);
    if (write(tty, "\n", 1) < 0) {}
    close(tty);
    if (got == Line::ok) return 0;
    why = got == Line::tooLong ? "a password of more than " + std::to_string(kPasswordRoom - 1) +
                                     " characters was typed"
                               : "no password was typed";
    return -2;
}

int askKeyPair(const char *label, const std::string &what, const char *keyPath,
               const char *certPath, char *buffer, AsnPtr<PrivateKeyInfo> &k,
               AsnPtr<Certificate> &c, std::string *why) {
    // Without a caller that takes the reason, a refused file is reported (trustedFile).
    std::string quiet;
    buffer[kPasswordRoom - 1] = '\0';
    int rc = openKeyPair(keyPath, certPath, buffer, k, c, why ? &quiet : nullptr);
    std::string fault;
    for (int i = 0; rc == -2 && i < kTtyTries; ++i) {
        wipe(buffer, kPasswordRoom);
        fault.clear();
        rc = readPassword(label, buffer, fault);
        if (rc == -2) fault += " for " + what;
        if (rc != 0) break;
        rc = openKeyPair(keyPath, certPath, buffer, k, c);
        if (rc == -2) fault = "the password does not open " + what;
        // A descriptor gives one answer per key; only a person at the terminal tries again.
        if (getenv("KREL_PASSWORD_FD")) break;
    }
    // A key that opens but is not the certificate's: no other password can mend that.
    if (rc == kNotTheCertificatesKey) {
        fault = what + " is not the key of " + certPath;
        rc = -2;
    }
    if (why && rc != 0) *why = rc == -1 ? fileFault(keyPath, certPath) : fault;
    return rc;
}

}  // namespace krel

extern "C" {

int getKeyPair(const char *label, void **key, void **cert, const char *keyPath,
               const char *certPath, char *buffer) {
    return krelGetKeyPair(label, key, cert, keyPath, certPath, buffer, nullptr, 0);
}

int krelGetKeyPair(const char *label, void **key, void **cert, const char *keyPath,
                   const char *certPath, char *buffer, char *why, unsigned whySize) {
    if (why && whySize) why[0] = '\0';
    if (!keyPath || !certPath || !buffer) return -1;
    krel::AsnPtr<PrivateKeyInfo> k;
    krel::AsnPtr<Certificate> c;
    std::string reason;
    int rc = krel::askKeyPair(label, keyPath, keyPath, certPath, buffer, k, c,
                              why && whySize ? &reason : nullptr);
    if (rc != 0) {
        if (why && whySize) krel::copyField(why, whySize, reason.c_str());
        return rc;
    }
    if (key) *key = k.release();
    if (cert) *cert = c.release();
    return 0;
}

int checkCertChain(const char *caFile, const char *certFile) {
    if (!caFile || !certFile) return -1;
    std::string caReal, certReal;
    if (!krel::trustedFile(caFile, caReal, nullptr) ||
        !krel::trustedFile(certFile, certReal, nullptr))
        return -1;
    krel::AsnPtr<Certificate> ca(CERT_NewFromFile(caReal.c_str())),
        cert(CERT_NewFromFile(certReal.c_str()));
    if (!ca || !cert) return -1;
    time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    if (CERT_Verify(cert.get(), ca.get(), now, nullptr, nullptr) != 0 ||
        CERT_VerifyTime(ca.get(), &utc) != 0)
        return -1;
    // The issuer must be a CA: an end-entity key signing certificates proves nothing.
    int critical = 0;
    krel::AsnPtr<BasicConstraints> bc(
        ca->tbsCertificate->extensions
            ? (BasicConstraints *)_Extensions_GetByType(&critical, ca->tbsCertificate->extensions,
                                                        AD_BasicConstraints, Nid_basicConstraints)
            : nullptr);
    if (!bc || !bc->cA || ASNBool_Get(bc->cA) != 1) return -1;
    return 0;
}

int getSaKey(_stAdmin *admin, char *installDir, char *) {
    return krelGetSaKey(admin, installDir, nullptr, 0);
}

int krelGetSaKey(_stAdmin *admin, char *installDir, char *why, unsigned whySize) {
    if (why && whySize) why[0] = '\0';
    if (!admin || !installDir) return -1;
    std::string dir = std::string(installDir) + "/key/";
    struct Set {
        const char *name, *label;
        char *certFile, *keyFile, *password;
    } sets[] = {
        {"db", "DB", admin->dbCertFile, admin->dbKeyFile, admin->dbKeyPassword},
        {"site", "site", admin->siteCertFile, admin->siteKeyFile, admin->siteKeyPassword},
    };
    for (Set &s : sets) {
        snprintf(s.certFile, sizeof admin->dbCertFile, "krel_%s.cer", s.name);
        snprintf(s.keyFile, sizeof admin->dbKeyFile, "krel_%s.key", s.name);
        krel::wipe(s.password, krel::kPasswordRoom);
        bool stored = krel::autoloadGet(s.name, s.password) == 0;
        if (!stored) krel::wipe(s.password, krel::kPasswordRoom);
        // A stored password is proven like a typed one; the key pair asks when it fails.
        const std::string keyPath = dir + s.keyFile, certPath = dir + s.certFile;
        const std::string what = std::string("the ") + s.label + " key " + keyPath;
        krel::AsnPtr<PrivateKeyInfo> k;
        krel::AsnPtr<Certificate> c;
        std::string reason;
        int rc = krel::askKeyPair(s.label, what, keyPath.c_str(), certPath.c_str(), s.password, k,
                                  c, why && whySize ? &reason : nullptr);
        if (rc == 0) continue;
        for (Set &w : sets) krel::wipe(w.password, krel::kPasswordRoom);
        if (rc == -1)
            reason = std::string("the ") + s.label + " key pair cannot be read: " + reason;
        else if (rc == -3)
            reason = "no password for " + what + ": " +
                     (stored ? "the one stored in key/krel_autoload does not open it; "
                             : "none is stored in key/krel_autoload; ") +
                     reason;
        if (why && whySize) krel::copyField(why, whySize, reason.c_str());
        return -1;
    }
    return 0;
}

}  // extern "C"
