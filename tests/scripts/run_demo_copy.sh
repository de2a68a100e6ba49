# Sourced by the run-demo tests: a copy of scripts/run-demo under
# $work/root whose install and build steps do nothing, over a build folder
# $work/build that links the built programs, and a home $work/home whose
# preferences ask for no update check.
# Usage: copy_run_demo <work> <root> <ostrela> <ostrela-synth>
copy_run_demo() {
  local work=$1 root=$2
  mkdir -p "$work/root/scripts" "$work/build" "$work/home/.ostrela"
  cp "$root/scripts/run-demo" "$root/scripts/errexit_report.sh" "$work/root/scripts/"
  for step in install-deps build; do
    printf '#!/usr/bin/env bash\nexit 0\n' >"$work/root/scripts/$step"
    chmod +x "$work/root/scripts/$step"
  done
  ln -s "$3" "$work/build/ostrela"
  ln -s "$4" "$work/build/ostrela-synth"
  printf '{"update": {"enable": "no"}}' >"$work/home/.ostrela/preferences.json"
}
