// Runs a program that ends by itself (the result checker, the range
// splitter) and collects what it wrote; for the tests of the companion tools.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

struct command_result {
    std::string output;  // standard output
    std::string errors;  // standard error
    int exit_status = -1;
};

// Runs program with arguments in directory, standard input read from the
// file input_file of that directory ("" for /dev/null).
inline command_result run_command(const std::string& program,
                                  const std::vector<std::string>& arguments,
                                  const scratch_directory& directory,
                                  const std::string& input_file = "")
{
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string input = input_file.empty() ? "/dev/null" : directory.file(input_file);
    const std::string output = directory.file(".command-output");
    const std::string errors = directory.file(".command-errors");

    const pid_t child = fork();
    if (child == 0) {
        const int in = open(input.c_str(), O_RDONLY);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || chdir(directory.path.c_str()) != 0)
            _exit(127);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    command_result result;
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status))
        result.exit_status = WEXITSTATUS(status);
    result.output = directory.read(".command-output");
    result.errors = directory.read(".command-errors");
    return result;
}

// The lines of a text, without their line feeds.
inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
