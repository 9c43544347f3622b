#!/bin/sh
# Installs the Debian packages the build, the asset tool and the test suite need,
# skipping the ones already present. Runs as root, or through sudo when available.
# `install-deps.sh fuzz` adds clang and its libFuzzer runtime for `make fuzz`,
# `install-deps.sh deb` the packaging tools of `make deb`.
set -eu

PACKAGES="
build-essential cmake pkg-config git
liballegro5-dev liballegro-image5-dev liballegro-audio5-dev liballegro-acodec5-dev
libenet-dev libsodium-dev libopus-dev libcjson-dev libsqlite3-dev libcurl4-openssl-dev libarchive-dev
libpng-dev libvorbis-dev libogg-dev
libgtest-dev libgmock-dev libbenchmark-dev
xvfb xauth xdotool imagemagick pulseaudio pulseaudio-utils sox openssl python3
desktop-file-utils appstream systemd groff-base
"
if [ "${1:-}" = "fuzz" ]; then
    PACKAGES="$PACKAGES clang libclang-rt-14-dev"
fi
if [ "${1:-}" = "deb" ]; then
    PACKAGES="$PACKAGES dpkg-dev lintian"
fi

missing=""
for p in $PACKAGES; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    case "$status" in
        *"install ok installed"*) ;;
        *) missing="$missing $p" ;;
    esac
done

[ -z "$missing" ] && exit 0

echo "[deps] installing:$missing"
if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
elif command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
else
    echo "[deps] missing packages:$missing; run this script as root" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
