#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and benchmark.
# Idempotent: when everything is present it only runs dpkg-query and exits.
set -euo pipefail

PACKAGES=(
    # toolchain and test frameworks
    build-essential cmake pkg-config git clang-format
    libgtest-dev libgmock-dev libbenchmark-dev
    # libraries
    nlohmann-json3-dev libsimdjson-dev libicu-dev libssl-dev libsystemd-dev libpsl-dev
    libtesseract-dev libleptonica-dev tesseract-ocr-eng liblz4-dev
    libcurl4-openssl-dev libsecret-1-dev
    # the desktop application and the kit's views
    qt6-base-dev qt6-svg-dev libx11-dev fonts-dejavu-core adwaita-icon-theme
    # glyphs for the language names the picker shows in their own scripts: Chinese, Japanese and Korean; Thai; Hindi
    fonts-wqy-microhei fonts-tlwg-loma fonts-lohit-deva
    # test-only: loopback HTTP servers and a real Secret Service
    libcpp-httplib-dev gnome-keyring
    # run-time tools the programs and tests use
    dbus dbus-daemon lsof iproute2 nftables util-linux pkexec procps
    # a real X server for the desktop smoke tests
    xvfb xauth xdotool x11-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

SUDO=()
if [[ $(id -u) -ne 0 ]]; then
    SUDO=(sudo)
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
