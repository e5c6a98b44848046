# Thin wrapper over the CMake presets. `make run` and `make test` first install
# the Debian packages the build needs (scripts/install-deps.sh).
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CTEST_ARGS ?=

.PHONY: deps build run test debug sanitize tsan fuzz bench windows windows-test web web-test web-serve clean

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

# The web page, compiled to WebAssembly with Emscripten, in build-web/site/.
# Emscripten's optimiser runs on the first node on PATH, which needs Debian's
# JavaScript modules (acorn) when it is not Debian's own node.
WEB_ENV = NODE_PATH=/usr/share/nodejs$(if $(NODE_PATH),:$(NODE_PATH))
web:
	@scripts/install-deps.sh --web
	$(WEB_ENV) cmake --preset web
	$(WEB_ENV) cmake --build --preset web -j $(JOBS)

# The module under Node and the page in headless Chromium (tests/web/).
web-test: web
	scripts/web-test.sh -j $(JOBS) $(CTEST_ARGS)

web-serve: web
	node web/serve.js build-web/site $(or $(PORT),8017)

clean:
	rm -rf build build-debug build-sanitize build-tsan build-fuzz build-windows build-web
