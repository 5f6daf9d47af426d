#!/usr/bin/env bash
# Builds the application and runs it. Without a display it starts it under
# Xvfb, saves a screenshot and says where.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake --preset default
cmake --build --preset default --target nilo-ai
exec ./scripts/run-demo.sh build/default/src/app/nilo-ai
