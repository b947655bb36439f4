/*
 * Certificate serial numbers and key identifiers.
 *
 * A serial number is 16 octets stored as a positive INTEGER: the current time in seconds since
 * 1970 (4 octets, big-endian), its milliseconds (2 octets), then 10 octets from the Hash_DRBG,
 * so serial numbers are unique and unpredictable (RFC 5280 4.1.2.2) even for two calls in the
 * same millisecond. A key identifier is the SHA-1 digest of a subjectPublicKey BIT STRING's
 * key octets (RFC 5280 4.2.1.2, method 1).
 */
#ifndef OXU_CE_X509_SERIAL_H
#define OXU_CE_X509_SERIAL_H

#include "oxu_ce-3.2/asn1.h"
#include "oxu_ce-3.2/x509_name.h"

OXU_BEGIN_DECLS

#define SERIAL_NUMBER_LEN 16

/* `issuer` and `subject` are the certificate's Names; `first`/`second` any two values that
 * identify it (an attribute certificate's issuer and holder). They must not be null; the
 * random part already makes the number unique. 0, or -1 (serial unchanged) for a null
 * argument or a failure of the random generator. */
OXU_API int CertificateSerialNumber_Gen(ASNInt *serial, const Name *issuer, const Name *subject);
OXU_API int CertificateSerialNumber_Gen2(ASNInt *serial, const ASN *first, const ASN *second);
/* New OCTET STRING of the 20-octet key identifier; NULL for a null or empty key. */
OXU_API ASNStr *KeyIdentifier_Gen(const ASNBitStr *subjectPublicKey);

OXU_END_DECLS

#endif
