#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the application and the tests need. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache git python3
  libboost1.81-dev libcurl4-openssl-dev libssl-dev libsimdjson-dev nlohmann-json3-dev libsqlite3-dev
  libzstd-dev libprotobuf-dev protobuf-compiler libarchive-dev libpugixml-dev libfmt-dev libsecret-1-dev
  libwebkit2gtk-4.1-dev libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev libicu-dev
  clang-14 libclang-rt-14-dev lld-14 clang-tidy-14
  xvfb xauth gnome-keyring dbus-x11 dbus xdg-utils locales
)

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Turkish locale: the news tagger's test proves that tags do not change under it. Enabled in /etc/locale.gen,
# so a later locale-gen keeps it.
if ! locale -a 2>/dev/null | grep -qi '^tr_TR\.utf-\?8$'; then
  if grep -q '^# *tr_TR.UTF-8 UTF-8' /etc/locale.gen; then
    "${sudo[@]}" sed -i 's/^# *tr_TR.UTF-8 UTF-8/tr_TR.UTF-8 UTF-8/' /etc/locale.gen
  elif ! grep -q '^tr_TR.UTF-8 UTF-8' /etc/locale.gen; then
    echo 'tr_TR.UTF-8 UTF-8' | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
  fi
  "${sudo[@]}" locale-gen >/dev/null
fi
