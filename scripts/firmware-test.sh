#!/usr/bin/env bash
# Runs both drivers in real firmware: U-Boot's UEFI (Debian u-boot-qemu) booted in
# qemu-system-x86_64 with no network device. A FAT disk holds the drivers, pi-shim,
# ebc-run, the EBC programs, the check applications and the sample database; each
# session boots U-Boot afresh, interrupts its countdown, imports the session's command
# list from the disk and runs it, ending with a reset that ends QEMU (-no-reboot). Each
# check compares its part of the serial console with expected lines, in order; a failing
# check shows the console log of its session. The disk's files, the sessions and each
# check's expected lines are data in tests/firmware (its README gives their format).
#
#   scripts/firmware-test.sh [--no-build] [BUILD_DIR]     (BUILD_DIR defaults to build/)
#
# Without --no-build it configures and builds the default preset first. Exit status 0
# when every check passed, 1 when one failed, 2 on a usage or set-up error.
set -euo pipefail
trap '' PIPE

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_FIRST=1
BUILD=$ROOT/build
for arg in "$@"; do
  case "$arg" in
    --no-build) BUILD_FIRST=0 ;;
    -h|--help) sed -n '2,15s/^# \{0,1\}//p' "$0"; exit 0 ;;
    -*) echo "firmware-test: unknown option $arg" >&2; exit 2 ;;
    *) BUILD=$(cd "$arg" && pwd) ;;
  esac
done
ROM=/usr/lib/u-boot/qemu-x86_64/u-boot.rom
SESSION_SECONDS=${FIRMWARE_SESSION_SECONDS:-120}

# --- what the test needs on this machine ------------------------------------------
missing=()
command -v qemu-system-x86_64 >/dev/null || missing+=(qemu-system-x86)
[ -f "$ROM" ] || missing+=(u-boot-qemu)
command -v mcopy >/dev/null || missing+=(mtools)
command -v mkfs.fat >/dev/null || PATH=$PATH:/usr/sbin:/sbin
command -v mkfs.fat >/dev/null || missing+=(dosfstools)
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
  PATH=$PATH:/usr/sbin:/sbin
fi

if [ "$BUILD_FIRST" = 1 ]; then
  (cd "$ROOT" && cmake --preset default >/dev/null && cmake --build --preset default)
fi

