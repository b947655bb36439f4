// Parameter records of the password-based schemes: see pbe_params.h.
#include "oxu_ce-3.2/pbe_params.h"

// E passes 0 as the third argument of ASN_ENTRY, so no entry in these tables has a default value;
// a field that may be absent is only marked ASN_OPTIONAL.
#define H(f, id) ASN_DESCRIPTOR_HEAD(f, id)
#define E(d, fl) ASN_ENTRY(d, fl, 0)
#define END ASN_DESCRIPTOR_END

extern "C" {

// scheme_params in pkcs12_gen.cpp encodes the pkcs-12PbeParams schemes with this table too, so
// both must keep the order salt, then count.
const ASNDescriptor AD_PBEParameter[] = {H(ASNSeq_New, 0x30), E(AD_OctetString, 0),
                                         E(AD_Integer, 0), END};
const ASNDescriptor AD_pkcs_12PbeParams[] = {H(ASNSeq_New, 0x30), E(AD_OctetString, 0),
                                             E(AD_Integer, 0), END};
const ASNDescriptor AD_PBES2_params[] = {H(ASNSeq_New, 0x30), E(AD_AlgorithmIdentifier, 0),
                                         E(AD_AlgorithmIdentifier, 0), END};
// A CHOICE has no tag of its own, hence the 0 in the head; the tag of the value (0x04 or 0x30)
// tells the alternatives apart.
const ASNDescriptor AD_PBKDF2_SaltChoice[] = {H(ASNChoice_New, 0), E(AD_OctetString, 0),
                                              E(AD_AlgorithmIdentifier, 0), END};
// Of two INTEGERs the first is required, so a single one is read as the iteration count and the
// key length is absent.
const ASNDescriptor AD_PBKDF2_params[] = {H(ASNSeq_New, 0x30),
                                          E(AD_PBKDF2_SaltChoice, 0),
                                          E(AD_Integer, 0),
                                          E(AD_Integer, ASN_OPTIONAL),
                                          E(AD_AlgorithmIdentifier, ASN_OPTIONAL),
                                          END};
const ASNDescriptor AD_RC2_CBC_Parameter[] = {H(ASNSeq_New, 0x30), E(AD_Integer, ASN_OPTIONAL),
                                              E(AD_OctetString, 0), END};
// The three INTEGERs share a tag, so only their order tells them apart.
const ASNDescriptor AD_RC5_CBC_Parameters[] = {H(ASNSeq_New, 0x30),
                                               E(AD_Integer, 0),
                                               E(AD_Integer, 0),
                                               E(AD_Integer, 0),
                                               E(AD_OctetString, ASN_OPTIONAL),
                                               END};

}  // extern "C"
