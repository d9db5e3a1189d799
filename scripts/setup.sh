#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine needs to build, run and test the app.
# Safe to run again: it installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git
  libwxgtk3.2-dev libwebkit2gtk-4.0-dev
  nlohmann-json3-dev libicu-dev libssh-dev libssl-dev libcurl4-openssl-dev libarchive-dev libbrotli-dev libpng-dev
  googletest libgtest-dev libgmock-dev
  clang clang-16 libclang-rt-16-dev
  xvfb xauth xdotool x11-utils libxdamage-dev imagemagick icnsutils dbus-x11 fonts-noto-color-emoji openbox
  xclip tesseract-ocr tesseract-ocr-eng
  openssh-server openssh-client minisign python3 openssl fish zsh
  chromium
)

# A launch opens a new terminal window: with none of the terminals the program looks for on PATH
# (the list in src/launch.cpp), Debian's xterm is installed.
terminal_found=0
for t in "${TERMINAL:-}" x-terminal-emulator gnome-terminal konsole xfce4-terminal kitty alacritty wezterm foot xterm; do
  [ -n "$t" ] && command -v "$t" >/dev/null && { terminal_found=1; break; }
done
((terminal_found)) || packages+=(xterm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if ! command -v node >/dev/null || ! node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a==20&&b>=19)?0:1)'; then
  echo "setup: Node.js 20.19 or newer is needed for the page build (found: $(node --version 2>/dev/null || echo none))" >&2
  exit 1
fi

# the page's packages, exactly as locked
if [ ! -d ui/node_modules ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then
  (cd ui && npm ci --no-audit --no-fund --loglevel=error)
fi
