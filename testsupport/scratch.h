// Private temporary directories for tests, removed with everything in them at the end.
#pragma once
#include <string>

namespace krel_test {

// A fresh directory /tmp/<prefix>-XXXXXX (mkdtemp: mode 0700, a name nobody else holds).
// A directory that cannot be made fails the test (see failure.h) and leaves path() empty.
class ScratchDir {
public:
    explicit ScratchDir(const std::string &prefix = "krel-test");
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    ScratchDir(ScratchDir &&other) noexcept;
    ScratchDir &operator=(ScratchDir &&other) noexcept;

    const std::string &path() const { return path_; }
    // path()/name
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A fresh directory as ScratchDir makes it, for one whose end the caller decides (remove_tree);
// empty, and the test failed, when it cannot be made.
std::string make_scratch_dir(const std::string &prefix);

// Removes path and all below it; links are removed, never followed. False when anything stays.
bool remove_tree(const std::string &path);

}  // namespace krel_test
