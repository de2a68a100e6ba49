# Sourced after `set -euo pipefail` by every script CI runs: a command whose
# failure ends the script names itself, its file and line and its status on
# standard error first, also in functions, sourced files and subshells. A
# command substitution stops at its own failing command as the script does
# (inherit_errexit), so what it names is where the run stopped.
set -o errtrace
shopt -s inherit_errexit
trap 'echo "${0##*/}: stopped at ${BASH_SOURCE[0]:-$0}:$LINENO: $BASH_COMMAND (status $?)" >&2' ERR
