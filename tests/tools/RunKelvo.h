/*
 * Starts the built binary as a child process, waits for it, and hands back its exit code with
 * everything it wrote to standard output and standard error. Both streams go through files in a
 * folder named by the process id, so one test process must finish a run before it starts the next.
 * The helpers beside it turn captured text into JSON and give a test a folder that lives as long
 * as an object.
 */
#pragma once
// Runs the built kelvo binary with standard output and standard error in files.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace kelvo::test {

struct Run {
    // Stays -1 when the program could not be started, a value no finished run yields.
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string readAll(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline Run runKelvo(const std::vector<std::string>& args)
{
    const std::string exe = std::string(KELVO_BINARY_DIR) + "/bin/kelvo";
    // Successive runs of one process use this same folder, which is removed at the end of each,
    // while test processes running side by side have different ids and stay apart.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("kelvo_run_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string outPath = (dir / "out").string();
    const std::string errPath = (dir / "err").string();

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The array holds pointers into exe and args, so both must outlive the spawn call, and the
    // list must end with a null pointer.
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    Run r;
    pid_t pid = 0;
    int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawn returns the error number itself instead of setting errno, hence rc in the
    // message.
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << exe << ": " << rc;
        return r;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal is reported as in a shell: signal 9 gives 128 + 9 = 137. The
    // output files are read only after the wait, when the child has finished writing.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = readAll(outPath);
    r.err = readAll(errPath);
    std::filesystem::remove_all(dir);
    return r;
}

// The JSON of a run's standard output (null when it is none).
inline Json::Value parseJson(const std::string& text)
{
    Json::Value v;
    std::istringstream in(text);
    in >> v;
    return v;
}

// A folder of the build tree for one test's files, named by the process, removed at the end.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name)
        : path_(std::filesystem::path(KELVO_BINARY_DIR) / (name + "_" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder()
    {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the same folder a second time, while the other object may still be using
    // it.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace kelvo::test
