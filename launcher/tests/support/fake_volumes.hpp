#pragma once
// A made-up machine for the install-folder tests: a mount table (from a mountinfo text, say)
// and the space of chosen mount points. The free space of a path is that of the listed mount
// point holding it; a mount point without a space entry cannot be asked.

#include <map>
#include <string>
#include <vector>

#include "tarvo/launcher/install_dir/volumes.hpp"

namespace tarvo::test {

class TableVolumes final : public launcher::Volumes {
 public:
  TableVolumes(std::vector<launcher::Mount> table, std::map<std::string, launcher::VolumeSpace> spaces);

  std::vector<launcher::Mount> mounts() const override { return table_; }
  std::optional<launcher::VolumeSpace> space(const std::string& mount_point) const override;
  std::optional<std::uint64_t> free_space(const std::filesystem::path& path) const override;

 private:
  std::vector<launcher::Mount> table_;
  std::map<std::string, launcher::VolumeSpace> spaces_;
  launcher::ListedVolumes by_prefix_;
};

}  // namespace tarvo::test
