// SEQUENCE, SET, SEQUENCE OF, SET OF and CHOICE values: defaults, optional members, DER order,
// element arrays, alternatives, copies and the refusals of malformed contents.
#include "asn_test_util.h"
#include "oxu_ce-3.2/oid_registry.h"
#include "oxu_ce-3.2/x509_cert.h"

using namespace asntest;

namespace {

// H_ takes a type's constructor and identifier octet. E_ takes a member's type, its flags with the
// tag number in the low bits, and its default value, or 0 for none.
#define H_ ASN_DESCRIPTOR_HEAD
#define E_ ASN_ENTRY
#define END_ ASN_DESCRIPTOR_END

// The first two members are both INTEGERs with a default. They stay apart on the wire because the
// first is wrapped, so it begins with a0 and the second with 02.
const ASNDescriptor kVersioned[] = {
    H_(ASNSeq_New, 0x30),
    E_(AD_Integer, ASN_DEFAULT | ASN_EXPLICIT | 0, Default_integer_0),
    E_(AD_Integer, ASN_DEFAULT, Default_integer_1),
    E_(AD_OctetString, ASN_OPTIONAL | ASN_IMPLICIT | 1, 0),
    E_(AD_Boolean, 0, 0),
    END_};
// The entries stand out of identifier order (04, 02, 01, 80), so an encoder that merely followed
// the descriptor would fail the order check below.
const ASNDescriptor kSet[] = {H_(ASNSet_New, 0x31),
                              E_(AD_OctetString, 0, 0),
                              E_(AD_Integer, 0, 0),
                              E_(AD_Boolean, ASN_OPTIONAL, 0),
                              E_(AD_Null, ASN_OPTIONAL | ASN_IMPLICIT | 0, 0),
                              END_};
const ASNDescriptor kSeqOfInt[] = {H_(ASNSeqOf_New, 0x30), E_(AD_Integer, 0, 0), END_};
const ASNDescriptor kSetOfStr[] = {H_(ASNSetOf_New, 0x31), E_(AD_OctetString, 0, 0), END_};
// Alternatives count from 1 in entry order: 1 is 02, 2 is 04 and 3 is 82. The head has identifier
// 0 because a CHOICE has no identifier of its own.
const ASNDescriptor kChoice[] = {H_(ASNChoice_New, 0), E_(AD_Integer, 0, 0),
                                 E_(AD_OctetString, 0, 0), E_(AD_Integer, ASN_IMPLICIT | 2, 0),
                                 END_};
// The second member is flagged IMPLICIT, yet it is expected as a full a3 wrapper: a CHOICE has no
// identifier that the tag could replace.
const ASNDescriptor kHolder[] = {H_(ASNSeq_New, 0x30), E_(kChoice, ASN_EXPLICIT | 1, 0),
                                 E_(kChoice, ASN_IMPLICIT | 3 | ASN_OPTIONAL, 0), END_};

// A typed view of a kVersioned value: the member pointers follow the ASNSeq in the order of the
// descriptor's entries. An entry added, removed or moved there needs the same change here, or the
// casts reach the wrong member.
struct VersionedV {
    ASNSeq seq;
    ASNInt *version;
    ASNInt *count;
    ASNStr *label;
    ASNBool *flag;
};

}  // namespace

TEST(Sequence, EmptyValueHoldsDefaultsAndMandatoryMembers) {
    Value v = empty(AD_TBSCertificate);
    ASSERT_TRUE(v);
    auto *tbs = as<TBSCertificate>(v);
    ASSERT_NE(tbs->version, nullptr);
    int32_t n = -1;
    EXPECT_EQ(ASNInt_GetInt(&n, tbs->version), 0);
    EXPECT_EQ(n, 0);
    EXPECT_NE(tbs->serialNumber, nullptr);
    EXPECT_NE(tbs->subjectPublicKeyInfo, nullptr);
    EXPECT_EQ(tbs->issuerUniqueID, nullptr);
    EXPECT_EQ(tbs->extensions, nullptr);
    // Counts the slots of the descriptor, not the members present: the optional ones checked above
    // are null and still count.
    EXPECT_EQ(tbs->seq.size, 10);
}

