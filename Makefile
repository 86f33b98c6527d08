# make test: installs what is missing, builds the Windows libraries (mingw-w64) and the native
#            build of the platform-free code, and runs both test suites.
# make demo: builds everything and runs the example client on the emulated card under Wine.
# make bench: optimised native build and the crypto benchmarks against OpenSSL, then the Windows
#            benchmark program under Wine (the controls through IDispatch against the exports).

JOBS ?= $(shell nproc)
XVFB := xvfb-run -a -s "-screen 0 1280x1024x24"

.PHONY: test demo bench bootstrap build-host build-windows test-host test-windows clean

test: bootstrap
	$(MAKE) build-host build-windows
	$(MAKE) test-host test-windows

bootstrap:
	@scripts/bootstrap

build-host:
	cmake --preset host >/dev/null
	cmake --build --preset host -j $(JOBS)

build-windows:
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS)

test-host:
	ctest --test-dir build/host --output-on-failure -j $(JOBS)

test-windows:
	$(XVFB) ctest --test-dir build/windows --output-on-failure -j $(JOBS)

demo: bootstrap build-windows
	$(XVFB) examples/run-demo.sh build/windows

bench: bootstrap
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS) --target nvcrypt_bench
	build/bench/bin/nvcrypt_bench
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS) --target nvwin_bench
	bench/win/run.sh build/windows

clean:
	rm -rf build
