#!/bin/sh
# Runs nuvex on the shipped example.
set -e
cd "$(dirname "$0")/.."
./build/nuvex -version
