#pragma once

// A test on an X server of its own: skipped with the reason when the X tools are missing, else
// the server runs, and the layer's child program is at hand.
#include "fixtures/display/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

class XvfbPeerFixture : public ::testing::Test {
protected:
    void SetUp() override;
    // The program that shows the layer's dialog or tray icon on the server.
    static std::string qtChild();
    // A program built beside the test's (qt_pages_child).
    static std::string besideTest(const std::string& name);

    std::string folder; // the test's own, for logs
    std::unique_ptr<XvfbDisplay> x;
};
