#!/usr/bin/env bash
# Installs what the build, the tests and the demo need (Debian 12), then
# configures and builds the project into ${PICTAVO_BUILD:-build}.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config clang libclang-rt-14-dev
  libgtest-dev rapidjson-dev libexpat1-dev libsystemd-dev libblkid-dev zlib1g-dev
  libwxgtk3.2-dev
  systemd util-linux dosfstools mtools xvfb polkitd pkexec dbus-daemon
  fdisk e2fsprogs mount strace man-db systemd-container
  librsvg2-bin gettext desktop-file-utils appstream imagemagick
  fonts-wqy-zenhei libx11-dev libvectorscan-dev
  libcurl4-openssl-dev libssl-dev ca-certificates
  libtsk-dev sleuthkit libseccomp-dev ntfs-3g exfatprogs exfat-fuse fuse3
  ewf-tools libewf-dev qemu-utils afflib-tools
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

build="${PICTAVO_BUILD:-build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
