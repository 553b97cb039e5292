/*
 * Builds fixture trees in a fresh temporary directory and runs the update program on them in a
 * forked child, with standard input, output and error on three unlinked temporary files and an
 * environment built from nothing. A fixture_tree makes files and directories through add and
 * add_directory, setting mode and times after the data. run execs the program, then reads its
 * output and errors back from the start of those files once it ends, and the destructor removes
 * the whole tree. When keys are to be typed at questions, run polls the output file for the
 * prompts and feeds the keys through a pipe.
 */
#include "fixture.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

// A run that takes longer than this has hung.
const unsigned RUN_TIME_LIMIT_SECONDS = 20;
// The user and group that an unprivileged run switches to.
const uid_t NOBODY = 65534;

// Makes each directory above the last component, starting at the first slash after the first
// character; failures, such as a directory that already exists, are ignored. A path ending in a
// slash has its last component made too.
void make_parents(const std::string& path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0755);
}

std::string contents_of_descriptor(int descriptor)
{
    std::string text;
    char buffer[4096];
    // The child shares this file's offset and leaves it at the end, so reading must start again
    // from the beginning.
    lseek(descriptor, 0, SEEK_SET);
    ssize_t got;
    while ((got = read(descriptor, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    return text;
}

int temporary_file(const std::string& root, const char* name)
{
    std::string path = root + "/" + name;
    int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    // Unlinked at once: the descriptor keeps the file alive, and the file never shows up in the
    // tree.
    unlink(path.c_str());
    return descriptor;
}

// Waits until the output shows that many questions ("y/n: ").
void wait_for_questions(int output, size_t count)
{
    std::vector<char> shown(1 << 16);
    // At most 2000 polls 2 ms apart; if the questions never come, it returns anyway.
    for (int waited = 0; waited < 2000; waited++) {
        ssize_t length =
            pread(output, shown.data(), shown.size() - 1, 0); // leaves the child's offset alone
        // A failed or empty read leaves an empty text, and the buffer's last byte is kept for the
        // terminator.
        shown[length > 0 ? static_cast<size_t>(length) : 0] = 0;
        size_t seen = 0;
        for (const char* at = shown.data(); (at = strstr(at, "y/n: ")) != nullptr; at++)
            seen++;
        if (seen >= count)
            return;
        usleep(2000);
    }
}

} // namespace

struct timespec time_of(const host_time& time)
{
    struct tm parts = {};
    // timegm reads the parts as UTC, whatever time zone the test process has.
    strptime(time.utc, "%Y-%m-%d %H:%M:%S", &parts);
    struct timespec result = {timegm(&parts), time.nanoseconds};
    return result;
}

std::string read_file(const std::string& host_path)
{
    std::ifstream file(host_path, std::ios::binary);
    if (!file)
        return "<missing>";
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

struct stat status_of(const std::string& host_path)
{
    struct stat status = {};
    // lstat, so a symbolic link is described itself rather than its target.
    if (lstat(host_path.c_str(), &status) != 0)
        status.st_mode = 0;
    return status;
}

std::string quoted(const std::string& text) { return testing::PrintToString(text); }

fixture_tree::fixture_tree()
{
    // mkdtemp makes the directory with mode 0700; widening the mode lets a run as nobody enter the
    // tree.
    char pattern[] = "/tmp/upd.XXXXXX";
    root_ = mkdtemp(pattern);
    chmod(root_.c_str(), 0755);
}

fixture_tree::~fixture_tree()
{
    // The whole tree, however deep, is removed by rm -rf in a child; exit code 127 reports a
    // failed exec.
    pid_t child = fork();
    if (child == 0) {
        execlp("rm", "rm", "-rf", root_.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    waitpid(child, nullptr, 0);
}

void fixture_tree::add(const tree_file& file)
{
    std::string path = host(file.path);
    make_parents(path);
    std::ofstream(path, std::ios::binary) << file.data;
    // Mode and times are set after the data is written, since the write would move the
    // modification time; the access and modification times both get the fixture's time.
    chmod(path.c_str(), file.mode);
    struct timespec times[2] = {time_of(file.time), time_of(file.time)};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void fixture_tree::add_all(const std::vector<tree_file>& files)
{
    for (const tree_file& file : files)
        add(file);
}

void fixture_tree::add_directory(const std::string& path, mode_t mode)
{
    std::string full = host(path);
    // The trailing slash makes the directory itself too. chmod afterwards also applies the mode to
    // a directory that already existed, as when a file was added inside it first.
    make_parents(full + "/");
    chmod(full.c_str(), mode);
}

run_result fixture_tree::run(const run_options& options) const
{
    int input = temporary_file(root_, ".keys");
    int output = temporary_file(root_, ".output");
    int errors = temporary_file(root_, ".errors");
    int typed[2] = {-1, -1};
    if (options.at_first_question) {
        // The pipe's read end takes the input descriptor's number, so the child reads keys as they
        // are typed rather than from the file.
        if (pipe(typed) != 0)
            ADD_FAILURE() << "no pipe for the keys";
        dup2(typed[0], input);
        close(typed[0]);
    } else if (write(input, options.keys.data(), options.keys.size()) !=
               static_cast<ssize_t>(options.keys.size())) {
        ADD_FAILURE() << "keys not written";
    }
    // The child shares this offset, so it must read from the first key; on the pipe this has no
    // effect.
    lseek(input, 0, SEEK_SET);

    // The environment is replaced whole. TZ makes the dates the program shows UTC, and only the
    // drive variables and any sanitizer options are added to it.
    std::vector<std::string> environment = {"TZ=UTC", "PATH=/usr/bin:/bin", "LC_ALL=C"};
    for (const auto& drive : options.drives)
        environment.push_back(std::string("DOS_DRIVE_") + drive.first + "=" + host(drive.second));
    const char* sanitizer_options = getenv("ASAN_OPTIONS");
    if (sanitizer_options)
        environment.push_back(std::string("ASAN_OPTIONS=") + sanitizer_options);
    std::vector<char*> environment_texts;
    // The pointers stay valid because both string vectors outlive execve in the child.
    for (std::string& text : environment)
        environment_texts.push_back(&text[0]);
    environment_texts.push_back(nullptr);

    std::vector<std::string> arguments = {UPDATE_PROGRAM};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argument_texts;
    for (std::string& text : arguments)
        argument_texts.push_back(&text[0]);
    argument_texts.push_back(nullptr);
    std::string directory = host(options.working_directory);

    pid_t child = fork();
    if (child == 0) {
        dup2(input, STDIN_FILENO);
        dup2(output, STDOUT_FILENO);
        dup2(errors, STDERR_FILENO);
        if (options.file_size_limit > 0) {
            signal(SIGXFSZ, SIG_IGN); // a write past the limit then moves fewer bytes
            struct rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                                   static_cast<rlim_t>(options.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.descriptor_limit > 0) {
            struct rlimit limit = {static_cast<rlim_t>(options.descriptor_limit),
                                   static_cast<rlim_t>(options.descriptor_limit)};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        // Without this the child would hold the pipe's write end itself and never see end of
        // input.
        if (typed[1] >= 0)
            close(typed[1]);
        // Groups are dropped before the user, since after setuid the process could no longer
        // change them; 126 and 125 mark a failed switch or a failed chdir.
        if (options.unprivileged &&
            (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0))
            _exit(126);
        if (chdir(directory.c_str()) != 0)
            _exit(125);
        // A hung run is ended by SIGALRM, so it reports 128 plus that signal's number.
        alarm(RUN_TIME_LIMIT_SECONDS);
        execve(argument_texts[0], argument_texts.data(), environment_texts.data());
        _exit(127);
    }
    if (options.at_first_question) {
        // Waits for each question up to the acting one and types its key;
        // there, runs the action, then types every key left at once.
        size_t acting = static_cast<size_t>(options.acting_question);
        // Example: with keys "yny" and acting_question 2, "y" is typed at question 1; at question
        // 2 the action runs, and then the remaining "ny" follows.
        for (size_t question = 1; question <= acting; question++) {
            wait_for_questions(output, question);
            if (question == acting)
                options.at_first_question();
            size_t first = question - 1;
            size_t count =
                question == acting ? options.keys.size() - std::min(first, options.keys.size()) : 1;
            // Having fewer keys than there are questions before the acting one counts as a
            // failure.
            if (first + count > options.keys.size() ||
                write(typed[1], options.keys.data() + first, count) != static_cast<ssize_t>(count))
                ADD_FAILURE() << "keys not typed";
        }
        // Closing the write end gives the program end of input after the last key.
        close(typed[1]);
    }
    if (options.kill_after_microseconds > 0) {
        usleep(static_cast<useconds_t>(options.kill_after_microseconds));
        kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    run_result result;
    result.output = contents_of_descriptor(output);
    result.errors = contents_of_descriptor(errors);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    close(input);
    close(output);
    close(errors);
    return result;
}

void expect_file(const fixture_tree& tree, const tree_file& expected)
{
    std::string path = tree.host(expected.path);
    struct stat status = status_of(path);
    // A missing file ends this check here, so its data, time and mode are not compared.
    ASSERT_NE(status.st_mode, 0u) << expected.path << " is missing";
    EXPECT_EQ(read_file(path), expected.data) << expected.path;
    struct timespec time = time_of(expected.time);
    EXPECT_EQ(status.st_mtim.tv_sec, time.tv_sec) << expected.path << " time";
    EXPECT_EQ(status.st_mtim.tv_nsec, time.tv_nsec) << expected.path << " time";
    // The low twelve bits: the permissions plus the set-user, set-group and sticky bits.
    EXPECT_EQ(status.st_mode & 07777, expected.mode) << expected.path << " mode";
}
