// behind_link_text: the sentence for what the judgement refused behind a player's link or in a
// mount inside the game's folder, where the player alone may change anything.
#include <fmt/format.h>

#include "folder_control.hpp"

namespace tarvo::launcher {

std::string behind_link_text(const std::filesystem::path& folder, const InsideFindings& found, LevelUse use) {
  const std::string link = shown_folder(folder) + "/" + found.through_link.value_or(std::string());
  const std::string real = found.real.empty() ? shown_folder(folder) + "/" + found.refused.value_or(std::string())
                                              : found.real;
  if (found.why == Refusal::CannotLook) return cannot_look_text(real, found.cause, use);
  // A mount is named by where it is mounted, which is what the player sees there.
  const bool mount_itself = found.through_mount && found.refused == found.through_link;
  const std::string way = !found.through_mount ? fmt::format(", which the game uses through the link {}", link)
                          : mount_itself       ? std::string(", mounted in the game's folder")
                                               : fmt::format(", which the game uses through {}, where a folder is mounted", link);
  const std::string_view instead = found.through_mount ? "unmount it from the game's folder"
                                                       : "put the game's own files back in place of the link";
  switch (found.why) {
    case Refusal::Open:
      return fmt::format(
          "Other people on this computer can change {}{}. The launcher changes nothing outside "
          "the game's folder: take write permission from others on it yourself (chmod go-w), or {}, then try again.",
          real, way, instead);
    case Refusal::HandsOut:
      return fmt::format(
          "Other people on this computer may change what is made in {}{}. The launcher changes "
          "nothing outside the game's folder: take that from them yourself (chmod g-s to drop the group's set-group-id "
          "bit, setfacl -k to drop the default ACL), or {}, then try again.",
          real, way, instead);
    case Refusal::HardLink:
      return fmt::format(
          "{}{}, is also a file elsewhere (a hard link) that another account may have made. The "
          "launcher changes nothing outside the game's folder: make it a file of its own (copy it, then move the copy "
          "over it) or remove its other name, or {}, then try again.",
          real, way, instead);
    default:
      // Another account's entry, or a way there others may change.
      return fmt::format("Other people on this computer can change {}{}. {}, then try again.",
                         real, way, found.through_mount ? "Unmount it from the game's folder"
                                                        : "Put the game's own files back in place of the link");
  }
}

}  // namespace tarvo::launcher
