# Thin wrapper over the CMake presets. `make run` and `make test` first install
# the Debian packages the build needs (scripts/install-deps.sh).
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CTEST_ARGS ?=

.PHONY: deps build run test debug sanitize tsan fuzz bench windows windows-test clean

deps:
	@scripts/install-deps.sh

build: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

run: build
	scripts/run.sh

test: build
	ctest --preset release -j $(JOBS) $(CTEST_ARGS)

debug: deps
	cmake --preset debug
	cmake --build --preset debug -j $(JOBS)
	ctest --preset debug -j $(JOBS) $(CTEST_ARGS)

sanitize: deps
	cmake --preset sanitize
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS) $(CTEST_ARGS)

tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS) -L threads $(CTEST_ARGS)

# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS (60).
fuzz:
	JOBS=$(JOBS) scripts/fuzz.sh

bench: build
	build/bin/vantrel-bench

# Windows programs, cross-built with mingw-w64, and a zip of both with the
# README in build-windows/vantrel-windows.zip; the tests run under wine.
windows:
	@scripts/install-deps.sh --windows
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS)
	rm -f build-windows/vantrel-windows.zip
	cd build-windows && ls bin/vantrel.exe bin/vantrel-demo.exe >/dev/null && \
	  zip -q -j vantrel-windows.zip ../README.md bin/vantrel.exe bin/vantrel-demo.exe

windows-test: windows
	scripts/windows-test.sh -j $(JOBS) $(CTEST_ARGS)

clean:
	rm -rf build build-debug build-sanitize build-tsan build-fuzz build-windows
