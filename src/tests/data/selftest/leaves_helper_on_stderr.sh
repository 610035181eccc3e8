#!/bin/sh
# Exits at once but leaves a helper behind that still holds standard error
# (its standard output closed): the run must stay cancellable while it lasts.
(exec >&-; sleep 30) &
exit 0
