#!/usr/bin/env bash
# Placeholder until the fuzz targets exist: prints the line the test summary reads.
echo "fuzz: no targets yet"
