BUILD_PACKAGES := cmake ninja-build g++ libgtest-dev

RELEASE_BIN := build/release/latency-summary

.PHONY: demo test release screenshot build-deps test-deps clean

build-deps:
	@scripts/install-deps $(BUILD_PACKAGES)

# The browser checks drive the system's Chromium with playwright-core.
test-deps: build-deps
	@command -v node >/dev/null && command -v npm >/dev/null || scripts/install-deps nodejs npm
	@scripts/install-deps chromium
	@cd tests/browser && npm ci --no-audit --no-fund --loglevel=error

release: build-deps
	cmake --preset release
	cmake --build --preset release

demo: release
	$(RELEASE_BIN) -input examples/node-a.jsonl -input examples/node-b.jsonl -output out/latency-summary.jsonl

test: test-deps release
	ctest --preset release
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

screenshot: test-deps release
	EXAMPLES_DIR=$(CURDIR)/examples LATENCY_SUMMARY_PATH=$(CURDIR)/$(RELEASE_BIN) node tests/browser/screenshot.mjs docs/chart.png

clean:
	rm -rf build out tests/browser/node_modules
