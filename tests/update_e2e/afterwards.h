// Tables of whole runs of update: each row builds a tree, may mount
// something in it, runs update and then checks every file the tree holds
// afterwards, inside the drives and outside them, with its contents, time
// and, where the row gives them, its mode, owner and group.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "fixture.h"

// One file or symbolic link in the tree afterwards, below its root.
struct file_afterwards {
    std::string path;
    std::string data;    // read through a link
    host_time time;      // to the nanosecond; not checked for a link, nor
                         // where null (a file written in place keeps the
                         // time of the write)
    std::string link_to; // a symbolic link's target text, FIFO or DEVICE for
                         // those, or empty for a file
    mode_t mode = 0;     // the permission bits; 0: not checked
    int owner = -1;      // the owner's and group's numbers; -1: not checked
    int group = -1;
};
extern const char FIFO[];
extern const char DEVICE[];

// What a row's setup mounted; undone, last first, right after the run.
struct mounts {
    std::vector<std::string> paths;
    void undo();
    ~mounts() { undo(); }
};

struct never_lose_row {
    const char* name;
    // Builds the tree; returns why the row cannot run here, or "".
    std::function<std::string(fixture_tree&, mounts&)> setup;
    run_options options;
    std::string output;                 // "{root}" stands for the tree's root
    std::vector<file_afterwards> files; // every file and link in the tree
    std::string errors = "";            // "{root}" as in output
    int exit_code = 0;
    // Runs while the first question waits for its key, or the one that
    // acting_question counts (from 1).
    std::function<void(fixture_tree&, mounts&)> at_first_question = nullptr;
    int acting_question = 1;
};

// Runs every row and checks what it left; rows whose setup cannot run here
// are named in one skip at the end.
void run_rows(const never_lose_row* rows, size_t count);
// Checks every file below the tree's root against the list, and that no
// other file or link is there.
void expect_files(const fixture_tree& tree, const std::vector<file_afterwards>& files);

// "" when result is 0, else what failed and why.
std::string made(int result, const char* what);
// Mounts a file system of the type at a new directory of the tree.
std::string mount_at(fixture_tree& tree, mounts& mounted, const char* source, const char* type,
                     unsigned long flags, const std::string& place);
// Mounts an overlay at a new directory of the tree, the directory lower (made
// when missing) as its lower layer; its upper and work directories are made
// beside it, named after it with ".upper" and ".work".
std::string mount_overlay(fixture_tree& tree, mounts& mounted, const std::string& lower,
                          const std::string& place);
