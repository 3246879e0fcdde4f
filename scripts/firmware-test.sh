#!/usr/bin/env bash
# Runs both drivers in real firmware: U-Boot's UEFI (Debian u-boot-qemu) booted in
# qemu-system-x86_64 with no network device. A FAT disk holds the drivers, pi-shim,
# ebc-run, the EBC programs, the check applications and the sample database; each
# session boots U-Boot afresh, interrupts its countdown, imports the session's command
# list from the disk and runs it, ending with a reset that ends QEMU (-no-reboot). Each
# check compares its part of the serial console with expected lines, in order; a failing
# check shows the console log of its session.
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
    -h|--help) sed -n '2,14s/^# \{0,1\}//p' "$0"; exit 0 ;;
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

EFI=$BUILD/efi
SAMPLE=$BUILD/examples/configdb-sample
FILES=("$EFI"/{bytevm,configdb,pi-shim,ebc-run,config-check,debug-check,conformance}.efi
       "$EFI"/{ebc-hello,ebc-pcd-read,ebc-crc,ebc-fault,ebc-spin,ebc-c-hello,ebc-c-pcd-read}.efi
       "$SAMPLE"/{dxe,pei,pei-patches}.bin)
for f in "${FILES[@]}"; do
  [ -f "$f" ] || { echo "firmware-test: $f is missing: build first (or drop --no-build)" >&2; exit 2; }
done

