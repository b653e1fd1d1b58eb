#pragma once

// The fixture of the tests that run the companion between a desk and a phone.

#include <gtest/gtest.h>

#include <memory>

#include "companion_process.hpp"

namespace zuvo::companion::testing {

// A desk and a phone of the test's own, made before each test (which is skipped where Syncthing
// is not installed); a `run` still running after it is stopped, and must end cleanly.
class DeskAndPhoneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!syncthingProgram()) {
            GTEST_SKIP() << "syncthing is not installed";
        }
        p_ = std::make_unique<DeskAndPhone>();
    }
    void TearDown() override {
        if (p_ && p_->runRunning()) {
            EXPECT_EQ(p_->stopRun(), 0) << p_->runLog();
        }
    }

    std::unique_ptr<DeskAndPhone> p_;
};

}  // namespace zuvo::companion::testing
