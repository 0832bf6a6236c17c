#!/usr/bin/env bash
# Installs every Debian package that building and testing need. Idempotent:
# prints nothing and changes nothing when all of them are there.
set -euo pipefail

pkgs=(
  g++ cmake make pkg-config        # toolchain
  libfmt-dev libutf8proc-dev       # formatting, Unicode lower-casing
  libssl-dev                       # SHA-256 for the saved scans' folder names
  nlohmann-json3-dev               # JSON summary
  libkainjow-mustache-dev          # HTML report template engine
  zlib1g-dev                       # compressed saved scans
  libglib2.0-dev                   # GIO: file manager over D-Bus, default handlers
  libgtest-dev                     # unit and integration tests
  dbus                             # private session bus for the file-manager tests
  python3                          # independent CSV/JSON/HTML readers in tests
  nodejs                           # the page's unit tests (node --test)
  coreutils passwd                 # rm, chmod; the "nobody" user for tests
  ntfs-3g attr                     # NTFS test images (mkntfs, FUSE mount, setfattr)
  libgtk-3-dev libwebkit2gtk-4.1-dev  # the desktop window: GTK 3 and the WebKitGTK web view
  desktop-file-utils               # checks the installed .desktop entry
  dpkg-dev file                    # the Debian package: dpkg-shlibdeps computes its dependencies (CPack finds ELF files with file)
  lintian                          # judges the Debian package
  appstream                        # appstreamcli validates the AppStream metadata
  man-db bash-completion           # the manual page and the completion, as the package test opens them
  xvfb xauth                       # end-to-end tests: a virtual display
  webkit2gtk-driver xdotool        # end-to-end tests: WebDriver, key presses in dialogs
  chromium chromium-driver         # the page over HTTP (-serve) in headless Chromium, through chromedriver
  fonts-noto-color-emoji           # the page's folder and file marks in test screenshots
  fonts-dejavu-core                # end-to-end tests: a font for the page under Xvfb
  g++-mingw-w64-x86-64-posix       # the Windows program: mingw-w64 cross compiler, posix threads
  mingw-w64-x86-64-dev             # the Windows headers and import libraries
  libz-mingw-w64-dev               # zlib for the Windows program
  googletest                       # GoogleTest's sources, built for the Windows tests
  wine64                           # runs the Windows tests
)

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=
[ "$(id -u)" -ne 0 ] && sudo=sudo
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