TEST(Sequence, DefaultMembersLeftOutWhenEqual) {
    Value v = empty(kVersioned);
    auto *s = as<VersionedV>(v);
    ASNBool_Set(s->flag, 1);
    EXPECT_EQ(der_hex(v.get()), H("30 03 01 01 ff"));  // version 0 and count 1 left out
    ASNInt_SetInt(s->version, 2);
    ASNInt_SetInt(s->count, 256);
    // The contents are 5 octets for the wrapped version, 4 for the count (256 takes two octets, 01
    // 00) and 3 for the flag, together 12 or 0c.
    EXPECT_EQ(der_hex(v.get()), H("30 0c a0 03 02 01 02 02 02 01 00 01 01 ff"));
    ASNInt_SetInt(s->count, 1);
    // An OPTIONAL member is null in an empty value, so it has to be created in its slot before it
    // can be set.
    ASNSeq_NewOptional((ASN **)&s->label, &s->seq);
    ASNStr_Set(s->label, (const BYTE *)"ab", 2);
    EXPECT_EQ(der_hex(v.get()), H("30 0c a0 03 02 01 02 81 02 61 62 01 01 ff"));

    Value d = decode(kVersioned, "30 0c a0 03 02 01 02 81 02 61 62 01 01 ff");
    ASSERT_TRUE(d);
    int32_t n;
    ASNInt_GetInt(&n, as<VersionedV>(d)->count);
    EXPECT_EQ(n, 1);  // built from its default
    EXPECT_EQ(der_hex(d.get()), H("30 0c a0 03 02 01 02 81 02 61 62 01 01 ff"));
}

TEST(Sequence, ExtensionCriticalFlag) {
    Value e = empty(AD_Extension);
    auto *x = as<Extension>(e);
    ASNOid_SetByNid(x->extnID, Nid_extKeyUsage);
    ASNStr_Set(x->extnValue, (const BYTE *)"\x30\x00", 2);
    // The critical flag is still at its default and stays out: 5 octets of identifier plus 4 of
    // value make 9. Setting it adds 01 01 ff, which gives 0c.
    EXPECT_EQ(der_hex(e.get()), H("30 09 06 03 55 1d 25 04 02 30 00"));
    ASNBool_Set(x->critical, 1);
    EXPECT_EQ(der_hex(e.get()), H("30 0c 06 03 55 1d 25 01 01 ff 04 02 30 00"));
}

TEST(Sequence, MalformedContentsRefused) {
    // clang-format off
    const char *bad[] = {
        "30 03 02 01 05",                          // mandatory OBJECT IDENTIFIER missing
        "30 0a 06 03 55 04 03 05 00 05 00",        // outer length too long for the buffer
        "30 09 06 03 55 04 03 05 00 05 00",        // an element after the last member
        "30 05 06 03 55 04",                       // member runs past the SEQUENCE
        "31 05 06 03 55 04 03",                    // SET identifier for a SEQUENCE
        "30 80 06 03 55 04 03 05 00",              // indefinite without end-of-contents
    };
    // clang-format on
    for (const char *h : bad) EXPECT_FALSE(decode(AD_AlgorithmIdentifier, h)) << h;
    // The SEQUENCE itself ends after 7 octets, and the pair behind it brings the count to 9. This
    // holds for a value on its own; inside an indefinite-length parent the pair is left to the
    // parent.
    int32_t used = 0;
    EXPECT_TRUE(decode(AD_AlgorithmIdentifier, "30 05 06 03 55 04 03 00 00", 0, &used));
    EXPECT_EQ(used, 9);  // a following 00 00 pair is taken with the SEQUENCE
}

TEST(Set, MembersInTagOrderAndRefusals) {
    // Members may arrive in any order; DER writes them by identifier.
    Value v = decode(kSet, "31 0b 80 00 01 01 ff 04 01 61 02 01 07");
    ASSERT_TRUE(v);
    EXPECT_EQ(der_hex(v.get()), H("31 0b 01 01 ff 02 01 07 04 01 61 80 00"));
    // Encoding sorts only the output. Code that reaches members by index can rely on the
    // descriptor's order before and after it.
    ASSERT_NE(as<ASNSeq>(v)->member[0], nullptr);  // the member array keeps entry order
    EXPECT_EQ(as<ASNSeq>(v)->member[0]->desc, AD_OctetString);
    // The lengths are right in this and the next two cases, so only the members can cause the
    // refusal. Here 05 matches nothing, because the NULL entry is tagged and answers to 80
    // instead.
    EXPECT_FALSE(decode(kSet, "31 08 04 01 61 02 01 07 05 00"));     // unknown identifier
    EXPECT_FALSE(decode(kSet, "31 09 04 01 61 02 01 07 02 01 08"));  // repeated member
    EXPECT_FALSE(decode(kSet, "31 03 04 01 61"));                    // mandatory INTEGER missing
}

