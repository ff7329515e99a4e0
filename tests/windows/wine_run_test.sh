#!/usr/bin/env bash
# tools/wine/run, tested through wine_run_child.exe:
#   wine_run_test.sh RUN PREFIX CHILD
# Each case: the program's status passed through, its two streams apart and
# complete, its standard input delivered, a console only with --console.
set -u
run="$1"
prefix="$2"
child="$3"
failures=0
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# check NAME EXPECTED_STATUS EXPECTED_OUT EXPECTED_ERR [--console] ARGS... (standard input from $input)
input=""
check() {
  local name="$1" want_status="$2" want_out="$3" want_err="$4"
  shift 4
  local options=()
  if [[ "${1:-}" == --console ]]; then
    options+=(--console)
    shift
  fi
  printf '%s' "$input" >"$scratch/in"
  "$run" --prefix="$prefix" "${options[@]}" "$child" "$@" <"$scratch/in" >"$scratch/out" 2>"$scratch/err"
  local status=$?
  local out err
  out="$(cat "$scratch/out"; printf x)"
  err="$(cat "$scratch/err"; printf x)"
  out="${out%x}"
  err="${err%x}"
  if [[ "$status" != "$want_status" || "$out" != "$want_out" || "$err" != "$want_err" ]]; then
    echo "FAILED $name: status $status (want $want_status)," \
      "out '$out' (want '$want_out'), err '$err' (want '$want_err')"
    failures=$((failures + 1))
  else
    echo "ok $name"
  fi
}

check "success" 0 "" ""
check "the status of the program" 3 "" "" exit:3
check "a status above 127" 200 "" "" exit:200
check "the streams apart" 0 "to out" "to err" out:to\ out err:to\ err
check "output before a failure" 7 "partial" "why" out:partial err:why exit:7
input=$'line one\nline two\r\n\x01\xfe'
check "standard input delivered" 0 "$input" "" echo
input=""
check "headless: no console" 0 "no console" "" console
check "--console: a console" 0 "console" "" --console console
check "--console: the status" 5 "fine" "" --console out:fine exit:5
check "--console: the streams apart" 0 "out" "err" --console out:out err:err
check "an unknown action" 99 "" "unknown action bogus"$'\n' bogus

# Tests that CTest starts at the same moment share the prefix and the server.
for i in 1 2 3 4 5 6; do
  "$run" --prefix="$prefix" "$child" out:"run $i" exit:"$i" >"$scratch/par$i" 2>&1 &
  pids[$i]=$!
done
for i in 1 2 3 4 5 6; do
  wait "${pids[$i]}"
  status=$?
  if [[ "$status" != "$i" || "$(cat "$scratch/par$i")" != "run $i" ]]; then
    echo "FAILED side by side run $i: status $status, output '$(cat "$scratch/par$i")'"
    failures=$((failures + 1))
  fi
done
[[ $failures -eq 0 ]] && echo "ok side by side"

# A program that is not there is the wrapper's failure, not a wine status.
"$run" --prefix="$prefix" "$scratch/missing.exe" >/dev/null 2>&1
status=$?
if [[ $status -ne 127 ]]; then
  echo "FAILED a missing program: status $status (want 127)"
  failures=$((failures + 1))
else
  echo "ok a missing program"
fi

# A program for another machine is refused, not reported as a success: the
# child with its PE machine field made i386 (0x014c).
cp "$child" "$scratch/i386.exe"
pe_offset=$(od -An -t u4 -j 60 -N 4 "$child" | tr -d ' ')
printf '\x4c\x01' | dd of="$scratch/i386.exe" bs=1 seek=$((pe_offset + 4)) conv=notrunc status=none
"$run" --prefix="$prefix" "$scratch/i386.exe" exit:0 >/dev/null 2>&1
status=$?
if [[ $status -ne 126 ]]; then
  echo "FAILED a program for another machine: status $status (want 126)"
  failures=$((failures + 1))
else
  echo "ok a program for another machine"
fi
"$run" --prefix="$prefix" "$run" >/dev/null 2>&1
status=$?
if [[ $status -ne 126 ]]; then
  echo "FAILED a file that is no program: status $status (want 126)"
  failures=$((failures + 1))
else
  echo "ok a file that is no program"
fi

exit $((failures > 0))
