"""A small certification authority for the CMP tests, independent of the engine.

Built on the dialect schema (cmp_dialect.py), pyasn1 and python3-cryptography; the password-based
MAC is RFC 4210's, computed with hashlib and hmac. It keeps its key, certificate and transaction
state in a directory, and answers one request per run:

    cmp_test_ca.py init DIR REFERENCE SECRET    CA key, certificate (ca.pem, ca.der), secret
    cmp_test_ca.py serve DIR REQ.der RSP.der [FAULT]

serve checks the request's header (pvno, recipient, message time, nonces, transaction continuity),
its protection (MAC under the secret named by senderKID, or a signature by a certificate this CA
issued), and per body:
  ir/cr/kur/ccr  certReqIds 0..n-1, the proof of possession (raVerified; signature over certReq;
                 the private key in an EncryptedValue, decrypted and matched; or the certificate
                 sent back encrypted), an archived private key (decrypted, matched, written to
                 archived_<id>.der), oldCertID for kur; issues each certificate -> ip/cp/kup/ccp
  rr             each RevDetails names a certificate this CA issued -> rp
  genm           the key-policy request -> genp with KeyPolicies; other types are echoed
  pkiconf        transactionID, recipNonce and protection (under the key transported with an
                 encrypted certificate, when there was one); no answer
A refused request gets an error answer. It prints "ok BODY" or "refused REASON" (exit status 1).

FAULT (one or several, comma-separated) makes an otherwise good answer wrong, for the response
checks: wrong-recipient,
wrong-sender, wrong-recipnonce, prefix-recipnonce, no-recipnonce, no-sendernonce, wrong-tid,
no-protectionalg, wrong-mac, time-off (7202 s), count (one response or status too many),
plain-cert / enc-cert (the other certificate form), unknown-body (a pkiconf), error (an error body).
"""
import datetime
import hashlib
import hmac
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cmp_dialect as D  # noqa: E402

from cryptography import x509  # noqa: E402
from cryptography.hazmat.primitives import hashes, padding as sympad, serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import padding, rsa  # noqa: E402
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402
from cryptography.x509.oid import NameOID  # noqa: E402
from pyasn1.codec.der import decoder, encoder  # noqa: E402
from pyasn1.type import namedtype, univ, useful  # noqa: E402
from pyasn1_modules import rfc4211, rfc5280  # noqa: E402

OID = univ.ObjectIdentifier
PBM = OID("1.2.840.113533.7.66.13")
HMAC_SHA1 = (OID("1.2.840.113549.2.7"), OID("1.3.6.1.5.5.8.1.2"))
OWF = {OID("1.3.14.3.2.26"): "sha1", OID("2.16.840.1.101.3.4.2.1"): "sha256",
       OID("2.16.840.1.101.3.4.2.2"): "sha384", OID("2.16.840.1.101.3.4.2.3"): "sha512",
       OID("1.2.840.113549.2.5"): "md5"}
SIG = {OID("1.2.840.113549.1.1.5"): hashes.SHA1, OID("1.2.840.113549.1.1.11"): hashes.SHA256,
       OID("1.2.840.113549.1.1.12"): hashes.SHA384, OID("1.2.840.113549.1.1.13"): hashes.SHA512}
SHA256_RSA = OID("1.2.840.113549.1.1.11")
RSAES_OAEP = OID("1.2.840.113549.1.1.7")
TDES_CBC = OID("1.2.840.113549.3.7")
SEED_CBC = OID("1.2.410.200004.1.4")
ARCHIVE_OPTIONS = OID("1.3.6.1.5.5.7.5.1.4")
OLD_CERT_ID = OID("1.3.6.1.5.5.7.5.1.5")
KEY_POLICY_REQ = OID("1.2.410.200014.4.1.2")
KEY_POLICY_RES = OID("1.2.410.200014.4.1.3")
WINDOW = 7201
ANSWER = {"ir": "ip", "cr": "cp", "kur": "kup", "ccr": "ccp"}


class Refused(Exception):
    pass


def der(v):
    return encoder.encode(v)


def tlvs(data):
    """The elements inside one DER SEQUENCE, as raw octets."""
    def length(buf, i):
        n = buf[i]
        if n < 0x80:
            return n, i + 1
        k = n & 0x7F
        return int.from_bytes(buf[i + 1:i + 1 + k], "big"), i + 1 + k
    _, i = length(data, 1)
    out = []
    while i < len(data):
        n, j = length(data, i + 1)
        out.append(data[i:j + n])
        i = j + n
    return out


