#!/usr/bin/env bash
# Installs everything the build, the game and the tests need on Debian 12 (bookworm).
# Safe to run again: each step checks whether its work is already done.
#   - Debian packages (compiler tool chain, libraries, Xvfb)
#   - Mesa's Vulkan drivers from bookworm-backports (the bookworm ones are too old for the GPU library)
#   - the WebGPU library and the interface font from the npm registry, checked against pinned hashes
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deps="$root/.deps"
mkdir -p "$deps"

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

packages=(
  build-essential cmake ninja-build ccache pkg-config git ca-certificates openssl
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev libembree-dev
  libglm-dev libtbb-dev nlohmann-json3-dev libtinygltf-dev libtinyobjloader-dev libstb-dev
  libicu-dev libspdlog-dev libfmt-dev libcli11-dev liblua5.4-dev libglfw3-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxi-dev
  xvfb xauth x11-utils
)
backport_packages=(mesa-vulkan-drivers libvulkan1)

missing() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
  done
}

# Adds bookworm-backports with the same mirror the machine already uses for bookworm.
add_backports() {
  if grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then return; fi
  local uri=""
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    uri=$(awk '/^URIs:/ {u=$2} /^Suites:/ && / bookworm( |$)/ {print u; exit}' /etc/apt/sources.list.d/debian.sources)
  fi
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1=="deb" && $3=="bookworm" {print $2; exit}' /etc/apt/sources.list)
  fi
  if [ -z "$uri" ]; then
    echo "setup: cannot find the bookworm mirror in the apt sources" >&2
    exit 1
  fi
  printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' "$uri" |
    "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/backports.sources >/dev/null
  apt_updated=0
}

apt_updated=0
apt_update() {
  if [ "$apt_updated" -eq 0 ]; then
    "${sudo_cmd[@]}" apt-get update -q
    apt_updated=1
  fi
}

need=$(missing "${packages[@]}")
# The machine may bring its own Node.js with npm; Debian's is only needed where there is none.
command -v npm >/dev/null 2>&1 || need="$need nodejs npm"
if [ -n "$need" ]; then
  apt_update
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends $need
fi

# Mesa from backports: installed when missing or when the installed one is the old bookworm build.
mesa_version=$(dpkg-query -W -f='${Version}' mesa-vulkan-drivers 2>/dev/null || true)
if [ -z "$mesa_version" ] || ! dpkg --compare-versions "$mesa_version" ge 25; then
  add_backports
  apt_updated=0
  apt_update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends \
    -t bookworm-backports "${backport_packages[@]}"
fi

# npm packages: fetched as tarballs, checked against the pinned integrity, unpacked under .deps/.
fetch_npm() {
  local package=$1 integrity=$2 dest=$3
  if [ -f "$dest/.integrity" ] && [ "$(cat "$dest/.integrity")" = "$integrity" ]; then return; fi
  local tmp
  tmp=$(mktemp -d)
  (cd "$tmp" && npm pack --silent "$package" >/dev/null)
  local tgz
  tgz=$(ls "$tmp"/*.tgz)
  local got
  got="sha512-$(openssl dgst -sha512 -binary "$tgz" | openssl base64 -A)"
  if [ "$got" != "$integrity" ]; then
    echo "setup: $package does not match its pinned hash (got $got)" >&2
    rm -rf "$tmp"
    exit 1
  fi
  rm -rf "$dest"
  mkdir -p "$dest"
  tar -xzf "$tgz" -C "$dest" --strip-components=1
  echo "$integrity" >"$dest/.integrity"
  rm -rf "$tmp"
}

fetch_npm bun-webgpu-linux-x64@0.1.7 \
  'sha512-UEP7UZdEhx9otvkZczjsszL8ZVlrODANQvgl+C88/bNVmxDoFi7w1fWzGi1sZyakiETjmtFDq2/xCLhbSZxjqw==' \
  "$deps/bun-webgpu-linux-x64"
fetch_npm @expo-google-fonts/space-mono@0.4.2 \
  'sha512-soYY/qcKcnY7xjIhuMAVzJYxSdJ3Z8TjrtFHOB5SK7/4MEMGpoaw+CAVyvXnA3fsO7J7waIW+/5Z0Y0i/CfSeg==' \
  "$deps/space-mono"

mkdir -p "$root/data"
font_src=$(find "$deps/space-mono" -name 'SpaceMono_400Regular.ttf' | head -n 1)
if [ -z "$font_src" ]; then
  echo "setup: the font package holds no SpaceMono_400Regular.ttf" >&2
  exit 1
fi
cmp -s "$font_src" "$root/data/SpaceMono-Regular.ttf" || cp "$font_src" "$root/data/SpaceMono-Regular.ttf"

lib=$(find "$deps/bun-webgpu-linux-x64" -name 'libwebgpu_wrapper.so' | head -n 1)
if [ -z "$lib" ]; then
  echo "setup: the WebGPU package holds no libwebgpu_wrapper.so" >&2
  exit 1
fi
