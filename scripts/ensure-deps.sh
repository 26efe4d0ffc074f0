#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that
# are missing, so that a fresh machine needs no other set-up step: this list
# is the one place that names them, make included (./run comes here before
# make exists).
set -euo pipefail
packages=(
  build-essential make cmake pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libvterm-dev libtomlplusplus-dev libcli11-dev libfmt-dev libpng-dev libgif-dev zlib1g-dev libzstd-dev
  binutils lld file console-data xmp dosbox makeself p7zip-full tmux clang-format xz-utils
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine wine64
  clang-14 libclang-rt-14-dev
  xvfb xdotool x11-apps xfonts-base fonts-dejavu-core libgl1-mesa-dri libgl1 libegl1 libegl-mesa0 libglx-mesa0
  xterm rxvt-unicode stterm screen kitty alacritty
  qemu-user-static
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "installing these needs root: run this as root, or install sudo" >&2
      exit 1
    fi
    sudo_cmd=(sudo)
  fi
  "${sudo_cmd[@]}" apt-get update -qq || true
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
