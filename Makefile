BUILD_PACKAGES := cmake ninja-build g++
TEST_PACKAGES := $(BUILD_PACKAGES) libgtest-dev

.PHONY: demo test build-deps test-deps clean

build-deps:
	@scripts/install-deps $(BUILD_PACKAGES)

test-deps:
	@scripts/install-deps $(TEST_PACKAGES)

demo: test-deps
	cmake --preset release
	cmake --build --preset release
	build/release/latency-summary -input examples/node-a.jsonl -input examples/node-b.jsonl -output out/latency-summary.jsonl

test: test-deps
	cmake --preset release
	cmake --build --preset release
	ctest --preset release
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

clean:
	rm -rf build out