TEST(SetOf, ElementsSortedByEncoding) {
    Value v = decode(kSetOfStr, "31 0a 04 02 62 62 04 01 61 04 01 63");
    ASSERT_TRUE(v);
    // Whole encodings are compared, so the length octet decides before the contents: 04 02 62 62
    // goes behind 04 01 63 although b sorts before c.
    EXPECT_EQ(der_hex(v.get()), H("31 0a 04 01 61 04 01 63 04 02 62 62"));
    auto *s = as<ASNSetOf>(v);
    ASSERT_EQ(s->size, 3);
    // The der_hex call above did the reordering, so an index into elm may name another element
    // after encoding than before it.
    EXPECT_EQ(std::string((char *)((ASNStr *)s->elm[0])->data), "a");  // reordered in place
    EXPECT_EQ(std::string((char *)((ASNStr *)s->elm[2])->data), "bb");
    Value e = empty(kSetOfStr);
    EXPECT_EQ(der_hex(e.get()), "3100");
    Value q = empty(kSeqOfInt);
    EXPECT_EQ(der_hex(q.get()), "3000");
}

TEST(SeqOf, GrowthRemoveReset) {
    Value v = empty(kSeqOfInt);
    auto *l = as<ASNSeqOf>(v);
    for (int i = 0; i < 17; i++) {
        ASN *e = empty(AD_Integer).release();
        ASNInt_SetInt((ASNInt *)e, i);
        // AddP takes over the pointer itself, which is why the element was released from its Value
        // first.
        ASSERT_EQ(ASNSeqOf_AddP(l, e), 0);
        if (i == 7) {
            EXPECT_EQ(l->capacity, 8);
            // Up to 8 elements live in the array inside the object. The ninth (i == 8) doubles the
            // capacity to 16 and the seventeenth to 32.
            EXPECT_EQ(l->elm, l->slots);
        }
        if (i == 8) {
            EXPECT_EQ(l->capacity, 16);
        }
    }
    EXPECT_EQ(l->capacity, 32);
    EXPECT_EQ(l->size, 17);
    ASSERT_EQ(ASNSeqOf_Remove(l, 0), 0);
    int32_t n;
    ASNInt_GetInt(&n, (ASNInt *)l->elm[0]);
    // The later elements move down to close the gap, so the value 1 is now first. With 16 left,
    // valid indexes run from 0 to 15, and both 16 and -1 are refused.
    EXPECT_EQ(n, 1);
    EXPECT_EQ(l->size, 16);
    EXPECT_EQ(ASNSeqOf_Remove(l, 16), -1);
    EXPECT_EQ(ASNSeqOf_Remove(l, -1), -1);
    Value copy(ASN_Dup(v.get()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(der_hex(copy.get()), der_hex(v.get()));
    ASSERT_EQ(ASNSeqOf_Reset(l), 0);
    EXPECT_EQ(l->size, 0);
    EXPECT_EQ(l->capacity, 8);
    // Reset also goes back to the built-in array, so a pointer to the grown one must not be kept
    // across it.
    EXPECT_EQ(l->elm, l->slots);
    EXPECT_EQ(as<ASNSeqOf>(copy)->size, 16);  // the copy owns its own elements
    EXPECT_EQ(ASNSeqOf_AddP(l, nullptr), -1);
    // Unlike AddP, this leaves the argument with its owner, so copy is still held by its Value.
    EXPECT_EQ(ASNSeqOf_Add(l, copy.get()), 0);  // adds a copy
    EXPECT_EQ(l->size, 1);
}

TEST(SeqOf, DecodingAndRefusals) {
    Value v = decode(kSeqOfInt, "30 80 02 01 01 02 01 02 00 00");
    ASSERT_TRUE(v);
    EXPECT_EQ(as<ASNSeqOf>(v)->size, 2);
    EXPECT_EQ(der_hex(v.get()), H("30 06 02 01 01 02 01 02"));
    EXPECT_FALSE(decode(kSeqOfInt, "30 06 02 01 01 04 01 02"));  // wrong element type
    // The first element uses 3 of the 5 octets. The second needs 3 and finds 2, although the
    // buffer itself goes on.
    EXPECT_FALSE(decode(kSeqOfInt, "30 05 02 01 01 02 01 02"));  // element crosses the end
}

TEST(Choice, SelectionAndTaggedWrapper) {
    Value c = empty(kChoice);
    auto *ch = as<ASNChoice>(c);
    // 0 means that no alternative is chosen, and such a value cannot be encoded.
    EXPECT_EQ(ch->select, 0);
    EXPECT_EQ(der_hex(c.get()), "FAIL");
    EXPECT_EQ(ASNChoice_Select(ch, 3), 0);
    EXPECT_EQ(ASNChoice_Select(ch, 4), -1);
    EXPECT_EQ(ASNChoice_Select(ch, -1), -1);
    // The two refused calls left alternative 3 selected; the cast to ASNInt depends on that.
    ASNInt_SetInt((ASNInt *)ch->choice, 5);
    EXPECT_EQ(der_hex(c.get()), "820105");
    ASN *kept = ch->choice;
    EXPECT_EQ(ASNChoice_Select(ch, 3), 0);
    EXPECT_EQ(ch->choice, kept);  // the current alternative keeps its value

    // A tagged CHOICE is wrapped whichever tag flag is set.
    Value h = decode(kHolder, "30 0a a1 03 04 01 61 a3 03 02 01 09");
    ASSERT_TRUE(h);
    ASNChoice *first = (ASNChoice *)as<ASNSeq>(h)->member[0];
    ASNChoice *second = (ASNChoice *)as<ASNSeq>(h)->member[1];
    // The content's identifier picks the alternative: 04 under a1 gives 2, and 02 under a3 gives
    // 1.
    EXPECT_EQ(first->select, 2);
    EXPECT_EQ(second->select, 1);
    EXPECT_EQ(der_hex(h.get()), H("30 0a a1 03 04 01 61 a3 03 02 01 09"));
    Value copy(ASN_Dup(h.get()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(der_hex(copy.get()), der_hex(h.get()));
    // A wrapper whose length disagrees with its content is refused.
    EXPECT_FALSE(decode(kHolder, "30 0b a1 04 04 01 61 00 a3 03 02 01 09"));
    // The lengths agree here; the refusal comes from 05, which is none of 02, 04 and 82.
    EXPECT_FALSE(decode(kHolder, "30 05 a1 03 05 00 00"));  // no alternative matches
}

TEST(Values, DupIsIndependentAndDelAcceptsNull) {
    Value v = decode(kVersioned, "30 0c a0 03 02 01 02 81 02 61 62 01 01 ff");
    ASSERT_TRUE(v);
    Value d(ASN_Dup(v.get()));
    ASSERT_TRUE(d);
    // Only the descriptor is shared. The members are separate, so changing, dropping and finally
    // freeing those of v must leave the encoding of d as it was.
    EXPECT_EQ(d->desc, v->desc);
    std::string before = der_hex(d.get());
    auto *s = as<VersionedV>(v);
    ASNStr_Set(s->label, (const BYTE *)"zzzz", 4);
    ASNSeq_DelOptional((ASN **)&s->label, &s->seq);
    v.reset();
    EXPECT_EQ(der_hex(d.get()), before);
    ASNSeq_del(nullptr);
    ASNSet_del(nullptr);
    ASNSeqOf_del(nullptr);
    ASNSetOf_del(nullptr);
    ASNChoice_del(nullptr);
    ASNAny_del(nullptr);
    ASN_stringDel(nullptr);
    ASN_defaultDel(nullptr);
}

TEST(Values, MemberSlotOperations) {
    Value v = empty(kVersioned);
    auto *s = as<VersionedV>(v);
    ASN *outside = nullptr;
    // The slot must be one of the sequence's own members; the address of a local pointer is
    // refused even though it has the right type.
    EXPECT_EQ(ASNSeq_NewOptional(&outside, &s->seq), -1);
    EXPECT_EQ(ASNSeq_NewSetOptional((ASN **)&s->label, &s->seq, nullptr), -1);
    Value src = empty(AD_OctetString);
    ASNStr_Set(as<ASNStr>(src), (const BYTE *)"q", 1);
    // This form stores a copy, so src keeps its value and can be handed over below.
    EXPECT_EQ(ASNSeq_NewSetOptional((ASN **)&s->label, &s->seq, src.get()), 0);
    EXPECT_NE((ASN *)s->label, src.get());
    EXPECT_EQ(ASNSeq_NewSetPOptional((ASN **)&s->label, &s->seq, nullptr), -1);
    // The P form stores the pointer it is given and replaces the label already there, hence the
    // release. The null call before it failed, so src was still owned here.
    EXPECT_EQ(ASNSeq_NewSetPOptional((ASN **)&s->label, &s->seq, src.release()), 0);
    EXPECT_EQ(s->label->len, 1);
    // The ASNSet form differs from the ASNSeq form on null: it succeeds and empties the slot
    // instead of returning -1.
    EXPECT_EQ(ASNSet_NewSetPOptional((ASN **)&s->label, &s->seq, nullptr), 0);
    EXPECT_EQ(s->label, nullptr);
}
