/*
 * Setting tables, records, modes and name tables of the core agent library (libkrel).
 *
 * Every table is a process-global fixed-capacity array plus a signed row count; rows
 * 0..count-1 are in use. Editors fill the row at index count and then raise the count; a row
 * is removed by copying the last row into its place. The tables start empty until a load.
 */
#ifndef KREL_K3_TYPES_H
#define KREL_K3_TYPES_H

#include <regex.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <string>

#include "oxu_cc-3.2/bcipher_op.h"

#define KREL_API __attribute__((visibility("default")))

#define K3_MAX_ROWS 2000
#define K3_POLICY_BUFFERS 5
#define K3_MAX_USERS 16 /* room for 16, at most 15 used */
#define K3_USED_USERS 15
#define K3_SQLTYPE_COUNT 150

typedef struct K3EncPolicyInfo {
    char policyID[17];
    int algID;
    int ivMode; /* K3_IV_FIXED or K3_IV_VARIABLE (k3_policy.h) */
    unsigned char columnKey[64];
    int keyLength;
    int encPos; /* 1-based start of the encrypted window; 0 whole values */
    int encLen; /* window length; 0 with encPos > 0 means to the end */
    int blockMode;
    int strMode;
    unsigned char encFlag[16];
    int encFlagLen;
} K3EncPolicyInfo;

typedef struct K3EncColumnInfo {
    char owner[65];
    char table[65];
    char column[65];
    char policyID[65];
} K3EncColumnInfo;

typedef struct K3EncPriv {
    char user[65];
    char owner[65];
    char table[65];
    char column[65];
    char enc_priv;
    char dec_priv;
} K3EncPriv;

typedef struct K3AccessPriv {
    char ip[41];
    char user[65];
    char owner[65];
    char table[65];
    char column[65];
    char priv;
} K3AccessPriv;

/* A query rule. Copies recompile the patterns; moves hand the compiled patterns over. */
class KREL_API K3QueryPriv {
public:
    int queryType;   /* index into sqlType; -1 none */
    int p_queryType; /* thread statement's type; -1 none */
    std::string queryPattern;
    std::string p_queryPattern;
    int decAction;
    int encAction;
    regex_t regPtn;
    regex_t p_regPtn;

    K3QueryPriv();
    ~K3QueryPriv();
    K3QueryPriv(const K3QueryPriv &o);
    K3QueryPriv(K3QueryPriv &&o) noexcept;
    K3QueryPriv &operator=(const K3QueryPriv &o);
    K3QueryPriv &operator=(K3QueryPriv &&o) noexcept;

    /* Compiles both patterns (POSIX extended); false when either does not compile or is over
     * the compile-cost bound (k3_query_cost.h), which is checked first. */
    bool compileRegex();
    /* True when the compiled patterns match the statement texts (a null text matches only an
     * empty pattern). */
    bool checkPattern(char *query, char *p_query);
    /* Appends the rule as a new g_queryPriv row (key computed, patterns compiled); false at
     * capacity, for a type outside the sqlType table or a pattern that compileRegex refuses. */
    static bool insert(K3QueryPriv &rule);
    /* Finds the first rule of the key whose patterns match; fills its actions. */
    static bool check(int queryType, int p_queryType, char *query, char *p_query, int *decAction,
                      int *encAction);
    /* Why the rule applies to no statement, or null: no type for its main statement (every
     * statement has one: OTHER takes the rest), or a thread pattern without a thread type.
     * Earlier builds stored a mistyped type word as no type. */
    const char *typeFault() const;

private:
    bool compiled_;
    bool p_compiled_;
    void freeRegex();
};

typedef struct K3QueryPrivData {
    int sqlType; /* queryType + 150 * (p_queryType + 1) */
    K3QueryPriv queryPriv;
} K3QueryPrivData;

typedef struct K3UserInfo {
    char id[65];
    char passwd[128];
    char sessionId[128];
    time_t authTime;
    int authFailCount;
    time_t authLockTime;
} K3UserInfo;

typedef struct K3TableInfo {
    char owner[65];
    char table[65];
    char demigrationCmd[3072];
    time_t migrationTime;
} K3TableInfo;

typedef struct K3LogInfo {
    int encLogFlag;
    int decLogFlag;
    int denyLog;
    int accessLog;
    int queryLog;
} K3LogInfo;