def protected_part(msg_der):
    """ProtectedPart {header, body} from the message's own octets."""
    parts = tlvs(msg_der)
    body = parts[0] + parts[1]
    return bytes([0x30]) + _len(len(body)) + body


def tagged(schema, data):
    """The DER value data (a SEQUENCE) read as the implicitly tagged schema."""
    t = schema.tagSet[-1]
    v, rest = decoder.decode(bytes([t.tagClass | t.tagFormat | t.tagId]) + data[1:],
                             asn1Spec=schema)
    assert not rest
    return v


def component(cls, name):
    nt = cls.componentType
    return nt.getTypeByPosition(nt.getPositionByName(name))


def _len(n):
    if n < 0x80:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b


def pbm(alg, password, data):
    """RFC 4210 PasswordBasedMac: owf iterated over password || salt, then HMAC-SHA-1."""
    if alg["algorithm"] != PBM:
        raise Refused("not a PBM")
    p, _ = decoder.decode(alg["parameters"], asn1Spec=D.PBMParameter())
    owf = OWF.get(p["owf"]["algorithm"])
    if owf is None or p["mac"]["algorithm"] not in HMAC_SHA1:
        raise Refused("PBM algorithms")
    k = password + bytes(p["salt"])
    for _ in range(int(p["iterationCount"])):
        k = hashlib.new(owf, k).digest()
    return hmac.new(k, data, hashlib.sha1).digest()


def pbm_alg(salt, count=500):
    p = D.PBMParameter()
    p["salt"] = salt
    p["owf"]["algorithm"] = OID("1.3.14.3.2.26")
    p["iterationCount"] = count
    p["mac"]["algorithm"] = HMAC_SHA1[0]
    a = D.AlgorithmIdentifier()
    a["algorithm"] = PBM
    a["parameters"] = der(p)
    return a


EMPTY_NAME = b"\x30\x00"


def name_der(gn):
    if gn.getName() != "directoryName":
        raise Refused("not a directoryName")
    return der(gn["directoryName"]["rdnSequence"])


def gen_name(name_bytes):
    gn = D.GeneralName()
    n, _ = decoder.decode(name_bytes, asn1Spec=rfc5280.Name())
    gn["directoryName"]["rdnSequence"] = n["rdnSequence"]
    return gn


def bits(b):
    return univ.BitString.fromOctetString(b)


def gtime(t):
    return useful.GeneralizedTime(t.strftime("%Y%m%d%H%M%SZ"))


def now():
    return datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)


# ---- symmetric parts of EncryptedValue ----

def cipher_of(oid, key):
    if oid == TDES_CBC:
        return algorithms.TripleDES(key), 8
    if oid == SEED_CBC:
        return algorithms.SEED(key), 16
    raise Refused("cipher %s" % oid)


def sym(oid, key, data, encrypt):
    algo, block = cipher_of(oid, key)
    c = Cipher(algo, modes.CBC(bytes(block)))  # the dialect's all-zero IV
    if encrypt:
        p = sympad.PKCS7(block * 8).padder()
        e = c.encryptor()
        return e.update(p.update(data) + p.finalize()) + e.finalize()
    d = c.decryptor()
    u = sympad.PKCS7(block * 8).unpadder()
    return u.update(d.update(data) + d.finalize()) + u.finalize()


PBE_SHA1_3DES = OID("1.2.840.113549.1.12.1.3")


