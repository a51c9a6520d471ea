#pragma once
// How two install folders relate: the same folder, one inside the other, on the same file
// system. Moving a game and cleaning up after a move ask these before they rename or delete,
// so a link or a differently written path must not hide that two folders overlap. Each call
// looks at the disk afresh; any thread.

#include <filesystem>

namespace tarvo::launcher {

// Whether `a` and `b` name the same folder: by device and inode when both exist, else by their
// texts without trailing "/", compared exactly.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// The real path of the nearest existing ancestor of `path` with the parts that do not exist yet
// appended, "." and ".." resolved and no trailing "/". A relative path is taken from the
// current folder.
std::filesystem::path canonical_folder(const std::filesystem::path& path);

// Whether `inner` lies inside `outer` (strictly below it), by their canonical forms compared in
// whole path components: "/g/a/b" is inside "/g/a", "/g/ab" is not. `outer` contains `inner`
// exactly when `inner` lies inside `outer`.
bool folder_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Whether `a` and `b` are the same folder, or one lies inside the other.
bool folders_overlap(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `folder` and `target` (or the nearest ancestor of `target` that exists) are on the
// same file system, so a rename can move one to the other. False when either cannot be looked
// at.
bool same_drive(const std::filesystem::path& folder, const std::filesystem::path& target);

}  // namespace tarvo::launcher
