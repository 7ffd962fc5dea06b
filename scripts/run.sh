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
# removed once the program and any lock it started (its keeper outlives it) have ended, however this
# script ends. The system's PAM (/etc/pam.d, the account's password) is neither used nor changed.
set -euo pipefail
cd "$(dirname "$0")/.."
test_setup=""
if [ "${1:-}" = "--test-password" ]; then
  if [ $# -lt 2 ]; then
    echo "usage: scripts/run.sh [--test-password WORD] [program options]" >&2
    exit 2
  fi
  test_setup=1
fi
scripts/deps.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The password check's PAM service "tarvelo" (README, "The PAM service"): installed when this script
# may write /etc/pam.d (root, or sudo without a password); otherwise the one command that does it.
# A different file already there is the administrator's and stays.
pam_file=platform/pam/tarvelo pam_target=/etc/pam.d/tarvelo
if [ -n "$test_setup" ]; then
  : # the test set-up (scripts/run_built.sh) stands in for it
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
# The rest (scripts/run_built.sh) runs the program built here, in build/bin.
cd build/bin
exec ../../scripts/run_built.sh "$(pwd)" "$@"
