# The two set-up commands: `make demo` and `make test`.
.PHONY: all deps build demo test test-default test-sanitize test-fuzz-corpus test-clang test-release deb test-package test-fresh fuzz fuzz-build sweep clean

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

test: deps test-default test-sanitize test-fuzz-corpus

test-default:
	cmake --preset default
	cmake --build --preset default
	ctest --preset default

test-sanitize:
	cmake --preset sanitize
	cmake --build --preset sanitize
	ctest --preset sanitize

# The libFuzzer harnesses (clang, ASan, UBSan): only they and what they use are built.
FUZZ_HARNESSES = fuzz_section_table fuzz_update fuzz_inspect fuzz_elf_program fuzz_pack fuzz_gdb_packets fuzz_shard
FUZZ_SECONDS ?= 60

fuzz-build:
	cmake --preset fuzz
	cmake --build --preset fuzz

# Every input of the seed corpus, once.
test-fuzz-corpus: fuzz-build
	ctest --preset fuzz

# Each harness for FUZZ_SECONDS on a working copy of its corpus; what crashes is
# kept in build/fuzz/findings/ and stops the run.
fuzz: deps fuzz-build
	@mkdir -p build/fuzz/findings
	@for h in $(FUZZ_HARNESSES); do \
	  mkdir -p build/fuzz/work/$$h; \
	  echo "== $$h"; \
	  build/fuzz/tests/fuzz/$$h -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=build/fuzz/findings/$$h- build/fuzz/work/$$h tests/fuzz/corpus/$$h || exit 1; \
	done

# The demo image's edges and random:1000 campaigns on the host engine.
sweep: build
	scripts/sweep-demo

# The whole project and its tests built with clang: its warnings are errors too.
test-clang: deps
	cmake --preset clang
	cmake --build --preset clang
	ctest --preset clang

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

# A fresh machine: the committed checkout cloned into a minimal root, install-deps
# run there, then the default preset's build and tests.
test-fresh: deps
	tests/fresh/build-test

clean:
	rm -rf build
