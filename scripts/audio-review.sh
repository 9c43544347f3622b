#!/bin/sh
# Draws a spectrogram of every sound of a compiled asset tree and lists their
# levels, for people to look at after changing a recipe or a score:
#   scripts/audio-review.sh build/assets build/audio-review
set -eu
assets=${1:-build/assets}
out=${2:-build/audio-review}
mkdir -p "$out"
: > "$out/levels.txt"
for f in "$assets"/audio/sfx/* "$assets"/audio/music/*.ogg; do
    name=$(basename "$f")
    sox "$f" -n remix 1 spectrogram -x 600 -y 200 -z 80 -t "$name" -o "$out/${name%.*}.png"
    printf '%-28s %s\n' "$name" "$(sox "$f" -n stats 2>&1 |
        awk '/Pk lev dB/{pk=$4} /RMS lev dB/{rms=$4} /Length s/{len=$3} END{printf "peak %s dB, RMS %s dB, %s s", pk, rms, len}')" \
        >> "$out/levels.txt"
done
echo "spectrograms and levels.txt in $out"
