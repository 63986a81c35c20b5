#!/usr/bin/env bash
# Builds the Debian package from a build folder into a scratch folder, unpacks it and
# checks what a user would get: the programs, the menu entry (the handler of tel: and
# callto: links), the software centre's entry, the icons, the dependencies that
# dpkg-shlibdeps found and the recommended ones, and programs that run from the unpacked
# tree without a display.
#   check_package.sh CPACK BUILD_DIR SCRATCH WITH_GUI(0|1)
set -euo pipefail

cpack=$1 build=$2 scratch=$3 with_gui=$4

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$scratch"
mkdir -p "$scratch"
"$cpack" -G DEB -B "$scratch/out" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }

shopt -s nullglob
debs=("$scratch"/out/netphone_*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one netphone_*.deb, found ${#debs[@]}"
deb=${debs[0]}
echo "package: $(basename "$deb") ($(stat -c %s "$deb") bytes)"

# --- control fields -------------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = netphone ] || fail "Package is '$(field Package)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
echo "Depends: $depends"
# The package names of Depends, one a line, without versions.
depends_names=$(sed 's/ ([^)]*)//g; s/, */\n/g; s/ *| */\n/g' <<<"$depends")
needs() { grep -qxF "$1" <<<"$depends_names"; }
# The C library, Qt and the media libraries the programs link (from dpkg-shlibdeps), and
# libsecret, loaded at run time.
for lib in libc6 libstdc++6 libqt6core6 libqt6network6 libspeexdsp1 libbcg729-0 \
  libportaudio2 libsecret-1-0; do
  needs "$lib" || fail "Depends lacks $lib"
done
if [ "$with_gui" = 1 ]; then
  for lib in libqt6widgets6 libqt6gui6 qt6-qpa-plugins; do
    needs "$lib" || fail "Depends lacks $lib"
  done
fi
recommends=$(field Recommends)
echo "Recommends: $recommends"
if [ "$with_gui" = 1 ]; then
  grep -qw qt6-wayland <<<"$recommends" || fail "Recommends lacks qt6-wayland"
fi
grep -qw ca-certificates <<<"$recommends" || fail "Recommends lacks ca-certificates"
# One HTTP path, Qt's: libcurl is not needed.
needs libcurl4 && fail "Depends names libcurl4"
# The stand-in service and its server libraries are not shipped.
needs libsqlite3-0 && fail "Depends names libsqlite3 (the stand-in service's)"

# --- files ----------------------------------------------------------------------------
root=$scratch/root
dpkg-deb -x "$deb" "$root"

expected=(
  usr/bin/netphone-cli
  usr/share/applications/io.github.netphone.desktop
  usr/share/metainfo/io.github.netphone.metainfo.xml
)
for size in 16 24 32 48 64 128 256; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/netphone.png")
done
[ "$with_gui" = 1 ] && expected+=(usr/bin/netphone)
for f in "${expected[@]}"; do
  [ -f "$root/$f" ] || fail "missing /$f"
done
for f in usr/bin/netphone-cli usr/bin/netphone; do
  [ -e "$root/$f" ] || continue
  [ -x "$root/$f" ] || fail "/$f is not executable"
  # Stripped, and not tied to the build folder.
  if readelf -d "$root/$f" | grep -E 'R(UN)?PATH' | grep -q "$build"; then
    fail "/$f has a run path into the build folder"
  fi
  readelf -S "$root/$f" | grep -q '\.debug_info' && fail "/$f is not stripped"
done

# Nothing else: no test programs, no stand-in service, no headers or static libraries.
mapfile -t files < <(cd "$root" && find . -type f -printf '%P\n' | sort)
for f in "${files[@]}"; do
  found=0
  for e in "${expected[@]}"; do [ "$f" = "$e" ] && found=1; done
  case $f in usr/share/doc/netphone/*) found=1 ;; esac
  [ $found = 1 ] || fail "unexpected file /$f"
done
echo "files: ${#files[@]}"

# Each icon is a PNG of the size its folder names.
for size in 16 24 32 48 64 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/netphone.png
  header=$(od -An -tx1 -N24 "$png" | tr -d ' \n')
  [ "${header:0:16}" = 89504e470d0a1a0a ] || fail "$png is no PNG"
  w=$((16#${header:32:8})) h=$((16#${header:40:8}))
  [ "$w" = "$size" ] && [ "$h" = "$size" ] || fail "$png is ${w}x${h}, not ${size}x${size}"
done

desktop=$root/usr/share/applications/io.github.netphone.desktop
desktop-file-validate "$desktop" || fail "the desktop file does not validate"
for line in "Name=netphone" "Exec=netphone %u" "Icon=netphone" "Categories=Network;Telephony;" \
  "MimeType=x-scheme-handler/tel;x-scheme-handler/callto;"; do
  grep -qxF "$line" "$desktop" || fail "the desktop file lacks '$line'"
done

# The software centre's entry: valid (without fetching its screenshots), named after the
# desktop file, and naming the same link handlers and the package's version.
metainfo=$root/usr/share/metainfo/io.github.netphone.metainfo.xml
appstreamcli validate --no-net --pedantic "$metainfo" || fail "the metainfo does not validate"
grep -qF '<id>io.github.netphone</id>' "$metainfo" || fail "the metainfo's id is not the desktop file's name"
grep -qF '<launchable type="desktop-id">io.github.netphone.desktop</launchable>' "$metainfo" ||
  fail "the metainfo does not launch the desktop file"
for handler in tel callto; do
  grep -qF "<mediatype>x-scheme-handler/$handler</mediatype>" "$metainfo" ||
    fail "the metainfo does not name the $handler: handler"
done
grep -qF "<release version=\"$(field Version)\"" "$metainfo" || fail "the metainfo's release is not $(field Version)"
grep -q '<content_rating type="oars-1.1">' "$metainfo" || fail "the metainfo has no content rating"
[ "$(grep -c '<screenshot[ >]' "$metainfo")" -ge 2 ] || fail "the metainfo has fewer than two screenshots"

# --- the unpacked CLI runs ------------------------------------------------------------
out=$("$root/usr/bin/netphone-cli" --help 2>&1) || fail "netphone-cli --help failed: $out"
grep -q '^usage: netphone-cli' <<<"$out" || fail "netphone-cli --help printed: $out"
echo "netphone-cli --help: ok"
# Both programs answer --version, and netphone --help, without any display.
for prog in netphone-cli netphone; do
  [ -e "$root/usr/bin/$prog" ] || continue
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/$prog" --version 2>&1) ||
    fail "$prog --version failed: $out"
  [ "$out" = "$prog $(field Version)" ] || fail "$prog --version printed: $out"
done
if [ "$with_gui" = 1 ]; then
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/netphone" --help 2>&1) ||
    fail "netphone --help without a display failed: $out"
  grep -q '^usage: netphone ' <<<"$out" || fail "netphone --help printed: $out"
fi
echo "--version, --help without a display: ok"
echo "PASS"
