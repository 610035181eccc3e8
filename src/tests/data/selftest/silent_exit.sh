#!/bin/sh
# Exits without a word.
exit 3
