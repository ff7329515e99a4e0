#!/usr/bin/env bash
# The same runs by the POSIX build and by pellum.exe under wine, compared
# byte for byte: every file the runs leave (USERS.SPM, HDR.TMP, backups,
# reports, screen dumps), the exit status and standard output: the final
# screen as text (pellum.exe ends its lines with CR LF, the POSIX build with
# LF), or the report.
#   same_as_posix_test.sh RUN PREFIX PELLUM_EXE POSIX_BUILD
set -u
run="$1"
prefix="$2"
exe="$3"
posix="$4"
for program in "$posix/pellum" "$posix/pellum_generate"; do
  if [[ ! -x "$program" ]]; then
    echo "no $program: build the POSIX tree first (cmake --build $posix)"
    exit 1
  fi
done
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0
cases=0
compared=0

# same NAME KEYS GENERATOR_OPTIONS... -- ARGS...  (ROOT in ARGS: the tree)
same() {
  local name="$1" keys="$2"
  shift 2
  local options=()
  while [[ "$1" != -- ]]; do options+=("$1"); shift; done
  shift
  cases=$((cases + 1))
  rm -rf "$scratch/posix" "$scratch/windows"
  mkdir -p "$scratch/posix" "$scratch/windows"
  # A case that cannot set up its tree fails: it compared nothing.
  local generated=0
  "$posix/pellum_generate" "${options[@]}" "$scratch/posix/bbs" >"$scratch/generator" 2>&1 ||
    generated=$?
  if [[ $generated -ne 0 ]] || ! cp -r "$scratch/posix/bbs" "$scratch/windows/bbs"; then
    echo "FAIL $name: its tree could not be made (pellum_generate status $generated)"
    head -c 300 "$scratch/generator"
    failures=$((failures + 1))
    return
  fi
  compared=$((compared + 1))
  local args=()
  for arg in "$@"; do args+=("${arg//ROOT/bbs}"); done
  printf '%b' "$keys" >"$scratch/keys"
  (cd "$scratch/posix" && "$posix/pellum" "${args[@]}" <"$scratch/keys" >out 2>err)
  local posix_status=$?
  (cd "$scratch/windows" && "$run" --prefix="$prefix" "$exe" "${args[@]}" <"$scratch/keys" >out 2>err)
  local windows_status=$?
  tr -d '\r' <"$scratch/windows/out" >"$scratch/windows/text"
  local problems=()
  # The run records of a report hold the time and the tree's whole path, which
  # differ between the two: each side's are counted, then left out.
  local side file shown
  for side in posix windows; do
    # What is compared of standard output: posix/out, and windows/text.
    shown=out
    [[ $side == windows ]] && shown=text
    for file in "$scratch/$side"/*.csv "$scratch/$side"/*.jsonl "$scratch/$side/$shown"; do
      [[ -f "$file" ]] || continue
      grep -c '^run_\|^{"record":"run_' "$file" >>"$scratch/$side.runs" || true
      grep -v '^run_\|^{"record":"run_' "$file" >"$file.kept" || true
      mv "$file.kept" "$file"
    done
  done
  cmp -s "$scratch/posix.runs" "$scratch/windows.runs" || problems+=("the run records differ in number")
  rm -f "$scratch/posix.runs" "$scratch/windows.runs"
  [[ $posix_status -eq $windows_status ]] || problems+=("status $windows_status, not $posix_status")
  local differ
  differ="$(diff -rq -x out -x err -x text "$scratch/posix" "$scratch/windows")" ||
    problems+=("the files differ: ${differ//$'\n'/; }")
  cmp -s "$scratch/posix/out" "$scratch/windows/text" || problems+=("standard output differs")
  cat "$scratch/posix/out" "$scratch/posix/err" | grep -q "Process\|INVALID" ||
    problems+=("no final screen at all")
  if [[ ${#problems[@]} -gt 0 ]]; then
    echo "FAIL $name: ${problems[*]}"
    diff "$scratch/posix/out" "$scratch/windows/text" | head -10
    head -c 300 "$scratch/windows/err"
    failures=$((failures + 1))
  else
    echo "ok   $name (status $posix_status)"
  fi
}

same "all conferences" "" --seed=11 --conferences=12 --messages=60 --users=150 -- ROOT /ALL
same "one conference" "" --seed=12 --conferences=7 --messages=200 --users=90 -- ROOT /5
same "a conference past the last" "" --seed=13 --conferences=3 --messages=20 --users=30 -- ROOT /9
same "no messages" "" --seed=14 --conferences=4 --messages=0 --users=20 -- ROOT /all
same "keys, then ESC" "xy\x1b" --seed=15 --conferences=3 --messages=40 --users=25 -- ROOT /ALL
same "ESC before the first user" "\x1b" --seed=16 --conferences=2 --messages=10 --users=5 -- ROOT /2
same "the usage screen" "" --seed=17 --conferences=2 --messages=10 --users=5 -- ROOT /0
same "no switch" "" --seed=18 --conferences=2 --messages=10 --users=5 -- ROOT
same "a report and a screen dump" "" --seed=19 --conferences=5 --messages=80 --users=60 -- \
  --report=r.csv --dump-screen=s.bin ROOT /ALL
same "a JSON Lines report of one conference" "" --seed=20 --conferences=4 --messages=90 \
  --users=40 -- ROOT /3 --report=r.jsonl --report-format=jsonl
same "a dry run, its report on standard output" "" --seed=21 --conferences=3 --messages=50 \
  --users=30 -- --dry-run --report=- ROOT /ALL
same "a backup" "" --seed=22 --conferences=3 --messages=40 --users=20 -- --backup ROOT /ALL
same "keys, then ESC, with a report" "ab\x1b" --seed=23 --conferences=3 --messages=40 \
  --users=25 -- --report=r.csv --dump-screen=s.bin ROOT /ALL
same "an option it does not know" "" --seed=24 --conferences=2 --messages=10 --users=5 -- \
  --dry-rn ROOT /1
# Passes prepared on worker threads, and none.
same "all conferences on four threads" "" --seed=25 --conferences=20 --messages=300 \
  --users=400 -- --jobs=4 --report=r.csv ROOT /ALL
same "all conferences on one thread" "" --seed=25 --conferences=20 --messages=300 --users=400 \
  -- --jobs=1 --report=r.csv ROOT /ALL
# Sixteen threads prepare the most passes ahead that a run holds open at once.
same "all conferences on sixteen threads" "" --seed=25 --conferences=20 --messages=300 \
  --users=400 -- --jobs=16 --report=r.csv ROOT /ALL
echo "$cases cases, $compared compared, $failures failed"
[[ $failures -eq 0 && $compared -gt 0 && $compared -eq $cases ]]
