#!/usr/bin/env bash
# The Debian package made from the build tree, unpacked into a scratch root:
# lintian finds no error or warning, its dependencies, the installed layout
# (the fonts are links to Debian's; the program behind the command's link
# finds its resources: it imports a recording), the udev rules, the manual
# page (no warning, no line over 80 columns), the copyright and changelog,
# the desktop entry and the metainfo pass their validators, the icon theme
# has every size, and a .orl document is of the package's MIME type with the
# desktop entry as its handler.
# Usage: package_test.sh <build folder> <ostrela-synth>
set -uo pipefail
build=$1
synth=$2
source_root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL $*"; failed=1; }
ok() { echo "ok   $*"; }

if ! (cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1); then
  cat "$work/cpack.log"; echo "FAIL cpack"; exit 1
fi
debs=("$work/out"/ostrela_*.deb)
deb=${debs[0]}
[ -f "$deb" ] || { cat "$work/cpack.log"; echo "FAIL no package written"; exit 1; }
# The test build has the ordinary flags: lintian's hardening tags (only
# information) are answered by scripts/package's flags, not here.
lintian "$deb" >"$work/lintian.txt" 2>&1
if grep -E '^[EW]: ' "$work/lintian.txt"; then fail "lintian"; else ok "lintian: no error or warning"; fi
version=$("$build/ostrela" --version)
[ "$(dpkg-deb -f "$deb" Package)" = ostrela ] && [ "Ostrela $(dpkg-deb -f "$deb" Version)" = "$version" ] \
  && ok "package ostrela $(dpkg-deb -f "$deb" Version)" || fail "package name or version: $(dpkg-deb -f "$deb" Package Version)"
depends=$(dpkg-deb -f "$deb" Depends)
for dependency in libqt6widgets6 libfftw3-single3 libsoxr0 libportaudio2 libcurl4 libsecret-1-0 libsoapysdr0.8 libusb-1.0-0 \
                  fonts-liberation fonts-roboto-unhinted fonts-noto-core; do
  grep -Eq "(^|, )$dependency( |,|$)" <<<"$depends" || fail "Depends lacks $dependency: $depends"
done
ok "Depends: $depends"

