# The two commands of the README:
#   make test   install what is missing, build, run every test suite
#   make demo   install what is missing, build, run Setup against the local demo services
BUILD_DIR ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test demo format package package-check release portability-check asan tsan clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

# Only what the demo runs: the program, its local services, the packing and signing
# tools and the sample product installer (the test suites are left to make test).
DEMO_TARGETS = Setup demo-services pack-skin sign-file sign-reply sample_installer

demo: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target $(DEMO_TARGETS)
	@demo/run-demo.sh $(BUILD_DIR)

# Formats src tests tools bench with .clang-format (ctest format_check checks the
# folders of scripts/format-checked.txt).
format: deps
	@scripts/format.sh

# The Debian package of Setup and its tools (build/quillmarch-setup_*.deb).
package: build
	@cd $(BUILD_DIR) && cpack -G DEB >/dev/null && ls -1 $(CURDIR)/$(BUILD_DIR)/quillmarch-setup_*.deb

# Installs the package, runs it once in a private folder, removes it (CI runs this).
package-check: package
	@scripts/check-package.sh $(BUILD_DIR)

# The self-contained, stripped programs to publish (build-release/Setup, pack-skin,
# sign-file, sign-reply), for every x86_64 desktop with glibc 2.31 or newer. The first run on a
# machine makes a Debian 11 tree and builds the static libraries (as root; cached in
# /var/cache/quillmarch-release).
release: deps
	@scripts/release/build.sh

# Runs the release Setup in fresh Debian 11, 12 and 13 desktops (CI runs this too).
portability-check: release build
	@scripts/check-portable.sh build-release $(BUILD_DIR)

# Sanitizer builds: same suite, separate build folders.
asan:
	@$(MAKE) --no-print-directory test BUILD_DIR=build-asan CMAKE_FLAGS="-DSETUP_ASAN=ON -DCMAKE_BUILD_TYPE=Debug"

tsan:
	@$(MAKE) --no-print-directory test BUILD_DIR=build-tsan CMAKE_FLAGS="-DSETUP_TSAN=ON -DCMAKE_BUILD_TYPE=Debug"

clean:
	rm -rf build build-asan build-tsan build-release
