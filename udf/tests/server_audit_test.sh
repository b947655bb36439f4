#!/usr/bin/env bash
# The audit trail under a flood of failed logins through SQL, in the library's seam build: each
# interval (moved by writing the bounds' clock file, not by waiting) adds a bounded number of
# bytes, with the counted rest in summary records: one each time their count doubles, so a flood
# that stops is on record without a later call, and the rest at the next interval or as the
# server ends. Then, with a small directory limit passed by the administrator's own records
# and the server restarted, the administrator's next login and a setting change are on record.
#   server_audit_test.sh LIB_DIR
. "$(dirname "$0")/server_common.sh"
dir=$(mktemp -d /tmp/udfs.XXXXXX) # short: the server's socket lives here
export KREL_UDF_SEAM_CLOCK="$dir/clock"
echo 6000 >"$KREL_UDF_SEAM_CLOCK"
server_begin "$1" seams "$dir"
create_functions

log_files() { find "$W/inst/log" -maxdepth 1 -type f -name 'audit-*.log' -print0 | xargs -0r cat; }
count_of() { log_files | grep -cF -- "$1"; }
# The administrator's login records are never held back: one that reached the files shows the
# writer has written everything before it.
settle() { # settle COUNT: until COUNT successful logins are in the files (up to 600 looks)
  for _ in $(seq 1 600); do
    [ "$(count_of 'desc=Corvaneweb login successful')" -ge "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
summed() { # the failures the summaries count, added up
  log_files | sed -n 's/.*desc=More Corvaneweb logins failed\. count=\([0-9]*\) .*/\1/p' |
    awk '{ s += $1 } END { print s + 0 }'
}
summed_reaches() { # summed_reaches N: until the summaries count N (up to 600 looks), no call made
  for _ in $(seq 1 600); do
    [ "$(summed)" -ge "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
flood() { # flood N: N failed logins with unknown sessions in one statement; prints their sum
  sql "SET SESSION max_recursive_iterations = $1; WITH RECURSIVE c(s) AS (SELECT 1 UNION ALL
       SELECT s+1 FROM c WHERE s<$1) SELECT SUM(krel_conf_get_auth(CONCAT('s',s),'y')) FROM c"
}

# First interval: 20000 failures, 16 of them written, and then nothing: the summaries written as
# the count doubled (16, 32, ... 16384 of the 19984 counted) reach the files without a later call.
before=$(log_files | wc -c)
expect "flood answers no such session" -80000 "$(flood 20000)"
summed_reaches 16384 || fail "without a later call the audit counts $(summed) of 19984 failures"
expect "summaries within the interval" 11 "$(count_of 'More Corvaneweb logins failed.')"
sid=$(login)
settle 1 || fail "the login record did not reach the files"
grown=$(($(log_files | wc -c) - before))
echo "first interval: $grown bytes for 20000 failed logins"
expect "failures written in full" 16 "$(count_of 'desc=Corvaneweb login failed')"
expect "failures counted in the interval" 16384 "$(summed)"
[ "$grown" -le 4096 ] || fail "the first interval grew the audit by $grown bytes"

# Next interval, two connections at once: the summary of the rest of the first comes before its
# records.
echo 6060 >"$KREL_UDF_SEAM_CLOCK"
before=$(log_files | wc -c)
flood 10000 >"$W/flood1" &
flood 10000 >"$W/flood2"
wait
expect "both floods answered" "-40000 -40000" "$(cat "$W/flood1") $(cat "$W/flood2")"
expect "probe of the live session" 1 "$(sql "SELECT krel_conf_get_auth('$sid') > 0")"
settle 2 || fail "the second login record did not reach the files"
grown=$(($(log_files | wc -c) - before))
echo "second interval: $grown bytes for 20000 failed logins"
expect "summary of the rest of the first interval" 1 \
  "$(count_of 'desc=More Corvaneweb logins failed. count=3600 seconds=')"
expect "failures written in full" 32 "$(count_of 'desc=Corvaneweb login failed')"
# Two statements at once: a summary taken as the count doubles may miss a failure still being
# counted by the other, never more than that.
so_far=$(summed)
[ "$so_far" -ge $((19984 + 19984 / 2)) ] && [ "$so_far" -le $((2 * 19984)) ] ||
  fail "the second interval's summaries count $((so_far - 19984)) of 19984 failures"
[ "$grown" -le 4096 ] || fail "the second interval grew the audit by $grown bytes"

# The server's end writes the rest of what the second interval counted: every failure counted.
"$server" stop "$W"
expect "failures counted after the stop" $((2 * 19984)) "$(summed)"

# A small directory limit, passed by the administrator's own records (never bounded), a file of
# another name beside them, then a restart.
sed -i -e 's|name="limit_dir_size" value="[^"]*"|name="limit_dir_size" value="64K"|' \
       -e 's|name="limit_size" value="[^"]*"|name="limit_size" value="16K"|' "$KREL_PLUME_CONF"
grep -q 'value="64K"' "$KREL_PLUME_CONF" || fail "cannot set the directory limit"
printf 'kept\n' >"$W/inst/log/notes.txt"
"$server" start "$W" "${libs[@]}" || exit 1
sid=$(login)
expect "the administrator's probes" 1200 \
  "$(sql "SET SESSION max_recursive_iterations = 1200; WITH RECURSIVE c(s) AS (SELECT 1 UNION ALL
          SELECT s+1 FROM c WHERE s<1200) SELECT SUM(krel_conf_get_auth('$sid') > 0) FROM c")"
"$server" stop "$W" # every record written
[ "$(du -sb "$W/inst/log" | cut -f1)" -gt 65536 ] || [ "$(count_of 'Oldest log files removed')" -gt 0 ] ||
  fail "the limit was never passed"

# After the restart the administrator logs in and changes a setting; the records of the
# appender itself aside, the login is the record before the change.
"$server" start "$W" "${libs[@]}" || exit 1
sid=$(login)
expect "a setting change" 1 "$(sql "SELECT krel_conf_set_env('$sid', 0, 1)")"
"$server" stop "$W"
before_change=$(find "$W/inst/log" -maxdepth 1 -type f -name 'audit-*.log' | sort | xargs -r cat |
  awk '/desc=SET ENV ACCESS DENY PRIOR/ { print prev; exit } !/\[audit-file\]/ { prev = $0 }')
case $before_change in
  *"desc=Corvaneweb login successful") echo "ok: the login and the change after the restart are on record" ;;
  *) fail "after the restart, before the setting change: [$before_change]" ;;
esac
expect "the file of another name kept" kept "$(cat "$W/inst/log/notes.txt")"
[ "$(count_of 'Oldest log files removed')" -gt 0 ] || fail "no record names the files removed"
size=$(du -sb "$W/inst/log" | cut -f1)
[ "$size" -le $((64 * 1024 + 16 * 1024 + 4096)) ] || fail "the directory holds $size bytes"
if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  sed -n '1,40p' "$W/run/err.log"
  exit 1
fi
echo "all server checks passed"
