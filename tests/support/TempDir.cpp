/*
 * Gives a test a private temporary folder that is removed along with all its contents when the
 * object is destroyed. Helpers build paths inside it, write files and create subfolders, and
 * fixturePath locates files under the test source tree. Each path is rebuilt from m_dir's path on
 * every call.
 */
#include "TempDir.h"

#include <fstream>
#include <stdexcept>

namespace zirv::buildpaths {
extern const char testSourceDir[];
}

namespace zirv::test {

TempDir::TempDir()
{
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir()
{
    // The error_code overload of remove_all keeps the destructor from throwing, so a failed
    // cleanup is silently ignored.
    std::error_code error;
    std::filesystem::remove_all(path(), error);
}

std::filesystem::path TempDir::path() const
{
    return std::filesystem::path(m_dir.path().toStdString());
}

std::filesystem::path TempDir::operator/(const std::filesystem::path& relative) const
{
    return path() / relative;
}

// Creates any missing parent folders and overwrites an existing file. For example,
// write("a/b.txt", "hi") creates a/ and then writes 2 bytes. A failed open or write throws.
std::filesystem::path TempDir::write(const std::filesystem::path& relative, QByteArrayView content) const
{
    const std::filesystem::path target = path() / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(content.data(), content.size());
    if (!out)
        throw std::runtime_error("cannot write " + target.string());
    return target;
}

std::filesystem::path TempDir::mkdir(const std::filesystem::path& relative) const
{
    const std::filesystem::path target = path() / relative;
    std::filesystem::create_directories(target);
    return target;
}

std::filesystem::path fixturePath(std::string_view name)
{
    // For example, "x.json" becomes testSourceDir/fixtures/x.json. The file's existence is not
    // checked.
    return std::filesystem::path(buildpaths::testSourceDir) / "fixtures" / name;
}

} // namespace zirv::test
