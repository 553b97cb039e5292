// Files, texts and processes on the host for the tests that run the DOS
// programs in an emulator beside the Linux programs.
#pragma once
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace dos_tests {

inline void write_file(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline std::string upper_case(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The words of a command line, split at white space.
inline std::vector<std::string> split_at_spaces(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// DOS lines end in CR LF: the text with LF line ends.
inline std::string without_carriage_returns(const std::string& text)
{
    std::string result;
    for (size_t i = 0; i < text.size(); i++)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            result += text[i];
    return result;
}

struct process {
    std::vector<std::string> arguments;
    std::filesystem::path directory;
    std::vector<std::pair<std::string, std::string>> environment; // no DOS_DRIVE_* but these
    std::filesystem::path input, output, error; // input empty: /dev/null; error may be output
};

// Runs the process to its end; its exit code, or -1 when it did not exit.
inline int run(const process& p)
{
    const pid_t child = fork();
    if (child == 0) {
        for (char letter = 'A'; letter <= 'Z'; letter++)
            unsetenv((std::string("DOS_DRIVE_") + letter).c_str());
        for (const auto& variable : p.environment)
            setenv(variable.first.c_str(), variable.second.c_str(), 1);
        const int in = open(p.input.empty() ? "/dev/null" : p.input.c_str(), O_RDONLY);
        const int out = open(p.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err =
            p.error == p.output ? out : open(p.error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || chdir(p.directory.c_str()) != 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        for (const std::string& argument : p.arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace dos_tests
