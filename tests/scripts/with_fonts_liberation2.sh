#!/usr/bin/env bash
# Runs a test program with a fontconfig setup that offers the fonts of
# Debian's fonts-liberation2 (another version of the bundled Liberation
# fonts) beside the machine's own, so that the machine's "Liberation Sans" is
# that version. Usage: with_fonts_liberation2.sh <font folder> <program> [args...]
# Skipped (77) where the package is missing; scripts/install-deps installs it.
set -euo pipefail
source "$(dirname "$0")/../../scripts/errexit_report.sh"
dir=$1
shift
if [ ! -f "$dir/LiberationSans-Regular.ttf" ]; then
  echo "fonts-liberation2 is not installed in $dir (scripts/install-deps installs it)"
  exit 77
fi
conf=$(mktemp --suffix=.conf)
trap 'rm -f "$conf"' EXIT
cat > "$conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <dir>$dir</dir>
</fontconfig>
CONF
export FONTCONFIG_FILE=$conf
# the setup must really offer the other version, or the run proves nothing
found=$(fc-match -f '%{file}' 'Liberation Sans:style=Regular')
if [ "$(dirname "$found")" != "$dir" ]; then
  echo "fontconfig gives $found for Liberation Sans, not the font in $dir"
  exit 1
fi
"$@"
