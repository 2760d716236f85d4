#pragma once
// The process's standard output diverted into a private file while the tap
// lives, readable at any moment (GoogleTest's capture is readable only once,
// at its end). For waiting on a console line that another thread prints.

#include <cstdio>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace zirv::test {

class StdoutTap {
public:
    StdoutTap() : m_file(std::tmpfile())
    {
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        if (m_file)
            ::dup2(::fileno(m_file), STDOUT_FILENO);
    }
    ~StdoutTap()
    {
        std::fflush(stdout);
        if (m_saved >= 0) {
            ::dup2(m_saved, STDOUT_FILENO);
            ::close(m_saved);
        }
        if (m_file)
            std::fclose(m_file);
    }
    StdoutTap(const StdoutTap&) = delete;
    StdoutTap& operator=(const StdoutTap&) = delete;

    // Everything printed since the tap was made.
    std::string text() const
    {
        std::fflush(stdout);
        struct stat info {};
        if (!m_file || ::fstat(::fileno(m_file), &info) != 0)
            return {};
        std::string out(static_cast<size_t>(info.st_size), '\0');
        // pread leaves the offset that the writers share alone.
        const ssize_t got = ::pread(::fileno(m_file), out.data(), out.size(), 0);
        out.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return out;
    }

private:
    std::FILE* m_file;
    int m_saved = -1;
};

} // namespace zirv::test
