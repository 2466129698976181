/*
 * Creates a randomly numbered folder below the system's temporary directory and deletes it with
 * its contents when the object goes.
 */
#pragma once
// A fresh folder per test, removed afterwards.
#include <filesystem>
#include <random>
#include <string>

namespace torvane::testing {

class TempFolder {
  public:
    TempFolder() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() / ("torvane-update-test-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        // Passing an error code keeps a failed removal from throwing out of the destructor, which
        // would end the test program.
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    // A copy would delete the folder while the other object still uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

} // namespace torvane::testing
