// The process-global setting tables and name tables (the algorithm and mode names are read
// from policy_algorithms.h); see k3_types.h.
#include "krel/k3_types.h"

#include "policy_algorithms.h"

// Defines the process-wide storage for settings and the name tables that turn a numeric setting
// into text. The setting arrays have fixed capacity, and int counts defined beside them start at
// zero, so the tables begin empty. Algorithm and block-mode names are taken from the krel tables
// instead of being spelled again here, while the remaining names are literals whose position is
// their index.
K3EncPolicyInfo g_encPolicyArray[K3_POLICY_BUFFERS][K3_MAX_ROWS];
// Null until a key is stored; has the same buffer and row dimensions as g_encPolicyArray.
BCipherKey *g_makeKeyArray[K3_POLICY_BUFFERS][K3_MAX_ROWS];
int g_numberOfEncPolicy[K3_POLICY_BUFFERS];
int g_encPolicyArray_flag;

K3EncColumnInfo g_encColumnInfoArray[K3_MAX_ROWS];
int g_numberOfEncColumn;
K3EncPriv g_encPrivArray[K3_MAX_ROWS];
int g_numberOfEncPriv;
K3AccessPriv g_accessPrivArray[K3_MAX_ROWS];
int g_numberOfAccessPriv;
K3QueryPrivData g_queryPriv[K3_MAX_ROWS];
int g_numberOfQueryPriv;
K3UserInfo g_userInfo[K3_MAX_USERS];
int g_numberOfUserInfo;
K3TableInfo g_tableInfo[K3_MAX_ROWS];
int g_numberOftableInfo;

K3LogInfo g_logInfo;
K3KmsMode g_kmsMode = K3_NO_KMS_MODE;
K3AccessControlMode g_accessControlMode = K3_ACCESS_ALLOW_PRIOR;
K3DecryptDenyMode g_decryptDenyMode = K3_DECRYPT_DENY_ERROR;
int g_doubleEncryptMode;

// Each of these starts as an empty string and has room for 31 characters plus the terminator.
char g_last_column_KrelFileChkStr[32];
char g_last_policy_KrelFileChkStr[32];
char g_last_privilege_KrelFileChkStr[32];
char g_last_access_KrelFileChkStr[32];
char g_last_queryPriv_KrelFileChkStr[32];

const char *const *K3EncryptionAlgorithmStr = krel::kAlgorithmNames.at;
const char *K3EncryptionIVTypeStr[2] = {"FIV", "VIV"};

namespace {
using krel::kModeNames;
constexpr krel::OfferedModes kOffered = krel::offeredBlockModes();
// The arrays below spell out 12 and 5 elements by hand, so a changed mode list stops the build
// here instead of leaving names out or indexing past the end.
static_assert(krel::kModeCount == 12 && kOffered.count == 5, "exported mode-name widths");
}  // namespace

const char *K3EncryptionBlockModeTypeStr[12] = {
    kModeNames[0], kModeNames[1], kModeNames[2], kModeNames[3], kModeNames[4],  kModeNames[5],
    kModeNames[6], kModeNames[7], kModeNames[8], kModeNames[9], kModeNames[10], kModeNames[11]};
const char *K3EncryptionBlockModeTypeStrSupport[5] = {
    kOffered.at[0], kOffered.at[1], kOffered.at[2], kOffered.at[3], kOffered.at[4]};
const char *K3EncryptionStrModeStr[3] = {"RAW", "BASE64", "HEXSTRING"};
// Four names, at 0 to 3, then a null that a walk over the table can stop at.
const char *K3DecryptDenyModeStr[5] = {"ERROR", "RAW_DATA", "EMPTY_DATA", "MASKING", nullptr};
// Order matters: "SELECT" is 0 and "OTHER" is 21. More names than K3_SQLTYPE_COUNT would not
// compile, but fewer would leave null entries at the end.
const char *sqlType[K3_SQLTYPE_COUNT] = {
    "SELECT",   "INSERT",  "UPDATE",  "DELETE", "REPLACE", "CREATE", "ALTER",  "DROP",
    "TRUNCATE", "CALL",    "LOAD",    "SET",    "SHOW",    "GRANT",  "REVOKE", "LOCK",
    "UNLOCK",   "PREPARE", "EXECUTE", "DO",     "HANDLER", "OTHER"};