root=$work/root
dpkg-deb -x "$deb" "$root"
share=$root/usr/share
program=$root/usr/lib/ostrela/ostrela
[ "$(readlink "$root/usr/bin/ostrela")" = ../lib/ostrela/ostrela ] || fail "usr/bin/ostrela is no link to the program"
# the font packages' files where they put them
ln -s /usr/share/fonts "$share/fonts"
fonts=0
while IFS= read -r -d '' font; do
  fonts=$((fonts + 1))
  target=$(readlink "$font")
  real=$(realpath -e "$font" 2>/dev/null)
  [ -L "$font" ] && [ "${target#/}" = "$target" ] && [[ $real == /usr/share/fonts/truetype/* ]] \
    || fail "${font#"$root"} is no relative link to a Debian font: '$target'"
done < <(find "$root/usr/lib/ostrela" -name '*.ttf' -print0)
[ "$(realpath "$root/usr/lib/ostrela/resources/remote_theme/fonts/RobotoMono-Regular.ttf")" \
  = /usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf ] || fail "the theme's mono font is not Liberation Mono"
[ "$fonts" -eq 9 ] && ok "9 fonts, each a relative link to Debian's" || fail "$fonts fonts installed"

rules=$root/usr/lib/udev/rules.d/60-ostrela-receivers.rules
for id in 04b4:8613 04b4:325c 0403:601f; do
  grep -q "ATTR{idVendor}==\"${id%:*}\", ATTR{idProduct}==\"${id#*:}\", TAG+=\"uaccess\"" "$rules" || fail "udev: no uaccess rule for $id"
done
! grep -Eq 'MODE="0?[0-7][0-7][1-7]"' "$rules" || fail "udev: a mode for everyone"
[ ! -e "$root/usr/lib/ostrela/resources/udev" ] && ok "udev rules" || fail "a second copy of the udev rules"

page=$share/man/man1/ostrela.1.gz
MANWIDTH=80 man --warnings -E UTF-8 -l "$page" >/dev/null 2>"$work/man.txt"
[ ! -s "$work/man.txt" ] || { cat "$work/man.txt"; fail "the manual page has warnings"; }
# ASCII output: a byte a column
wide=$(MANWIDTH=80 man -E ascii -l "$page" | awk 'length($0) > 80')
[ -z "$wide" ] && ok "no line of the manual page is wider than 80 columns" ||
  fail "lines of the manual page wider than 80 columns:"$'\n'"$wide"
rendered=$(MANWIDTH=200 man -E UTF-8 -l "$page")
missing=""
while IFS= read -r option; do
  grep -qF -- "$option" <<<"$rendered" || missing+=" $option"
done < <(grep -E '^\| `' "$source_root/docs/command-line.md" | cut -d'|' -f2 | grep -oE '`[^`]+`' | tr -d '`')
[ -z "$missing" ] && ok "the manual page names every option and key" || fail "the manual page lacks$missing"

doc=$share/doc/ostrela
[ "$(head -n 1 "$doc/copyright")" = 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ] \
  && grep -q '^License: GPL-3.0-or-later$' "$doc/copyright" || fail "the copyright file"
[[ $(zcat "$doc/changelog.gz") == "ostrela ($(dpkg-deb -f "$deb" Version)) "* ]] \
  && ok "copyright and changelog" || fail "the changelog's latest entry"
for file in resources/ostrelalib.so resources/itu.csv resources/icon.png resources/fonts/Roboto-Regular.ttf \
            resources/soapy_modules/libPerseusDriver.so help/index.html remote_client/index.html; do
  [ -s "$root/usr/lib/ostrela/$file" ] || fail "usr/lib/ostrela/$file missing"
done
[ "$("$root/usr/bin/ostrela" -V)" = "$version" ] && ok "$version" || fail "the installed program's version"

mkdir -p "$work/home/.ostrela" "$work/rec"
printf '{"update": {"enable": "no"}}' >"$work/home/.ostrela/preferences.json"
"$synth" --format rcvr --rate 500000 --seconds 26 --center 1000000 --tone 0,0.3 --seed 3 --out "$work/rec" >/dev/null
if (cd "$work" && HOME=$work/home "$root/usr/bin/ostrela" --nogui -import=f10k,path=rec,time_interval_ms=2500 \
      >"$work/import.out" 2>"$work/import.log") && [ -s "$work/$(head -n 1 "$work/import.out")" ]; then
  ok "the installed program imported a recording"
else
  fail "the installed program's import:"; cat "$work/import.log"
fi

desktop=$share/applications/ostrela.desktop
desktop-file-validate "$desktop" && ok "desktop-file-validate" || fail "desktop-file-validate"
grep -qx 'Exec=ostrela %f' "$desktop" || fail "the desktop entry's Exec"
metainfo=$(ls "$share"/metainfo/*.metainfo.xml)
appstreamcli validate --no-net "$metainfo" >"$work/appstream.txt" 2>&1 && ok "appstreamcli validate" \
  || { cat "$work/appstream.txt"; fail "appstreamcli validate"; }
grep -q '<screenshot type="default">' "$metainfo" || fail "the metainfo has no screenshot"

for size in 16 22 24 32 48 64 128 256 512; do
  for icon in apps/ostrela.png mimetypes/application-x-ostrela-analysis.png; do
    info=$(file -b "$share/icons/hicolor/${size}x$size/$icon")
    grep -q "PNG image data, $size x $size" <<<"$info" || fail "icon ${size}x$size/$icon: $info"
  done
done
ok "icons 16 to 512"

# the desktop's own look-ups, over the package's data folder alone (outside
# a desktop session xdg-mime asks File::MimeInfo, which reads that database)
update-mime-database "$share/mime" >/dev/null 2>&1 || fail "update-mime-database"
update-desktop-database "$share/applications" || fail "update-desktop-database"
echo '{}' >"$work/night.orl"
mime=$(XDG_DATA_DIRS=$share XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config \
       XDG_CURRENT_DESKTOP= DE= xdg-mime query filetype "$work/night.orl")
[ "$mime" = application/x-ostrela-analysis ] && ok ".orl is $mime" || fail ".orl is of type '$mime'"
handler=$(XDG_DATA_DIRS=$share XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config \
          XDG_CURRENT_DESKTOP= DE= xdg-mime query default application/x-ostrela-analysis)
[ "$handler" = ostrela.desktop ] && ok "its handler is $handler" || fail "its handler is '$handler'"
exit "$failed"
