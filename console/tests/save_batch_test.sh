#!/usr/bin/env bash
# The console binary saving, reloading, recovering and exporting in batch mode: statuses, audit
# records, a failed save and load, a second console writing the same install, and the
# key-management modes against the stand-in server.
#   save_batch_test.sh KRELCLI KREL_SETUP MAKE_CONSOLE_KEYS
set -u
. "$(dirname "$0")/console_env.sh"
console_begin "$1" "$2" "$3"

# Output after the banner and the login line; status.
batch() { # batch SCRIPT -> sets out, st
  out=$(printf '%s' "$1" | run_cli -start 2>"$W/err")
  st=$?
  out=${out#*$'\nLogin to start CLI.\n'}
}
records() { cat "$INST"/log/audit-*.log 2>/dev/null | grep -cF -- "$1"; }
# Waits (bounded) until TEXT is in the audit log N times.
audit_count() {
  for _ in $(seq 1 600); do
    [ "$(records "$1")" -ge "$2" ] && return 0
    sleep 0.1
  done
  return 1
}

batch $'RECOVER PRIV ACCESS\nRECOVER ALL\nRELOAD ALL\n'
check "recover before any save: status" 0 "$st"
check "recover before any save: output" $'RECOVER PRIV ACCESS\nAccessPriv`s backup file is not created yet.\nRECOVER ALL \nColumnInfo`s backup file is not created yet.\nPolicy`s backup file is not created yet.\nEncPriv`s backup file is not created yet.\nAccessPriv`s backup file is not created yet.\nQueryPriv`s backup file is not created yet.\nRELOAD ALL ' "$out"
batch $'SAVE ALL\nEXPORT SETTING\n'
check "save and export a fresh install: status" 0 "$st"
check "save and export a fresh install: output" $'SAVE ALL \nSET LOG FLAG 1"1"1\nSET ENV ACCESS ALLOW\nSET ENV DECRYPT DENY ERROR\nSET ENV DOUBLE ENCRYPT ERROR' "$out"
for f in policy column encpriv access querypriv; do
  check "SAVE ALL wrote $f" 1 "$([ -f "$INST/conf/$f.krel" ] && echo 1)"
done

for text in "RECOVER PRIV ACCESS" "RECOVER ALL" "RELOAD ALL"; do
  audit_count "$text" 1
  check "audit record $text" 0 $?
done

# A lock file replaced by a directory makes the save fail, also as root.
rm "$INST/conf/access.lock" && mkdir "$INST/conf/access.lock"
batch $'SET ENV KMS DISABLE\nSAVE PRIV ACCESS\nSAVE POLICY\n'
check "failed save: status" 3 "$st"
check "failed save: output" $'SET ENV KMS DISABLE\nSAVE PRIV ACCESS\nERROR : AccessPrivInfo could not be saved (result 1); the settings in memory are kept.\nSAVE POLICY ' "$out"
rmdir "$INST/conf/access.lock"

# The key-management server unreachable: the mode stays as it was and the command fails.
batch $'SET ENV KMS ONLY\nSAVE POLICY\n'
check "kms fetch failed: status" 3 "$st"
check "kms fetch failed: output" $'ERROR : Failed to get Policies from TQ-KMS. The key-management mode is unchanged.\nSAVE POLICY ' "$out"
audit_count "Failed to get Policies from TQ-KMS." 1
check "fetch failure audited" 0 $?
# From here on the stand-in server holds the saved (empty) policy set.
mkdir -p "$INST/kms"
cp "$INST/conf/policy.krel" "$INST/kms/policy.krel"

# Console A loads, console B saves the policy file, A's SAVE POLICY is refused until it
# reloads. A corrupt file is reported on RELOAD and the tables in memory stay.
cp "$INST/conf/querypriv.krel" "$W/querypriv.good"
mkfifo "$W/a.in"
env "${CLI_ENV[@]}" "$CLI" -start <"$W/a.in" >"$W/a.out" 2>"$W/a.err" 3<<<"$CONSOLE_PW" &
apid=$!
exec 4>"$W/a.in"
before=$(records "CLI batch mode")
audit_count "CLI batch mode" $((before + 1)) # console A has loaded the tables
check "console A started" 0 $?

# Console B changes the policy file (the key-management mode) after A loaded it.
batch $'SET ENV KMS ONLY\nSET ENV KMS DISABLE\nSET ENV KMS CACHED\nSAVE POLICY\n'
check "console B: status" 0 "$st"
check "console B: output" $'SET ENV KMS ONLY\nSET ENV KMS DISABLE\nSET ENV KMS CACHED\nSAVE POLICY ' "$out"

printf 'garbage' >"$INST/conf/querypriv.krel"
printf 'SAVE POLICY\nRELOAD PRIV QUERY\nRELOAD POLICY\nSAVE POLICY\n' >&4
exec 4>&-
wait "$apid"
check "console A: status" 3 $?
out=$(cat "$W/a.out")
out=${out#*$'\nLogin to start CLI.\n'}
check "console A: output" $'SAVE POLICY \nWARNING!!! PolicyInfo Settings have been changed. Saving cancelled.\nRELOAD PRIV QUERY\nERROR : QUERYPrivInfo could not be reloaded (result 1); the settings in memory are unchanged.\nRELOAD POLICY \nSAVE POLICY ' "$out"
check "console A: libkrel names the corrupt file" 1 "$(grep -c "querypriv.krel cannot be loaded" "$W/a.err")"
cp "$W/querypriv.good" "$INST/conf/querypriv.krel"

# Console B saved CACHED: modes move as they may.
batch $'SET ENV KMS ONLY\nSET ENV KMS DISABLE\nSET ENV KMS ONLY\nSAVE POLICY\n'
check "kms from CACHED: status" 3 "$st"
check "kms from CACHED: output" $'error: You cannot change to KMS ONLY or CACHED mode directly. But you must change to KMS Disable mode first and KMS ONLY or CACHED Mode.\n\nUsage : SET ENV KMS ONLY\nSET ENV KMS DISABLE\nSET ENV KMS ONLY\nSAVE POLICY ' "$out"
audit_count "You cannot change to KMS ONLY or CACHED mode directly." 1
check "direct switch audited" 0 $?

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all save and batch checks passed"
