#!/bin/sh
# Speaks the progress protocol: stages, noise that must be ignored, a report
# echoing the arguments, then a failing exit status.
echo '{"type":"stage","stage":"starting"}'
echo 'this line is not JSON'
echo '[1,2,3]'
echo '{"no":"type"}'
echo '{"type":42}'
echo '{"type":"stage"}'
echo '{"type":"stage","stage":7}'
echo '{"type":"unknown","stage":"x"}'
echo '{"type":"stage","stage":"recording","mode":"studio"}'
printf '{"type":"stage","stage":"analyzing","mode":3}\n'
args=""
for a in "$@"; do args="$args${args:+,}\"$a\""; done
echo '{"type":"report","report":{"first":true}}'
printf '{"type":"report","report":{"args":[%s]}}\n' "$args"
printf '{"type":"stage","stage":"done"}'
exit 1