def p12_kdf(password, salt, which, count, n):
    """RFC 7292 B.2 with SHA-1 (u 20, v 64); password as BMPString with its terminator."""
    v = 64
    p = (password.decode() + "\0").encode("utf-16-be")

    def fill(b):
        n = v * ((len(b) + v - 1) // v)
        return (b * (n // len(b) + 1))[:n] if b else b""
    i = bytearray(fill(salt) + fill(p))
    out = b""
    while len(out) < n:
        a = bytes([which]) * v + bytes(i)
        for _ in range(count):
            a = hashlib.sha1(a).digest()
        out += a
        b = int.from_bytes((a * 4)[:v], "big")
        for j in range(0, len(i), v):
            x = (int.from_bytes(i[j:j + v], "big") + b + 1) % (1 << (8 * v))
            i[j:j + v] = x.to_bytes(v, "big")
    return out[:n]


def pbe_decrypt(alg, password, data):
    if alg["algorithm"] != PBE_SHA1_3DES:
        raise Refused("password-based scheme %s" % alg["algorithm"])
    params, _ = decoder.decode(alg["parameters"], asn1Spec=univ.Sequence(
        componentType=namedtype.NamedTypes(namedtype.NamedType("salt", univ.OctetString()),
                                           namedtype.NamedType("it", univ.Integer()))))
    salt, count = bytes(params["salt"]), int(params["it"])
    key = p12_kdf(password, salt, 1, count, 24)
    iv = p12_kdf(password, salt, 2, count, 8)
    d = Cipher(algorithms.TripleDES(key), modes.CBC(iv)).decryptor()
    u = sympad.PKCS7(64).unpadder()
    return u.update(d.update(data) + d.finalize()) + u.finalize()


OAEP_SHA1 = padding.OAEP(mgf=padding.MGF1(hashes.SHA1()), algorithm=hashes.SHA1(), label=None)


def decrypt_value(ev, ca_key, password=None):
    if not ev["encSymmKey"].isValue:
        if not password:
            raise Refused("EncryptedValue without a transported key")
        return pbe_decrypt(ev["symmAlg"], password, ev["encValue"].asOctets())
    key = ca_key.decrypt(ev["encSymmKey"].asOctets(), OAEP_SHA1)
    return sym(ev["symmAlg"]["algorithm"], key, ev["encValue"].asOctets(), False)


def encrypt_value(data, spki_der):
    pub = serialization.load_der_public_key(spki_der)
    key = os.urandom(24)
    ev = rfc4211.EncryptedValue()
    ev["symmAlg"]["algorithm"] = TDES_CBC
    ev["encSymmKey"] = component(rfc4211.EncryptedValue, "encSymmKey").clone(
        hexValue=pub.encrypt(key, OAEP_SHA1).hex())
    ev["keyAlg"]["algorithm"] = RSAES_OAEP
    ev["keyAlg"]["parameters"] = der(univ.Sequence())
    ev["encValue"] = bits(sym(TDES_CBC, key, data, True))
    return ev, key


def same_key(private_der, spki_der):
    pri = serialization.load_der_private_key(private_der, None)
    mine = pri.public_key().public_bytes(serialization.Encoding.DER,
                                         serialization.PublicFormat.SubjectPublicKeyInfo)
    return mine == spki_der


class CA:
    def __init__(self, d):
        self.dir = d
        with open(os.path.join(d, "state.json")) as f:
            self.state = json.load(f)
        with open(os.path.join(d, "ca.key"), "rb") as f:
            self.key = serialization.load_pem_private_key(f.read(), None)
        with open(os.path.join(d, "ca.der"), "rb") as f:
            self.cert_der = f.read()
        self.cert, _ = decoder.decode(self.cert_der, asn1Spec=rfc5280.Certificate())
        self.name = der(self.cert["tbsCertificate"]["subject"])
        self.ski = x509.load_der_x509_certificate(self.cert_der).extensions.get_extension_for_class(
            x509.SubjectKeyIdentifier).value.digest

    def save(self):
        with open(os.path.join(self.dir, "state.json"), "w") as f:
            json.dump(self.state, f)

    def write(self, name, data):
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(data)

    # ---- issuing ----
    def issue(self, subject_der, spki_der, san=None):
        serial = self.state["serial"]
        self.state["serial"] = serial + 1
        tbs = rfc5280.TBSCertificate()
        tbs["version"] = 2
        tbs["serialNumber"] = serial
        tbs["signature"]["algorithm"] = SHA256_RSA
        tbs["signature"]["parameters"] = der(univ.Null(""))
        tbs["issuer"] = self.cert["tbsCertificate"]["subject"]
        t = now()
        for k, v in (("notBefore", t - datetime.timedelta(hours=1)),
                     ("notAfter", t + datetime.timedelta(days=365))):
            tbs["validity"][k]["utcTime"] = useful.UTCTime(v.strftime("%y%m%d%H%M%SZ"))
        tbs["subject"], _ = decoder.decode(subject_der, asn1Spec=rfc5280.Name())
        tbs["subjectPublicKeyInfo"], _ = decoder.decode(spki_der,
                                                        asn1Spec=rfc5280.SubjectPublicKeyInfo())
        exts = tbs["extensions"]
        key_bits = tbs["subjectPublicKeyInfo"]["subjectPublicKey"].asOctets()
        for oid, value in ((rfc5280.id_ce_subjectKeyIdentifier,
                            der(univ.OctetString(hashlib.sha1(key_bits).digest()))),
                           (rfc5280.id_ce_authorityKeyIdentifier,
                            bytes([0x30, len(self.ski) + 2, 0x80, len(self.ski)]) + self.ski)):
            e = rfc5280.Extension()
            e["extnID"] = oid
            e["extnValue"] = value
            exts.append(e)
        if san is not None:
            exts.append(san)
        tbs_der = der(tbs)
        c = rfc5280.Certificate()
        c["tbsCertificate"] = tbs
        c["signatureAlgorithm"] = tbs["signature"]
        c["signature"] = bits(self.key.sign(tbs_der, padding.PKCS1v15(), hashes.SHA256()))
        out = der(c)
        self.state["issued"][str(serial)] = out.hex()
        return out

    def issued_by_kid(self, kid):
        for h in self.state["issued"].values():
            c = x509.load_der_x509_certificate(bytes.fromhex(h))
            if kid is not None and c.extensions.get_extension_for_class(
                    x509.SubjectKeyIdentifier).value.digest == kid:
                return bytes.fromhex(h)
        return None

    def issued_by_name(self, name_bytes):
        for h in self.state["issued"].values():
            c, _ = decoder.decode(bytes.fromhex(h), asn1Spec=rfc5280.Certificate())
            if der(c["tbsCertificate"]["subject"]) == name_bytes:
                return bytes.fromhex(h)
        return None

    # ---- checks ----
    def check_protection(self, msg, raw, txn):
        h = msg["header"]
        if "protection" not in msg or not msg["protection"].isValue:
            raise Refused("no protection")
        if not h["protectionAlg"].isValue:
            raise Refused("no protectionAlg")
        alg = h["protectionAlg"]
        data = protected_part(raw)
        prot = msg["protection"].asOctets()
        if alg["algorithm"] == PBM:
            if txn is not None and txn.get("enc_key"):
                password = bytes.fromhex(txn["enc_key"])
            else:
                ref = bytes(h["senderKID"]).decode() if h["senderKID"].isValue else None
                if ref not in self.state["secrets"]:
                    raise Refused("unknown senderKID")
                password = self.state["secrets"][ref].encode()
            if not hmac.compare_digest(pbm(alg, password, data), prot):
                raise Refused("MAC")
            return "mac"
        if alg["algorithm"] in SIG:
            kid = bytes(h["senderKID"]) if h["senderKID"].isValue else None
            cert = self.issued_by_kid(kid) or self.issued_by_name(name_der(h["sender"]))
            if cert is None:
                raise Refused("unknown signer")
            pub = x509.load_der_x509_certificate(cert).public_key()
            try:
                pub.verify(prot, data, padding.PKCS1v15(), SIG[alg["algorithm"]]())
            except Exception:
                raise Refused("signature")
            return "sig"
        raise Refused("protectionAlg %s" % alg["algorithm"])

    def check_header(self, h, first):
        if int(h["pvno"]) != 1:
            raise Refused("pvno")
        recipient = name_der(h["recipient"])
        if recipient not in (self.name, EMPTY_NAME):
            raise Refused("recipient")
        name_der(h["sender"])
        if h["messageTime"].isValue:
            t = datetime.datetime.strptime(str(h["messageTime"]), "%Y%m%d%H%M%SZ").replace(
                tzinfo=datetime.timezone.utc)
            if abs((now() - t).total_seconds()) > WINDOW:
                raise Refused("messageTime")
        if not h["senderNonce"].isValue or len(h["senderNonce"]) != 16:
            raise Refused("senderNonce")
        if not h["transactionID"].isValue:
            if not first:
                raise Refused("no transactionID")
            if h["recipNonce"].isValue:
                raise Refused("recipNonce in a first message")
            return None
        tid = bytes(h["transactionID"]).hex()
        txn = self.state["txns"].get(tid)
        if txn is None:
            raise Refused("unknown transactionID")
        if not h["recipNonce"].isValue or bytes(h["recipNonce"]).hex() != txn["nonce"]:
            raise Refused("recipNonce")
        return txn

    def check_pop(self, crm, i, method_log):
        req = crm["certReq"]
        tmpl = req["certTemplate"]
        spki = der(tmpl["publicKey"]) if tmpl["publicKey"].isValue else None
        if spki is not None:
            spki = bytes([0x30]) + spki[1:]  # [6] IMPLICIT -> SEQUENCE
        pop = crm["popo"]
        if not pop.isValue:
            raise Refused("no proof of possession")
        kind = pop.getName()
        if kind == "raVerified":
            method_log.append(1)
            return spki, False
        if kind == "signature":
            sk = pop["signature"]
            if sk["poposkInput"].isValue or spki is None:
                raise Refused("POP form")
            pub = serialization.load_der_public_key(spki)
            try:
                pub.verify(sk["signature"].asOctets(), der(req), padding.PKCS1v15(),
                           SIG[sk["algorithmIdentifier"]["algorithm"]]())
            except Exception:
                raise Refused("POP signature")
            method_log.append(2)
            return spki, False
        if kind == "keyEncipherment":
            pk = pop["keyEncipherment"]
            if pk.getName() == "subsequentMessage" and int(pk["subsequentMessage"]) == 0:
                method_log.append(6)
                return spki, True
            if pk.getName() == "thisMessage":
                ev, _ = decoder.decode(pk["thisMessage"].asOctets(),
                                       asn1Spec=rfc4211.EncryptedValue())
                private = decrypt_value(ev, self.key, self.password)
                if not same_key(private, spki):
                    raise Refused("POP key does not match")
                self.write("popkey_%d.der" % i, private)
                method_log.append(3)
                return spki, False
        raise Refused("POP %s" % kind)

    def cert_requests(self, msg, kind, fault):
        body = msg["body"][kind]
        rep = D.CertRepMessage()
        methods = []
        for i, crm in enumerate(body):
            req = crm["certReq"]
            if int(req["certReqId"]) != i:
                raise Refused("certReqId")
            tmpl = req["certTemplate"]
            if tmpl["version"].isValue and int(tmpl["version"]) != 2:
                raise Refused("template version")
            spki, encrypt = self.check_pop(crm, i, methods)
            controls = {str(c["type"]): c["value"].asOctets() for c in req["controls"]} \
                if req["controls"].isValue else {}
            if kind == "kur":
                if str(OLD_CERT_ID) not in controls:
                    raise Refused("no oldCertID")
                cid, _ = decoder.decode(controls[str(OLD_CERT_ID)], asn1Spec=D.CertId())
                if name_der(cid["issuer"]) != self.name or \
                        str(int(cid["serialNumber"])) not in self.state["issued"]:
                    raise Refused("oldCertID")
            if str(ARCHIVE_OPTIONS) in controls:
                opts, _ = decoder.decode(controls[str(ARCHIVE_OPTIONS)],
                                         asn1Spec=rfc4211.PKIArchiveOptions())
                ev = opts["encryptedPrivKey"]["encryptedValue"]
                private = decrypt_value(ev, self.key, self.password)
                if not same_key(private, spki):
                    raise Refused("archived key does not match")
                self.write("archived_%d.der" % i, private)
            san = None
            if tmpl["extensions"].isValue:
                for e in tmpl["extensions"]:
                    if e["extnID"] == rfc5280.id_ce_subjectAltName:
                        san, _ = decoder.decode(der(e), asn1Spec=rfc5280.Extension())
            subject = der(tmpl["subject"]["rdnSequence"]) if tmpl["subject"].isValue \
                else EMPTY_NAME
            cert = self.issue(subject, spki, san)
            r = D.CertResponse()
            r["certReqId"] = i
            r["status"]["status"] = 0
            if "plain-cert" in fault:
                encrypt = False
            elif "enc-cert" in fault:
                encrypt = True
            coe = r["certifiedKeyPair"]["certOrEncCert"]
            if encrypt:
                ev, key = encrypt_value(cert, spki)
                coe["encryptedCert"] = tagged(component(D.CertOrEncCert, "encryptedCert"), der(ev))
                self.pending_key = key
            else:
                coe["certificate"] = tagged(component(D.CertOrEncCert, "certificate"), cert)
            rep["response"].append(r)
        if "count" in fault:
            rep["response"].append(rep["response"][0])
        if kind == "ir":
            rep["caPubs"].append(self.cert)
        self.methods = methods
        return ANSWER[kind], rep

    def revocations(self, msg, fault):
        rep = D.RevRepContent()
        for rd in msg["body"]["rr"]:
            t = rd["certDetails"]
            if not t["serialNumber"].isValue or \
                    str(int(t["serialNumber"])) not in self.state["issued"]:
                raise Refused("unknown certificate to revoke")
            if t["issuer"].isValue and der(t["issuer"]["rdnSequence"]) != self.name:
                raise Refused("issuer of the certificate to revoke")
            s = D.PKIStatusInfo()
            s["status"] = 0
            rep["status"].append(s)
            cid = D.CertId()
            cid["issuer"] = gen_name(self.name)
            cid["serialNumber"] = int(t["serialNumber"])
            rep["revCerts"].append(cid)
            self.state["revoked"].append(int(t["serialNumber"]))
        if "count" in fault:
            rep["status"].append(rep["status"][0])
        return "rp", rep

    def general(self, msg):
        out = univ.SequenceOf(componentType=D.InfoTypeAndValue())
        for itv in msg["body"]["genm"]:
            answer = D.InfoTypeAndValue()
            if itv["infoType"] == KEY_POLICY_REQ:
                kpr, _ = decoder.decode(itv["infoValue"], asn1Spec=D.KeyPolicyRequest())
                if len(kpr["nonce"]) != 16:
                    raise Refused("key-policy nonce")
                kps = D.KeyPolicies()
                kps["id"] = bytes(kpr["nonce"])
                for n in range(2):
                    kp = D.KeyPolicy()
                    kp["id"] = b"policy-%d" % n
                    kp["name"] = "Policy %d" % n
                    kp["alg"]["algorithm"] = SEED_CBC
                    kp["value"] = 128 + n
                    kp["text"] = "column key %d" % n
                    kps["policies"].append(kp)
                answer["infoType"] = KEY_POLICY_RES
                answer["infoValue"] = der(kps)
                ref = bytes(kpr["reference"]).decode() if kpr["reference"].isValue else ""
                self.write("keypolicy_req.txt", ref.encode())
            else:
                answer["infoType"] = itv["infoType"]
            out.append(answer)
        return "genp", out

    # ---- answering ----
    def answer(self, req_hdr, kind, content, protection, tid, fault):
        m = D.PKIMessage()
        h = m["header"]
        h["pvno"] = 1
        h["sender"] = gen_name(self.name)
        h["recipient"] = req_hdr["sender"]
        t = now()
        if "time-off" in fault:
            t = t - datetime.timedelta(seconds=WINDOW + 1)
        h["messageTime"] = t.strftime("%Y%m%d%H%M%SZ")
        palg = D.AlgorithmIdentifier()
        if protection == "sig":
            palg["algorithm"] = SHA256_RSA
            palg["parameters"] = der(univ.Null(""))
            h["senderKID"] = self.ski
        else:
            palg = pbm_alg(os.urandom(16))
        if "no-protectionalg" not in fault:
            h["protectionAlg"] = tagged(component(D.PKIHeader, "protectionAlg"), der(palg))
        if req_hdr["senderKID"].isValue:
            h["recipKID"] = bytes(req_hdr["senderKID"])
        h["transactionID"] = bytes.fromhex(tid) if "wrong-tid" not in fault else os.urandom(16)
        nonce = os.urandom(16)
        if "no-sendernonce" not in fault:
            h["senderNonce"] = nonce
        rn = bytes(req_hdr["senderNonce"])
        if "wrong-recipnonce" in fault:
            rn = bytes([rn[0] ^ 1]) + rn[1:]
        elif "prefix-recipnonce" in fault:
            rn = rn[:-1]
        if "no-recipnonce" not in fault:
            h["recipNonce"] = rn
        if "wrong-recipient" in fault:
            h["recipient"] = gen_name(self.name)
        elif "wrong-sender" in fault:
            h["sender"] = gen_name(EMPTY_NAME if name_der(req_hdr["recipient"]) == self.name
                                   else self.name[:-1] + b"X")
        if "unknown-body" in fault:
            kind, content = "pkiconf", None
        elif "error" in fault:
            kind, content = "error", error_content("refused on request")
        if content is None:
            m["body"][kind] = ""
        else:
            m["body"][kind] = tagged(component(D.PKIBody, kind), der(content))
        data = protected_part(der(m))
        if protection == "sig":
            p = self.key.sign(data, padding.PKCS1v15(), hashes.SHA256())
        else:
            p = pbm(palg, self.password, data)
        if "wrong-mac" in fault:
            p = bytes([p[0] ^ 1]) + p[1:]
        m["protection"] = component(D.PKIMessage, "protection").clone(hexValue=p.hex())
        return der(m), nonce

    def serve(self, req_path, rsp_path, fault):
        with open(req_path, "rb") as f:
            raw = f.read()
        msg, rest = decoder.decode(raw, asn1Spec=D.PKIMessage())
        if rest or der(msg) != raw:
            raise Refused("not DER of the dialect")
        h = msg["header"]
        kind = msg["body"].getName()
        txn = self.check_header(h, kind != "pkiconf")
        protection = self.check_protection(msg, raw, txn)
        ref = bytes(h["senderKID"]).decode(errors="replace") if h["senderKID"].isValue else None
        self.password = self.state["secrets"].get(ref, "").encode()
        if kind == "pkiconf":
            if txn is None or not txn.get("await_conf"):
                raise Refused("pkiconf outside a certificate transaction")
            if name_der(h["sender"]).hex() != txn["client"]:
                raise Refused("pkiconf sender")
            txn["await_conf"] = False
            txn["confirmed"] = True
            self.save()
            return "pkiconf"
        self.pending_key = None
        self.methods = []
        if kind in ANSWER:
            out_kind, content = self.cert_requests(msg, kind, fault)
        elif kind == "rr":
            out_kind, content = self.revocations(msg, fault)
        elif kind == "genm":
            out_kind, content = self.general(msg)
        else:
            raise Refused("body %s" % kind)
        tid = bytes(h["transactionID"]).hex() if txn is not None else os.urandom(16).hex()
        out, nonce = self.answer(h, out_kind, content, protection, tid, fault)
        self.state["txns"][tid] = {
            "nonce": nonce.hex(),
            "client": name_der(h["sender"]).hex(),
            "await_conf": out_kind in ANSWER.values(),
            "enc_key": self.pending_key.hex() if self.pending_key else None,
        }
        self.save()
        with open(rsp_path, "wb") as f:
            f.write(out)
        extra = " methods=" + ",".join(str(m) for m in self.methods) if self.methods else ""
        return kind + extra


def error_content(text):
    e = D.ErrorMsgContent()
    e["pKIStatusInfo"]["status"] = 2
    e["pKIStatusInfo"]["statusString"].append(text)
    e["pKIStatusInfo"]["failInfo"] = univ.BitString("'0000001'B")  # badRequest
    e["errorCode"] = 1
    return e


def init(d, reference, secret):
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    name = x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "krel"),
                      x509.NameAttribute(NameOID.COMMON_NAME, "CMP Test CA")])
    t = now()
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
            .public_key(key.public_key()).serial_number(1)
            .not_valid_before(t - datetime.timedelta(days=1))
            .not_valid_after(t + datetime.timedelta(days=3650))
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .add_extension(x509.KeyUsage(True, False, False, False, False, True, True, False,
                                         False), critical=True)
            .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()),
                           critical=False)
            .sign(key, hashes.SHA256()))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "ca.key"), "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    with open(os.path.join(d, "ca.pem"), "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(os.path.join(d, "ca.der"), "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.DER))
    with open(os.path.join(d, "state.json"), "w") as f:
        json.dump({"secrets": {reference: secret}, "serial": 100, "issued": {}, "txns": {},
                   "revoked": []}, f)


def main(argv):
    if len(argv) == 5 and argv[1] == "init":
        init(argv[2], argv[3], argv[4])
        print("ok init")
        return 0
    if len(argv) in (5, 6) and argv[1] == "serve":
        ca = CA(argv[2])
        fault = set(argv[5].split(",")) if len(argv) == 6 else set()
        try:
            print("ok " + ca.serve(argv[3], argv[4], fault))
            return 0
        except Refused as e:
            print("refused %s" % e)
            return 1
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
