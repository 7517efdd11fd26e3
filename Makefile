# The two set-up commands: `make demo` and `make test`.
.PHONY: all deps build demo test test-default test-sanitize test-release deb test-package clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake --preset default
	cmake --build --preset default

# Only flashupd and the board build it carries; no tests, no benchmarks.
demo: deps
	cmake --preset default
	cmake --build --preset default --target flashupd
	@test -x build/default/cli/flashupd || { echo "make demo: build/default/cli/flashupd was not built" >&2; exit 1; }
	build/default/cli/flashupd demo

test: deps test-default test-sanitize

test-default:
	cmake --preset default
	cmake --build --preset default
	ctest --preset default

test-sanitize:
	cmake --preset sanitize
	cmake --build --preset sanitize
	ctest --preset sanitize

# The optimised build: the same warnings are errors at -O3.
test-release:
	cmake --preset release
	cmake --build --preset release
	ctest --preset release

# The Debian package, from the release build: build/release/flashupd_<version>_<arch>.deb
deb: deps
	cmake --preset release
	cmake --build --preset release
	cd build/release && cpack -G DEB

# The package installed with apt-get into a clean root, and the demo run from there.
test-package: deb
	tests/package/install-test build/release/flashupd_*.deb

clean:
	rm -rf build
