// A test suite whose tests share one Net-SNMP snmpd: `Suite::StartAgent()`
// starts it before the first test, and it stops after the last. Every test
// skips where snmpd or snmpget is not installed, and fails where the agent
// did not come up, saying why.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "helpers/snmpd.h"

namespace upsprobe::testing {

template <typename Suite>
class SnmpdSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (NetSnmpAvailable()) agent_ = Suite::StartAgent();
  }
  static void TearDownTestSuite() { agent_.reset(); }
  void SetUp() override {
    if (!agent_) GTEST_SKIP() << "snmpd or snmpget is not installed (packages snmpd, snmp)";
    ASSERT_TRUE(agent_->running()) << agent_->why();
  }
  // Whether a test may go on after SetUp: not skipped, nothing fatal.
  bool Ready() const { return !IsSkipped() && !HasFatalFailure(); }

  static inline std::unique_ptr<Snmpd> agent_;
};

}  // namespace upsprobe::testing
