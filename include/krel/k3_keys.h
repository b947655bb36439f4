/*
 * Key files, passwords, the key manager's segment cipher and the agent channel of libkrel.
 * File names and formats: krel/FORMATS.md. Results: 0 success unless stated.
 *
 * The install (KREL_INST_HOME) holds the secrets these use, made by krel_setup:
 *   key/krel_segment.key  the segment cipher's 24-byte key and 16-byte IV
 *   key/krel_agent.psk    the agents' 32-byte credential for the channel
 *   key/krel_autoload     key passwords stored for automatic load, wrapped under the install KEK
 *   key/krel_default.pin  the default key password, written by the administrator (0600)
 */
#ifndef KREL_K3_KEYS_H
#define KREL_K3_KEYS_H

#include <initializer_list>
#include <stdexcept>
#include <string>

#include "k3_types.h"

extern "C" {

/* ---- passwords ------------------------------------------------------------------------- */
/* 1 when the text holds three equal characters in a row ("aaa") or three consecutive ones,
 * up or down ("abc", "321"); else 0. A null text gives 1. */
KREL_API int checkPinRule(const char *pin);
/* 0 when the text has 9 to 63 printable ASCII characters (0x21-0x7E) with at least one letter
 * and one digit; else the first rule it breaks: -1 fewer than 9 characters (or a null text),
 * -2 more than 63, -3 a character outside 0x21-0x7E, -4 no letter or no digit. */
KREL_API int checkPinSyntax(const char *pin);
/* The default key password from key/krel_default.pin (one line) into out (size bytes,
 * terminated). 0; -1 missing, unreadable or refused as a key file (README, install directory);
 * -2 not a regular file of mode 0600; -3 does not fit or holds a NUL. */
KREL_API int krelGetDefaultPin(char *out, unsigned size);

/* ---- key files --------------------------------------------------------------------------- */
/* Every key, certificate and install secret read here must be a file that only this user, root
 * or the install's owner could have put there or changed (README, "Install directory and
 * logging group"); a refused file fails the call as a missing one does, and "libkrel: <file>
 * cannot be used: <reason>" goes to standard error once per process and reason. */
/* Loads an encrypted PKCS #8 key and its certificate. The password already in buffer (64
 * bytes) is tried first; when it is empty or wrong, one is read from the descriptor named by
 * KREL_PASSWORD_FD, else asked on /dev/tty with echo off (the prompt names label). 0 only when
 * the key decrypts and matches the certificate; the password is left in buffer for the caller
 * to wipe. key and cert (either may be null) receive new values the caller frees with
 * ASN_Delete: a PrivateKeyInfo and a Certificate. */
KREL_API int getKeyPair(const char *label, void **key, void **cert, const char *keyPath,
                        const char *certPath, char *buffer);
/* getKeyPair, saying why it failed: why (whySize bytes) gets the reason, and a refused file is
 * not reported on standard error. -1 a file is missing, refused or no certificate ("<path> is
 * missing"); -2 the password does not open the key, nothing was typed at the terminal, or the
 * key is not the certificate's (the reason names keyPath); -3 no password can come: no terminal
 * and no KREL_PASSWORD_FD, or its descriptor cannot be read, is used up or gave an empty or
 * over-long line (the reason says which, without the key's name). getKeyPair answers the same
 * codes. */
KREL_API int krelGetKeyPair(const char *label, void **key, void **cert, const char *keyPath,
                            const char *certPath, char *buffer, char *why, unsigned whySize);
/* 0 only when both certificates load, the second is issued by the first and valid now, and
 * the first is a CA (cA TRUE) valid now. */
KREL_API int checkCertChain(const char *caFile, const char *certFile);
/* Fills the DB key set (krel_db.cer, krel_db.key) and the site key set (krel_site.cer,
 * krel_site.key) of admin with the names relative to <installDir>/key and their passwords:
 * from the automatic-load store, else as getKeyPair asks. Each password is proven by decrypting
 * its key and matching the certificate; -1 otherwise (the record's password fields wiped).
 * cfgName is not used. */
KREL_API int getSaKey(_stAdmin *admin, char *installDir, char *cfgName);
/* getSaKey, saying why it failed: why (whySize bytes) gets one line naming the key (the DB or
 * the site key, with its file) and what failed: its files, its password, or the password
 * source (none stored, no terminal, KREL_PASSWORD_FD unset, unreadable or used up). */
KREL_API int krelGetSaKey(_stAdmin *admin, char *installDir, char *why, unsigned whySize);

/* ---- key manager --------------------------------------------------------------------------- */
/* Enciphers a segment blob: ARIA-192-CBC with PKCS #7 padding under the install's segment key
 * and IV. *outLen is the room of out on entry, never exceeded, and the length on return.
 * -1 bad argument or no install secret; -2 out too small (nothing written). */
KREL_API int EncryptSharedData(unsigned char *out, unsigned *outLen, unsigned char *in, int inLen);
/* The reverse, for agents; same conventions, -3 for a blob that does not decrypt. */
KREL_API int krelDecryptSharedData(unsigned char *out, unsigned *outLen, const unsigned char *in,
                                   int inLen);
/* The segment key and IV (for a program that exports randKey and randiv): 0 or -1. */
KREL_API int krelLoadSegmentSecret(unsigned char key[24], unsigned char iv[16]);
/* Server side of the authenticated key agreement on a connected socket: 0 with key filled and
 * *value the group's number (14); -1 on any failure, key untouched. */
KREL_API int createChannelR2(int socket, unsigned char key[24], int *value);
/* The agent's side: 0 with key filled, -1 on any failure. */
KREL_API int krelChannelConnect(int socket, unsigned char key[24]);
/* A server may answer for the channel's first frames itself (FORMATS.md, "Agent channel"), so
 * that a peer which cannot prove the credential costs it one read and one MAC. A gate holds the
 * install's agent credential, loaded once: krelChannelGateOpen gives NULL without it (why,
 * whySize bytes, says what is wrong with the file). krelChannelChallenge writes frame 0 for a
 * new connection (a fresh nonce, with the frame's length): 0 or -1. krelChannelHello tells what
 * the first n bytes an agent sent are: 1 a whole frame 1 (KREL_CHANNEL_HELLO_BYTES with its
 * length), 0 the beginning of one, -1 never one. krelChannelProven: 1 when a whole frame 1
 * proves the credential for that frame 0, else -1. createChannelR2Hello is createChannelR2 on a
 * connection whose frames 0 and 1 were sent and read: the agreement must end within withinMs
 * milliseconds, and the agent's tag arrive within answerMs of the server's reply. */
#define KREL_CHANNEL_CHALLENGE_BYTES 40
#define KREL_CHANNEL_HELLO_BYTES 328
typedef struct KrelChannelGate KrelChannelGate;
KREL_API KrelChannelGate *krelChannelGateOpen(char *why, unsigned whySize);
KREL_API void krelChannelGateClose(KrelChannelGate *gate);
KREL_API int krelChannelChallenge(unsigned char challenge[KREL_CHANNEL_CHALLENGE_BYTES]);
KREL_API int krelChannelHello(const unsigned char *p, size_t n);
KREL_API int krelChannelProven(const KrelChannelGate *gate,
                               const unsigned char challenge[KREL_CHANNEL_CHALLENGE_BYTES],
                               const unsigned char hello[KREL_CHANNEL_HELLO_BYTES]);
KREL_API int createChannelR2Hello(const KrelChannelGate *gate, int socket,
                                  const unsigned char challenge[KREL_CHANNEL_CHALLENGE_BYTES],
                                  const unsigned char hello[KREL_CHANNEL_HELLO_BYTES], int withinMs,
                                  int answerMs, unsigned char key[24], int *value);
}

