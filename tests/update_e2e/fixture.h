// Fixture trees in a temporary folder and runs of the update program on
// them, with drives from DOS_DRIVE_* variables, keys on standard input and
// the time zone fixed to UTC.
#pragma once
#include <sys/stat.h>
#include <time.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

// A host modification time: "1991-03-15 10:20:30" in UTC, plus nanoseconds.
struct host_time {
    const char* utc;
    long nanoseconds = 0;
};

// One file of a fixture, by path below the tree's root.
struct tree_file {
    std::string path;
    std::string data;
    host_time time;
    mode_t mode = 0644;
};

struct run_options {
    run_options(std::vector<std::string> arguments_, std::map<char, std::string> drives_,
                std::string working_directory_ = "c/new", std::string keys_ = "")
        : arguments(arguments_)
        , drives(drives_)
        , working_directory(working_directory_)
        , keys(keys_)
    {
    }
    std::vector<std::string> arguments; // after the program name
    std::map<char, std::string> drives; // drive letter → path below the root
    std::string working_directory;      // below the root
    std::string keys;                   // standard input
    bool unprivileged = false;          // run as nobody (uid and gid 65534)
    long file_size_limit = 0;           // RLIMIT_FSIZE in bytes, 0 for none
    int descriptor_limit = 0;           // RLIMIT_NOFILE, 0 for none
    // When set, the keys come through a pipe, and this runs once the first
    // question is on the screen, before they are typed; or with
    // acting_question above 1, at that question: one key is typed at each
    // question before it, the rest after it runs.
    std::function<void()> at_first_question;
    int acting_question = 1;
    // When above 0, the run is killed (SIGKILL) this long after its start.
    long kill_after_microseconds = 0;
};

struct run_result {
    std::string output;
    std::string errors;
    int exit_code = -1; // the signal number plus 128 when a signal ended it
};

class fixture_tree {
public:
    fixture_tree();
    ~fixture_tree();
    fixture_tree(const fixture_tree&) = delete;
    fixture_tree& operator=(const fixture_tree&) = delete;

    const std::string& root() const { return root_; }
    std::string host(const std::string& path) const { return root_ + "/" + path; }

    void add(const tree_file& file);
    void add_all(const std::vector<tree_file>& files);
    void add_directory(const std::string& path, mode_t mode = 0755);
    run_result run(const run_options& options) const;

private:
    std::string root_;
};

// The modification time as seconds since 1970 (UTC), and its nanoseconds.
struct timespec time_of(const host_time& time);
// What a file holds now; "<missing>" when it cannot be read.
std::string read_file(const std::string& host_path);
// lstat of the path; st_mode 0 when it does not exist.
struct stat status_of(const std::string& host_path);
std::string quoted(const std::string& text);

// Checks a file's data, time (to the nanosecond) and mode.
void expect_file(const fixture_tree& tree, const tree_file& expected);
