#!/usr/bin/env bash
# The archive for Windows users: exactly pellum.exe, PELLUM.DOC and README.md,
# the two texts as in the sources, and a program that runs.
#   zip_test.sh RUN PREFIX ZIP SOURCE_DIR
set -u
run="$1"
prefix="$2"
zip="$3"
source="$4"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
[[ -f "$zip" ]] || fail "no $zip"
listing="$(cd "$scratch" && cmake -E tar tf "$zip" | sort | tr '\n' ' ')"
[[ "$listing" == "PELLUM.DOC README.md pellum.exe " ]] || fail "the archive holds: $listing"
(cd "$scratch" && cmake -E tar xf "$zip") || fail "cannot unpack $zip"
cmp -s "$scratch/PELLUM.DOC" "$source/PELLUM.DOC" || fail "PELLUM.DOC differs from the sources"
cmp -s "$scratch/README.md" "$source/README.md" || fail "README.md differs from the sources"
# Without a command line it shows the usage screen, as the build's own does.
out="$(cd "$scratch" && "$run" --prefix="$prefix" "$scratch/pellum.exe" </dev/null)"
status=$?
[[ $status -eq 1 ]] || fail "pellum.exe from the archive ended with $status"
grep -q "INVALID COMMAND LINE" <<<"$out" || fail "no usage screen from pellum.exe: $out"
echo "ok: $listing($(stat -c %s "$scratch/pellum.exe") bytes of program)"
