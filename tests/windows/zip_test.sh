#!/usr/bin/env bash
# The archive for Windows users: exactly pellum.exe, PELLUM.DOC and a short
# README.TXT, the texts as in the sources but with CR LF line ends, a
# program with its version resource and manifest, and one that runs.
#   zip_test.sh RUN PREFIX ZIP SOURCE_DIR VERSION
set -u
run="$1"
prefix="$2"
zip="$3"
source="$4"
version="$5"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
[[ -f "$zip" ]] || fail "no $zip"
listing="$(cd "$scratch" && cmake -E tar tf "$zip" | sort | tr '\n' ' ')"
[[ "$listing" == "PELLUM.DOC README.TXT pellum.exe " ]] || fail "the archive holds: $listing"
(cd "$scratch" && cmake -E tar xf "$zip") || fail "cannot unpack $zip"
for text in PELLUM.DOC README.TXT; do
  # Every line ends in CR LF, and no CR stands anywhere else.
  lines=$(wc -l <"$scratch/$text")
  crlf=$(grep -c $'\r$' "$scratch/$text")
  crs=$(tr -cd '\r' <"$scratch/$text" | wc -c)
  [[ $lines -gt 0 && $crlf -eq $lines && $crs -eq $lines ]] ||
    fail "$text: $lines lines, $crlf ending in CR LF, $crs CRs"
done
tr -d '\r' <"$scratch/PELLUM.DOC" | cmp -s - "$source/PELLUM.DOC" || fail "PELLUM.DOC differs from the sources"
sed "s/@PROJECT_VERSION@/$version/g" "$source/dist/README.TXT" >"$scratch/readme.expected"
tr -d '\r' <"$scratch/README.TXT" | cmp -s - "$scratch/readme.expected" ||
  fail "README.TXT differs from dist/README.TXT"
# The version resource's strings (UTF-16) and the manifest's settings.
strings -n 3 -el "$scratch/pellum.exe" | grep -qx "$version" || fail "no version $version in pellum.exe"
strings -n 3 -el "$scratch/pellum.exe" | grep -qx "ProductVersion" || fail "no version resource"
grep -aq '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true' \
  "$scratch/pellum.exe" || fail "no manifest that is long path aware"
grep -aq 'requestedExecutionLevel level="asInvoker"' "$scratch/pellum.exe" || fail "no manifest"
# Without a command line it shows the usage screen, as the build's own does.
out="$(cd "$scratch" && "$run" --prefix="$prefix" "$scratch/pellum.exe" </dev/null)"
status=$?
[[ $status -eq 1 ]] || fail "pellum.exe from the archive ended with $status"
grep -q "INVALID COMMAND LINE" <<<"$out" || fail "no usage screen from pellum.exe: $out"
echo "ok: $listing($(stat -c %s "$scratch/pellum.exe") bytes of program)"
