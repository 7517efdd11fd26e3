# The two set-up commands: `make demo` and `make test`.
.PHONY: all deps build demo test test-default test-sanitize test-release clean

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

clean:
	rm -rf build
