# BLIXO: `make play` to play, `make test` to run every test.
# Each target first installs the Debian packages it needs, if missing: to
# build and play only what the game needs; to test, the test tools and the
# browser's tool chain (the browser test is one of the tests) besides.

BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Building and playing (network play's WebSocket is Boost.Beast, headers only;
# its TLS is OpenSSL's).
PLAY_PACKAGES := cmake make g++ pkg-config libsdl2-dev libx11-dev libpng-dev zlib1g-dev \
                 hershey-fonts-data console-setup-linux libboost-dev libssl-dev
# The browser build (make web, make serve).
WEB_PACKAGES := emscripten nodejs
# A Debian package of the game (make deb).
DEB_PACKAGES := dpkg-dev file
# The tests: GoogleTest, a virtual X server and its tools, the browser and
# its driver's installer, the network tests' own machines (Python's
# websockets; openssl for the certificates of the TLS test, nginx for the
# reverse proxy's), and the checks of make install and make deb (systemd's
# systemd-analyze and strace for the system service).
TEST_PACKAGES := libgtest-dev xvfb xauth xdotool x11-utils x11-apps openbox python3 lintian \
                 chromium npm python3-websockets desktop-file-utils appstream man-db gzip \
                 openssl nginx systemd strace \
                 $(DEB_PACKAGES)
# CI besides: the fuzz targets (clang's libFuzzer).
CI_PACKAGES := clang libclang-rt-14-dev
WEB_BUILD ?= build-web
PORT ?= 8000
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
PREFIX ?= /usr/local

.PHONY: all play test deps deb-deps test-deps web-deps ci-deps clean web serve install deb

all: $(BUILD)/blixo

# Installs the packages of the list that are missing. npm comes with some
# builds of node: it counts as there where there is an npm command.
define install_missing
	@missing=""; \
	for p in $(1); do \
	  case $$p in npm) command -v npm >/dev/null 2>&1 && continue;; esac; \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -q && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q $$missing; \
	fi
endef

deps:
	$(call install_missing,$(PLAY_PACKAGES))
web-deps: deps
	$(call install_missing,$(WEB_PACKAGES))
deb-deps: deps
	$(call install_missing,$(DEB_PACKAGES))
test-deps: web-deps
	$(call install_missing,$(TEST_PACKAGES))
ci-deps: test-deps
	$(call install_missing,$(CI_PACKAGES))

$(BUILD)/Makefile: deps CMakeLists.txt
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(BUILD)/blixo: deps $(BUILD)/Makefile FORCE
	cmake --build $(BUILD) -j$(JOBS)

# ARGS reaches the program as typed: make expands no $ in it (make play
# ARGS='$19' gives the delay $19, not 9); the shell takes its quotes.
play: $(BUILD)/blixo
	./$(BUILD)/blixo $(subst $$,\$$,$(value ARGS))

# The tests are built where GoogleTest is found; here they must be.
test: test-deps $(BUILD)/Makefile
	cmake -S . -B $(BUILD) -DBLIXO_TESTS=ON -DBLIXO_SITE=ON >/dev/null
	cmake --build $(BUILD) -j$(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# The program (stripped, in $(PREFIX)/games), the browser site it serves
# (share/blixo/site), its menu entry, icons, manual page, AppStream data,
# copyright file and changelog under $(PREFIX) (within $(DESTDIR), if given).
install: web-deps $(BUILD)/Makefile
	cmake -S . -B $(BUILD) -DBLIXO_SITE=ON >/dev/null
	cmake --build $(BUILD) -j$(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# $(BUILD)/blixo_VERSION_ARCH.deb, with the libraries it needs as dependencies.
deb: web-deps deb-deps $(BUILD)/Makefile
	cmake -S . -B $(BUILD) -DBLIXO_SITE=ON >/dev/null
	cmake --build $(BUILD) -j$(JOBS)
	cd $(BUILD) && cpack -G DEB

# --- The browser build: $(WEB_BUILD)/site/ holds the page and nothing else ---
# The font tables come from the native build (tools/web-build.sh).
web: web-deps $(BUILD)/Makefile FORCE
	cmake --build $(BUILD) --target blixo_platform blixo_host -j$(JOBS)
	sh tools/web-build.sh $(BUILD) $(WEB_BUILD) $(JOBS)
	@echo "Built $(WEB_BUILD)/site/ (make serve serves it)"

serve: web
	node src/backends/web/serve.js $(WEB_BUILD)/site $(PORT)
# --- end of the browser build

clean:
	rm -rf $(BUILD) build-asan build-fuzz $(WEB_BUILD)

FORCE:
