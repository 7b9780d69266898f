#!/usr/bin/env bash
# The Windows setup under Wine, in a fresh prefix of its own: silent install puts every file where the
# hosts look and registers the Add/Remove Programs entry; the installed plug-ins load and render; a second
# install upgrades in place; the entry's quiet uninstall removes exactly what was installed. Then /D= with
# another plug-in's files already in the shared folders: the uninstaller lives in that folder, an upgrade
# keeps it there, another /D= moves it, and uninstalling leaves the other plug-in alone. Last, in a prefix of
# 32-bit Windows, the setup refuses with its message and exit code 3 and installs nothing.
#   setup_test.sh <wine64> <setup.exe> <dw_windows_installed_tests.exe> <Dotwright.aex> <Dotwright.ofx>
#                 <work folder> <version>
set -euo pipefail
wine64=$1 setup=$2 installed_tests=$3 aex=$4 ofx=$5 work=$6 version=$7
wineserver=$(dirname "$wine64")/wineserver
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
rm -rf "$work"
mkdir -p "$work"
trap '"$wineserver" -k 2>/dev/null || true' EXIT
trap 'echo "setup_test.sh: line $LINENO: \"$BASH_COMMAND\" failed" >&2' ERR

drive=$WINEPREFIX/drive_c
mediacore="$drive/Program Files/Adobe/Common/Plug-ins/7.0/MediaCore"
ofx_plugins="$drive/Program Files/Common Files/OFX/Plugins"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Dotwright'
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
step() { echo "== $SECONDS s: $*"; }
win() { "$wine64" "$@"; }

