// Pieces shared by the PKCS #12 builders and reader.
#pragma once
#include "oxu_ce-3.2/pkcs12.h"

namespace pkcs12_internal {

// Empty value of a type.
ASN *make(const ASNDescriptor *d);
// OCTET STRING holding the DER of value; null on failure.
ASNStr *octets_of(ASN *value);
int oid_nid(const ASNOid *o);

// EncryptedData (version 0, content type data) holding value's DER under a password scheme.
int encrypt_value(EncryptedData **out, ASN *value, int schemeNid, const char *password,
                  const BYTE *salt, BWT saltLen, BWT iterations);
// HMAC-SHA1 under the PKCS #12 MAC key (id 3) over data; mac gets 20 bytes.
int pfx_mac(BYTE mac[20], const char *password, const BYTE *salt, BWT saltLen, BWT iterations,
            const BYTE *data, BWT len);

}  // namespace pkcs12_internal
