// Find First and Find Next for the fake services: a tree of directories
// whose entries come back in the order given, each search's state kept in
// the find record that the transfer address pointed at when it started (as
// DOS keeps it), and knobs for searches that fail.
#pragma once
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "dos_services.h"

struct fake_entry {
    std::string name;
    uint8_t attribute;
    uint16_t date;
};

struct fake_tree {
    // Directory path as the walk writes it ("D:\\", "D:\\UTIL") → its
    // entries. Every directory but a root also returns "." and ".." first.
    std::map<std::string, std::vector<fake_entry>> directories;
    // Full search pattern → the error of its Find First.
    std::map<std::string, int16_t> failing_first;
    // Full search pattern → the error of the Find Next that follows this
    // many entries found.
    std::map<std::string, std::pair<size_t, int16_t>> failing_next;

    std::vector<std::string> searches; // every Find First's pattern, in order
};

// The tree the search services read; emptied by fake_tree_reset.
fake_tree& tree();
void fake_tree_reset();
