# The two set-up commands: `make demo` runs the sample installer in this
# terminal, `make test` builds and passes every test (also under ASan+UBSan).
# `make` alone builds everything into build/.
.PHONY: all deps configure demo test test-fast test-asan bench fuzz format package clean

JOBS ?= $(shell nproc)

all: deps
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

deps:
	@./scripts/ensure-deps.sh

test: all test-fast test-asan

test-fast:
	ctest --preset default

test-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

# Runs the installer from a scratch directory, where it leaves its archive
# copy; the release installs wherever you tell it to.
demo: all
	@mkdir -p build/demo && cd build/demo && ../sample/install.run

# The Debian package of qempack: build/deb/qempack_VERSION_ARCH.deb.
package: all
	cd build && cpack --config CPackConfig.cmake

bench: all
	cmake --build --preset default --target bench -j $(JOBS)
	./bench/run-all.sh build

fuzz: deps
	./tests/fuzz/run.sh long

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build build-asan
