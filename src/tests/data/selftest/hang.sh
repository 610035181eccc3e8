#!/bin/sh
# Reports, then hangs in a child process that keeps the output pipes open;
# only a kill of the whole process group ends it.
echo '{"type":"report","report":{"ok":true}}'
echo '{"type":"stage","stage":"recording","mode":"both"}'
sleep 1000