typedef enum K3AccessControlMode {
    K3_ACCESS_ALLOW_PRIOR = 0,
    K3_ACCESS_DENY_PRIOR = 1
} K3AccessControlMode;
typedef enum K3DecryptDenyMode {
    K3_DECRYPT_DENY_ERROR = 0,
    K3_DECRYPT_DENY_RAW_DATA = 1,
    K3_DECRYPT_DENY_EMPTY_DATA = 2,
    K3_DECRYPT_DENY_MASKING = 3
} K3DecryptDenyMode;
typedef enum K3KmsMode {
    K3_NO_KMS_MODE = 0,
    K3_ONLY_KMS_MODE = 1,
    K3_CACHED_KMS_MODE = 2
} K3KmsMode;

/* Administrator and key record filled by the key manager. */
typedef struct _stAdmin {
    char listenIpR[48];
    int listenPortR;
    char listenIp[48];
    int listenPort;
    char consoleCertFile[512];
    char consoleKeyFile[512];
    char consoleKeyPassword[64];
    char dbCertFile[512];
    char dbKeyFile[512];
    char dbKeyPassword[64];
    char siteCertFile[512];
    char siteKeyFile[512];
    char siteKeyPassword[64];
    char dbSid[64];
    char dbUser[64];
    char dbPassword[64];
} _stAdmin;

/* The key manager's System V segment: lengths (host byte order) and enciphered key pair. */
typedef struct KeyPairSegment {
    uint32_t priKeyLen;
    unsigned char priKey[2048];
    uint32_t certLen;
    unsigned char cert[2052];
} KeyPairSegment;

/* Both records are shared with programs built separately (and on i386): their layout is fixed. */
static_assert(sizeof(_stAdmin) == 3560, "_stAdmin layout");
static_assert(sizeof(KeyPairSegment) == 4108 && offsetof(KeyPairSegment, certLen) == 2052,
              "KeyPairSegment layout");

/* ---- the tables ---------------------------------------------------------------------- */
extern KREL_API K3EncPolicyInfo g_encPolicyArray[K3_POLICY_BUFFERS][K3_MAX_ROWS];
extern KREL_API BCipherKey *g_makeKeyArray[K3_POLICY_BUFFERS][K3_MAX_ROWS];
extern KREL_API int g_numberOfEncPolicy[K3_POLICY_BUFFERS];
extern KREL_API int g_encPolicyArray_flag;

extern KREL_API K3EncColumnInfo g_encColumnInfoArray[K3_MAX_ROWS];
extern KREL_API int g_numberOfEncColumn;
extern KREL_API K3EncPriv g_encPrivArray[K3_MAX_ROWS];
extern KREL_API int g_numberOfEncPriv;
extern KREL_API K3AccessPriv g_accessPrivArray[K3_MAX_ROWS];
extern KREL_API int g_numberOfAccessPriv;
extern KREL_API K3QueryPrivData g_queryPriv[K3_MAX_ROWS];
extern KREL_API int g_numberOfQueryPriv;
extern KREL_API K3UserInfo g_userInfo[K3_MAX_USERS];
extern KREL_API int g_numberOfUserInfo;
extern KREL_API K3TableInfo g_tableInfo[K3_MAX_ROWS];
extern KREL_API int g_numberOftableInfo;

/* ---- single values --------------------------------------------------------------------- */
extern KREL_API K3LogInfo g_logInfo;
extern KREL_API K3KmsMode g_kmsMode;
extern KREL_API K3AccessControlMode g_accessControlMode;
extern KREL_API K3DecryptDenyMode g_decryptDenyMode;
extern KREL_API int g_doubleEncryptMode; /* 0 ERROR, 1 PASS */

/* ---- change markers: identify the file version last loaded ------------------------------ */
extern KREL_API char g_last_column_KrelFileChkStr[32];
extern KREL_API char g_last_policy_KrelFileChkStr[32];
extern KREL_API char g_last_privilege_KrelFileChkStr[32];
extern KREL_API char g_last_access_KrelFileChkStr[32];
extern KREL_API char g_last_queryPriv_KrelFileChkStr[32];

/* ---- name tables (index = the number stored in the rows; null entries unused) ----------- */
extern KREL_API const char *const *K3EncryptionAlgorithmStr; /* 52 entries */
extern KREL_API const char *K3EncryptionIVTypeStr[2];
extern KREL_API const char *K3EncryptionBlockModeTypeStr[12];
extern KREL_API const char *K3EncryptionBlockModeTypeStrSupport[5];
extern KREL_API const char *K3EncryptionStrModeStr[3];
extern KREL_API const char *K3DecryptDenyModeStr[5];
extern KREL_API const char *sqlType[K3_SQLTYPE_COUNT];

#define K3_ALG_NAME_COUNT 52

#endif
