# Entry points: `make run` builds nuvex and runs the shipped example,
# `make check` builds and runs every test (PRESET=asan for the sanitizer
# build), `make install PREFIX=...` installs the programs, the DTD, the
# manual page, the starter tables and the workflow with its command
# nuvex-workflow (default prefix /usr/local), `make fuzz` builds the libFuzzer
# harnesses with clang and runs each for FUZZ_SECONDS seconds.
PRESET ?= default
PREFIX ?= /usr/local
FUZZ_SECONDS ?= 30

.PHONY: deps build run check install fuzz clean

deps:
	@./scripts/install-deps.sh

build: deps
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET)

# The example needs nuvex alone; example/run.sh builds just that.
run: deps
	./example/run.sh

check: build
	ctest --preset $(PRESET)

# The prefix is compiled in (where nuvex finds its DTD), so it is set when
# configuring, not only when copying.
install: deps
	cmake --preset default -DCMAKE_INSTALL_PREFIX="$(PREFIX)" >/dev/null
	cmake --build --preset default --target nuvex nuvex-sim nuvex-lktable nuvex-bam2xml nuvex-combine \
	    nuvex-spectrum nuvex-genome
	cmake --install build

fuzz:
	@./scripts/install-deps.sh fuzz
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz
	./fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build build-asan build-fuzz
