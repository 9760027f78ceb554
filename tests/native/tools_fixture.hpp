// Shared by the local tools' tests: a temporary tree (removed afterwards) and a Native whose
// per-user application folder lies inside it.
#pragma once

#include "native/native.hpp"
#include "native/roots.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tools_test {

namespace fs = std::filesystem;
using vesk::Json;

class TempTree {
  public:
    TempTree() {
        std::string templ = (fs::temp_directory_path() / "vesk-tools-XXXXXX").string();
        if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
        root_ = fs::canonical(templ).string();
    }
    ~TempTree() {
        std::error_code ec;
        // Folders made unreadable by a test must be opened again before they can be removed.
        for (auto it = fs::recursive_directory_iterator(
                 root_, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& root() const { return root_; }
    std::string path(const std::string& rel) const {
        return rel.empty() ? root_ : root_ + "/" + rel;
    }

    void write(const std::string& rel, const std::string& data) const {
        fs::create_directories(fs::path(path(rel)).parent_path());
        std::ofstream f(path(rel), std::ios::binary | std::ios::trunc);
        f << data;
    }
    void mkdir(const std::string& rel) const { fs::create_directories(path(rel)); }
    void link(const std::string& target, const std::string& rel) const {
        fs::create_directories(fs::path(path(rel)).parent_path());
        fs::create_symlink(target, path(rel));
    }
    std::string read(const std::string& rel) const {
        std::ifstream f(path(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    bool exists(const std::string& rel) const {
        struct stat st;
        return lstat(path(rel).c_str(), &st) == 0;
    }

  private:
    std::string root_;
};

// A Native with its application folder in the tree, and helpers to grant folders.
class Tools : public ::testing::Test {
  protected:
    Tools() { native.app_dir = tree.path("appdata"); }

    void grant(std::vector<std::string> rels) {
        std::vector<std::string> paths;
        for (auto& r : rels) {
            tree.mkdir(r);
            paths.push_back(tree.path(r));
        }
        vesk::native::save_roots(native, paths);
    }

    TempTree tree;
    vesk::Native native;
};

// Sets an environment variable for one test and puts the old value back afterwards.
class EnvVar {
  public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvVar() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace tools_test
