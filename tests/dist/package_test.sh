#!/usr/bin/env bash
# The Debian package as a user installs it: what it holds, lintian without an
# error (where lintian is installed), the manual page naming the installed
# manual, the systemd units as systemd reads them (where systemd-analyze is
# there), and the bash completion's answers.
#   package_test.sh BUILD_DIR PELLUM
set -u
build="$1"
pellum="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

(cd "$build" && cpack -G DEB -B "$scratch/pack" >"$scratch/cpack.log" 2>&1) ||
  fail "cpack: $(tail -5 "$scratch/cpack.log")"
deb=$(ls "$scratch"/pack/pellum_*.deb 2>/dev/null | head -1)
[[ -n "$deb" ]] || fail "no package made"
files="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort | tr '\n' ' ')"
expected="./usr/bin/pellum ./usr/lib/systemd/system/pellum@.service \
./usr/lib/systemd/system/pellum@.timer ./usr/share/bash-completion/completions/pellum \
./usr/share/doc/pellum/PELLUM.DOC ./usr/share/doc/pellum/README.md \
./usr/share/doc/pellum/changelog.gz ./usr/share/doc/pellum/copyright \
./usr/share/man/man1/pellum.1.gz "
[[ "$files" == "$expected" ]] || fail "the package holds: $files"

if command -v lintian >/dev/null; then
  lintian "$deb" >"$scratch/lintian.log" 2>&1
  if grep -q '^E: ' "$scratch/lintian.log"; then
    fail "lintian: $(grep '^E: ' "$scratch/lintian.log" | tr '\n' ' ')"
  fi
  echo "lintian: $(grep -c '^W: ' "$scratch/lintian.log") warnings, no error"
else
  echo "lintian: not installed, not run"
fi

root="$scratch/root"
dpkg-deb -x "$deb" "$root" || fail "cannot unpack $deb"
man="$(gzip -dc "$root/usr/share/man/man1/pellum.1.gz")" || fail "the manual page is no gzip file"
grep -q '^\.IR /usr/share/doc/pellum/PELLUM\.DOC' <<<"$man" || fail "the manual page names no installed manual"
grep -q '^ExecStart=.* exec /usr/bin/pellum ' "$root/usr/lib/systemd/system/pellum@.service" ||
  fail "the service does not run /usr/bin/pellum"

if command -v systemd-analyze >/dev/null; then
  units="$scratch/units"
  mkdir -p "$units"
  cp "$root"/usr/lib/systemd/system/pellum@.* "$units/"
  systemd-analyze verify --man=no "$units/pellum@srv-vostra.service" "$units/pellum@srv-vostra.timer" \
    >"$scratch/verify.log" 2>&1 || fail "systemd-analyze: $(cat "$scratch/verify.log")"
  [[ -s "$scratch/verify.log" ]] && fail "systemd-analyze: $(cat "$scratch/verify.log")"
  # Write access only to the BBS tree and the log directory, and no more.
  for setting in ProtectSystem=strict ReadWritePaths=%f LogsDirectory=pellum/%i PrivateTmp=yes \
    NoNewPrivileges=yes; do
    grep -qx "$setting" "$units/pellum@.service" || fail "the service lacks $setting"
  done
  echo "systemd-analyze: the units verify"
else
  echo "systemd-analyze: not installed, not run"
fi

# The completion, as bash asks it: words so far, the word under the cursor.
complete_words() {
  bash -c '
    source "$1"
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _pellum
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | tr "\n" " "
  ' completion "$root/usr/share/bash-completion/completions/pellum" "$@"
}
mkdir -p "$scratch/bbs-root"
cd "$scratch" || fail "no scratch directory"
check() {
  local want="$1"
  shift
  local got
  got="$(complete_words "$@")"
  [[ "$got" == "$want" ]] || fail "completing '$*': '$got', not '$want'"
}
check "--dry-run " "$pellum" --dry
check "--report-format= --report= " "$pellum" --rep
check "csv jsonl " "$pellum" --report-format "=" ""
check "jsonl " "$pellum" --report-format=j
check "bbs-root " "$pellum" bbs
check "/ALL " "$pellum" --backup bbs-root /
check "/ALL " "$pellum" -- --x ""
echo "ok: $(wc -c <"$deb") bytes of package, its files, the manual page, the units, the completion"