DATA=$ROOT/tests/firmware
WORK=$(mktemp -d /tmp/firmware-test.XXXXXX)
QEMU_PID=""
cleanup() {
  [ -z "$QEMU_PID" ] || kill "$QEMU_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
fail_setup() { echo "firmware-test: $*" >&2; exit 2; }

# --- the disk's files, staged under their own names ----------------------------------
mkdir "$WORK/disk"
# (each reader here also takes a last line that has no line break)
while IFS= read -r f || [ -n "$f" ]; do
  [[ -z $f || $f == \#* ]] && continue
  [ -f "$BUILD/$f" ] || fail_setup "$BUILD/$f is missing: build first (or drop --no-build)"
  [ ! -e "$WORK/disk/${f##*/}" ] || fail_setup "$DATA/disk.files: two files are named ${f##*/}"
  cp "$BUILD/$f" "$WORK/disk/"
done <"$DATA/disk.files"

# --- U-Boot command lists: one variable per session file, run by name ------------------
# A session line is "check NAME", "boot FILE [ARGS]" or "uboot COMMAND"; see the README.
session_commands() {
  local file=$1 number=0 line word rest args
  while IFS= read -r line || [ -n "$line" ]; do
    number=$(( number + 1 ))
    [[ -z $line || $line == \#* ]] && continue
    word=${line%% *}
    rest=""
    [[ $line == *" "* ]] && rest=${line#* }
    case "$word" in
      check)
        [[ $rest =~ ^[a-z0-9-]+$ ]] || fail_setup "$file:$number: a check name is lower-case letters, digits, '-'"
        [ -f "$DATA/checks/$rest.expect" ] || fail_setup "$file:$number: checks/$rest.expect is missing"
        printf 'echo @@check %s; ' "$rest" ;;
      # Loads FILE from the disk and runs it with ARGS as its load options.
      boot)
        args=""
        [[ $rest == *" "* ]] && args=${rest#* }
        printf 'setenv bootargs %s; fatload virtio 0:1 ${loadaddr} %s; bootefi ${loadaddr}; ' "$args" "${rest%% *}" ;;
      uboot) printf '%s; ' "$rest" ;;
      *) fail_setup "$file:$number: unknown step '$word' (check, boot or uboot)" ;;
    esac
  done <"$file"
}

SESSIONS=()
for file in "$DATA"/sessions/*.session; do
  name=$(basename "$file" .session)
  [[ $name =~ ^[a-z0-9_]+$ ]] || fail_setup "$file: a session name is lower-case letters, digits, '_'"
  SESSIONS+=("$name")
  commands=$(session_commands "$file")
  printf '%s=%secho @@end; reset\n' "$name" "$commands"
done >"$WORK/checks.env"
[ ${#SESSIONS[@]} -gt 0 ] || fail_setup "$DATA/sessions holds no session"
for expect in "$DATA"/checks/*.expect; do
  grep -q "@@check $(basename "$expect" .expect);" "$WORK/checks.env" || fail_setup "$expect: no session runs it"
done

# --- expected lines, with the values of this build and disk in place of their names --------
# The build's file and HOB names, from the comments of its generated settings.
mapfile -t BUILD_GUIDS < <(grep -o '^// [0-9A-F]\{8\}-[-0-9A-F]*$' "$BUILD/generated/platform/BuildSettings.h" |
                           cut -c4-)
expand() {
  local line file
  [ -s "$1" ] || fail_setup "$1 holds no expected line"
  while IFS= read -r line || [ -n "$line" ]; do
    while [[ $line =~ \{\{size:([^}]+)\}\} ]]; do
      file=$WORK/disk/${BASH_REMATCH[1]}
      [ -f "$file" ] || fail_setup "$1: ${BASH_REMATCH[0]} names no file of the disk"
      line=${line//"${BASH_REMATCH[0]}"/$(stat -c %s "$file")}
    done
    line=${line//'{{driver-file-guid}}'/${BUILD_GUIDS[0]:-}}
    line=${line//'{{pei-pcd-db-hob-guid}}'/${BUILD_GUIDS[1]:-}}
    printf '%s\n' "$line"
  done <"$1"
}
mkdir "$WORK/expect"
for expect in "$DATA"/checks/*.expect; do
  expand "$expect" >"$WORK/expect/$(basename "$expect" .expect)"
done

# --- the disk: one FAT partition from sector 2048, the EFI system partition --------------
DISK=$WORK/disk.img
FAT_SECTORS=65536
truncate -s $(( (2048 + FAT_SECTORS) * 512 )) "$DISK"
mkfs.fat --offset 2048 -n FWTEST "$DISK" $(( FAT_SECTORS / 2 )) >/dev/null
for f in "$WORK"/disk/* "$WORK/checks.env"; do
  mcopy -i "$DISK@@1M" "$f" "::$(basename "$f")"
done
le32() {
  printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(( $1 & 255 )) $(( $1 >> 8 & 255 )) $(( $1 >> 16 & 255 )) $(( $1 >> 24 & 255 ))
}
# The MBR: one EFI system partition (type 0xEF), then the boot signature. U-Boot keeps
# its variable store there (the drive is a snapshot: nothing reaches the file).
{
  head -c 446 /dev/zero
  printf "\\x00\\x00\\x02\\x00\\xef\\xfe\\xff\\xff$(le32 2048)$(le32 $FAT_SECTORS)"
  head -c 48 /dev/zero
  printf '\x55\xaa'
} | dd of="$DISK" conv=notrunc status=none

# --- sessions ---------------------------------------------------------------------
# wait_for LOG TEXT SECONDS: TEXT appears in LOG while QEMU runs.
wait_for() {
  local deadline=$(( SECONDS + $3 ))
  until grep -qF -- "$2" "$1" 2>/dev/null; do
    if [ $SECONDS -ge $deadline ] || ! kill -0 "$QEMU_PID" 2>/dev/null; then return 1; fi
    sleep 0.2
  done
}

run_session() {
  local name=$1 log=$WORK/$1.raw fifo=$WORK/$1.in in
  mkfifo "$fifo"
  timeout -k 5 "$SESSION_SECONDS" qemu-system-x86_64 -bios "$ROM" -m 512 -nic none -nographic \
    -no-reboot -drive "file=$DISK,format=raw,if=virtio,snapshot=on" <"$fifo" >"$log" 2>&1 &
  QEMU_PID=$!
  exec {in}>"$fifo"
  if wait_for "$log" "Hit any key to stop autoboot" 60; then
    printf '\r\n' >&$in
    if wait_for "$log" "=> " 10; then
      local import="virtio scan; fatload virtio 0:1 \${loadaddr} checks.env; env import -t \${loadaddr} \${filesize}"
      printf '%s\r\n' "$import; run $name" >&$in
    fi
  fi
  local status=0
  wait "$QEMU_PID" || status=$?
  QEMU_PID=""
  exec {in}>&-
  tr -d '\r' <"$log" >"$WORK/$name.log"
  if [ $status -eq 124 ] || [ $status -eq 137 ]; then
    echo "firmware-test: session $name: QEMU did not end within ${SESSION_SECONDS} s; it was stopped" \
      >>"$WORK/$name.log"
  fi
}

# The console lines of one check: from its marker to the next marker.
section() { awk -v m="@@check $2" '$0 == m {on = 1; next} /^@@(check|end)/ {on = 0} on' "$1"; }

# Each expected line must match a console line after the one the previous matched.
matches() {
  local expected=$1 console=$2 line pattern at=0 found
  mapfile -t lines <"$console"
  while IFS= read -r pattern; do
    if [[ $pattern == not:* ]]; then
      if grep -qF -- "${pattern#not:}" "$console"; then
        echo "  a line holds: ${pattern#not:}"
        return 1
      fi
      continue
    fi
    found=0
    while [ $at -lt ${#lines[@]} ]; do
      line=${lines[$at]}
      at=$(( at + 1 ))
      if [[ $pattern == re:* ]]; then
        [[ $line =~ ${pattern#re:} ]] && { found=1; break; }
      elif [[ $line == *"$pattern"* ]]; then
        found=1; break
      fi
    done
    if [ $found = 0 ]; then
      echo "  no line matching: $pattern"
      return 1
    fi
  done <"$expected"
}

passed=0
failed=0
for name in "${SESSIONS[@]}"; do
  start=$SECONDS
  run_session "$name"
  echo "=== session $name ($(( SECONDS - start )) s)"
  for check in $(grep "^$name=" "$WORK/checks.env" | grep -o "@@check [a-z0-9-]*" | cut -d' ' -f2); do
    section "$WORK/$name.log" "$check" >"$WORK/$check.section"
    if result=$(matches "$WORK/expect/$check" "$WORK/$check.section"); then
      passed=$(( passed + 1 ))
      echo "--- $check: passed"
      sed 's/^/    /' "$WORK/$check.section"
    else
      failed=$(( failed + 1 ))
      echo "--- $check: FAILED"
      echo "$result"
      echo "  console log of session $name:"
      sed 's/^/    | /' "$WORK/$name.log"
    fi
  done
done
echo "firmware: $passed passed, $failed failed"
[ $failed -eq 0 ]
