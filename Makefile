# make run   - set up, build, start a local sandbox server when none runs, start the program (with
#              the mongosh that setup installs on its search path, for the shell tab)
# make test  - set up, build, run every test (C++, front end, end to end, fuzzing)
# make bench - set up, build, run the benchmarks
BUILD ?= build

.PHONY: all setup build run test bench clean
all: build

setup:
	@scripts/setup

build: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@ninja -C $(BUILD)

run: build
	@scripts/sandbox
	@PATH="$(CURDIR)/.tools/mongosh/node_modules/.bin:$$PATH" $(BUILD)/orvendix

test: build
	@BUILD=$(BUILD) scripts/test

bench: build
	@BUILD=$(BUILD) scripts/bench

clean:
	rm -rf $(BUILD) ui/dist
