#!/bin/sh
# Runs nuvex on the shipped example and prints each estimate next to the
# true value.
set -e
cd "$(dirname "$0")/.."
exec example/run.sh
