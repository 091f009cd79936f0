#!/bin/sh
# Runs a command that needs an OpenGL window. Without a display (a build on a server, or
# before the test command starts its Xvfb) it gets a private Xvfb through xvfb-run.
if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi
if command -v xvfb-run >/dev/null; then
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$@"
fi
echo "with_display.sh: no DISPLAY and no xvfb-run to make one" >&2
exit 1
