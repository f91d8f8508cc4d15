#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and benchmark.
# Idempotent: when everything is present it only runs dpkg-query and exits.
set -euo pipefail

PACKAGES=(
    # toolchain and test frameworks
    build-essential cmake ninja-build ccache pkg-config git clang-format
    libgtest-dev libgmock-dev libbenchmark-dev
    # libraries
    nlohmann-json3-dev libsimdjson-dev libicu-dev libssl-dev libsystemd-dev libpsl-dev libxxhash-dev
    libtesseract-dev libleptonica-dev tesseract-ocr-eng liblz4-dev
    libcurl4-openssl-dev libsecret-1-dev
    # the desktop application and the kit's views
    qt6-base-dev qt6-svg-dev qt6-image-formats-plugins libx11-dev fonts-dejavu-core adwaita-icon-theme
    # Qt's own texts (the buttons of message boxes, the file dialog) in the interface languages
    qt6-translations-l10n
    # glyphs for the language names the picker shows in their own scripts: Chinese, Japanese and Korean; Thai; Hindi
    fonts-wqy-microhei fonts-tlwg-loma fonts-lohit-deva
    # test-only: loopback HTTP servers and a real Secret Service
    libcpp-httplib-dev gnome-keyring
    # run-time tools the programs and tests use
    dbus dbus-daemon lsof iproute2 nftables util-linux pkexec procps
    # a real X server for the desktop smoke tests
    xvfb xauth xdotool x11-utils
    # a window manager for the tests of window-manager behaviour (workspaces, taskbar, maximised windows)
    openbox
    # the Turkish locale that the credits views' number tests run under
    locales
)

# One dpkg-query for the whole list: a package it does not know is reported on stderr and left out of its output.
declare -A installed=()
while read -r package status; do
    [[ "$status" == "ii" ]] && installed[$package]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${PACKAGES[@]}" 2>/dev/null || true)

missing=()
for p in "${PACKAGES[@]}"; do
    [[ -n "${installed[$p]:-}" ]] || missing+=("$p")
done

SUDO=()
if [[ $(id -u) -ne 0 ]]; then
    SUDO=(sudo)
fi

# apt's own output goes to a log, shown only when it fails, so that the build's progress is what a user reads.
if ((${#missing[@]} > 0)); then
    log=$(mktemp -t harbrix-setup.XXXXXX.log)
    echo "setup: installing ${#missing[@]} Debian package(s) (log: $log): ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    if ! { "${SUDO[@]}" apt-get update -qq && "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"; } \
        > "$log" 2>&1; then
        cat "$log" >&2
        echo "setup: installing the packages failed (log: $log)" >&2
        exit 1
    fi
fi

# Every test program of the kit and the app runs a second time under LANG=tr_TR.UTF-8, whose C library writes a
# decimal comma and does not map ASCII "i" and "I" onto each other.
if ! locale -a 2>/dev/null | grep -qix 'tr_TR.utf8'; then
    echo "setup: generating the tr_TR.UTF-8 locale"
    "${SUDO[@]}" sed -i 's/^# *\(tr_TR.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    "${SUDO[@]}" locale-gen > /dev/null
fi
