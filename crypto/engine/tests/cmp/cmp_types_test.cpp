// Message types and their value operations: descriptors round-trip and agree with an
// independent schema of the dialect; failure information against pyasn1-modules' named bits.
#include <sstream>

#include "cmp_test_util.h"

using namespace cmptest;

namespace {

// The mask counts from the top: named bit 0 is 0x80000000. Trailing zero bits are dropped, as DER
// requires for named bits, so the length is the number of the last set bit plus one. For 0x40 that
// is named bit 25 and a length of 26; for 0x80000040 it is still 26, and an empty mask has length
// 0.
TEST(CmpFailureInfo, NamedBitsAndLengths) {
    struct Case {
        BT32 mask;
        int bits;
    } cases[] = {{0x80000000u, 1}, {0x40, 26}, {0x20, 27},       {0x80000040u, 26},
                 {0x1, 32},        {0, 0},     {0xFFFFFFFFu, 32}};
    for (const Case &c : cases) {
        Owned<ASNBitStr> b(make<ASNBitStr>(AD_BitString));
        ASSERT_EQ(PKIFailureInfo_Set(b.get(), c.mask), 0);
        EXPECT_EQ(b->bitLen, c.bits) << std::hex << c.mask;
        EXPECT_EQ(PKIFailureInfo_Get(b.get()), c.mask);
        // The decoded string is usually shorter than 32 bits, and the bits it lacks must read as
        // zero for the mask to come back whole.
        Owned<ASNBitStr> back = reread<ASNBitStr>(AD_BitString, der_of((ASN *)b.get()));
        EXPECT_EQ(PKIFailureInfo_Get(back.get()), c.mask);
    }
    // A null string yields all ones, the same value as the full mask in the table above, so the
    // result alone does not tell the two apart.
    EXPECT_EQ(PKIFailureInfo_Get(nullptr), (BT32)-1);
    // The names pyasn1-modules gives the bits land where the mask puts them.
    std::string table =
        py("from pyasn1_modules import rfc4210\nfrom pyasn1.codec.der import encoder\n"
           "for n, v in rfc4210.PKIFailureInfo.namedValues.items():\n"
           "    print(n, v, encoder.encode(rfc4210.PKIFailureInfo(n)).hex().upper())\n");
    std::istringstream in(table);
    std::string name, want;
    int bit, seen = 0;
    // Each line holds a name, a bit number and the expected DER in upper-case hex, the form hexs
    // gives. The bit number becomes a mask by shifting from the top, so bit 25 gives 0x80000000 >>
    // 25 = 0x40.
    while (in >> name >> bit >> want) {
        Owned<ASNBitStr> b(make<ASNBitStr>(AD_BitString));
        ASSERT_EQ(PKIFailureInfo_Set(b.get(), 0x80000000u >> bit), 0);
        EXPECT_EQ(hexs(der_of((ASN *)b.get())), want) << name;
        seen++;
    }
    // Without a lower bound, an empty table would skip the loop and let the test pass with nothing
    // compared.
    EXPECT_GE(seen, 26);
}

// The option number is the member's context tag in the template: 0 is version, 5 subject, 7
// issuerUID, 9 extensions. The numbers next to this range, -1 and 10, are refused, as is a null
// template.
TEST(CmpTemplate, SetOption) {
    Owned<CertTemplate> t(make<CertTemplate>(AD_CertTemplate));
    Owned<ASNInt> two = integer(2);
    Owned<Name> subject = name("CN=New,O=krel");
    EXPECT_EQ(CertTemplate_SetOption(t.get(), &two->asn, 0), 0);
    EXPECT_EQ(CertTemplate_SetOption(t.get(), &subject->asn, 5), 0);
    EXPECT_EQ(CertTemplate_SetOption(t.get(), &subject->asn, 7), 0);  // value ignored
    // For the unique identifier the call only creates the member, so it is present with no bits
    // although a name was passed.
    ASSERT_NE(t->issuerUID, nullptr);
    EXPECT_EQ(t->issuerUID->bitLen, 0);
    EXPECT_EQ(CertTemplate_SetOption(t.get(), nullptr, 2), 0);  // empty signingAlg
    EXPECT_EQ(CertTemplate_SetOption(t.get(), &subject->asn, 10), -1);
    EXPECT_EQ(CertTemplate_SetOption(t.get(), nullptr, -1), -1);
    EXPECT_EQ(CertTemplate_SetOption(nullptr, &two->asn, 0), -1);
    // The null value is refused, yet the member exists afterwards, as the next check shows. A
    // caller cannot take -1 to mean that the template is unchanged, and the empty member has to be
    // deleted before the schema comparison below.
    EXPECT_EQ(CertTemplate_SetOption(t.get(), nullptr, 9), -1);
    EXPECT_NE(t->extensions, nullptr);
    int32_t v = 0;
    ASNInt_GetInt(&v, t->version);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(Name_Compare(t->subject, subject.get()), 0);
    // Drop what RFC 4211's own schema cannot hold (an empty signingAlg; extensions, which must
    // not be empty) and compare with it.
    ASNSeq_DelOptional((ASN **)&t->signingAlg, &t->seq);
    ASNSeq_DelOptional((ASN **)&t->extensions, &t->seq);
    Bytes der = der_of((ASN *)t.get());
    ASSERT_FALSE(der.empty());
    EXPECT_EQ(dialect("CertTemplate", {der}), "ok") << hexs(der);
    // Octet 1 is the length. The template stays under 128 octets, so the length takes a single
    // octet and the first member's tag is found at index 2.
    EXPECT_EQ(der[0], 0x30);
    EXPECT_EQ(der[2], 0x80);  // version [0] IMPLICIT INTEGER
}

// Setting a status again with a text appends to the list instead of replacing it, so two calls
// leave two strings. The failure mask is not accumulated in a list; it reads back as the value
// given.
TEST(CmpStatusInfo, TextsAndMask) {
    Owned<PKIStatusInfo> s(make<PKIStatusInfo>(AD_PKIStatusInfo));
    EXPECT_EQ(PKIStatusInfo_Set(s.get(), 2, "first", 0x40), 0);
    EXPECT_EQ(PKIStatusInfo_Set(s.get(), 2, "second \xB0\xA1", 0x40), 0);  // code page 949
    ASSERT_NE(s->statusString, nullptr);
    EXPECT_EQ(s->statusString->size, 2);
    ASNStr *second = (ASNStr *)s->statusString->elm[1];
    // The text is converted on its way in: the two octets B0 A1 are one Hangul syllable, U+AC00,
    // which takes the three octets EA B0 80 in UTF-8. The ASCII part stays as it was.
    EXPECT_EQ(std::string((char *)second->data, second->len), "second \xEA\xB0\x80");
    EXPECT_EQ(PKIFailureInfo_Get(s->failInfo), 0x40u);
    Bytes der = der_of((ASN *)s.get());
    EXPECT_EQ(dialect("PKIStatusInfo", {der}), "ok");
    // A null text and a zero mask remove both optional members, including the texts gathered by
    // earlier calls. This is how a status value is cleared for reuse.
    EXPECT_EQ(PKIStatusInfo_Set(s.get(), 0, nullptr, 0), 0);
    EXPECT_EQ(s->statusString, nullptr);
    EXPECT_EQ(s->failInfo, nullptr);
    EXPECT_EQ(PKIStatusInfo_Set(nullptr, 0, nullptr, 0), -1);
}

TEST(CmpPbmParameter, OwfSet) {
    const BYTE salt[4] = {1, 2, 3, 4};
    // Each identifier in this list must be taken as the one-way function, and the schema confirms
    // that the resulting encoding is well formed.
    for (int owf : {134, 385, 386, 387, 4, 98}) {
        Owned<PBMParameter> p(make<PBMParameter>(AD_PBMParameter));
        EXPECT_EQ(PBMParameter_Set(p.get(), salt, 4, owf, 500, Nid_hmacWithSHA1), 0) << owf;
        EXPECT_EQ(dialect("PBMParameter", {der_of((ASN *)p.get())}), "ok");
    }
    Owned<PBMParameter> p(make<PBMParameter>(AD_PBMParameter));
    // Zero is no algorithm, and the HMAC identifier is refused as the one-way function although
    // the same value is valid as the last argument. The two positions are therefore checked
    // against different sets.
    EXPECT_EQ(PBMParameter_Set(p.get(), salt, 4, 0, 500, Nid_hmacWithSHA1), -1);
    EXPECT_EQ(PBMParameter_Set(p.get(), salt, 4, Nid_hmacWithSHA1, 500, Nid_hmacWithSHA1), -1);
    // The other arguments are valid in this call and the next, so the refusals come from the null
    // parameter and the null salt.
    EXPECT_EQ(PBMParameter_Set(nullptr, salt, 4, Nid_SHA1, 500, Nid_hmacWithSHA1), -1);
    EXPECT_EQ(PBMParameter_Set(p.get(), nullptr, 4, Nid_SHA1, 500, Nid_hmacWithSHA1), -1);
}

TEST(CmpKeyPolicy, Request) {
    // A request has to say who is asking, by reference or by name. With neither of them no value
    // is made, whatever the flag says.
    EXPECT_EQ(KeyPolicyRequest_New(nullptr, nullptr, 1), nullptr);
    Owned<Name> n = name("CN=Requester,O=krel");
    Owned<KeyPolicyRequest> byName(KeyPolicyRequest_New(nullptr, n.get(), 0));
    ASSERT_TRUE(byName);
    EXPECT_EQ(byName->reference, nullptr);
    // The flag works by presence: an argument of 0 leaves the member out, and 1 creates it, as the
    // second request shows.
    EXPECT_EQ(byName->flag, nullptr);
    EXPECT_EQ(byName->nonce->len, 16);
    Owned<KeyPolicyRequest> both(KeyPolicyRequest_New("ref-42", n.get(), 1));
    ASSERT_TRUE(both);
    EXPECT_EQ(std::string((char *)both->reference->data, both->reference->len), "ref-42");
    EXPECT_NE(both->flag, nullptr);
    // Each request draws a nonce of its own. A constant one would pass the length check above, so
    // two requests are compared.
    EXPECT_NE(hexs(Bytes(both->nonce->data, both->nonce->data + 16)),
              hexs(Bytes(byName->nonce->data, byName->nonce->data + 16)));
    EXPECT_EQ(dialect("KeyPolicyRequest", {der_of((ASN *)byName.get()), der_of((ASN *)both.get())}),
              "ok");
}

// Every descriptor: an empty value of the optional-only types encodes and decodes; a message
// with each body alternative passes the dialect schema.
TEST(CmpDescriptors, BodiesAgainstDialect) {
    // One pair and one self-signed certificate serve all the bodies, as subject key, as
    // certificate and as CRL issuer. Only encodings are examined here, so the contents need not
    // make sense as a real exchange.
    Key k = rsa_pair(1024);
    CertSpec spec{"CN=CMP Test CA", "CN=CMP Test CA", 7};
    Owned<Certificate> ca = make_cert(spec, k.spki.get(), k.pki.get(), &sha256, nullptr);
    Owned<CertificateList> crl = make_crl(ca.get(), k.pki.get(), {3, 4}, &sha256);

    // This header is filled once and copied into each message. Optional members have to be created
    // in their sequence with ASNSeq_NewOptional before a value can be set in them.
    Owned<PKIHeader> h(make<PKIHeader>(AD_PKIHeader));
    ASNInt_SetInt(h->pvno, 1);
    Owned<Name> sn = name("CN=Sender");
    GenName_Set(h->sender, GENNAME_DIRECTORY_NAME, sn.get());
    GenName_Set(h->recipient, GENNAME_DIRECTORY_NAME, sn.get());
    ASNSeq_NewOptional((ASN **)&h->transactionID, &h->seq);
    ASNStr_Set(h->transactionID, (const BYTE *)"tid", 3);
    ASNSeq_NewOptional((ASN **)&h->messageTime, &h->seq);
    ASNUTCTime_SetByTimeT(h->messageTime, 1700000000);
    ASNSeq_NewOptional((ASN **)&h->freeText, &h->seq);
    Owned<ASNStr> ft(make<ASNStr>(AD_UTF8String));
    ASNStr_Set(ft.get(), (const BYTE *)"hi", 2);
    ASNSeqOf_Add(h->freeText, &ft->asn);

    std::vector<Bytes> msgs;
    // The loop walks the alternatives by number, from the first to the last. One added between
    // them without a case below is encoded with whatever content ASNChoice_Select gives it, so it
    // needs a case if its members are to be tested.
    for (int alt = PKIBODY_IR; alt <= PKIBODY_ERROR; alt++) {
        Owned<PKIMessage> m(make<PKIMessage>(AD_PKIMessage));
        m->header->seq.asn.copy(&m->header->seq.asn, &h->seq.asn);
        ASSERT_EQ(ASNChoice_Select(m->body, alt), 0);
        ASN *b = m->body->choice;
        switch (alt) {
        case PKIBODY_IR:
        case PKIBODY_CR:
        case PKIBODY_KUR:
        case PKIBODY_KRR:
        case PKIBODY_CCR: {
            Owned<CertReqMsg> crm(make<CertReqMsg>(AD_CertReqMsg));
            ASNInt_SetInt(crm->certReq->certReqId, 0);
            // Option 5 sets the subject and option 6 the public key. The five request bodies share
            // one list type, so a single filling serves them all.
            CertTemplate_SetOption(crm->certReq->certTemplate, &sn->asn, 5);
            CertTemplate_SetOption(crm->certReq->certTemplate, (ASN *)k.spki.get(), 6);
            ASNSeqOf_Add((ASNSeqOf *)b, (ASN *)crm.get());
            break;
        }
        case PKIBODY_IP:
        case PKIBODY_CP:
        case PKIBODY_KUP:
        case PKIBODY_CCP: {
            CertRepMessage *r = (CertRepMessage *)b;
            // caPubs and certifiedKeyPair are both optional and are filled so that their tags are
            // covered too. A response with only a status would leave the nested choice of
            // certificate forms out of the encoding.
            ASNSeq_NewOptional((ASN **)&r->caPubs, &r->seq);
            ASNSeqOf_Add(r->caPubs, (ASN *)ca.get());
            Owned<CertResponse> cr(make<CertResponse>(AD_CertResponse));
            ASNInt_SetInt(cr->certReqId, 0);
            PKIStatusInfo_Set(cr->status, 0, "ok", 0);
            ASNSeq_NewOptional((ASN **)&cr->certifiedKeyPair, &cr->seq);
            ASNChoice_Select(cr->certifiedKeyPair->certOrEncCert, CERTORENC_CERTIFICATE);
            cr->certifiedKeyPair->certOrEncCert->choice->copy(
                cr->certifiedKeyPair->certOrEncCert->choice, (ASN *)ca.get());
            ASNSeqOf_Add(r->response, (ASN *)cr.get());
            break;
        }
        case PKIBODY_KRP: {
            KeyRecRepContent *r = (KeyRecRepContent *)b;
            PKIStatusInfo_Set(r->status, 0, nullptr, 0);
            ASNSeq_NewSetOptional((ASN **)&r->newSigCert, &r->seq, (ASN *)ca.get());
            break;
        }
        case PKIBODY_RR: {
            Owned<RevDetails> d(make<RevDetails>(AD_RevDetails));
            // Option 3 is the issuer, where the certificate requests above set the subject with 5.
            // This way the template is also encoded with another of its name members.
            CertTemplate_SetOption(d->certDetails, &sn->asn, 3);
            ASNSeq_NewOptional((ASN **)&d->revocationReason, &d->seq);
            ReasonFlags_Set(d->revocationReason, 0x4000);
            ASNSeqOf_Add((ASNSeqOf *)b, (ASN *)d.get());
            break;
        }
        case PKIBODY_RP: {
            RevRepContent *r = (RevRepContent *)b;
            Owned<PKIStatusInfo> st(make<PKIStatusInfo>(AD_PKIStatusInfo));
            // The mask has only its first bit set, which gives a failure string one bit long.
            PKIStatusInfo_Set(st.get(), 0, nullptr, 0x80000000u);
            ASNSeqOf_Add(r->status, (ASN *)st.get());
            // Both optional lists are created, so the encoding has to carry their two tags apart
            // from each other and from the status list.
            ASNSeq_NewOptional((ASN **)&r->revCerts, &r->seq);
            Owned<CertId> id(make<CertId>(AD_CertId));
            GenName_Set(id->issuer, GENNAME_DIRECTORY_NAME, sn.get());
            ASNInt_SetInt(id->serialNumber, 9);
            ASNSeqOf_Add(r->revCerts, (ASN *)id.get());
            ASNSeq_NewOptional((ASN **)&r->crls, &r->seq);
            ASNSeqOf_Add(r->crls, (ASN *)crl.get());
            break;
        }
        case PKIBODY_CKUANN: {
            CAKeyUpdAnnContent *c = (CAKeyUpdAnnContent *)b;
            // The same certificate fills all three members. That suffices for the encoding, but a
            // mix-up between the members would not show here.
            c->oldWithNew->seq.asn.copy(&c->oldWithNew->seq.asn, (ASN *)ca.get());
            c->newWithOld->seq.asn.copy(&c->newWithOld->seq.asn, (ASN *)ca.get());
            c->newWithNew->seq.asn.copy(&c->newWithNew->seq.asn, (ASN *)ca.get());
            break;
        }
        // This body is a certificate itself, without a wrapping structure, so the value is copied
        // straight into the choice.
        case PKIBODY_CANN: b->copy(b, (ASN *)ca.get()); break;
        case PKIBODY_RANN: {
            RevAnnContent *r = (RevAnnContent *)b;
            ASNInt_SetInt(r->status, 0);
            GenName_Set(r->certId->issuer, GENNAME_DIRECTORY_NAME, sn.get());
            ASNInt_SetInt(r->certId->serialNumber, 5);
            ASNUTCTime_SetByTimeT(r->willBeRevokedAt, 1700000000);
            ASNUTCTime_SetByTimeT(r->badSinceDate, 1600000000);
            break;
        }
        case PKIBODY_CRLANN: ASNSeqOf_Add((ASNSeqOf *)b, (ASN *)crl.get()); break;
        // The confirmation is a NULL, so there is no member to fill.
        case PKIBODY_PKICONF: break;
        case PKIBODY_GENM:
        case PKIBODY_GENP: {
            Owned<KeyPolicyRequest> kp(KeyPolicyRequest_New("r", nullptr, 0));
            Owned<InfoTypeAndValue> itv(make<InfoTypeAndValue>(AD_InfoTypeAndValue));
            ASNOid_SetByNid(itv->infoType, Nid_morva_at_cmp_keyPolicyReq);
            ASNSeq_NewOptional((ASN **)&itv->infoValue, &itv->seq);
            // The value is stored in its encoded form under the type identifier set above, so the
            // outer message does not need to know its structure.
            ASNAny_SetASN(itv->infoValue, (ASN *)kp.get());
            ASNSeqOf_Add((ASNSeqOf *)b, (ASN *)itv.get());
            break;
        }
        case PKIBODY_ERROR: {
            ErrorMsgContent *e = (ErrorMsgContent *)b;
            PKIStatusInfo_Set(e->pKIStatusInfo, 2, "bad", 0x40);
            ASNSeq_NewOptional((ASN **)&e->errorCode, &e->seq);
            ASNInt_SetInt(e->errorCode, 7);
            break;
        }
        }
        Bytes der = der_of((ASN *)m.get());
        ASSERT_FALSE(der.empty()) << "alternative " << alt;
        Owned<PKIMessage> back = reread<PKIMessage>(AD_PKIMessage, der);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->body->select, alt);
        // The messages are kept in loop order, so element 0 is the ir that is taken apart after
        // the loop.
        msgs.push_back(der);
    }
    // All the messages go to the schema in a single run, since each run starts an interpreter.
    EXPECT_EQ(dialect("PKIMessage", msgs), "ok");
    // ir: the body's [0] is followed directly by the CertReqMsg (no inner SEQUENCE OF header).
    Owned<PKIMessage> ir = decode<PKIMessage>(AD_PKIMessage, msgs[0]);
    Bytes body = der_of((ASN *)ir->body);
    ASSERT_GE(body.size(), 6u);
    EXPECT_EQ(body[0], 0xA0);
    Bytes crm = der_of(((ASNSeqOf *)ir->body->choice)->elm[0]);
    // The body must end with exactly the octets of its one element. The size check that follows
    // leaves room in front of them for a single tag and length.
    EXPECT_EQ(hexs(Bytes(body.end() - crm.size(), body.end())), hexs(crm));
    // One tag octet and one length octet make the 2; the length needs one more octet from 128 on
    // and two more from 256 on. An element of 200 octets gives a body of 203, one of 300 a body of
    // 304. An inner SEQUENCE OF header would make it longer.
    EXPECT_EQ(body.size(), crm.size() + 2 + (crm.size() >= 128 ? (crm.size() >= 256 ? 2 : 1) : 0));
}

