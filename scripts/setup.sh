#!/usr/bin/env bash
# Installs the Debian packages Vandry Tools needs to build, test and run.
# Idempotent and quiet when everything is already present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang clang-format
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  libqt6dbus6 libqt6svg6
  libicu-dev libpcre2-dev libssl-dev libboost-context-dev
  libgtest-dev libgmock-dev libbenchmark-dev libmagic-dev
  fonts-dejavu-core fonts-dejavu-extra fonts-ipafont-gothic xvfb xauth dbus-daemon
  fuse3 libfuse3-dev bindfs attr acl libacl1-dev libcap2-bin
  exfatprogs exfat-fuse fusefat dosfstools
  openssh-server sshfs rclone ntfs-3g xdotool
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
