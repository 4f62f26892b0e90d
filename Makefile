# Front door: deps, build, run, test, bench, demo.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja

.PHONY: deps build build-asan build-tsan run test test-plain test-asan test-tsan bench demo screenshot clean

deps:
	@bash scripts/deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKESTRA_SANITIZE=ON

build-asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The suites with threads of their own run once more under ThreadSanitizer: the USB-boot
# service, the U-Boot client, the user log, the device-command layer, the event they all wait
# on, and the pages' suites. A new suite is picked up by its name alone. Not the screenshot
# runs: they repeat a suite's scenario in a real X window, whose extra threads are Xlib's and
# Mesa's.
TSAN_TESTS := ^tst_(usbboot_|uclient|userlog|devcmd|syncevent|burn|upgrade|param|realusb_)
TSAN_SKIP  := screen|shots

$(TSAN_BUILD)/build.ninja:
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRA_TSAN=ON

build-tsan: deps $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS)

run: build
	./$(BUILD)/kestra

test: build build-asan build-tsan
	bash scripts/run-tests.sh $(BUILD)
	bash scripts/run-fuzz.sh
	bash scripts/run-tests.sh $(ASAN_BUILD)
	bash scripts/run-tests.sh $(TSAN_BUILD) '$(TSAN_TESTS)' '$(TSAN_SKIP)'

test-plain: build
	bash scripts/run-tests.sh $(BUILD)

test-asan: build-asan
	bash scripts/run-tests.sh $(ASAN_BUILD)

test-tsan: build-tsan
	bash scripts/run-tests.sh $(TSAN_BUILD) '$(TSAN_TESTS)' '$(TSAN_SKIP)'

bench: build
	bash scripts/run-bench.sh $(BUILD)

# The program on the simulated bus with KESTRA_SIM_BOARDS boards (default 10) paced like USB 2.0
# high speed; an application directory without an image package gets a small demo package.
# "unplug N" and "plug N" typed in the terminal pull and plug board N. Without a display it says
# how to run it on the project's Xvfb runner instead of letting Qt abort.
demo: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$QT_QPA_PLATFORM" ]; then \
	  echo "make demo needs a display (DISPLAY is not set). Without one, this runs the demo on a"; \
	  echo "virtual X server, burns the ten boards by itself and leaves build/screenshots/burn-after.png:"; \
	  echo "  KESTRA_SIM_SCREENSHOTS=$(BUILD)/screenshots sh app/run-under-xvfb.sh ./$(BUILD)/kestra-sim"; \
	  exit 2; \
	fi
	./$(BUILD)/kestra-sim

# The real window under Xvfb, with LANGUAGE=en: $(BUILD)/screenshots/main-window.png; the
# upgrade page after a run on a simulated Android board: upgrade-page.png; the eMMC page during
# and after a ten-board burn in the simulator: burn-during.png, burn-after.png; and after one on
# a 1280x1024 screen with the log panel open: burn-after-log.png
screenshot: build
	cmake --build $(BUILD) --target screenshot
	cmake --build $(BUILD) --target burn-screenshot

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) build-fuzz