# One value of the entry as `reg query` prints it ("    Name    REG_SZ    text").
reg_value() {
  { win reg query "$key" /v "$1" 2>/dev/null || true; } | tr -d '\r' | sed -n "s/^ *$1 \+REG_[A-Z_]\+ \+//p"
}
expect_value() {
  local got
  got=$(reg_value "$1")
  [ "$got" = "$2" ] || fail "$1 is \"$got\", expected \"$2\""
}
# Windows path (C:\...) to the prefix's file.
unix_path() {
  local rest=${1#C:\\}
  echo "$drive/${rest//\\//}"
}

expect_installed() {  # <install folder, Windows path>
  local instdir=$1
  cmp -s "$aex" "$mediacore/Dotwright/Dotwright.aex" || fail "MediaCore\\Dotwright\\Dotwright.aex is not the built module"
  cmp -s "$ofx" "$ofx_plugins/Dotwright.ofx.bundle/Contents/Win64/Dotwright.ofx" ||
    fail "the OpenFX bundle's Contents\\Win64\\Dotwright.ofx is not the built plug-in"
  cmp -s "$aex" "$ofx_plugins/dotwright/Dotwright.aex" || fail "OFX\\Plugins\\dotwright\\Dotwright.aex is not the built module"
  [ -f "$(unix_path "$instdir")/Uninstall.exe" ] || fail "no Uninstall.exe in $instdir"
  expect_value DisplayName Dotwright
  expect_value DisplayVersion "$version"
  expect_value Publisher Orrelcode
  expect_value InstallLocation "$instdir"
  expect_value UninstallString "\"$instdir\\Uninstall.exe\""
  expect_value QuietUninstallString "\"$instdir\\Uninstall.exe\" /S"
  expect_value NoModify 0x1
  expect_value NoRepair 0x1
  local kb want
  kb=$(reg_value EstimatedSize)
  kb=$((${kb:-0}))
  want=$((($(stat -c %s "$aex") * 2 + $(stat -c %s "$ofx")) / 1024))
  ((kb >= want && kb <= want + 8)) || fail "EstimatedSize is $kb KB, the files take $want KB"
  if win reg query 'HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall\Dotwright' >/dev/null 2>&1; then
    fail "the entry is in the 32-bit registry view too"
  fi
}

expect_removed() {  # <install folder, Windows path>
  local p
  for p in "$mediacore/Dotwright" "$ofx_plugins/Dotwright.ofx.bundle" "$ofx_plugins/dotwright" "$(unix_path "$1")"; do
    [ ! -e "$p" ] || fail "left behind: ${p#"$drive"/} ($(find "$p" | tr '\n' ' '))"
  done
  if win reg query "$key" >/dev/null 2>&1; then fail "the Add/Remove Programs entry is still there"; fi
}

# /D= is the last switch, unquoted (setup takes the rest of its command line as the folder); Wine quotes
# an argument with spaces, so the folders here have none.
install() {  # [/D=folder]
  local rc=0
  win "$setup" /S "$@" || rc=$?
  ((rc == 0)) || fail "setup /S $* exited with $rc"
}

# As Add/Remove Programs runs it: the entry's QuietUninstallString. The uninstaller copies itself to the
# temporary folder and starts the copy; the prefix's server ends once that is done.
uninstall() {
  local line exe rc=0
  line=$(reg_value QuietUninstallString)
  exe=$(echo "$line" | sed -n 's/^"\([^"]*\)" \/S$/\1/p')
  [ -n "$exe" ] || { fail "QuietUninstallString \"$line\" is not \"<uninstaller>\" /S"; return; }
  win "$exe" /S || rc=$?
  ((rc == 0)) || fail "$exe /S exited with $rc"
  "$wineserver" -w
}

step "fresh prefix"
win wineboot --init
"$wineserver" -w

step "silent install"
install
expect_installed 'C:\Program Files\Dotwright'

step "the installed plug-ins load and render"
win "$installed_tests" "--mediacore=C:\\Program Files\\Adobe\\Common\\Plug-ins\\7.0\\MediaCore\\Dotwright\\Dotwright.aex" \
  "--ofx-plugins=C:\\Program Files\\Common Files\\OFX\\Plugins" || fail "the installed plug-ins do not render"

step "upgrade in place"
install
expect_installed 'C:\Program Files\Dotwright'

step "silent uninstall"
uninstall
expect_removed 'C:\Program Files\Dotwright'
# Nothing else was in the shared folders: the ones the setup made are gone too.
for p in "$drive/Program Files/Adobe" "$drive/Program Files/Common Files/OFX"; do
  [ ! -e "$p" ] || fail "the setup made ${p#"$drive"/} and the uninstaller left it"
done

step "/D= beside another plug-in"
mkdir -p "$mediacore/Other" "$ofx_plugins/Other.ofx.bundle/Contents/Win64"
echo other >"$mediacore/Other/Other.aex"
echo other >"$ofx_plugins/Other.ofx.bundle/Contents/Win64/Other.ofx"
install '/D=C:\DotwrightSetup'
expect_installed 'C:\DotwrightSetup'
[ ! -e "$drive/Program Files/Dotwright" ] || fail "/D= still made C:\\Program Files\\Dotwright"
install
expect_installed 'C:\DotwrightSetup'
install '/D=C:\DotwrightMoved'
expect_installed 'C:\DotwrightMoved'
[ ! -e "$drive/DotwrightSetup" ] || fail "moving with /D= left the earlier install folder"
uninstall
expect_removed 'C:\DotwrightMoved'
[ -f "$mediacore/Other/Other.aex" ] && [ -f "$ofx_plugins/Other.ofx.bundle/Contents/Win64/Other.ofx" ] ||
  fail "uninstalling removed another plug-in's files"

step "refusal on 32-bit Windows"
# Wine's 32-bit loader (Debian's wine32:i386) in a prefix of 32-bit Windows: the setup says it needs 64-bit
# Windows, exits with 3 and installs nothing.
wine32=$(dirname "$wine64")/wine
if [ ! -x "$wine32" ]; then
  fail "no 32-bit Wine at $wine32 (Debian's wine32:i386, installed by scripts/bootstrap.sh)"
else
  "$wineserver" -k 2>/dev/null || true
  prefix32=$work/wineprefix32
  status=0
  WINEARCH=win32 WINEPREFIX=$prefix32 "$wine32" wineboot --init >/dev/null 2>&1 || true
  WINEARCH=win32 WINEPREFIX=$prefix32 "$wine32" "$setup" /S || status=$?
  [ "$status" = 3 ] || fail "on 32-bit Windows the setup exited with $status, not 3"
  [ ! -e "$prefix32/drive_c/Program Files/Dotwright" ] && [ ! -e "$prefix32/drive_c/Program Files/Adobe" ] &&
    [ ! -e "$prefix32/drive_c/Program Files/Common Files/OFX" ] || fail "on 32-bit Windows the setup installed files"
  if WINEARCH=win32 WINEPREFIX=$prefix32 "$wine32" reg query "$key" >/dev/null 2>&1; then
    fail "on 32-bit Windows the setup made its Add/Remove Programs entry"
  fi
  WINEPREFIX=$prefix32 "$wineserver" -k 2>/dev/null || true
fi

if ((failures)); then
  echo "$failures check(s) failed; the prefix stays in $WINEPREFIX" >&2
  exit 1
fi
"$wineserver" -k 2>/dev/null || true
rm -rf "$work"
echo "setup test passed"
