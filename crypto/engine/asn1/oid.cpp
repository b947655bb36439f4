// OID registry lookups and dotted text (see oid.h).
#include "oxu_ce-3.2/oid.h"

#include <stdio.h>

#include "asn1_internal.h"

#include "gen/oid_registry.inc"

// Orders object identifiers and translates between them, registry numbers (nids) and text. The
// order goes by the first differing arc, then by length, so 1.2 comes before 1.2.840. Oid_GetNid's
// binary search depends on OidToNidTable being sorted in exactly this order, while the opposite
// direction indexes NidTable directly by nid. Printing tries the registry name first and falls
// back to dotted numbers; reading text fills an Oid that the same search can then look up.
int Oid_Compare(const Oid *a, const Oid *b) {
    int n = a->len < b->len ? a->len : b->len;
    for (int i = 0; i < n; i++)
        if (a->arcs[i] != b->arcs[i]) return a->arcs[i] < b->arcs[i] ? -1 : 1;
    return a->len < b->len ? -1 : a->len > b->len ? 1 : 0;
}

// Returns the nid, 0 for an unknown or malformed identifier, or -1 for an unregistered one that
// begins with the seven arcs of kRc5Family.
int Oid_GetNid(const Oid *oid) {
    if (oid == nullptr || oid->len < 0 || oid->len > OID_MAX_ARCS) return 0;
    // First row whose identifier is not smaller (duplicates are ordered by nid).
    int lo = 0, hi = NID_MAX + 1;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (Oid_Compare(OidToNidTable[mid].oid, oid) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    // The search can end at NID_MAX + 1 when every row is smaller, so the bound is tested before
    // the row is read.
    if (lo <= NID_MAX && Oid_Compare(OidToNidTable[lo].oid, oid) == 0) return OidToNidTable[lo].nid;
    static const int32_t kRc5Family[7] = {1, 2, 840, 113549, 3, 1, 5};
    if (oid->len >= 7 && memcmp(oid->arcs, kRc5Family, sizeof kRc5Family) == 0) return -1;
    return 0;
}

void Nid_GetOid(Oid *out, int nid) {
    if (out == nullptr) return;
    if (nid < 0 || nid > NID_MAX) {
        out->len = 0;
        return;
    }
    Oid_Copy(out, NidTable[nid].oid);
}

void Nid_Sprint(char *out, int nid) {
    if (out == nullptr) return;
    // Negative values print as "unknown" too, which covers the -1 of Oid_GetNid. The caller's
    // buffer must hold the longest registry name.
    strcpy(out, nid < 0 || nid > NID_MAX ? "unknown" : NidTable[nid].name);
}

void Oid_SprintEx(char *out, const Oid *oid) {
    if (out == nullptr) return;
    out[0] = '\0';
    if (oid == nullptr || oid->len < 0) return;
    int n = oid->len > OID_MAX_ARCS ? OID_MAX_ARCS : oid->len;
    if (n == 0) n = 1;  // a record of 0 or 1 arcs prints the first arc
    char *o = out;
    // The cast through uint32_t stops a negative arc from being sign-extended where long has 64
    // bits: -1 prints as 4294967295.
    for (int i = 0; i < n; i++)
        o += sprintf(o, i == 0 ? "%lu" : ".%lu", (unsigned long)(uint32_t)oid->arcs[i]);
}

void Oid_Sprint(char *out, const Oid *oid) {
    if (out == nullptr) return;
    int nid = Oid_GetNid(oid);
    // An identifier in the kRc5Family range has nid -1, so it prints as "unknown" and not as
    // dotted numbers.
    if (nid != 0)
        Nid_Sprint(out, nid);
    else
        Oid_SprintEx(out, oid);
}

// Separators may repeat or lead the text, and text with no arcs gives length 0 and success. On a
// later error, out keeps the arcs read so far.
int Oid_Sread(Oid *out, const char *text) {
    if (out == nullptr || text == nullptr) return -1;
    out->len = 0;
    const char *p = text;
    for (;;) {
        while (*p == '.' || *p == ' ' || *p == '\t') p++;
        if (*p == '\0') return 0;
        if (*p < '0' || *p > '9') return -1;
        if (out->len == OID_MAX_ARCS) return -1;
        // The same clamp in every build: arcs are held below 2^31.
        uint32_t v = 0;
        for (; *p >= '0' && *p <= '9'; p++) {
            uint32_t d = (uint32_t)(*p - '0');
            // The test runs before multiplying, so v cannot wrap. 2147483647 passes exactly,
            // because 214748364 is not above (INT32_MAX - 7) / 10; a last digit of 8 lowers that
            // limit to 214748363 and clamps.
            v = v > ((uint32_t)INT32_MAX - d) / 10 ? (uint32_t)INT32_MAX : v * 10 + d;
        }
        out->arcs[out->len++] = (int32_t)v;
        while (*p != '\0' && *p != '.' && *p != ' ' && *p != '\t') p++;  // trailing non-digits
    }
}

int Nid_Sread(const char *text) {
    Oid oid;
    // Oid_Sread returns before clearing the length when text is NULL, so it is set here to give
    // the lookup a defined, empty identifier.
    oid.len = 0;
    Oid_Sread(&oid, text);
    return Oid_GetNid(&oid);
}

int Oid_Copy(Oid *out, const Oid *in) {
    // The length is checked before anything is written, so a refused copy leaves out unchanged and
    // memcpy stays within the arcs.
    if (out == nullptr || in == nullptr || in->len < 0 || in->len > OID_MAX_ARCS) return -1;
    out->len = in->len;
    memcpy(out->arcs, in->arcs, sizeof(int32_t) * (size_t)in->len);
    return 0;
}
