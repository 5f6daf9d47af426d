#!/usr/bin/env bash
# Builds and runs every test: unit tests, the same unit tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, each fuzz target for 20 s
# (libFuzzer, same sanitizers; a finding fails with its reproducer printed),
# and the end-to-end tests against a build with test settings. Installs what
# it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

cmake --preset default
cmake --build --preset default
ctest --preset default

cmake --preset asan
cmake --build --preset asan
ctest --preset asan

cmake --preset fuzz
cmake --build --preset fuzz
tests/fuzz/run.sh build/fuzz 20

cmake --preset e2e
cmake --build --preset e2e
ctest --preset e2e
