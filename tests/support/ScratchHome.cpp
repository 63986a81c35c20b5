/*
 * Builds a private folder tree and points the process's home and XDG variables at it, then resets
 * the single instances; destruction removes the tree but leaves the variables as they are.
 */
#include "ScratchHome.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "SingleInstances.h"

namespace fs = std::filesystem;

ScratchHome::ScratchHome(const std::string& parent) {
    const char* tmp = std::getenv("TMPDIR");
    // A parent that was given wins, then a TMPDIR that is set and not empty, then /tmp.
    const std::string base = !parent.empty() ? parent : tmp && *tmp ? tmp : "/tmp";
    std::string tmpl = base + "/netphone-test-home.XXXXXX";
    // mkdtemp replaces the X's in place, so it needs the writable buffer of tmpl.
    char* dir = mkdtemp(tmpl.data());
    if (!dir) throw std::runtime_error("mkdtemp failed");
    m_path = dir;
    for (const char* sub : {"config", "data", "cache", "home", "home/Documents"})
        fs::create_directories(fs::path(m_path) / sub);
    setenv("XDG_CONFIG_HOME", (m_path + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (m_path + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (m_path + "/cache").c_str(), 1);
    setenv("HOME", (m_path + "/home").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (m_path + "/home/Documents").c_str(), 1);
    // The single instances of an earlier test still point at its home.
    SingleInstances::resetForTests();
}

ScratchHome::~ScratchHome() {
    // Errors go into ec because a destructor must not throw. Each folder gets its rights before
    // the iterator steps into it.
    std::error_code ec;
    // A test may have left a folder read-only.
    for (auto it = fs::recursive_directory_iterator(m_path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
}
