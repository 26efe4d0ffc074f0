# `make demo` runs the sample installer in this terminal, `make test` builds
# and passes every test (also under ASan+UBSan); `./run demo` and `./run test`
# do the same on a machine that does not have make yet. `make` alone builds
# everything into build/.
.PHONY: all deps configure demo test test-fast test-asan asan bench fuzz format format-check package clean fresh-check

JOBS ?= $(shell nproc)

all: deps
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

deps:
	@./scripts/ensure-deps.sh

# Each test run ends with a line counting the skipped tests and why; under
# CI=true a test skipped for want of the machine fails the run.
test: all asan
	@./scripts/run-tests.sh default asan

test-fast:
	@./scripts/run-tests.sh default

test-asan: asan
	@./scripts/run-tests.sh asan

asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)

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

# Fails, naming each file and line, where a source differs from .clang-format.
format-check: deps
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

# The README's test command on a minimal Debian made for the purpose: takes
# minutes and needs debootstrap, so it is not part of `make test`.
fresh-check:
	./scripts/fresh-check.sh

clean:
	rm -rf build build-asan
