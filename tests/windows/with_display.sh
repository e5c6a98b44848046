#!/bin/sh
# Runs a command on the display that scripts/windows-test.sh keeps for the
# window tests (VANTREL_TEST_DISPLAY), when there is one; the other tests run
# without any.
#   with_display.sh COMMAND...
if [ -n "${VANTREL_TEST_DISPLAY:-}" ]; then
  DISPLAY=$VANTREL_TEST_DISPLAY
  export DISPLAY
fi
exec "$@"
