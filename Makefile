# Thin wrapper over the CMake presets. `make run` and `make test` first install
# the Debian packages the build needs (scripts/install-deps.sh).
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CTEST_ARGS ?=
# The version, from its one source: project(VERSION) in CMakeLists.txt.
VERSION := $(shell sed -n 's/^project(Vantrel VERSION \([0-9.]*\) .*)$$/\1/p' CMakeLists.txt)
WINDOWS_ZIP := vantrel-$(VERSION)-windows-x86_64.zip
WINDOWS_MSI := vantrel-$(VERSION)-windows-x86_64.msi

.PHONY: deps build run test debug sanitize tsan fuzz bench windows windows-test web web-test \
  web-serve package dist clean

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
# licences and a README for Windows users in build-windows/$(WINDOWS_ZIP),
# and the same in an installer, build-windows/$(WINDOWS_MSI) (wixl); the
# tests run under wine.
windows:
	@scripts/install-deps.sh --windows
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS)
	rm -f build-windows/vantrel-*windows*.zip
	cd build-windows && ls bin/vantrel.exe bin/vantrel-demo.exe >/dev/null && \
	  cp ../LICENSE LICENSE.txt && \
	  zip -q -j -l $(WINDOWS_ZIP) ../docs/windows/README.txt LICENSE.txt \
	    cli/cli11/LICENSE-CLI11.txt && \
	  zip -q -j $(WINDOWS_ZIP) bin/vantrel.exe bin/vantrel-demo.exe
	rm -f build-windows/vantrel-*windows*.msi
	scripts/windows-msi.sh build-windows $(VERSION) build-windows/$(WINDOWS_MSI)
	@echo "build-windows/$(WINDOWS_ZIP)"
	@echo "build-windows/$(WINDOWS_MSI)"

windows-test: windows
	scripts/windows-test.sh -j $(JOBS) $(CTEST_ARGS)

# Debian packages (vantrel, vantrel-demo, libvantrel1, libvantrel-dev) in
# build-package/, built with all of Debian's hardening flags.
package: export DEB_BUILD_MAINT_OPTIONS = hardening=+all
package:
	@scripts/install-deps.sh --package
	cmake --preset package \
	  "-DCMAKE_CXX_FLAGS=$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	  "-DCMAKE_EXE_LINKER_FLAGS=$$(dpkg-buildflags --get LDFLAGS)" \
	  "-DCMAKE_SHARED_LINKER_FLAGS=$$(dpkg-buildflags --get LDFLAGS)"
	cmake --build --preset package -j $(JOBS)
	cd build-package && rm -f *.deb && cpack -G DEB
	@ls build-package/*.deb

# The source archive build-dist/vantrel-$(VERSION).tar.gz of the commit checked
# out (git archive: what is not committed is not in it).
dist:
	@git diff --quiet HEAD -- || echo "make dist: uncommitted changes are not in the archive" >&2
	mkdir -p build-dist
	git archive --format=tar.gz --prefix=vantrel-$(VERSION)/ \
	  -o build-dist/vantrel-$(VERSION).tar.gz HEAD
	@echo "build-dist/vantrel-$(VERSION).tar.gz"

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
	rm -rf build build-debug build-sanitize build-tsan build-fuzz build-windows build-web \
	  build-package build-dist