/* Key pair and certificate generator: RSA-2048 keys, a self-signed site CA certificate and
 * console and DB certificates issued by it (SHA-256). Keys are written as encrypted PKCS #8
 * files (mode 0600), certificates as DER ".cer" files (0644); an existing key file is never
 * replaced. Every method throws Exception on failure. */
class KREL_API K3KeyForge {
public:
    class Exception : public std::runtime_error {
    public:
        explicit Exception(const std::string &what) : std::runtime_error(what) {}
    };

    bool silent;
    unsigned defaultValidity; /* years */
    std::string defaultCountryName;
    std::string defaultKeyDirectory; /* $KREL_INST_HOME/key */
    std::string defaultOrganizationName;
    std::string defaultDepartmentName;

    explicit K3KeyForge(bool silent = false);

    /* The checks of a request for new key pairs, in this order: the directory exists, belongs
     * to this user (the new files are made for their maker alone), passes the checks every
     * program makes of the key files in it (file_trust rules, README), takes new files and holds
     * nothing a stopped run left (else the refusal says how to undo that run); it holds no key
     * file of the given names ("krel_site" for krel_site.key ...); the validity is
     * one year or more and ends by 9999; the country is two letters; the site key pair in
     * siteKeyDirectory (when not empty) can be read; with automaticLoad, when the store is to
     * take a password (below), the install's key directory passes as the directory above and
     * its key-encryption key and password store can be used. Every create method runs them; a
     * tool calls them before it asks for a password. A create method writes every file of its
     * request or none: a failure on the way leaves no key, certificate or stored password
     * behind, and stop signals wait until the files are in place (krel/FORMATS.md). With
     * automaticLoad the store takes the passwords of the install's own keys only: the new DB
     * key's when it is the install's key/krel_db.key, and the site key's with it when that one
     * (made beside it, or in siteKeyDirectory) is the install's key/krel_site.key; unless
     * silent, a key file it does not follow is named as for changePin. It replaces only the
     * password store it read (or puts one only where there was and is none): when another run
     * changed the store meanwhile, nothing is written and the refusal says so. */
    static void checkRequest(const std::string &directory,
                             std::initializer_list<const char *> keyNames,
                             const std::string &country, unsigned validity,
                             const std::string &siteKeyDirectory = std::string(),
                             bool automaticLoad = false);
    /* The checks of a password change that need no password: the key file's directory takes
     * new files and holds nothing a stopped run left and, for the install's own DB or site key
     * with automaticLoad or a store that holds its password, the store can be rewritten (as for
     * checkRequest). */
    static void checkPinChange(const std::string &keyFile, bool automaticLoad);

