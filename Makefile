BUILD_PACKAGES := cmake ninja-build g++ libgtest-dev zlib1g-dev libzstd-dev libsimdjson-dev gzip man-db

RELEASE_BIN := build/release/latency-summary
FUZZ_PACKAGES := clang
FUZZ_SECONDS ?= 60

.PHONY: demo test bench fuzz release screenshot build-deps node-deps test-deps clean install package
PREFIX ?= /usr/local

build-deps:
	@scripts/install-deps $(BUILD_PACKAGES)

# The browser checks drive the system's Chromium with playwright-core.
node-deps:
	@command -v node >/dev/null && command -v npm >/dev/null || scripts/install-deps nodejs npm

test-deps: build-deps node-deps
	@scripts/install-deps chromium clang-format python3-prometheus-client prometheus prometheus-node-exporter default-jre-headless libhdrhistogram-java
	@cd tests/browser && npm ci --no-audit --no-fund --loglevel=error
	@cd tests/formats && npm ci --no-audit --no-fund --loglevel=error

release: build-deps
	cmake --preset release
	cmake --build --preset release

demo: build-deps
	cmake --preset release
	cmake --build --preset release --target latency-summary latency-stats generate-raw-logs
	$(RELEASE_BIN) -input examples/node-a.jsonl -input examples/node-b.jsonl -output out/latency-summary.jsonl
	build/release/latency-stats out/latency-summary.jsonl
	scripts/demo-run build/release out
	scripts/demo-history build/release out
	scripts/demo-live build/release out

test: test-deps release
	scripts/check-format
	ctest --preset release
	cmake --preset strict
	cmake --build --preset strict
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan
	cmake --preset tsan
	cmake --build --preset tsan
	ctest --preset tsan
ifeq ($(CI),true)
	$(MAKE) fuzz FUZZ_SECONDS=30
	scripts/check-package
endif

# Installs both commands, man pages, bash completion and docs under PREFIX
# (default /usr/local); DESTDIR is honoured.
install: release
	cmake --install build/release --prefix $(PREFIX)

# The Debian package build/release/latency-summary_<version>_amd64.deb.
package: release
	@scripts/install-deps dpkg-dev
	cd build/release && cpack -G DEB

# Each libFuzzer target for FUZZ_SECONDS (default 60).
fuzz: build-deps
	@scripts/install-deps $(FUZZ_PACKAGES)
	@scripts/install-deps libclang-rt-$$(clang -dumpversion | cut -d. -f1)-dev
	cmake --preset fuzz
	cmake --build --preset fuzz
	scripts/run-fuzzers $(FUZZ_SECONDS)

# Micro-benchmarks of the hot pieces, then the tool side by side with reading
# every line and parsing every line with simdjson, on a generated 400,000-message workload.
# BENCH_FLAGS go to the end-to-end run, e.g. "-messages 4000000 -uncompressed-only".
BENCH_FLAGS ?=
# DuckDB (from npm, for the bench alone) computes the same per-stage figures as a yardstick.
# Installed from its lock, but not by npm ci, which refuses a lock that lacks the bindings of
# platforms the registry has none for (darwin-x64, win32-x64).
bench: build-deps node-deps
	@scripts/install-deps libbenchmark-dev gzip zstd bsdutils
	@cd bench/duckdb && npm install --no-save --no-audit --no-fund --loglevel=error
	cmake --preset release
	cmake --build --preset release
	build/release/bench/micro-bench
	build/release/bench/end-to-end-bench -tool $(RELEASE_BIN) -stats build/release/latency-stats -generator build/release/bench/generate-raw-logs -duckdb bench/duckdb/stage_figures.mjs -work-dir build/bench-work $(BENCH_FLAGS)

screenshot: test-deps release
	EXAMPLES_DIR=$(CURDIR)/examples LATENCY_SUMMARY_PATH=$(CURDIR)/$(RELEASE_BIN) node tests/browser/screenshot.mjs chart docs/chart.png
	cmake --build --preset release --target generate-raw-logs
	scripts/demo-run build/release out
	scripts/demo-history build/release out
	node tests/browser/screenshot.mjs page out/run/report.html docs/stats.png
	WIDTH=390 HEIGHT=2400 node tests/browser/screenshot.mjs page out/run/report.html docs/stats-phone.png
	node tests/browser/screenshot.mjs page out/history.html docs/history.png

clean:
	rm -rf build out tests/browser/node_modules bench/duckdb/node_modules
