# Prints the script: 2000 rows in every table, then one more of each, then a change of a row.
for i in $(seq 0 1999); do
  echo "CREATE POLICY p$i\"seed\"fiv"
  echo "SET COLUMN o\"t\"c$i\"p0"
  echo "SET PRIV ENC u\"o\"t\"c$i\"y\"y"
  echo "SET PRIV ACCESS ip\"u\"o\"t\"c$i\"1"
  echo "SET PRIV QUERY (select, \"q$i\", NULL, , 1)"
done
cat <<'END'
CREATE POLICY extra"seed"fiv
SET COLUMN o"t"cx"p0
SET COLUMN o"t"c5"p1
SET PRIV ENC u"o"t"cx"y"y
SET PRIV ENC u"o"t"c7"n"n
SET PRIV ACCESS ip"u"o"t"cx"1
SET PRIV ACCESS ip"u"o"t"c7"0
SET PRIV QUERY (select, "qx", NULL, , 1)
SET PRIV QUERY (select, "q7", NULL, , 0)
DELETE COLUMN o"t"c0
SET COLUMN o"t"cx"p0
SHOW ENV
END
