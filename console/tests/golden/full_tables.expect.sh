# Prints the expected standard output (CASE.out) of full_tables, then, with the argument
# "audit", the expected setting records.
D50=--------------------------------------------------
if [ "${1:-}" = audit ]; then
  for i in $(seq 0 1999); do
    echo "INFO [krel] group=policy policy=p$i algorithm=SEED iv mode=FIV partial enc pos=0 partial enc off=0 block mode=CBC encode mode=RAW enc flag= desc=CREATE POLICY"
    echo "INFO [krel] group=policy owner=o table=t column=c$i policy=p0 desc=SET COLUMN"
    echo "INFO [krel] group=policy user=u owner=o table=t column=c$i enc priv=1 dec priv=1 desc=ADD ENCRYPT PRIVILEGE"
    echo "INFO [krel] group=policy user ip=ip user=u owner=o table=t column=c$i access priv=1 desc=ADD ACCESS PRIVILEGE"
    echo "INFO [krel] group=policy desc=ADD QUERY PRIVILEGE: type1[select] ptn1[q$i] type2[NULL] ptn2[] priv[1] query priv setted"
  done
  cat <<'END'
INFO [krel] group=policy user=u owner=o table=t column=c7 enc priv=0 dec priv=0 desc=CHANGE ENCRYPT PRIVILEGE
INFO [krel] group=policy user ip=ip user=u owner=o table=t column=c7 access priv=0 desc=CHANGE ACCESS PRIVILEGE
INFO [krel] group=policy desc=CHANGE QUERY PRIVILEGE: type1[select] ptn1[q7] type2[NULL] ptn2[] priv[0] query priv setted
INFO [krel] group=policy owner=o table=t column=c0 desc=DELETE COLUMN
INFO [krel] group=policy owner=o table=t column=cx policy=p0 desc=SET COLUMN
END
  exit 0
fi
for i in $(seq 0 1999); do
  echo "CREATE POLICY policy[p$i] alg[SEED] iv[FIV] partial-enc-pos[0] partial-enc-off[0], block mode[CBC], encode mode[RAW], enc flag[]"
  echo "SET COLUMN O[o] T[t] C[c$i] P[p0]"
  echo "SET PRIV ENC U[u] O[o] T[t] C[c$i] EP[1] DP[1]"
  echo "SET PRIV ACCESS ip[ip] U[u] O[o] T[t] C[c$i] AP[1]"
  echo "SET PRIV QUERY: type[select] ptn[q$i] type[NULL] ptn[] priv[1]"
done
cat <<END
Error: Policy overflow. count: 2000
CREATE POLICY error : Error: Policy overflow.
SET COLUMN O[o] T[t] C[cx] P[p0]
Error: Enc Column overflow. count: 2000
SET COLUMN error : Error: Enc Column overflow.
SET COLUMN O[o] T[t] C[c5] P[p1]
SET COLUMN error : Error: The enc. column infomation is already set.
SET PRIV ENC U[u] O[o] T[t] C[cx] EP[1] DP[1]
Error: Enc Privilege overflow. count: 2000
SET PRIV ENC error : Error: Enc Privilege overflow.
SET PRIV ENC U[u] O[o] T[t] C[c7] EP[0] DP[0]
SET PRIV ACCESS ip[ip] U[u] O[o] T[t] C[cx] AP[1]
Error: Access Privilege overflow. count: 2000
SET PRIV ACCESS error : Error: Access Privilege overflow.
SET PRIV ACCESS ip[ip] U[u] O[o] T[t] C[c7] AP[0]
SET PRIV QUERY: type[select] ptn[qx] type[NULL] ptn[] priv[1]
SET PRIV QUERY error : Error: Query Priv overflow.
SET PRIV QUERY: type[select] ptn[q7] type[NULL] ptn[] priv[0]
DELETE COLUMN O[o] T[t] C[c0]
SET COLUMN O[o] T[t] C[cx] P[p0]

$D50
 Number of encrypted columns  : 2000
 Number of policies           : 2000
 Number of enc/dec privileges : 2000
 Number of access privileges  : 2000 <Allow priority>
 Decrypt deny mode            : Error
 Deny Log                     : Yes
 Access Log                   : Yes
 Query Log                    : Yes
$D50
END
