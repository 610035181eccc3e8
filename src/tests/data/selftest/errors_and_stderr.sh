#!/bin/sh
# Two errors (the last counts), one word between blank lines on standard
# error, exit status 2 and no report.
echo '{"type":"error","error":"first failure"}'
echo '{"type":"error"}'
echo '{"type":"error","error":"second failure"}'
printf '\n\n   word  \n\n' >&2
exit 2