TEST(CmpDescriptors, UnknownBodyTagsDoNotDecode) {
    // These numbers belong to no supported body. Each is below 31, so the tag fits into one octet:
    // 20 gives 0xB4, followed by a zero length.
    for (int t : {4, 5, 6, 20, 24, 30}) {
        Bytes body = {(BYTE)(0xA0 | t), 0x00};
        Owned<PKIBody> b = decode<PKIBody>(AD_PKIBody, body);
        EXPECT_FALSE(b) << t;
    }
    // The tag is 0x80 with 19 added and no constructed bit, since a NULL has no inner elements. It
    // shows that a body of two octets can decode, so the failures above come from the tags and not
    // from the short input.
    Bytes conf = {0x93, 0x00};  // pkiconf [19] IMPLICIT NULL
    Owned<PKIBody> b = decode<PKIBody>(AD_PKIBody, conf);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->select, PKIBODY_PKICONF);
}

// Kept out of line: inlined into the loop below, GCC 12 on i386 warns falsely about the
// vector's release (-Wfree-nonheap-object).
__attribute__((noinline)) void empty_value_rereads(const ASNDescriptor *d) {
    // The ASSERT macros return from the function they stand in, which is why this helper returns
    // void. A failure ends the check of this descriptor only, and the caller's loop goes on with
    // the next.
    Owned<ASN> v(make<ASN>(d));
    ASSERT_TRUE(v);
    Bytes der = der_of(v.get());
    if (der.empty()) return;  // mandatory members still empty
    // reread makes the checks itself, both that the octets decode and that they encode back
    // unchanged, so the result is not looked at again.
    Owned<ASN> back = reread<ASN>(d, der);
}

