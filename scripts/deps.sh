#!/usr/bin/env bash
# Installs the Debian packages a task needs (as root), or names them and stops.
#   scripts/deps.sh build   host build, tests and benchmarks
#   scripts/deps.sh arm     32-bit ARM cross build and its emulator
#   scripts/deps.sh arm64   64-bit ARM cross build and its emulator
#   scripts/deps.sh clang   clang, for the armhf-clang preset
#   scripts/deps.sh tool    the command-line tool
#   scripts/deps.sh python  the Python package, its tests and its pip install
#   scripts/deps.sh fuzz    clang 14 with libFuzzer and the sanitizer runtimes
#   scripts/deps.sh photos  the photographs of the evaluation (docs/quality.md) and of scripts/docs-pictures.sh
#   scripts/deps.sh video   ffmpeg, for the tool's tests of its pipelines
#   scripts/deps.sh gst     GStreamer's development files and tools, for the element and its tests
set -euo pipefail

pkgs=()
for what in "$@"; do
  case "$what" in
    build) pkgs+=(cmake ninja-build g++ pkg-config googletest libgtest-dev libbenchmark-dev libyuv-dev) ;;
    arm) pkgs+=(g++-arm-linux-gnueabihf qemu-user googletest) ;;
    arm64) pkgs+=(g++-aarch64-linux-gnu qemu-user googletest) ;;
    clang) pkgs+=(clang) ;;
    tool) pkgs+=(libpng-dev libjpeg62-turbo-dev libturbojpeg0-dev libyuv-dev libcli11-dev nlohmann-json3-dev) ;;
    python) pkgs+=(pybind11-dev python3-dev python3-numpy python3-pytest nlohmann-json3-dev libyuv-dev
                   libpng-dev libjpeg62-turbo-dev libturbojpeg0-dev
                   python3-venv python3-pip python3-setuptools python3-wheel python3-setuptools-whl python3-wheel-whl) ;;
    fuzz) pkgs+=(clang-14 libclang-rt-14-dev) ;;
    photos) pkgs+=(mate-backgrounds lomiri-wallpapers-16.04) ;;
    video) pkgs+=(ffmpeg) ;;
    gst) pkgs+=(libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base) ;;
    *) echo "deps.sh: unknown set '$what' (build, arm, arm64, clang, tool, python, fuzz, photos, video, gst)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
