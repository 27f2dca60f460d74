#!/bin/sh
# The recordings that the upload reader's tests decode: one spoken sentence in
# every container and codec the reader takes, made once when the tests are
# built rather than by every test process.
#   make_recordings.sh SENTENCE.wav FOLDER
set -eu
in=$1
out=$2
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
ff -i "$in" -ar 48000 -ac 2 -c:a pcm_s16le "$out/s48.wav"
ff -i "$in" -ar 44100 -c:a pcm_s16le "$out/s44.wav"
ff -i "$in" -ar 8000 -c:a pcm_u8 "$out/s8.wav"
ff -i "$in" -ar 44100 "$out/s.flac"
ff -i "$in" -ar 44100 -c:a libmp3lame -b:a 64k "$out/s.mp3"
ff -i "$in" -ar 48000 -c:a aac "$out/s.m4a"
ff -i "$in" -ar 48000 -c:a aac -f adts "$out/s.aac"
ff -i "$in" -ar 44100 -c:a libvorbis "$out/s.ogg"
opusenc --quiet "$in" "$out/s.opus"
ff -i "$in" -c:a libopus "$out/s.webm"
ff -i "$in" -ar 22050 -c:a flac "$out/s.mkv"
ff -f lavfi -i color=c=black:s=32x32:r=10 -i "$in" -map 0:v -map 1:a -c:v mpeg4 -c:a alac -shortest "$out/s.mov"
ff -f lavfi -i color=c=black:s=32x32:r=10 -t 1 -c:v mpeg4 "$out/video.mkv"
ff -i "$in" -t 0.5 -c:a pcm_s16le "$out/short.wav"
touch "$out/made"
