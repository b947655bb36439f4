// Helpers shared by the key-file calls and the key generator (key_files.cpp, autoload.cpp).
#ifndef KREL_KEY_FILES_H
#define KREL_KEY_FILES_H

#include <stddef.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "oxu_ce-3.2/asn1.h"
#include "oxu_ce-3.2/pk_key.h"
#include "oxu_ce-3.2/x509_cert.h"

namespace krel {

// Values of the ASN.1 runtime, released with ASN_Delete; private keys are wiped first.
struct AsnDeleter {
    template <class T>
    void operator()(T *v) const {
        ASN_Delete((ASN *)v);
    }
    void operator()(PrivateKeyInfo *k) const {
        if (k) PrivateKeyInfo_Wipe(k);
        ASN_Delete((ASN *)k);
    }
};
template <class T>
using AsnPtr = std::unique_ptr<T, AsnDeleter>;
template <class T>
T *newValue(const ASNDescriptor *d) {
    return (T *)((ASNNewFunc)d[0].type)(d, nullptr, 0);
}

// Longest key password plus its terminator: the callers' buffers hold 64 bytes.
const size_t kPasswordRoom = 64;

// Whether path passes file_trust.h; real receives it with its links resolved. A refusal goes to
// *why, or without why is reported (reportRefusal).
bool trustedFile(const std::string &path, std::string &real, std::string *why);

// Decrypts keyPath with password and checks it against the certificate in certPath.
// 0 with both values handed out; -1 a file is missing or refused (the reason in *why, as for
// trustedFile) or no certificate; -2 the password does not decrypt the key;
// kNotTheCertificatesKey the key is not the certificate's.
const int kNotTheCertificatesKey = -5;
int openKeyPair(const std::string &keyPath, const std::string &certPath, const char *password,
                AsnPtr<PrivateKeyInfo> &key, AsnPtr<Certificate> &cert, std::string *why = nullptr);

// A password from the descriptor named by KREL_PASSWORD_FD (one line), else from /dev/tty with
// echo off after a prompt naming label. 0; -2 nothing usable was typed; -3 none can come (no
// terminal and no descriptor, or the descriptor cannot be read or is used up). why says which.
int readPassword(const char *label, char out[kPasswordRoom], std::string &why);

// getKeyPair's work (k3_keys.h): the password in buffer, else asked for. what names the key
// file in the reasons ("the DB key <path>"). With why, the reason of a failure goes there (for
// -3 the password source's fault alone) instead of refusals reported on standard error.
int askKeyPair(const char *label, const std::string &what, const char *keyPath,
               const char *certPath, char *buffer, AsnPtr<PrivateKeyInfo> &k,
               AsnPtr<Certificate> &c, std::string *why);

// Key passwords stored for automatic load, by key set ("db", "site"): 0 or -1.
int autoloadGet(const char *set, char out[kPasswordRoom]);
// The store with these sets' passwords in place of the ones it holds, added to files for the
// caller to commit with the rest of its files, through keyDir (the install's key directory,
// reached by the caller): 0 or -1.
class StagedFiles;
class DirFd;
struct AutoloadEntry {
    const char *set;
    const char *password;
};
int autoloadStage(StagedFiles &files, const DirFd &keyDir,
                  std::initializer_list<AutoloadEntry> entries);
// What keeps this process from reading and rewriting the store (no install, a key-encryption
// key or a store it cannot use), or "".
std::string autoloadProblem();
// 1 when the store holds a password for set, 0 when it does not (or there is no store), -1
// when a store exists that cannot be read.
int autoloadHolds(const char *set);
// The same of the store file `store` (another install's, or a copy), read without a report.
int autoloadHoldsAt(const std::string &store, const char *set);

}  // namespace krel

#endif
