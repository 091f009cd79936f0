// Points the storage folder (XDG_DATA_HOME) at a fresh temporary folder for each test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestEnv.h"

class StorageFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(storage_.Home().empty()); }
    std::string Storage() const { return storage_.Home() + "/Tessaron"; }

    testsupport::TempStorage storage_;
};
