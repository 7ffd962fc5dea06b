#!/usr/bin/env bash
# test_pam_service.sh DIR PASSWORD: a TEST set-up of the PAM service "tarvelo", for trying the
# program where the account has no password that PAM can check (root in a container). Writes into
# DIR, a private folder of the caller's, the shipped service (platform/pam/tarvelo) with its two
# includes answered by pam_matrix (a test module of libpam-wrapper) from a password file that holds
# PASSWORD for this account alone, and prints the environment (NAME=VALUE, a line each) under which a
# program's PAM calls go through PAM's test wrapper to DIR. The system's PAM is never read, used or
# changed: not /etc/pam.d, not the account's password. scripts/run.sh --test-password uses it.
#
# test_pam_service.sh --remove-after PID DIR NAME...: removes DIR once process PID has ended and no
# process of those names (as /proc/N/comm gives them) runs under the environment printed for DIR.
# scripts/run_built.sh leaves it behind in a session of its own: the lock keeper and its unlock
# screens outlive the program that started them, and need DIR until the lock ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = "--remove-after" ]; then
  if [ $# -lt 4 ] || [ ! -d "$3" ]; then
    echo "usage: $0 --remove-after PID DIR NAME..." >&2
    exit 2
  fi
  pid=$2 dir=$(cd "$3" && pwd)
  shift 3
  # Whether a process of those names may still use DIR: it carries the entry in the environment it
  # started with (/proc/N/environ), whatever it did with its descriptors since; one that has ended
  # carries nothing. Others that inherited the environment (a D-Bus session the toolkit started for
  # itself) are not the program's and may run on.
  in_use() {
    local environ name
    for environ in $(grep -lszxF -- "PAM_WRAPPER_SERVICE_DIR=$dir" /proc/[0-9]*/environ); do
      read -r name 2>/dev/null <"${environ%environ}comm" || continue
      case " $* " in *" $name "*) return 0 ;; esac
    done
    return 1
  }
  while kill -0 "$pid" 2>/dev/null; do sleep 0.2; done
  # Two looks in a row find none: a process that starts another as it ends is not missed between them.
  empty=0
  until [ "$empty" -eq 2 ]; do
    if in_use "$@"; then
      empty=0
      sleep 1
    else
      empty=$((empty + 1))
      [ "$empty" -eq 2 ] || sleep 0.2
    fi
  done
  rm -rf -- "$dir"
  exit 0
fi
if [ $# -ne 2 ] || [ ! -d "$1" ]; then
  echo "usage: $0 DIR PASSWORD (DIR an existing private folder)" >&2
  exit 2
fi
dir=$(cd "$1" && pwd) password=$2
case $password in
  "" | *:* | *$'\n'*) echo "The test password may not be empty nor hold ':' or a line break." >&2; exit 2 ;;
esac
files=$(dpkg -L libpam-wrapper 2>/dev/null || true)
wrapper=$(grep '/libpam_wrapper\.so$' <<<"$files" | head -n 1 || true)
matrix=$(grep '/pam_matrix\.so$' <<<"$files" | head -n 1 || true)
if [ -z "$wrapper" ] || [ -z "$matrix" ]; then
  echo "PAM's test wrapper is not installed (Debian: libpam-wrapper; scripts/deps.sh installs it)." >&2
  exit 1
fi

umask 077
printf '%s:%s:tarvelo\n' "$(id -un)" "$password" >"$dir/passdb"
sed -e "s|^@include common-auth\$|auth required $matrix passdb=$dir/passdb|" \
    -e "s|^@include common-account\$|account required $matrix passdb=$dir/passdb|" \
    "$root/platform/pam/tarvelo" >"$dir/tarvelo"
if grep -q '^@include' "$dir/tarvelo"; then
  echo "The shipped service includes more than common-auth and common-account: not set up." >&2
  exit 1
fi
# Any other service of the wrapper refuses.
printf 'auth required pam_deny.so\naccount required pam_deny.so\n' >"$dir/other"
printf '%s\n' PAM_WRAPPER=1 "PAM_WRAPPER_SERVICE_DIR=$dir" "LD_PRELOAD=$wrapper" UID_WRAPPER_DISABLE_DEEPBIND=1