    void createSiteCnKs(const std::string &password, const std::string &directory,
                        const std::string &country, const std::string &organization,
                        const std::string &department, unsigned validity);
    void createConsoleCnKs(const std::string &password, const std::string &siteKeyDirectory,
                           const std::string &siteKeyPassword, const std::string &directory,
                           const std::string &country, const std::string &organization,
                           unsigned validity);
    void createDBCnKs(const std::string &password, const std::string &dbSid,
                      const std::string &siteKeyDirectory, const std::string &siteKeyPassword,
                      bool automaticLoad, const std::string &directory, const std::string &country,
                      const std::string &organization, const std::string &department,
                      unsigned validity);
    void createCnKs(const std::string &dbPassword, const std::string &consolePassword,
                    const std::string &sitePassword, const std::string &dbSid, bool automaticLoad,
                    const std::string &directory, const std::string &country,
                    const std::string &organization, const std::string &department,
                    unsigned validity);
    /* The new key file takes the old one's owner, group and mode; the stored password follows
     * the install's own DB or site key file only (a copy elsewhere changes alone). It replaces
     * only the key file, and the store, it read: when another run replaced one of them
     * meanwhile, or is putting its own in place, nothing changes and the refusal says so. Unless
     * silent, says so when the store changed, and when automaticLoad was asked for a key that is
     * not the install's. */
    void changePin(const std::string &newPassword, const std::string &keyFile,
                   const std::string &oldPassword, bool automaticLoad);
};

#endif
