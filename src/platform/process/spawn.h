// What every child we start shares: an argument vector for posix_spawn and attributes that give
// the child an empty signal mask and default handling of every signal.
#pragma once

#include <signal.h>
#include <spawn.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orvendix::process {

class Argv {
 public:
  Argv(const std::filesystem::path& program, const std::vector<std::string>& args) : text_{program.string()} {
    text_.insert(text_.end(), args.begin(), args.end());
    for (auto& a : text_) ptrs_.push_back(a.data());
    ptrs_.push_back(nullptr);
  }
  char* const* data() const { return ptrs_.data(); }

 private:
  std::vector<std::string> text_;
  std::vector<char*> ptrs_;
};

// Owns a posix_spawnattr_t set to an empty signal mask, default handling and `flags`.
class SpawnAttr {
 public:
  explicit SpawnAttr(short flags) {
    posix_spawnattr_init(&attr_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setflags(&attr_, short(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr_); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

}  // namespace orvendix::process
