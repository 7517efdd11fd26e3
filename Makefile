# The two set-up commands: `make demo` and `make test`.
.PHONY: all deps build demo test test-default test-sanitize clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake --preset default
	cmake --build --preset default

demo: build
	@if [ -x build/default/cli/flashupd ]; then build/default/cli/flashupd demo; fi

test: deps test-default test-sanitize

test-default:
	cmake --preset default
	cmake --build --preset default
	ctest --preset default

test-sanitize:
	cmake --preset sanitize
	cmake --build --preset sanitize
	ctest --preset sanitize

clean:
	rm -rf build
