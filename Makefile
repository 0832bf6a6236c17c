# Convenience front door: installs what is missing, builds, runs.
#   make scan [DIR=/usr]   scan a folder from the command line
#   make test              build and run every test
#   make tsan              the tests again under ThreadSanitizer
#   make asan              the tests again under Address/UndefinedBehavior sanitizers
#   make win               cross-build the Windows program, build-win/KestruneScan.exe
#   make wintest           build the Windows tests and run them under Wine
#   make deb               build the Debian package, build/kestrune-scan_VERSION_ARCH.deb
BUILD ?= build
BUILD_WIN ?= build-win
DIR ?= /usr
JOBS ?= $(shell nproc)

.PHONY: all deps build scan test tsan asan win wintest deb clean

all: build

deps:
	@scripts/deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

scan: build
	$(BUILD)/kestrune-scan -scan "$(DIR)"

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# Every test again, built with ThreadSanitizer (slower; not part of `make test`).
tsan: deps
	@cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKS_SANITIZE=thread >/dev/null
	@cmake --build $(BUILD)-tsan -j$(JOBS)
	cd $(BUILD)-tsan && TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/tsan.supp" ctest --output-on-failure -j$(JOBS)

# Every test again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
asan: deps
	@cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKS_SANITIZE=address,undefined >/dev/null
	@cmake --build $(BUILD)-asan -j$(JOBS)
	cd $(BUILD)-asan && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j$(JOBS)

# The Windows program, cross-built with mingw-w64 (cmake/mingw-w64.cmake).
win: deps
	@cmake -S . -B $(BUILD_WIN) -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null
	@cmake --build $(BUILD_WIN) -j$(JOBS) --target kestrune-scan

# The unit and integration tests built for Windows, run under Wine by CTest
# (cmake/wine-run.sh.in), and the checks of the program under Wine
# (tests/wine), which compare it with the Linux build. One wineserver serves
# the whole run and is stopped at its end, whether the tests pass or not.
wintest: build win
	@cmake --build $(BUILD_WIN) -j$(JOBS)
	@cd $(BUILD_WIN) && trap './wine-run.sh --stop' EXIT && trap 'exit 130' INT TERM && \
	  ./wine-run.sh --start && ctest --output-on-failure -j$(JOBS)

# The Debian package (CPack's DEB generator, cmake/package.cmake): the program,
# the window module, menu entry, icon, AppStream metadata, manual page and
# bash completion; its dependencies computed by dpkg-shlibdeps.
deb: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(BUILD)-tsan $(BUILD)-asan $(BUILD_WIN)
