// A private folder under /tmp for tests that write files, removed with whatever is left in it when the
// holder goes. Use it as a local object, or as a base of a fixture so that each test gets its own folder.
// A folder that cannot be made throws, which fails the test before it writes anywhere.

#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <system_error>
#include <vector>

class ScratchDir {
public:
    // The prefix names the folder (/tmp/<prefix>-XXXXXX), so a folder left by a crashed run shows its test.
    explicit ScratchDir(const std::string& prefix = "kro")
    {
        std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder " + tmpl);
        path_ = tmpl;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec); // links are removed, not followed
        EXPECT_FALSE(ec) << "cannot remove " << path_ << ": " << ec.message();
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // The folder, without a trailing slash.
    const std::string& path() const { return path_; }
    // The path of an entry of the folder.
    std::string Path(const std::string& name) const { return path_ + "/" + name; }

    // The names of the folder's entries, whatever their kind, in sorted order.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        EXPECT_FALSE(ec) << "cannot list " << path_ << ": " << ec.message();
        std::sort(names.begin(), names.end());
        return names;
    }

    // Writes the bytes to a file of the folder and returns its path.
    std::string Write(const std::string& name, const std::string& bytes) const
    {
        const std::string path = Path(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

private:
    std::string path_;
};
