// A temporary folder with drives mapped into it, and the layer started
// afresh for each test.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dos_layer.h"

class LayerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The host path of a path below the temporary folder.
    std::string host(const std::string& relative) const;
    void make_directory(const std::string& relative);
    void write_file(const std::string& relative, const std::string& content);
    std::string read_file(const std::string& relative) const;

    // Maps each drive letter to a folder below the temporary folder, moves
    // into the working folder and starts the layer again.
    void start_layer(const std::vector<std::pair<char, std::string>>& drives,
                     const std::string& working = "");

    std::string root_;
    std::string saved_working_;
};

// Runs the body in a child process; its exit code is the body's result
// (200 and the signal number when a signal ended it).
int in_child(int (*body)(void));

// Whether the file system of the temporary folder keeps user xattrs.
bool user_xattrs_supported(const std::string& path);
