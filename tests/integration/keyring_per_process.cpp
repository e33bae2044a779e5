// CTest runs the integration tests as parallel processes over one Secret Service: each process
// keeps its keys under a service name of its own, so their vault keys never meet.
#include "store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

struct KeyringPerProcess : ::testing::Environment {
  void SetUp() override { orvendix::store::init_keyring_service("com.quendrax.test-" + std::to_string(::getpid())); }
};

const auto* registered = ::testing::AddGlobalTestEnvironment(new KeyringPerProcess);

}  // namespace
