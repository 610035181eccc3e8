#!/bin/sh
# Closes its output at once and then lingers: the run must still be
# cancellable while it waits for the exit status.
exec >&- 2>&-
sleep 1000
