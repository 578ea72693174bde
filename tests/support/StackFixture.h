// A fixture for tests that call TheStack directly: a live network component keeps the
// stack (and the socket library under it) alive for the duration of each test.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "stack/IdComponent.h"
#include "stack/IdStack.h"

namespace plovik::test {

class StackTest : public ::testing::Test {
protected:
    void SetUp() override { FKeeper = std::make_unique<TIdComponent>(nullptr); }
    void TearDown() override { FKeeper.reset(); }

private:
    std::unique_ptr<TIdComponent> FKeeper;
};

} // namespace plovik::test
