#!/usr/bin/env bash
# Installs what the build and the tests need (placeholder until the toolchain step lands).
exit 0
