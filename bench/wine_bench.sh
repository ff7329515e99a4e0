#!/usr/bin/env bash
# pellum.exe's speed under wine against the POSIX build's, on one generated
# base, and the file calls each makes per user entry:
#
#   bench/wine_bench.sh [--rounds=N] [--conferences=N] [--messages=N] [--users=N]
#                       [--work=DIR] [--keep] POSIX_BUILD WINDOWS_BUILD
#
# POSIX_BUILD holds pellum and pellum_generate, WINDOWS_BUILD pellum.exe.
# Each round runs, one after the other on a fresh copy of the base: the
# POSIX program, pellum.exe on a local drive, and pellum.exe on a drive the
# wine prefix marks as a network drive (wine's "Software\Wine\Drives"; the
# program then takes the base for a file server's); every USERS.SPM and
# HDR.TMP is compared with the POSIX program's. The ratios' min and median
# are printed, and so is wine's start-up on a one-user base, the floor of
# any run under wine. Then, on a small base, wine's relay log counts the
# file calls of the program's own thread on each drive.
#
# The prefix (under --work) is the benchmark's own; its server is started on
# the CPUs this script was given (taskset), so that the wine server's
# replies are not measured across busy CPUs, and stopped at the end.
set -euo pipefail

rounds=5
conferences=30
messages=3000
users=5000
work=wine-bench-work
keep=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --rounds=*) rounds="${1#*=}" ;;
    --conferences=*) conferences="${1#*=}" ;;
    --messages=*) messages="${1#*=}" ;;
    --users=*) users="${1#*=}" ;;
    --work=*) work="${1#*=}" ;;
    --keep) keep=1 ;;
    -*) echo "wine_bench.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
  shift
