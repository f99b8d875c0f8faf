#!/usr/bin/env bash
# Installs what is missing, builds the windows (fic-gui) alone, and starts them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target fic-gui
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<'TEXT'
run.sh: built build/bin/fic-gui, but there is no display to show its windows
(neither DISPLAY nor WAYLAND_DISPLAY is set). Either run it on a virtual screen:
  xvfb-run -a build/bin/fic-gui
or use the command line, which needs no display:
  cmake --build build --target fic && build/bin/fic --help
TEXT
  exit 1
fi
exec build/bin/fic-gui "$@"
