#!/usr/bin/python3
"""A process apart from the server that calls the function library's entry points directly, as
the server would (init, function, deinit), over the install in KREL_INST_HOME.

    udf_call.py LIBRARY [LIBKREL]

Reads one request per line from standard input and answers each with one line:
    login PASSWORD                      -> logs "admin" in; answers the session id
    INT|STR|HEX NAME ARG...             -> the result, "NULL", or "REFUSED <init message>"
Fields are separated by tabs; an ARG is s:TEXT, x:HEX (bytes), i:NUMBER, null, or sid (the
session id). HEX calls a string function and answers its bytes in hex.
With LIBKREL given, the logging library is stopped at the end so every record is written.
"""
import ctypes
import hashlib
import sys

STRING_RESULT, INT_RESULT = 0, 2
ERRMSG_SIZE = 512


class UdfArgs(ctypes.Structure):
    _fields_ = [("arg_count", ctypes.c_uint), ("arg_type", ctypes.POINTER(ctypes.c_int)),
                ("args", ctypes.POINTER(ctypes.c_void_p)), ("lengths", ctypes.POINTER(ctypes.c_ulong)),
                ("maybe_null", ctypes.c_char_p), ("attributes", ctypes.POINTER(ctypes.c_char_p)),
                ("attribute_lengths", ctypes.POINTER(ctypes.c_ulong)), ("extension", ctypes.c_void_p)]


class UdfInit(ctypes.Structure):
    _fields_ = [("maybe_null", ctypes.c_char), ("decimals", ctypes.c_uint), ("max_length", ctypes.c_ulong),
                ("ptr", ctypes.c_void_p), ("const_item", ctypes.c_char), ("extension", ctypes.c_void_p)]


lib = ctypes.CDLL(sys.argv[1])
session = ""


def entry(name, restype, argtypes):
    f = getattr(lib, name)
    f.restype = restype
    f.argtypes = argtypes
    return f


def call(kind, name, values):
    n = len(values)
    keep = []
    types = (ctypes.c_int * max(n, 1))()
    ptrs = (ctypes.c_void_p * max(n, 1))()
    lengths = (ctypes.c_ulong * max(n, 1))()
    for k, v in enumerate(values):
        if v is None:
            types[k] = STRING_RESULT
        elif isinstance(v, int):
            b = ctypes.c_longlong(v)
            keep.append(b)
            types[k], ptrs[k], lengths[k] = INT_RESULT, ctypes.addressof(b), 8
        else:
            raw = v if isinstance(v, bytes) else v.encode()
            b = ctypes.create_string_buffer(raw, len(raw) + 1)
            keep.append(b)
            types[k], ptrs[k], lengths[k] = STRING_RESULT, ctypes.addressof(b), len(raw)
    maybe = ctypes.create_string_buffer(b"\x01" * max(n, 1))
    args = UdfArgs(n, types, ptrs, lengths, ctypes.cast(maybe, ctypes.c_char_p), None, None, None)
    init = UdfInit()
    message = ctypes.create_string_buffer(ERRMSG_SIZE)
    pinit, pargs = ctypes.byref(init), ctypes.byref(args)
    if entry(name + "_init", ctypes.c_char, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_char_p])(
            pinit, pargs, message) != b"\x00":
        return "REFUSED " + message.value.decode(errors="replace")
    is_null, error = ctypes.c_char(0), ctypes.c_char(0)
    if kind == "INT":
        v = entry(name, ctypes.c_longlong, [ctypes.c_void_p] * 4)(pinit, pargs, ctypes.byref(is_null),
                                                                   ctypes.byref(error))
        out = "NULL" if is_null.value != b"\x00" or error.value != b"\x00" else str(v)
    else:
        result = ctypes.create_string_buffer(256)
        length = ctypes.c_ulong(0)
        p = entry(name, ctypes.c_void_p, [ctypes.c_void_p] * 6)(pinit, pargs, result, ctypes.byref(length),
                                                                ctypes.byref(is_null), ctypes.byref(error))
        if not p or is_null.value != b"\x00":
            out = "NULL"
        elif kind == "HEX":
            out = ctypes.string_at(p, length.value).hex()
        else:
            out = ctypes.string_at(p, length.value).decode(errors="replace")
    entry(name + "_deinit", None, [ctypes.c_void_p])(pinit)
    return out


def value(token):
    if token == "null":
        return None
    if token == "sid":
        return session
    if token.startswith("i:"):
        return int(token[2:])
    if token.startswith("s:"):
        return token[2:]
    if token.startswith("x:"):
        return bytes.fromhex(token[2:])
    raise ValueError("bad argument " + token)


def sha256_hex(text):
    return hashlib.sha256(text.encode()).hexdigest()


for line in sys.stdin:
    fields = line.rstrip("\n").split("\t")
    try:
        if fields[0] == "login":
            sid = call("STR", "krel_conf_get_session_id", ["admin"])
            answer = sha256_hex(sha256_hex(sid) + sha256_hex(fields[1]))
            t = call("INT", "krel_conf_get_auth", [sid, answer])
            session = sid if t.isdigit() else ""
            reply = session or "LOGIN FAILED " + t
        else:
            reply = call(fields[0], fields[1], [value(t) for t in fields[2:]])
    except (ValueError, IndexError, AttributeError) as e:
        reply = "BAD REQUEST " + str(e)
    print(reply.replace("\n", "\\n"), flush=True)

if len(sys.argv) > 2:
    krel = ctypes.CDLL(sys.argv[2])
    krel.destroyPlume.restype = None
    krel.destroyPlume()
