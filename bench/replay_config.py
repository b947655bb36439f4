#!/usr/bin/python3
"""A configuration of ROWS rows in every table (policies, column bindings, encryption and access
privileges, query rules) written twice: as the console's export text, and as the SQL function
calls that enter the same configuration in one client session.

    replay_config.py ROWS EXPORT_FILE SQL_FILE ADMIN_PASSWORD

The SQL session logs the administrator in first and, as the web console does, keeps the session
alive (it ends after five idle minutes) every KEEP_ALIVE statements. Each SQL statement answers
1 when it took effect.
"""
import sys

ALGORITHMS = {"SEED": 0, "TDES": 2, "AES": 3, "AES256": 4, "ARIA": 5, "ARIA256": 6, "BLOWFISH": 7,
              "BLOWFISH256": 8, "RC4": 51}
BLOCK_MODES = {"CBC": 2, "CFB": 3, "CFB_BYTE": 4, "RC4": 11}
ENCODINGS = {"RAW": 0, "BASE64": 1, "HEXSTRING": 2}
QUERY_TYPES = ["SELECT", "INSERT", "UPDATE", "DELETE", "REPLACE", "CALL"]
KEEP_ALIVE = 500


def sql_text(s):
    return "'" + s.replace("\\", "\\\\").replace("'", "\\'") + "'"


def csv_field(s):
    """A query pattern as the export writes it: between quotes, a quote inside doubled."""
    return '"' + s.replace('"', '""') + '"'


def rows_of(n):
    """Lines of the export and, for each, the SQL call that makes the same row."""
    block_algs = [a for a in ALGORITHMS if a != "RC4"]
    for i in range(n):
        alg = "RC4" if i % 10 == 9 else block_algs[i % len(block_algs)]
        block = "RC4" if alg == "RC4" else ["CBC", "CFB", "CFB_BYTE"][i % 3]
        iv = "VIV" if alg == "RC4" or i % 2 else "FIV"
        pos, length = i % 4, (i % 3) * 4
        enc = ["RAW", "BASE64", "HEXSTRING"][i % 3]
        flag = "".join("%02x" % ((i + k) % 256) for k in range(i % 5 * 4))
        line = 'CREATE POLICY P%d"%s"%s"%d"%d"%s"%s' % (i, alg, iv, pos, length, block, enc)
        if flag:
            line += '"' + flag
        yield line, "krel_conf_set_policy(@s, 'P%d', %d, %d, %d, %d, %d, %d, %s)" % (
            i, ALGORITHMS[alg], iv == "VIV", pos, length, BLOCK_MODES[block], ENCODINGS[enc],
            sql_text(flag or "NULL"))
    columns = [("OWNER%d" % (i % 40), "T%d" % (i % 97), "C%d" % i) for i in range(n)]
    for i, (o, t, c) in enumerate(columns):
        yield 'SET COLUMN %s"%s"%s"P%d' % (o, t, c, i), "krel_conf_set_column(@s, %s, %s, %s, 'P%d')" % (
            sql_text(o), sql_text(t), sql_text(c), i)
    for i, (o, t, c) in enumerate(columns):
        u, e, d = "USER%d" % (i % 50), i % 2, (i // 2) % 2
        yield 'SET PRIV ENC %s"%s"%s"%s"%d"%d' % (u, o, t, c, e, d), \
            "krel_conf_set_encpriv(@s, %s, %s, %s, %s, %d, %d)" % (
                sql_text(u), sql_text(o), sql_text(t), sql_text(c), e, d)
    for i, (o, t, c) in enumerate(columns):
        ip, u, p = "10.%d.%d.%d" % (i % 7, i % 250, i % 3), "USER%d" % (i % 50), i % 2
        yield 'SET PRIV ACCESS %s"%s"%s"%s"%s"%d' % (ip, u, o, t, c, p), \
            "krel_conf_set_accepriv(@s, %s, %s, %s, %s, %s, %d)" % (
                sql_text(ip), sql_text(u), sql_text(o), sql_text(t), sql_text(c), p)
    yield 'SET LOG FLAG 1"0"1', "krel_conf_set_log_flag(@s, 0, 1) AND krel_conf_set_log_flag(@s, 1, 0)" \
        " AND krel_conf_set_log_flag(@s, 2, 1)"
    yield "SET ENV ACCESS DENY", "krel_conf_set_env(@s, 0, 1)"
    yield "SET ENV DECRYPT DENY MASKING", "krel_conf_set_env(@s, 1, 3)"
    for i in range(n):
        qt = QUERY_TYPES[i % len(QUERY_TYPES)]
        pattern = "^%s .* from t%d where c%d = [0-9]+$" % (qt.lower(), i % 97, i)
        if i % 4 == 3:
            pt, pp = QUERY_TYPES[(i + 1) % len(QUERY_TYPES)], "thread%d.*" % i
        else:
            pt, pp = None, ""
        line = "SET PRIV QUERY ( %s, %s, %s,%s, %d )" % (qt, csv_field(pattern), pt or "NULL",
                                                       csv_field(pp), i % 2)
        yield line, "krel_conf_set_querypriv(@s, %s, %s, %s, %s, %d)" % (
            sql_text(qt), sql_text(pattern), sql_text(pt or "NULL"), sql_text(pp or "NULL"), i % 2)
    yield "SET ENV DOUBLE ENCRYPT PASS", "krel_conf_set_env(@s, 2, 1)"


def main():
    n, export_file, sql_file, password = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    with open(export_file, "w") as ex, open(sql_file, "w") as sq:
        # The login's response: hex(SHA-256(hex(SHA-256(session)) + hex(SHA-256(password)))).
        sq.write("SET @s = krel_conf_get_session_id('admin');\n")
        sq.write("SELECT krel_conf_get_auth(@s, SHA2(CONCAT(SHA2(@s, 256), SHA2(%s, 256)), 256)) > 0;\n"
                 % sql_text(password))
        for k, (line, call) in enumerate(rows_of(n)):
            if k and k % KEEP_ALIVE == 0:
                sq.write("SELECT krel_conf_get_auth(@s) > 0;\n")
            ex.write(line + "\n")
            sq.write("SELECT %s;\n" % call)


main()
