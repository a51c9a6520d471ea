#pragma once
// Folder paths compared as text, the way the system-folder rule and a listed mount table see
// them: no disk is looked at.

#include <string>
#include <string_view>

namespace tarvo::launcher::folder_text {

// An absolute path with repeated "/", "." and ".." resolved as text and no trailing "/":
// "/usr//../usr/lib/" gives "/usr/lib", "/.." gives "/". Pure.
std::string resolve(std::string_view absolute);

// Whether the resolved path `path` is `folder` or lies below it in whole components; both must
// come from resolve. "/" holds every path. Pure.
bool within(std::string_view path, std::string_view folder);

}  // namespace tarvo::launcher::folder_text
