#!/bin/sh
# An error line, then an error line far longer than any progress event, then
# a stage; 3 MiB on standard error without a line end, then one last line.
echo '{"type":"error","error":"before the long line"}'
printf '{"type":"error","error":"'
head -c 2097152 /dev/zero | tr '\0' a
printf '"}\n'
echo '{"type":"stage","stage":"after-the-long-line"}'
head -c 3145728 /dev/zero | tr '\0' b >&2
printf '\nlast words\n' >&2
exit 4
