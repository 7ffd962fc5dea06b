#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and runs the system's main job: the tray program
# "Tarvelo" (build/bin/Tarvelo), with build/bin as its working folder.
# Without a webcam, a replay camera plays a clip of the shipped video data (../shared/data/video);
# without a display, the program runs on a virtual one (xvfb-run) and its logs are shown as they grow.
#
#   scripts/run.sh [--test-password WORD] [program options]
#
# --test-password WORD is a TEST SET-UP for a machine where the account has no password that PAM can
# check (root in a container): the program's password checks go through PAM's test wrapper to a
# throw-away copy of the service in which WORD is this account's password (scripts/test_pam_service.sh),
# removed when the program ends. The system's PAM (/etc/pam.d, the account's password) is neither
# used nor changed.
set -euo pipefail
cd "$(dirname "$0")/.."
test_password=""
if [ "${1:-}" = "--test-password" ]; then
  if [ $# -lt 2 ]; then
    echo "usage: scripts/run.sh [--test-password WORD] [program options]" >&2
    exit 2
  fi
  test_password=$2
  shift 2
fi
scripts/deps.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The password check's PAM service "tarvelo" (README, "The PAM service"): installed when this script
# may write /etc/pam.d (root, or sudo without a password); otherwise the one command that does it.
# A different file already there is the administrator's and stays.
pam_file=platform/pam/tarvelo pam_target=/etc/pam.d/tarvelo
if [ -n "$test_password" ]; then
  : # the test set-up below stands in for it
elif ! cmp -s "$pam_file" "$pam_target"; then
  if [ -e "$pam_target" ]; then
    echo "Note: $pam_target differs from the shipped $pam_file and is left as it is."
  elif [ "$(id -u)" = 0 ]; then
    install -m 0644 "$pam_file" "$pam_target" && echo "Installed the PAM service: $pam_target"
  elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    sudo -n install -m 0644 "$pam_file" "$pam_target" && echo "Installed the PAM service: $pam_target"
  else
    echo "The PAM service \"tarvelo\" is not installed (the system's \"other\" policy checks passwords meanwhile)."
    echo "To install it, run once as root:  install -m 0644 $(pwd)/$pam_file $pam_target"
  fi
fi
data=${TARVELO_DATA:-$(cd .. && pwd)/shared/data}
bin=$(pwd)/build/bin

if [ -z "${TARVELO_REPLAY_CAMERAS:-}" ] && ! ls /dev/video* >/dev/null 2>&1 && [ -d "$data/video/00/1" ]; then
  echo "Replay Camera | $data/video/00/1 | rate=15 sizes=320x240" >"$bin/replay_cameras.txt"
  export TARVELO_REPLAY_CAMERAS="$bin/replay_cameras.txt"
  echo "No webcam found: using the replay camera 'Replay Camera' over $data/video/00/1"
fi

# What ends with this script: the test set-up's folder, the log follower.
cleanup=()
trap 'for c in "${cleanup[@]}"; do eval "$c"; done' EXIT
program=(./Tarvelo)
if [ -n "$test_password" ]; then
  pam_dir=$(mktemp -d "${TMPDIR:-/tmp}/tarvelo-test-pam.XXXXXX")
  cleanup+=('rm -rf "$pam_dir"')
  pam_env=$(scripts/test_pam_service.sh "$pam_dir" "$test_password")
  mapfile -t pam_env <<<"$pam_env"
  program=(env "${pam_env[@]}" ./Tarvelo)
  echo "TEST SET-UP: the password checks use PAM's test wrapper and a throw-away service in $pam_dir,"
  echo "where the password of '$(id -un)' is the one given after --test-password. The system's PAM is"
  echo "neither used nor changed; the folder goes when the program ends."
fi

cd "$bin"
if [ -z "${DISPLAY:-}" ]; then
  # Nobody sees the virtual screen: what the program does shows in its logs, followed here.
  echo "No DISPLAY: Tarvelo runs on a virtual X server (xvfb-run) that no screen shows."
  echo "Working folder: $bin (the settings and the face model go to ${HOME:-~}/.Tarvelo)"
  echo "Following its logs as they grow: Tarvelo.log (the tray program) and Tarvelo_unlock.log (the unlock"
  echo "screen, once a lock starts). Ctrl+C ends the program."
  touch Tarvelo.log Tarvelo_unlock.log
  tail -n 0 -F Tarvelo.log Tarvelo_unlock.log &
  follower=$!
  cleanup+=('sleep 0.2; kill "$follower" 2>/dev/null || true')
  status=0
  xvfb-run -a "${program[@]}" "$@" || status=$?
  echo "Tarvelo ended with status $status"
  exit "$status"
fi
# The test set-up's folder goes once the program has ended: no exec then.
[ -n "$test_password" ] || exec "${program[@]}" "$@"
status=0
"${program[@]}" "$@" || status=$?
exit "$status"
