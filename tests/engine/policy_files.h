// A fresh temporary folder for the policy files of one test, removed at its end.
#pragma once

#include "tests/common/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

class PolicyFiles : public ::testing::Test {
  protected:
    // The path of `name` in the folder, as the loader is given it.
    std::string path(const std::string &name) const { return scratch_.path(name); }

    // Writes `bytes` exactly as they are (no line-end translation) and returns the path.
    std::string write(const std::string &name, const std::string &bytes) const {
        return scratch_.write(name, bytes);
    }

    ScratchFolder scratch_{"test"};
    const std::filesystem::path &folder_ = scratch_.folder();
};
