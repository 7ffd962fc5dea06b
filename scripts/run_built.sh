#!/usr/bin/env bash
# run_built.sh BIN [--test-password WORD] [program options]: the part of scripts/run.sh after the
# build. Runs the tray program BIN/Tarvelo of a build in the current folder (run.sh: BIN itself),
# with a replay camera where there is no webcam, the test set-up of --test-password, and a virtual
# display where there is none. It builds and installs nothing: tests run it against the tree they test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 1 ] || [ ! -x "${1}/Tarvelo" ] || { [ "${2:-}" = "--test-password" ] && [ $# -lt 3 ]; }; then
  echo "usage: $0 BIN [--test-password WORD] [program options] (BIN the folder of a built Tarvelo)" >&2
  exit 2
fi
bin=$(cd "$1" && pwd)
shift
test_password=""
if [ "${1:-}" = "--test-password" ]; then
  test_password=$2
  shift 2
fi
data=${TARVELO_DATA:-$(cd "$root/.." && pwd)/shared/data}

if [ -z "${TARVELO_REPLAY_CAMERAS:-}" ] && ! ls /dev/video* >/dev/null 2>&1 && [ -d "$data/video/00/1" ]; then
  echo "Replay Camera | $data/video/00/1 | rate=15 sizes=320x240" >replay_cameras.txt
  export TARVELO_REPLAY_CAMERAS="$(pwd)/replay_cameras.txt"
  echo "No webcam found: using the replay camera 'Replay Camera' over $data/video/00/1"
fi

program=("$bin/Tarvelo")
if [ -n "$test_password" ]; then
  pam_dir=$(mktemp -d "${TMPDIR:-/tmp}/tarvelo-test-pam.XXXXXX")
  # The folder goes once this script and everything started under the set-up have ended: the
  # program, and the keeper and unlock screens of a lock it started, which outlive it on purpose.
  # The waiter runs in a session of its own, out of reach of what ends the terminal's programs, so
  # that it holds however this script ends.
  setsid "$root/scripts/test_pam_service.sh" --remove-after $$ "$pam_dir" Tarvelo TarveloKeeper </dev/null >/dev/null 2>&1 &
  pam_env=$("$root/scripts/test_pam_service.sh" "$pam_dir" "$test_password")
  mapfile -t pam_env <<<"$pam_env"
  program=(env "${pam_env[@]}" "$bin/Tarvelo")
  echo "TEST SET-UP: the password checks use PAM's test wrapper and a throw-away service in $pam_dir,"
  echo "where the password of '$(id -un)' is the one given after --test-password. The system's PAM is"
  echo "neither used nor changed; the folder goes once the program and any lock it started have ended."
fi

if [ -z "${DISPLAY:-}" ]; then
  # Nobody sees the virtual screen: what the program does shows in its logs, followed here.
  echo "No DISPLAY: Tarvelo runs on a virtual X server (xvfb-run) that no screen shows."
  echo "Working folder: $(pwd) (the settings and the face model go to ${HOME:-~}/.Tarvelo)"
  echo "Following its logs as they grow: Tarvelo.log (the tray program) and Tarvelo_unlock.log (the unlock"
  echo "screen, once a lock starts). Ctrl+C ends the program."
  touch Tarvelo.log Tarvelo_unlock.log
  # The follower ends with this script, however it ends.
  tail -n 0 -F --pid=$$ Tarvelo.log Tarvelo_unlock.log &
  follower=$!
  trap 'sleep 0.2; kill "$follower" 2>/dev/null || true' EXIT
  # The virtual server, in a session of its own where the terminal's Ctrl+C does not end it under
  # the program, lasts while this script holds its helper's input open; xvfb-run then ends it and
  # removes its folder.
  coproc server { exec setsid xvfb-run -a sh -c 'echo "$DISPLAY $XAUTHORITY"; exec cat >/dev/null'; }
  server_pid=$server_PID server_input=${server[1]}
  if ! read -r display xauthority <&"${server[0]}"; then
    echo "The virtual X server did not start." >&2
    exit 1
  fi
  # Ctrl+C, a closed terminal and a logout reach the program, which ends on them as on Exit: this
  # script waits for that before it ends the server.
  trap : HUP TERM
  status=0
  DISPLAY=$display XAUTHORITY=$xauthority "${program[@]}" "$@" || status=$?
  exec {server_input}>&-
  wait "$server_pid" || true
  # A lock that the program started ends with the server: its programs (they carry the server's
  # authority file in their environment) say so as they go, before this script's last word.
  for _ in $(seq 100); do
    grep -qszxF -- "XAUTHORITY=$xauthority" /proc/[0-9]*/environ || break
    sleep 0.1
  done
  echo "Tarvelo ended with status $status"
  exit "$status"
fi
exec "${program[@]}" "$@"
