// Points the storage folder (XDG_DATA_HOME) at a fresh temporary folder for each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/TestEnv.h"

class StorageFixture : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = testsupport::MakeTempDir();
        ASSERT_FALSE(home_.empty());
        setenv("XDG_DATA_HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_DATA_HOME");
        testsupport::RemoveTree(home_);
    }
    std::string Storage() const { return home_ + "/Tessaron"; }

    std::string home_;
};
