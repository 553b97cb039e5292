/*
 * Gives each test a fresh temporary folder under TMPDIR (or /tmp, when TMPDIR is unset or empty),
 * a fixed time zone and no drive variables; TearDown goes back to the saved working folder, clears
 * the variables again, resets the layer and deletes the folder. The file helpers turn paths
 * relative to that folder into host paths through host(). start_layer sets the drive variables and
 * moves into the working folder before it resets the layer. in_child runs a function in a forked
 * process and reports how that process ended as one number.
 */
#include "layer_fixture.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

void LayerTest::SetUp()
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/dos_layer_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    char canonical[PATH_MAX];
    // root_ holds the resolved path, with no symbolic link in it.
    ASSERT_NE(realpath(name.data(), canonical), nullptr);
    root_ = canonical;
    char working[PATH_MAX];
    ASSERT_NE(getcwd(working, sizeof working), nullptr);
    saved_working_ = working;
    // A fixed zone east of UTC, so local time and UTC differ.
    setenv("TZ", "ZZZ-3", 1);
    tzset();
    for (char letter = 'A'; letter <= 'Z'; letter++)
        unsetenv((std::string(DRIVE_VARIABLE_PREFIX) + letter).c_str());
}

void LayerTest::TearDown()
{
    // Leaves the temporary folder before it is removed, since start_layer may have moved into it.
    ASSERT_EQ(chdir(saved_working_.c_str()), 0);
    for (char letter = 'A'; letter <= 'Z'; letter++)
        unsetenv((std::string(DRIVE_VARIABLE_PREFIX) + letter).c_str());
    dos_layer_reset();
    // The chmod first gives write and search rights back to folders a test made read-only, so rm
    // can delete what they hold.
    std::string remove = "chmod -R u+rwx '" + root_ + "' 2>/dev/null; rm -rf '" + root_ + "'";
    ASSERT_EQ(system(remove.c_str()), 0);
}

std::string LayerTest::host(const std::string& relative) const
{
    return relative.empty() ? root_ : root_ + "/" + relative;
}

void LayerTest::make_directory(const std::string& relative)
{
    std::string path = host(relative);
    // For root_ "/t" and relative "a/b", mkdir runs on "/t/a" at the slash and "/t/a/b" at the
    // end; folders that already exist make it fail quietly.
    for (size_t at = root_.size() + 1; at <= path.size(); at++)
        if (at == path.size() || path[at] == '/')
            mkdir(path.substr(0, at).c_str(), 0755);
}

void LayerTest::write_file(const std::string& relative, const std::string& content)
{
    std::ofstream file(host(relative), std::ios::binary);
    file << content;
    ASSERT_TRUE(file.good()) << relative;
}

std::string LayerTest::read_file(const std::string& relative) const
{
    std::ifstream file(host(relative), std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

void LayerTest::start_layer(const std::vector<std::pair<char, std::string>>& drives,
                            const std::string& working)
{
    for (const auto& drive : drives)
        setenv((std::string(DRIVE_VARIABLE_PREFIX) + drive.first).c_str(),
               host(drive.second).c_str(), 1);
    ASSERT_EQ(chdir(host(working).c_str()), 0);
    // The reset comes last, once the drive variables and working folder are in place.
    dos_layer_reset();
}

bool user_xattrs_supported(const std::string& path)
{
    std::string probe = path + "/.xattr_probe";
    std::ofstream(probe).put('x');
    bool supported = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    unlink(probe.c_str());
    return supported;
}

int in_child(int (*body)(void))
{
    // Flushing first keeps buffered output from being written by both processes.
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    // A body ended by SIGKILL (9) gives 209.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}