done
if [[ $# -ne 2 ]]; then
  echo "usage: bench/wine_bench.sh [options] POSIX_BUILD WINDOWS_BUILD" >&2
  exit 2
fi
posix="$(cd "$1" && pwd)"
windows="$(cd "$2" && pwd)"
for needed in "$posix/pellum" "$posix/pellum_generate" "$windows/pellum.exe"; do
  [[ -x "$needed" ]] || { echo "wine_bench.sh: no $needed" >&2; exit 2; }
done
mkdir -p "$work"
work="$(cd "$work" && pwd)"

export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=d;mshtml=d"
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k 2>/dev/null || true
  [[ $keep -eq 1 ]] || rm -rf "$work"
}
trap cleanup EXIT

local_dir="$work/local"
remote_dir="$work/remote"
mkdir -p "$local_dir" "$remote_dir"
if [[ ! -f "$WINEPREFIX/.bench-ready" ]]; then
  echo "making the wine prefix (once)..."
  wineboot --init >/dev/null 2>&1
  wine reg add 'HKLM\Software\Wine\Drives' /v 'n:' /d network /f >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.bench-ready"
fi
ln -sfn "$remote_dir" "$WINEPREFIX/dosdevices/n:"
wineserver -k 2>/dev/null || true
wineserver -p600  # on this script's CPUs, as everything it starts

base="$work/base-${conferences}x${messages}x${users}"
[[ -d "$base" ]] || "$posix/pellum_generate" --force --conferences="$conferences" \
  --messages="$messages" --users="$users" "$base" >/dev/null
tiny="$work/base-1x1x1"
[[ -d "$tiny" ]] || "$posix/pellum_generate" --force --conferences=1 --messages=1 --users=1 \
  "$tiny" >/dev/null

now() { date +%s.%N; }
# run NAME DIRECTORY COMMAND...: the run's seconds, in a fresh copy of BASE
# named NAME under DIRECTORY, the current directory there (HDR.TMP lands in it).
run_copy() {
  local from="$1" dir="$2"
  shift 2
  rm -rf "$dir/tree" "$dir/HDR.TMP"
  cp -r "$from" "$dir/tree"
  local start end
  start=$(now)
  (cd "$dir" && "$@" >/dev/null 2>&1) || { echo "failed: $*" >&2; exit 1; }
  end=$(now)
  echo "$start $end" | awk '{printf "%.4f", $2 - $1}'
}
same() {
  cmp -s "$local_dir/posix/tree/MWORK/USERS.SPM" "$1/tree/MWORK/USERS.SPM" &&
    cmp -s "$local_dir/posix/HDR.TMP" "$1/HDR.TMP"
}

mkdir -p "$local_dir/posix" "$local_dir/win" "$remote_dir/win" "$local_dir/tiny"
echo "pellum.exe under wine against the POSIX build: /ALL on $conferences x $messages x $users," \
  "$rounds rounds, $(nproc) CPUs ($(taskset -pc $$ | sed 's/.*: //'))"
printf "%-6s %9s %9s %9s %9s  %s\n" round posix local remote "wine" "local/posix remote/posix"
local_ratios=()
remote_ratios=()
floors=()
for ((round = 1; round <= rounds; ++round)); do
  p=$(run_copy "$base" "$local_dir/posix" "$posix/pellum" tree /ALL)
  l=$(run_copy "$base" "$local_dir/win" wine "$windows/pellum.exe" 'Z:'"$local_dir/win/tree" /ALL)
  same "$local_dir/win" || { echo "local run differs from the POSIX run" >&2; exit 1; }
  r=$(run_copy "$base" "$remote_dir/win" wine "$windows/pellum.exe" 'N:\win\tree' /ALL)
  same "$remote_dir/win" || { echo "remote run differs from the POSIX run" >&2; exit 1; }
  f=$(run_copy "$tiny" "$local_dir/tiny" wine "$windows/pellum.exe" 'Z:'"$local_dir/tiny/tree" /ALL)
  lr=$(awk -v a="$l" -v b="$p" 'BEGIN{printf "%.2f", a / b}')
  rr=$(awk -v a="$r" -v b="$p" 'BEGIN{printf "%.2f", a / b}')
  local_ratios+=("$lr")
  remote_ratios+=("$rr")
  floors+=("$f")
  printf "%-6s %9s %9s %9s %9s  %s %s\n" "$round" "$p" "$l" "$r" "$f" "$lr" "$rr"
done
stats() { printf "%s\n" "$@" | sort -g | awk '{v[NR]=$1} END{printf "min %s median %s", v[1], v[int((NR+1)/2)]}'; }
echo "local/posix:  $(stats "${local_ratios[@]}")"
echo "remote/posix: $(stats "${remote_ratios[@]}")"
echo "wine's start-up (a one-user base): $(stats "${floors[@]}") s"

# The file calls of the program's own thread (relay log of a small base):
# what it asks of kernel32 and ntdll for its transfers, per user entry.
small="$work/base-3x300x500"
[[ -d "$small" ]] || "$posix/pellum_generate" --force --conferences=3 --messages=300 --users=500 \
  "$small" >/dev/null
entries=$((3 * 500))
count_calls() {
  local dir="$1" root="$2" log="$work/relay.log"
  rm -rf "$dir/tree" "$dir/HDR.TMP"
  cp -r "$small" "$dir/tree"
  (cd "$dir" && WINEDEBUG=+relay wine "$windows/pellum.exe" "$root" /ALL >/dev/null 2>"$log")
  # The thread that opened the files; only calls made from pellum.exe's own code.
  local thread
  thread=$(grep 'Call ntdll.NtCreateFile' "$log" | grep -m1 'ret=14' | cut -d: -f1 || true)
  grep "^$thread:Call" "$log" | grep 'ret=14' |
    grep -oE 'Call (KERNEL32|ntdll)\.(NtReadFile|NtWriteFile|ReadFile|WriteFile|SetFilePointerEx|GetFileSizeEx|MapViewOfFile|CreateFileMappingW|UnmapViewOfFile|NtCreateFile|FindFirstFileExW)\b' |
    sed 's/Call [A-Za-z0-9]*\.//' | sort | uniq -c |
    awk -v n="$entries" '{total += $1; printf "  %-20s %7d  %.3f per entry\n", $2, $1, $1 / n}
                         END {printf "  %-20s %7d  %.3f per entry\n", "all of these", total, total / n}'
  rm -f "$log"
}
echo "file calls on 3 x 300 x 500 ($entries entries), local drive:"
count_calls "$local_dir/win" 'Z:'"$local_dir/win/tree"
echo "file calls on 3 x 300 x 500 ($entries entries), network drive N: (wine's \"network\" type):"
count_calls "$remote_dir/win" 'N:\win\tree'
