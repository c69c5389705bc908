# The two commands of the README, and a few for the people who work on Vimbrel.
#   make run    build the server and run it on http://127.0.0.1:8686 (demo library unless MEDIA=...)
#   make test   build with AddressSanitizer and UBSan, check the naming rules on the
#               changed sources (docs/STYLE.md), run every test, then the browser tests
#               (Chromium against the optimised server) and a short run of every fuzzer
#               (so the clang build of the fuzzers stays whole); the optimised server of
#               `make run` is built first, since g++ warns at -O3 where the debug builds
#               do not
#   make browser-test   only the browser tests (tests/browser/README.md)
#   make connect        build and run the connect service (see the README)
SHELL := /bin/bash
JOBS  ?= $(shell nproc)
MEDIA ?=
ADDR  ?= 127.0.0.1:8686

.PHONY: run connect test browser-test build-release build-test build-fuzz fuzz bench clean

run: build-release
	@if [ -z "$(MEDIA)" ]; then scripts/demo-library.sh .run/media; fi
	mkdir -p .run/data
	build/release/src/vimbrel -addr $(ADDR) -data .run/data -no-browser -no-tray \
	  -media "$(if $(MEDIA),$(MEDIA),$(CURDIR)/.run/media)"

# The connect service on its own (codes that lead apps and friends' servers to a server):
# plain HTTP on 127.0.0.1:8690, its records in .run/connect. CONNECT_FLAGS adds more
# ("-tls-addr :8443 -cert cert.pem -key key.pem" for HTTPS).
connect: node_modules/.package-lock.json
	scripts/install-deps.sh build
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVIMBREL_TESTS=OFF
	ninja -C build/release vimbrel-connect
	mkdir -p .run/connect
	build/release/src/vimbrel-connect -data .run/connect $(CONNECT_FLAGS)

build-release: node_modules/.package-lock.json
	scripts/install-deps.sh build run
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVIMBREL_TESTS=OFF
	ninja -C build/release vimbrel

# Browser test files side by side: most of their time is spent waiting on the server,
# ffmpeg and Chromium, so a machine of two or four processors still runs three at once
# (node's own choice there would be one to three).
BROWSER_JOBS ?= $(shell n=$$(nproc); if [ $$n -gt 4 ]; then echo $$((n - 1)); else echo 3; fi)
BROWSER_TESTS = node --test --test-concurrency=$(BROWSER_JOBS) tests/web/*.test.mjs tests/browser/*.test.mjs
# When this make began, for the builds' share of `make test` in its log.
STARTED := $(shell date +%s)

test: build-release build-test build-fuzz node_modules/.package-lock.json
	@echo "== builds: $$(($$(date +%s) - $(STARTED))) s on $$(nproc) processors"
	scripts/phase.sh naming scripts/tidy-changed.sh build/asan
	cd build/asan && ../../scripts/phase.sh ctest ctest --output-on-failure --timeout 600 -j$(JOBS)
	scripts/phase.sh "page tests" $(BROWSER_TESTS)
	scripts/phase.sh fuzzers scripts/run-fuzzers.sh build/fuzz $(SMOKE_RUNS)

browser-test: build-release node_modules/.package-lock.json
	scripts/install-deps.sh test
	$(BROWSER_TESTS)

# npm's packages of package-lock.json (the page's libraries and fonts, and the browser
# tests' driver), fetched again only when node_modules is missing or older than the lock
# file.
node_modules/.package-lock.json: package.json package-lock.json
	scripts/install-deps.sh build
	npm ci --no-audit --no-fund
	touch $@

build-test: node_modules/.package-lock.json
	scripts/install-deps.sh build test
	cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVIMBREL_SANITIZE=ON
	ninja -C build/asan

# libFuzzer targets, built with clang; RUNS inputs each (see docs/ARCHITECTURE.md), and
# SMOKE_RUNS each in `make test`.
RUNS ?= 1000000
SMOKE_RUNS ?= 20000
build-fuzz: node_modules/.package-lock.json
	scripts/install-deps.sh build fuzz
	CC=clang-19 CXX=clang++-19 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIMBREL_FUZZ=ON -DVIMBREL_TESTS=OFF
	ninja -C build/fuzz fuzzers

fuzz: build-fuzz
	scripts/run-fuzzers.sh build/fuzz $(RUNS)

bench: build-release node_modules/.package-lock.json
	scripts/install-deps.sh build bench
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVIMBREL_TESTS=OFF -DVIMBREL_BENCH=ON
	ninja -C build/bench
	bench/http/run.sh build/bench
	bench/startup/run.sh build/bench >> docs/BENCHMARKS.md
	bench/chain/run.sh build/bench >> docs/BENCHMARKS.md
	bench/proc/run.sh build/bench >> docs/BENCHMARKS.md
	bench/micro/names.sh build/bench >> docs/BENCHMARKS.md
	bench/library/run.sh build/bench >> docs/BENCHMARKS.md
	bench/answer/run.sh build/bench >> docs/BENCHMARKS.md
	bench/meta/run.sh build/bench >> docs/BENCHMARKS.md
	bench/stats/run.sh build/bench >> docs/BENCHMARKS.md
	bench/imdb/run.sh build/bench >> docs/BENCHMARKS.md
	bench/connect/run.sh build/bench >> docs/BENCHMARKS.md
	node bench/page/run.mjs build/release/src/vimbrel >> docs/BENCHMARKS.md
	node bench/page/first-frame.mjs build/release/src/vimbrel >> docs/BENCHMARKS.md

clean:
	rm -rf build
