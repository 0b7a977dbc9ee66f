#!/bin/sh
# make run: the program on its demo disk.
set -eu
build=${1:-build}
"$build/morvex"
