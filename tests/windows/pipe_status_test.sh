#!/usr/bin/env bash
# pellum.exe with standard input on an empty host pipe, as a scheduler or a
# script starts it (printf '' | wine pellum.exe ...), always ends with its own
# status: 1,000 runs, four at a time, the usage screen (the shortest run,
# whose key reader has barely started at the exit) and a whole run by turns.
# Without the reader ended before the exit, about 1 in 200 of them was killed
# by SIGKILL (status 137).
#   pipe_status_test.sh RUN PREFIX PELLUM_EXE
set -u
run="$1"
prefix="$2"
exe="$3"
runs=1000
parallel=4
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

"$run" --prefix="$prefix" --prepare || { echo "FAIL: no wine prefix"; exit 1; }
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=d;mshtml=d"
unset DISPLAY WAYLAND_DISPLAY

# A small BBS for each worker: an ordinary file at the root, MWORK with one
# conference of one header, one user and the user's entry.
record() { head -c 1024 /dev/zero | tr '\0' "$1"; }
for w in $(seq 1 $parallel); do
  mkdir -p "$scratch/w$w/bbs/MWORK"
  echo "a BBS" >"$scratch/w$w/bbs/BBS.CFG"
  record ' ' >"$scratch/w$w/bbs/MWORK/MCONF.DAT"
  record ' ' >"$scratch/w$w/bbs/MWORK/USERS.DAT"
  head -c 13 /dev/zero >"$scratch/w$w/bbs/MWORK/USERS.SPM"
done

worker() {
  local w=$1 i
  cd "$scratch/w$w" || return
  for ((i = w; i <= runs; i += parallel)); do
    if ((i % 2)); then
      printf '' | wine "$exe" >/dev/null 2>&1
      echo "usage $?"
    else
      printf '' | wine "$exe" bbs /ALL >/dev/null 2>&1
      echo "run $?"
    fi
  done
}
for w in $(seq 1 $parallel); do worker "$w" >"$scratch/statuses.$w" & done
wait
counts="$(cat "$scratch"/statuses.* | sort | uniq -c | sed 's/^ *//' | tr '\n' ',')"
expected="$((runs / 2)) run 0,$((runs / 2)) usage 1,"
if [[ "$counts" != "$expected" ]]; then
  echo "FAIL: statuses (count kind status): $counts"
  exit 1
fi
echo "ok: $runs runs on an empty pipe, every one with its own status ($counts)"
