#!/bin/sh
# Writes the release archive of a compiled asset tree and its manifest, ready
# to put side by side on any HTTPS host:
#
#   package-assets.sh ASSETS_DIR OUT_DIR [BASE_URL]
#
# OUT_DIR receives kestrune-assets-<version>.tar.gz (every file of ASSETS_DIR
# under "assets/", in name order, owned by 0:0, time stamps at 0, so the same
# tree always gives the same bytes) and manifest.json with the version (from
# the tree's .version sentinel), the archive's SHA-256 and its URL. Without
# BASE_URL the URL is the archive's bare name, which the game resolves against
# the manifest's own URL; with it, BASE_URL/<archive name>.
set -eu

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "usage: $0 ASSETS_DIR OUT_DIR [BASE_URL]" >&2
    exit 2
fi
assets=$1
out=$2
base_url=${3:-}

if [ ! -f "$assets/palette/master.gpl" ] || [ ! -f "$assets/.version" ]; then
    echo "[package] $assets is not a compiled asset tree (no palette/master.gpl or .version)" >&2
    exit 1
fi
version=$(head -n 1 "$assets/.version" | tr -d '\r\n')
case "$version" in
    "" | *[!0-9A-Za-z._-]*)
        echo "[package] $assets/.version holds no usable version: '$version'" >&2
        exit 1 ;;
esac

name="kestrune-assets-$version.tar.gz"
mkdir -p "$out"
parent=$(cd "$assets/.." && pwd)
top=$(basename "$(cd "$assets" && pwd)")
tmp="$out/.$name.tmp"
trap 'rm -f "$tmp" "$out/.manifest.json.tmp"' EXIT

# Links and special files have no place in the tree; the game refuses them.
odd=$(find "$assets" ! -type f ! -type d | head -n 1)
if [ -n "$odd" ]; then
    echo "[package] $odd is neither a file nor a directory" >&2
    exit 1
fi

tar -C "$parent" --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 \
    --mode=u+rwX,go+rX,go-w --format=gnu \
    --transform="s,^$top,assets," -cf - "$top" | gzip -n -9 > "$tmp"
mv -f "$tmp" "$out/$name"

digest=$(sha256sum "$out/$name" | cut -d ' ' -f 1)
url=$name
[ -n "$base_url" ] && url="${base_url%/}/$name"
cat > "$out/.manifest.json.tmp" <<JSON
{
  "version": "$version",
  "assets_sha256": "$digest",
  "assets_url": "$url"
}
JSON
mv -f "$out/.manifest.json.tmp" "$out/manifest.json"
echo "[package] $out/$name ($(wc -c < "$out/$name") bytes, sha256 $digest) and $out/manifest.json"
