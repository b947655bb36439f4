// Descriptors of the distinguished-name types; see x509_name.h.
#include "oxu_ce-3.2/x509_name.h"

// Describes the name types as nested tables that the ASN functions use to create, encode and
// decode them. A Name is a choice holding an RDNSequence, a sequence of RDNs that are each a set
// of type and value pairs. The value is AD_Any because its string type varies.
const ASNDescriptor AD_AttributeTypeAndValue[] = {ASN_DESCRIPTOR_HEAD(ASNSeq_New, 0x30),
                                                  ASN_ENTRY(AD_Oid, 0, 0), ASN_ENTRY(AD_Any, 0, 0),
                                                  ASN_DESCRIPTOR_END};
const ASNDescriptor AD_RelativeDistinguishedName[] = {ASN_DESCRIPTOR_HEAD(ASNSetOf_New, 0x31),
                                                      ASN_ENTRY(AD_AttributeTypeAndValue, 0, 0),
                                                      ASN_DESCRIPTOR_END};
const ASNDescriptor AD_RDNSequence[] = {ASN_DESCRIPTOR_HEAD(ASNSeqOf_New, 0x30),
                                        ASN_ENTRY(AD_RelativeDistinguishedName, 0, 0),
                                        ASN_DESCRIPTOR_END};
const ASNDescriptor AD_Name[] = {ASN_DESCRIPTOR_HEAD(ASNChoice_New, 0),
                                 ASN_ENTRY(AD_RDNSequence, 0, 0), ASN_DESCRIPTOR_END};
// A choice has no tag of its own, hence the 0; the alternative's tag identifies it.
const ASNDescriptor AD_DirectoryString[] = {
    ASN_DESCRIPTOR_HEAD(ASNChoice_New, 0), ASN_ENTRY(AD_PrintableString, 0, 0),
    ASN_ENTRY(AD_UTF8String, 0, 0), ASN_ENTRY(AD_BMPString, 0, 0), ASN_DESCRIPTOR_END};
