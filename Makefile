# Two entry points: `make run` builds and runs the shipped example,
# `make check` builds and runs every test (PRESET=asan for the sanitizer build).
# `make fuzz` builds the libFuzzer harnesses with clang and runs each for
# FUZZ_SECONDS seconds.
PRESET ?= default
FUZZ_SECONDS ?= 30

.PHONY: deps build run check fuzz clean

deps:
	@./scripts/install-deps.sh

build: deps
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET)

run: PRESET = default
run: build
	./scripts/run-example.sh

check: build
	ctest --preset $(PRESET)

fuzz:
	@./scripts/install-deps.sh fuzz
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz
	./fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build build-asan build-fuzz
