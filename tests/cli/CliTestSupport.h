#pragma once
// zirv2cmd run as a child process, the way a user or a script runs it: its
// own home and XDG folders (so its own store, settings and credentials file),
// English texts, the addresses of a reference server, standard input given
// as bytes; its exit status and both output streams collected.

#include "ChildRun.h"
#include "tests/devserver/DevServerHarness.h"
#include "tests/support/TempDir.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

// zirv2cmd of this build (zirv_build_paths).
namespace zirv::buildpaths {
extern const char zirvCmd[];
}

namespace zirv::test {

struct CliResult {
    int exitCode = -1;
    std::string out;
    std::string err;
    bool finished = false; // false: it had to be killed

    QJsonObject json() const
    {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(out), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << "not one JSON document on standard output:\n" << out;
        return document.object();
    }
};

inline std::ostream& operator<<(std::ostream& os, const CliResult& r)
{
    return os << "exit " << r.exitCode << (r.finished ? "" : " (killed)") << "\n--- stdout\n"
              << r.out << "--- stderr\n" << r.err;
}

class Cli {
public:
    Cli()
    {
        for (const char* folder : {"home", "data", "config", "cache", "run"})
            std::filesystem::create_directories(m_dir / folder);
        std::filesystem::permissions(m_dir / "run", std::filesystem::perms::owner_all);
        m_environment = QProcessEnvironment::systemEnvironment();
        const auto set = [&](const char* name, const char* folder) {
            m_environment.insert(QString::fromLatin1(name), QString::fromStdString((m_dir / folder).string()));
        };
        set("HOME", "home");
        set("XDG_DATA_HOME", "data");
        set("XDG_CONFIG_HOME", "config");
        set("XDG_CACHE_HOME", "cache");
        set("XDG_RUNTIME_DIR", "run");
        // English messages and formats whatever the machine's locale.
        m_environment.insert(QStringLiteral("LANG"), QStringLiteral("en_GB.UTF-8"));
        m_environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
        m_environment.remove(QStringLiteral("LC_ALL"));
        m_environment.remove(QStringLiteral("LC_MESSAGES"));
        m_environment.insert(QStringLiteral("NO_COLOR"), QStringLiteral("1"));
    }

    void useServer(const devserver::test::Harness& harness)
    {
        useAddresses(harness.server->backendUrl(), harness.server->storageUrl());
    }
    void useAddresses(const std::string& backend, const std::string& storage)
    {
        m_environment.insert(QStringLiteral("ZIRV_BACKEND_URL"), QString::fromStdString(backend));
        m_environment.insert(QStringLiteral("ZIRV_B2_AUTH_URL"), QString::fromStdString(storage));
    }

    QProcessEnvironment& environment() { return m_environment; }
    const QProcessEnvironment& environment() const { return m_environment; }

    // The store the client uses: "User" in the application's data folder.
    std::filesystem::path storeFile() const { return m_dir / "data" / "zirv2" / "User"; }

    // zirv2cmd with these arguments, in the client's folder and environment.
    ChildCommand command(const QStringList& arguments) const
    {
        ChildCommand command;
        command.program = buildpaths::zirvCmd;
        for (const QString& argument : arguments)
            command.arguments.push_back(argument.toStdString());
        for (const QString& entry : m_environment.toStringList())
            command.environment.push_back(entry.toStdString());
        command.folder = m_dir.path().string();
        return command;
    }

    // Runs `zirv2cmd arguments...` with `input` on standard input (then
    // closed) and waits for it to end by itself.
    // `asUser`: run as that user and group id (root only).
    CliResult run(const QStringList& arguments, const QByteArray& input = {}, std::optional<unsigned> asUser = {},
                  std::chrono::seconds limit = std::chrono::seconds(180)) const
    {
        ChildCommand child = command(arguments);
        child.asUser = asUser;
        const ChildRun ran = runChild(child, input.toStdString(), {}, limit);
        CliResult result;
        result.finished = ran.started && !ran.overTime;
        result.exitCode = ran.exitCode;
        result.out = ran.out;
        result.err = ran.err;
        return result;
    }

    // A copy of a fixture under the client's folder, with `salt` appended so
    // that every copy has content (and so a checksum) of its own; the players
    // and readers ignore bytes after the last frame or the document's end.
    std::filesystem::path variedCopy(std::string_view fixture, const std::filesystem::path& relative,
                                     std::string_view salt) const
    {
        std::ifstream in(fixturePath(fixture), std::ios::binary);
        std::stringstream content;
        content << in.rdbuf() << "\n%" << salt << "\n";
        return m_dir.write(relative, QByteArray::fromStdString(content.str()));
    }

    std::filesystem::path write(const std::filesystem::path& relative, QByteArrayView content) const
    {
        return m_dir.write(relative, content);
    }
    std::filesystem::path path(const std::filesystem::path& relative = {}) const
    {
        return relative.empty() ? m_dir.path() : m_dir / relative;
    }

private:
    TempDir m_dir;
    QProcessEnvironment m_environment;
};

// zirv2cmd run by a test that watches its output as it comes (see
// runChild).
inline ChildRun runChild(const Cli& cli, const QStringList& arguments, const QByteArray& input = {},
                         const KillCue& killWhen = {}, std::chrono::seconds limit = std::chrono::seconds(120))
{
    return runChild(cli.command(arguments), input.toStdString(), killWhen, limit);
}

inline QString qs(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

inline std::string fileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

} // namespace zirv::test