// The remaining descriptors: an empty value decodes from its own encoding where it has one.
TEST(CmpDescriptors, EveryDescriptorMakesAValue) {
    // The list is kept by hand: a descriptor that is not entered here is not visited by the loop
    // below. It covers the wire types as well as the library's own records, such as the context
    // and the request information.
    const ASNDescriptor *all[] = {AD_InfoTypeAndValue,
                                  AD_SeqOfInfoTypeAndValue,
                                  AD_PKIFreeText,
                                  AD_PKIStatusInfo,
                                  AD_SeqOfPKIStatusInfo,
                                  AD_PKIHeader,
                                  AD_OptionalValidity,
                                  AD_CertTemplate,
                                  AD_CertRequest,
                                  AD_PKMACValue,
                                  AD_ChoiceAuthInfo,
                                  AD_POPOSigningKeyInput,
                                  AD_POPOSigningKey,
                                  AD_POPOPrivKey,
                                  AD_ProofOfPossession,
                                  AD_CertReqMsg,
                                  AD_CertReqMessages,
                                  AD_EncryptedValue,
                                  AD_CRMFEncryptedKey,
                                  AD_PKIArchiveOptions,
                                  AD_SinglePubInfo,
                                  AD_SeqOfSinglePubInfo,
                                  AD_PKIPublicationInfo,
                                  AD_CertId,
                                  AD_SeqOfCertId,
                                  AD_CertOrEncCert,
                                  AD_CertifiedKeyPair,
                                  AD_SeqOfCertifiedKeyPair,
                                  AD_CertResponse,
                                  AD_SeqOfCertResponse,
                                  AD_CertRepMessage,
                                  AD_KeyRecRepContent,
                                  AD_RevDetails,
                                  AD_RevReqContent,
                                  AD_RevRepContent,
                                  AD_CAKeyUpdAnnContent,
                                  AD_RevAnnContent,
                                  AD_ErrorMsgContent,
                                  AD_OOBCertHash,
                                  AD_PBMParameter,
                                  AD_DHBMParameter,
                                  AD_Challenge,
                                  AD_POPODecKeyChallContent,
                                  AD_POPODecKeyRespContent,
                                  AD_PKIBody,
                                  AD_PKIMessage,
                                  AD_ProtectedPart,
                                  AD_KeyPolicyRequest,
                                  AD_KeyPolicy,
                                  AD_SeqOfKeyPolicy,
                                  AD_KeyPolicies,
                                  AD_PKISecretValue,
                                  AD_PKICertAndPriKey,
                                  AD_PKIRevPassPhrase,
                                  AD_PKIPOPEncCertKey,
                                  AD_PKISenderAuthInfo,
                                  AD_PKIReqCertInfo,
                                  AD_PKIReqRevInfo,
                                  AD_PKIReqInfo,
                                  AD_SeqOfPKIReqInfo,
                                  AD_PKIContext,
                                  AD_PKIEntityInfo,
                                  AD_PKIIssuerInfo,
                                  AD_PKIValidityTerm,
                                  AD_PKIKeyRecCert,
                                  AD_PKIPolicyInfo,
                                  AD_SeqOfPKIPolicyInfo,
                                  AD_PKICertResponse,
                                  AD_SeqOfPKICertResponse,
                                  AD_PKICertRepInfo,
                                  AD_PKIRepInfo};
    for (const ASNDescriptor *d : all) empty_value_rereads(d);
    // A key policy response as a peer sends it decodes and re-encodes unchanged.
    std::string kp =
        py("import sys\nsys.path.insert(0, '" + krel_test::source_path("crypto/engine/tests/cmp") +
           "')\nimport cmp_dialect as d\nfrom pyasn1.codec.der import encoder\n"
           "from pyasn1.type import univ\n"
           "p = d.KeyPolicy()\np['id'] = b'k1'\np['name'] = 'policy'\n"
           "p['alg']['algorithm'] = univ.ObjectIdentifier('1.2.410.200004.1.4')\n"
           "p['value'] = 128\np['text'] = 'SEED'\np['extra'] = 'x'\np['flag'] = ''\n"
           "ps = d.KeyPolicies()\nps['id'] = b'nonce'\nps['policies'].append(p)\n"
           "print(encoder.encode(ps).hex())\n");
    // The snippet prints lower-case hex, but the comparison in reread is made on decoded octets,
    // so the case of the text has no influence.
    Bytes kpDer = krel_test::from_hex(kp);
    Owned<KeyPolicies> kps = reread<KeyPolicies>(AD_KeyPolicies, kpDer);
    ASSERT_TRUE(kps);
    ASSERT_EQ(kps->policies->size, 1);
    KeyPolicy *first = (KeyPolicy *)kps->policies->elm[0];
    EXPECT_NE(first->extra, nullptr);
    // The peer sent the flag as an empty string, and it must still count as present. Empty and
    // absent are different states: extensions was not sent and stays null.
    EXPECT_NE(first->flag, nullptr);
    EXPECT_EQ(first->extensions, nullptr);
}

}  // namespace
