#!/usr/bin/env bash
# Installs every system and npm dependency of velbo. Safe to run again: quiet
# when everything is already there, prints the log and fails when an install fails.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  # build
  build-essential cmake ninja-build ccache pkg-config git lld
  # runtime: script engine, hashing, compression, JSON
  libjavascriptcoregtk-4.1-dev zlib1g-dev libssl-dev nlohmann-json3-dev
  # GPU
  libvulkan-dev mesa-vulkan-drivers vulkan-validationlayers vulkan-tools
  libshaderc-dev glslang-dev glslang-tools spirv-tools
  # media
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev ffmpeg
  # text
  libfreetype-dev libharfbuzz-dev libfontconfig-dev libicu-dev
  fonts-inter fonts-liberation2 fonts-dejavu-core fonts-noto-cjk fonts-noto-color-emoji
  # geometry and images
  libpolyclipping-dev libpng-dev libjpeg-dev librsvg2-dev libwebp-dev libgif-dev
  # audio
  libfftw3-dev pulseaudio
  # studio
  qt6-base-dev qt6-svg-dev qt6-multimedia-dev xvfb
  # Qt's own dialogs in Simplified Chinese (qtbase_zh_CN.qm)
  qt6-translations-l10n
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libebur128-dev python3
  # reference renderings in the path tests (cairo is linked only into the tests)
  libcairo2-dev librsvg2-bin
  # fuzzing (libFuzzer with clang)
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

if [ ${#missing[@]} -gt 0 ]; then
  log="$(mktemp)"
  echo "setup: installing ${#missing[@]} Debian packages" >&2
  if ! { $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "setup: apt-get install failed" >&2
    exit 1
  fi
  rm -f "$log"
fi

# Node.js comes with the machine; Debian's npm conflicts with it.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "setup: Node.js and npm are required (use the machine's own build, not Debian's nodejs package)" >&2
  exit 1
fi

cd "$root"
if ! [ -f node_modules/typescript/lib/typescript.js ] \
   || ! [ -f node_modules/@modelcontextprotocol/sdk/package.json ] \
   || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  log="$(mktemp)"
  if ! npm ci --no-audit --no-fund --loglevel=error >"$log" 2>&1; then
    cat "$log" >&2
    echo "setup: npm ci failed" >&2
    exit 1
  fi
  rm -f "$log"
fi