WORK=$(mktemp -d /tmp/firmware-test.XXXXXX)
QEMU_PID=""
cleanup() {
  [ -z "$QEMU_PID" ] || kill "$QEMU_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# --- U-Boot command lists ---------------------------------------------------------
# boot FILE [ARGS]: load FILE from the disk and run it with ARGS as its load options.
boot() { printf 'setenv bootargs %s; fatload virtio 0:1 ${loadaddr} %s; bootefi ${loadaddr}; ' "${2:-}" "$1"; }
check() { printf 'echo @@check %s; ' "$1"; }
session() { printf '%s=%secho @@end; reset\n' "$1" "$2"; }

VARIABLES_GUID=2B7F6E1C-4A3D-4E5F-8091-A2B3C4D5E6F7
EBC="$(check bytevm-resident)$(boot bytevm.efi)"
EBC+="$(check ebc-hello)$(boot ebc-run.efi ebc-hello.efi)"
EBC+="$(check ebc-callex)$(boot ebc-run.efi ebc-crc.efi)"
EBC+="$(check ebc-fault)$(boot ebc-run.efi ebc-fault.efi)"
EBC+="$(check alive-after-fault)$(boot ebc-run.efi ebc-hello.efi)version; "
EBC+="$(check ebc-run-refusals)$(boot ebc-run.efi bytevm.efi)$(boot ebc-run.efi missing.efi)"
EBC+="$(check ebc-c-hello)$(boot ebc-run.efi ebc-c-hello.efi)"
# More programs join here: EBC+="$(check NAME)$(boot ebc-run.efi NAME.efi)", the image
# in FILES and its expected lines below.
CONFIGDB="$(check configdb-resident)$(boot pi-shim.efi)"
CONFIGDB+="$(check config-check)$(boot config-check.efi)"
CONFIGDB+="$(check uboot-getvariable)printenv -e -guid $VARIABLES_GUID SampleSetup; "
CONFIGDB+="printenv -e -guid $VARIABLES_GUID SampleLang; "
PCD="$(boot bytevm.efi)$(boot pi-shim.efi)$(check ebc-pcd)$(boot ebc-run.efi ebc-pcd-read.efi)"
PCD+="$(check ebc-c-pcd)$(boot ebc-run.efi ebc-c-pcd-read.efi)"
DEBUG="$(boot bytevm.efi)$(check debug-support)$(boot debug-check.efi)"
# The conformance application (tests/conformance): its expected lines are the cases
# U-Boot passes and the ones it fails, each failure explained in the case's source.
CONFORMANCE="$(check conformance)$(boot conformance.efi)"
{
  session ebc "$EBC"
  session configdb "$CONFIGDB"
  session pcd "$PCD"
  session debug "$DEBUG"
  session conformance "$CONFORMANCE"
} >"$WORK/checks.env"
SESSIONS=(ebc configdb pcd debug conformance)

# --- expected lines, in order, per check: a line starting "re:" is a regular
# expression; one starting "not:" is text that no line of the check may hold.
# The build's file and HOB names, from the comments of its generated settings.
mapfile -t BUILD_GUIDS < <(grep -o '^// [0-9A-F]\{8\}-[-0-9A-F]*$' "$BUILD/generated/platform/BuildSettings.h" | cut -c4-)
DRIVER_FILE_GUID=${BUILD_GUIDS[0]:-}
PEI_PCD_DB_HOB_GUID=${BUILD_GUIDS[1]:-}
mkdir "$WORK/expect"
expect() { cat >"$WORK/expect/$1"; }
expect bytevm-resident <<'E'
Booting /bytevm.efi
not:## Application failed
E
expect ebc-hello <<'E'
Booting /ebc-run.efi
Hello from EBC!
ebc-run: ebc-hello.efi returned 0x0000000000000000
E
expect ebc-callex <<'E'
ebc-run: ebc-crc.efi returned 0x00000000CBF43926
E
expect ebc-fault <<'E'
re:^EBC EXCEPT_EBC_DIVIDE_ERROR at Ip 0x[0-9A-F]+: R0=0x[0-9A-F]+ R1=0x7 R2=0x0 
re:^ebc-run: ebc-fault\.efi returned 0x[0-9A-F]{16}$
E
expect ebc-c-hello <<'E'
Hello from C on EBC!
The VM reports version 0x10000; 20 + 22 = 42.
ebc-run: ebc-c-hello.efi returned 0x0000000000000000
E
expect alive-after-fault <<'E'
Hello from EBC!
ebc-run: ebc-hello.efi returned 0x0000000000000000
re:^U-Boot 20[0-9][0-9]\.
E
expect ebc-run-refusals <<'E'
re:^ebc-run: bytevm\.efi: file offset 0x[0-9A-F]+: machine type is not EBC \(0x0EBC\)$
ebc-run: missing.efi: cannot be read from the boot device (status 0x800000000000000E)
E
expect configdb-resident <<E
pi-shim: dxe.bin ($(stat -c %s "$SAMPLE/dxe.bin") bytes) as the RAW section of file $DRIVER_FILE_GUID
pi-shim: pei.bin ($(stat -c %s "$SAMPLE/pei.bin") bytes) in a HOB $PEI_PCD_DB_HOB_GUID
pi-shim: pei-patches.bin ($(stat -c %s "$SAMPLE/pei-patches.bin") bytes) in a HOB $PEI_PCD_DB_HOB_GUID
pi-shim: configdb.efi started: status 0x0
not:## Application failed
E
expect config-check <<'E'
config-check: SKU 0x0
config-check: token 1 gSamplePlatformTokenSpaceGuid.PcdPlatformRevision UINT16 size 2 = 0x102
config-check: token 2 gSamplePlatformTokenSpaceGuid.PcdDebugEnabled BOOLEAN size 1 = 0x1
config-check: token 3 gSamplePlatformTokenSpaceGuid.PcdMemoryTestPattern UINT64 size 8 = 0x0
config-check: token 4 gSampleBoardTokenSpaceGuid.PcdBoardId UINT32 size 4 = 0x1000 | ex 0x1: same
config-check: token 5 gSampleBoardTokenSpaceGuid.PcdBoardName POINTER size 13 = 53 61 6D 70 6C 65 20 42 ... "Sample Board" | ex 0x2: same
config-check: token 6 gSampleBoardTokenSpaceGuid.PcdPeiFlashBase UINT32 size 4 = at VPD address 0x100 | ex 0x3: same
config-check: token 7 gSampleBoardTokenSpaceGuid.PcdPeiBootMode UINT8 size 1 = 0x1 | ex 0x4: same
config-check: token 8 gSamplePlatformTokenSpaceGuid.PcdConsoleColumns UINT32 size 4 = 0x50
config-check: token 9 gSamplePlatformTokenSpaceGuid.PcdFirmwareVendor POINTER size 32 = 53 00 61 00 6D 00 70 00 ... u"Sample Firmware"
config-check: token 10 gSampleBoardTokenSpaceGuid.PcdBootTimeout UINT16 size 2 = 0x5 | ex 0x10: same
config-check: token 11 gSampleBoardTokenSpaceGuid.PcdSetupLanguage POINTER size 6 = 65 6E 2D 55 53 00 "en-US" | ex 0x11: same
config-check: token 12 gSampleBoardTokenSpaceGuid.PcdSmbiosSerial POINTER size 16 = at VPD address 0x200 | ex 0x12: same
config-check: token 13 gSampleBoardTokenSpaceGuid.PcdMacAddress POINTER size 6 = 00 11 22 33 44 55 | ex 0x13: same
config-check: token 14 gSampleBoardTokenSpaceGuid.PcdFastBoot BOOLEAN size 1 = 0x0 | ex 0x14: same
config-check: Set32 token 8 = 100: status 0x0, reads 100
config-check: Set64 token 3 = 0x1122334455667788: status 0x0, reads 0x1122334455667788
config-check: SetBoolInSpace ex 0x14 = TRUE: status 0x0, token 14 reads 0x1
config-check: SetPtr token 5 = "Board Nine": status 0x0, reads 42 6F 61 72 64 20 4E 69 ... "Board Nine"
config-check: SetPtrInSpace ex 0x13 = AA BB CC DD EE 01: status 0x0, token 13 reads AA BB CC DD EE 01
config-check: SetPtr token 5 with 40 bytes: status 0x8000000000000002, reads 42 6F 61 72 64 20 4E 69 ... "Board Nine"
config-check: Set16InSpace ex 0x10 (HII) = 42: status 0x0, reads 42
re:^config-check: GetVariable SampleSetup: status 0x0, [0-9]+ bytes: 01 00 2A 00
config-check: SetPtrInSpace ex 0x11 (HII string) = "fr-FR": status 0x0, reads 66 72 2D 46 52 00 "fr-FR"
re:^config-check: GetVariable SampleLang: status 0x0, [0-9]+ bytes: 66 72 2D 46 52 00
config-check: CallbackOnSet ex 0x1: status 0x0
config-check: callback ran 1 time(s): board space, token 0x1, size 4, value 0x1234; token 4 reads 0x1234
config-check: CancelCallback ex 0x1: status 0x0; not run on the next set
re:^config-check: space \(default\): 0x1 0x2 0x3 0x8 0x9$
config-check: space 7A9C4D12-3B5E-4F60-8172-93A4B5C6D7E8 gSampleBoardTokenSpaceGuid: 0x1 0x2 0x3 0x4 0x10 0x11 0x12 0x13 0x14
config-check: passed
E
expect uboot-getvariable <<'E'
SampleSetup:
re:^ +00000000: 01 00 2a 00
SampleLang:
re:^ +00000000: 66 72 2d 46 52 00 .*fr-FR
E
expect ebc-pcd <<'E'
PcdBoardId = 0x00001000
ebc-run: ebc-pcd-read.efi returned 0x0000000000000000
E
expect ebc-c-pcd <<'E'
PcdBoardId = 0x00001000
ebc-run: ebc-c-pcd-read.efi returned 0x0000000000000000
E
expect debug-support <<'E'
debug-check: Isa 0xEBC, maximum processor index 0
debug-check: second registration: status 0x8000000000000014
re:^debug-check: periodic callback ran 3 or more times \([0-9]+\); R1 0x[0-9A-F]+ -> 0x[0-9A-F]+: changed$
debug-check: wrote R2 = 0x5EED; EBC returned 0x5EEE
debug-check: passed
E

expect conformance <"$ROOT/tests/conformance/uboot-expected.txt"

# --- the disk: one FAT partition from sector 2048, the EFI system partition ---------------------------------
DISK=$WORK/disk.img
FAT_SECTORS=65536
truncate -s $(( (2048 + FAT_SECTORS) * 512 )) "$DISK"
mkfs.fat --offset 2048 -n FWTEST "$DISK" $(( FAT_SECTORS / 2 )) >/dev/null
for f in "${FILES[@]}" "$WORK/checks.env"; do
  mcopy -i "$DISK@@1M" "$f" "::$(basename "$f")"
done
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(( $1 & 255 )) $(( $1 >> 8 & 255 )) $(( $1 >> 16 & 255 )) $(( $1 >> 24 & 255 )); }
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
  timeout -k 5 "$SESSION_SECONDS" qemu-system-x86_64 -bios "$ROM" -m 512 -nic none -nographic -no-reboot \
    -drive "file=$DISK,format=raw,if=virtio,snapshot=on" <"$fifo" >"$log" 2>&1 &
  QEMU_PID=$!
  exec {in}>"$fifo"
  if wait_for "$log" "Hit any key to stop autoboot" 60; then
    printf '\r\n' >&$in
    if wait_for "$log" "=> " 10; then
      printf '%s\r\n' "virtio scan; fatload virtio 0:1 \${loadaddr} checks.env; env import -t \${loadaddr} \${filesize}; run $name" >&$in
    fi
  fi
  local status=0
  wait "$QEMU_PID" || status=$?
  QEMU_PID=""
  exec {in}>&-
  tr -d '\r' <"$log" >"$WORK/$name.log"
  if [ $status -eq 124 ] || [ $status -eq 137 ]; then
    echo "firmware-test: session $name: QEMU did not end within ${SESSION_SECONDS} s; it was stopped" >>"$WORK/$name.log"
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
  for check in $(grep "^$name=" "$WORK/checks.env" | grep -o "@@check [a-z-]*" | cut -d' ' -f2); do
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
