# Two entry points: `make run` builds and runs the shipped example,
# `make check` builds and runs every test (PRESET=asan for the sanitizer build).
PRESET ?= default

.PHONY: deps build run check clean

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

clean:
	rm -rf build build-asan
